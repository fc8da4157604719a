/*
 * Checks the liquid-glass shading functions on the CPU in two stages. The single-pixel functions
 * and the texture sampler are first held to fixed numbers, mostly on mip chains of flat grey,
 * where a wrong level shows as a wrong brightness. The row functions are then compared with those
 * pixel functions over whole surfaces with detail in every level, so the pixel program is the
 * reference for both. Scenes start in scene_of; the row tests overwrite window, capture and
 * viewport, and build the draw object only after the last of these changes.
 */
#include "liquid/shaders.hpp"

#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "liquid/testing/outlines.hpp"

namespace quillet::liquid {
namespace {

// A mip chain whose levels are each one grey value.
struct Chain {
  DecodedTexture texture;
  TextureView view;
  // Each level is filled with one byte value, alpha included, so a sample's colour depends on the
  // level read and not on the position. The source bytes are local to this constructor, so later
  // reads through view count on texture holding its own decoded storage.
  Chain(std::uint32_t size, const std::vector<std::uint8_t>& greys) {
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<const std::uint8_t*> levels;
    for (std::size_t l = 0; l < greys.size(); ++l) {
      // The side halves per level but stops at 1: size 64 with seven greys gives 64, 32, 16, 8, 4,
      // 2 and 1.
      const std::uint32_t side = std::max(size >> l, 1U);
      pixels.emplace_back(static_cast<std::size_t>(side) * side * 4, greys[l]);
      sizes.emplace_back(side, side);
    }
    for (const auto& level : pixels) levels.push_back(level.data());
    texture.decode(sizes, levels, std::vector<bool>(levels.size(), true));
    view = texture.view();
  }
};

using test_support::outline_of;
using test_support::square;

// Builds the scene for an outline with the window at the origin and a 64 by 64 capture and
// surface. The viewport's third value is the close control's scale, here at rest, and mode_w is
// the frost's light (1) or dark (0) switch.
Scene scene_of(const IslandGeometry& g, double scale, float mode_w = 1.0F) {
  SceneGeometry state;
  EXPECT_TRUE(build_scene_geometry(state, g, scale).has_value());
  state.scene.window.x = 0;
  state.scene.window.y = 0;
  state.scene.window.z = static_cast<float>(scale);
  state.scene.capture = {0, 0, 64, 64};
  state.scene.viewport = {64, 64, 1.0F, mode_w};
  return state.scene;
}

// Half of one 8-bit step (1/255 / 2 = 1/510), plus a little for float rounding.
constexpr float kDither = 1.0F / 510.0F + 1e-5F;

// The edge from (3, 1) to (-1, -3) passes through (1, -1), the far corner of the clip square, so
// the square from -1 to 1 just fits inside the triangle.
TEST(Shaders, VertexShaderCoversTheSurfaceWithOneTriangle) {
  EXPECT_EQ(vertex_position(0), (std::array<float, 4>{-1, 1, 0, 1}));
  EXPECT_EQ(vertex_position(1), (std::array<float, 4>{3, 1, 0, 1}));
  EXPECT_EQ(vertex_position(2), (std::array<float, 4>{-1, -3, 0, 1}));
}

TEST(Shaders, SamplingIsLinearBetweenTexelsAndLevelsAndClamped) {
  // Level 0: one black and one white texel; level 1: grey 100.
  const std::vector<std::uint8_t> level0 = {0, 0, 0, 255, 255, 255, 255, 255};
  const std::vector<std::uint8_t> level1 = {100, 100, 100, 255};
  DecodedTexture texture;
  texture.decode({{2, 1}, {1, 1}}, {level0.data(), level1.data()}, {true, true});
  const TextureView& view = texture.view();
  // The two texel centres lie at 0.25 and 0.75, so 0.5 is midway between black and white.
  EXPECT_FLOAT_EQ(sample_level(view, 0.5F, 0.5F, 0).r, 0.5F);
  EXPECT_FLOAT_EQ(sample_level(view, 0.0F, 0.5F, 0).r, 0.0F);   // clamped left
  EXPECT_FLOAT_EQ(sample_level(view, 2.0F, 0.5F, 0).g, 1.0F);   // clamped right
  // Level 0.5 takes half of each level: 0.5 * 0.5 + 0.5 * 0.392 is about 0.446.
  EXPECT_FLOAT_EQ(sample_level(view, 0.5F, 0.5F, 0.5F).b, 0.5F * 0.5F + 0.5F * 100.0F / 255.0F);
  EXPECT_FLOAT_EQ(sample_level(view, 0.5F, 0.5F, 7.0F).r, 100.0F / 255.0F);  // past the last level
}

TEST(Shaders, LiquidIsTransparentOutsideAndHalfOnTheEdge) {
  // The empty second contour keeps the pager's place, so that the last square is taken as the
  // close control.
  auto g = outline_of({square(0, 0, 40), {}, square(50, 0, 10)});
  g.control_opacity = 0.5;
  const Scene s = scene_of(g, 1.0);
  const Chain desktop(64, {128, 128, 128, 128, 128, 128, 128});
  for (const auto& [x, y] : std::vector<std::pair<float, float>>{{45, 5}, {20, 50}, {62, 62}}) {
    const Color c = liquid_pixel(s, desktop.view, x, y);
    EXPECT_EQ(c.a, 0.0F) << x << "," << y;
    EXPECT_EQ(c.r, 0.0F);
  }
  // Coverage is one half where the contour passes through the sample point. On the control the
  // opacity of 0.5 halves it again, to 0.25.
  EXPECT_FLOAT_EQ(liquid_pixel(s, desktop.view, 0.0F, 20.0F).a, 0.5F);
  EXPECT_FLOAT_EQ(liquid_pixel(s, desktop.view, 55.0F, 0.0F).a, 0.25F);  // times the control opacity
  EXPECT_FLOAT_EQ(frost_pixel(s, desktop.view, 40.0F, 20.0F).a, 0.5F);
  EXPECT_EQ(frost_pixel(s, desktop.view, 55.0F, 5.0F).a, 0.0F);  // frost draws the body only
}

// Two neighbouring levels are bright for each contour, 3 and 4 for the body and 1 and 2 for the
// control, so any blend within the pair still reads 230. The sample lies far outside the 64-pixel
// capture, which is harmless because every level is flat.
TEST(Shaders, DeepInsideTheLiquidReadsTheBlurLevelOfItsContour) {
  // Only the levels the contour should read are bright; any other level would darken it.
  const Chain body_levels(64, {0, 0, 0, 230, 230, 0, 0});
  const Chain control_levels(64, {0, 230, 230, 0, 0, 0, 0});
  const Scene body = scene_of(outline_of({square(0, 0, 200)}), 1.0);
  const Color b = liquid_pixel(body, body_levels.view, 100.5F, 100.0F);
  EXPECT_NEAR(b.r, 0.93645F, kDither);
  EXPECT_NEAR(b.b, 0.93645F, kDither);
  EXPECT_EQ(b.a, 1.0F);
  // The body is moved to 300 so that the sample falls in the second contour alone.
  const Scene control = scene_of(outline_of({square(300, 300, 10), square(0, 0, 200)}), 1.0);
  EXPECT_NEAR(liquid_pixel(control, control_levels.view, 100.5F, 100.0F).g, 0.93190F, kDither);
  // Below the milky fill's luminance the body turns to 0.68 plus its sheen.
  const Chain grey(64, {128, 128, 128, 128, 128, 128, 128});
  EXPECT_NEAR(liquid_pixel(body, grey.view, 100.5F, 100.0F).r, 0.6873125F, kDither);
}

TEST(Shaders, FrostGradesTheBlurLightOrDark) {
  const Chain grey(64, {128, 64, 0, 0, 0, 0, 0});
  const auto g = outline_of({square(0, 0, 200)});
  const Color light = frost_pixel(scene_of(g, 1.0, 1.0F), grey.view, 100.5F, 100.5F);
  // A grey input comes out with blue highest, so each channel needs its own number. The tolerance
  // of 1e-5 leaves no room for the half step that kDither allows the liquid values.
  EXPECT_NEAR(light.r, 0.815549F, 1e-5);
  EXPECT_NEAR(light.g, 0.824549F, 1e-5);
  EXPECT_NEAR(light.b, 0.835549F, 1e-5);
  const Color dark = frost_pixel(scene_of(g, 1.0, 0.0F), grey.view, 100.5F, 100.5F);
  EXPECT_NEAR(dark.r, 0.212745F, 1e-5);
  EXPECT_NEAR(dark.b, 0.220745F, 1e-5);
}

// A mip chain of a picture with detail at every level, decoded whole.
struct Picture {
  std::vector<std::vector<std::uint8_t>> pixels;
  DecodedTexture texture;
  explicit Picture(std::uint32_t side) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<const std::uint8_t*> levels;
    // Integer halving ends after the 1 by 1 level, so a side of 128 gives eight levels.
    for (std::uint32_t w = side; w > 0; w /= 2) {
      auto& level = pixels.emplace_back(static_cast<std::size_t>(w) * w * 4);
      // Keeps bits 24 to 31 of the product, so neighbouring bytes differ widely but every run gets
      // the same picture: i = 1 gives 158 and i = 2 gives 60.
      for (std::size_t i = 0; i < level.size(); ++i) level[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 24);
      sizes.emplace_back(w, w);
    }
    for (const auto& level : pixels) levels.push_back(level.data());
    texture.decode(sizes, levels, std::vector<bool>(levels.size(), true));
  }
};

std::vector<GeometryPoint> ellipse(double cx, double cy, double rx, double ry, int n) {
  std::vector<GeometryPoint> points;
  for (int k = 0; k < n; ++k) {
    // k stops at n - 1, so the last point is one step short of the first and no point is repeated.
    const double a = 2 * M_PI * k / n;
    points.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return points;
}

TEST(Shaders, LiquidRowsDrawExactlyThePixelProgram) {
  // Body, pager and close control side by side (rows where contours meet within eight pixels),
  // at both scales, with the close control at rest, pressed and grown; rows start at odd
  // columns so that the last batch of each is short.
  const Picture desktop(128);
  for (const double scale : {1.0, 2.0}) {
    for (const float close_scale : {1.0F, 0.9F, 1.15F}) {
      auto g = outline_of({ellipse(30, 22, 28, 20, 40), square(12, 44, 14), ellipse(40, 51, 7, 7, 24)});
      g.control_opacity = 0.8;
      Scene s = scene_of(g, scale);
      s.window.x = 7;
      s.window.y = 3;
      s.capture = {0, 0, 128, 128};
      s.viewport = {static_cast<float>(64 * scale), static_cast<float>(64 * scale), close_scale, 1.0F};
      const LiquidDraw draw(s, desktop.texture.view());
      const auto side = static_cast<std::int32_t>(64 * scale);
      std::size_t drawn = 0;
      for (std::int32_t y = 0; y < side; ++y) {
        const std::int32_t x0 = y % 3;
        // The fill of -1 makes any pixel that liquid_row leaves unwritten fail the comparison.
        std::vector<float> row(static_cast<std::size_t>(side - x0) * 4, -1.0F);
        liquid_row(draw, y, x0, side, row.data());
        for (std::int32_t x = x0; x < side; ++x) {
          const Color c = liquid_pixel(s, desktop.texture.view(), static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F);
          const float* got = &row[static_cast<std::size_t>(x - x0) * 4];
          // Compares bit for bit, with no tolerance: the row code must do the same float
          // arithmetic as the pixel program.
          ASSERT_EQ(std::memcmp(got, &c, sizeof c), 0)
              << "scale " << scale << " close " << close_scale << " pixel " << x << "," << y << ": " << got[0] << " "
              << got[3] << " against " << c.r << " " << c.a;
          if (c.a > 0.0F) ++drawn;
        }
      }
      // Guards against two blank surfaces agreeing. The body alone covers about pi * 28 * 20 =
      // 1759 pixels at scale 1, and the area grows with the square of the scale.
      EXPECT_GT(drawn, static_cast<std::size_t>(1500 * scale * scale));
    }
  }
}

TEST(Shaders, FrostRowsDrawThePixelProgramWithinRounding) {
  // The body with a pager beside it (frost draws the body only), at several scales, light and
  // dark, with taps running off every side of the desktop picture; rows are drawn by three
  // threads, bottom up, from odd columns, and one surface is narrower than its rows.
  struct Case {
    double scale;
    float light;
    Float4 capture;
    float width;
  };
  const Case cases[] = {{1.0, 0.0F, {0, 0, 128, 128}, 64},    {1.0, 1.0F, {-20, 30, 128, 128}, 61},
                        {1.5, 0.0F, {10, -4, 128, 128}, 96},  {2.0, 1.0F, {0, 0, 128, 128}, 128},
                        {0.75, 1.0F, {5, 5, 64, 64}, 48}};
  const Picture desktop(128);
  for (const Case& c : cases) {
    auto g = outline_of({ellipse(30, 26, 27, 24, 48), square(12, 44, 14)});
    Scene s = scene_of(g, c.scale, c.light);
    s.window.x = 7;
    s.window.y = 3;
    s.capture = c.capture;
    const auto side = static_cast<std::int32_t>(std::lround(64 * c.scale));
    s.viewport = {c.width, static_cast<float>(side), 1.0F, c.light};
    // One draw object serves all three threads, so frost_row has to give the same result when rows
    // are asked for concurrently and out of order.
    FrostDraw draw(s, desktop.texture.view());
    // Sized before the threads start, so the outer vector never reallocates and each thread
    // touches only the rows it owns.
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(side));
    std::vector<std::thread> threads;
    for (std::int32_t k = 0; k < 3; ++k) {
      // k is captured by value because the loop changes it while earlier threads are running.
      threads.emplace_back([&, k] {
        // Steps of three from different starts split the rows without overlap: with 48 rows, k = 0
        // draws 47, 44, down to 2.
        for (std::int32_t y = side - 1 - k; y >= 0; y -= 3) {
          auto& row = rows[static_cast<std::size_t>(y)];
          row.assign(static_cast<std::size_t>(side - y % 3) * 4, -1.0F);
          frost_row(draw, y, y % 3, side, row.data());
        }
      });
    }
    // The rows are read only after every thread has ended, and the fatal assertions below cannot
    // leave the test with a thread still joinable.
    for (auto& thread : threads) thread.join();
    std::size_t drawn = 0;
    for (std::int32_t y = 0; y < side; ++y) {
      for (std::int32_t x = y % 3; x < side; ++x) {
        const Color want = frost_pixel(s, desktop.texture.view(), static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F);
        const float* got = &rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x - y % 3) * 4];
        const float wanted[4] = {want.r, want.g, want.b, want.a};
        for (int ch = 0; ch < 4; ++ch) {
          // 2e-5 is about a two-hundredth of an 8-bit step, so rounding may differ but a visible
          // change fails.
          ASSERT_NEAR(got[ch], wanted[ch], 2e-5F)
              << "scale " << c.scale << " light " << c.light << " pixel " << x << "," << y << " channel " << ch;
        }
        if (want.a > 0.0F) ++drawn;
      }
    }
    EXPECT_GT(drawn, static_cast<std::size_t>(1500 * c.scale * c.scale));
  }
}

}  // namespace
}  // namespace quillet::liquid
