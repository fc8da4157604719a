/*
 * Drives a liquid-glass renderer from creation to pixel readback against models of the GPU,
 * monitors and magnifier, with a clock the tests move by hand. A test makes a renderer, puts a
 * one-colour picture straight into its sink, then renders and checks the draw count, the planned
 * capture area or the bytes read back. Order matters: until a picture has been delivered a render
 * returns false and draws nothing. The fixture's ports keep one shared device and a log of
 * deadlines. The last test composes a full island over a striped desktop and saves the result as a
 * PNG.
 */
#include "liquid/renderer.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "image/encode_png.hpp"
#include "platform/process.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"

namespace quillet::liquid {
namespace {

using std::chrono::milliseconds;

// Lists the corners so that the shoelace sum is positive for positive sizes. The last point is not
// repeated, because contours close back to their first point.
std::vector<GeometryPoint> rect_points(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// The outline is inset by 4 on each side, so island(40, 20) has its contour from (4, 4) to (36,
// 16). Sizes of 8 or less leave no room for it, so tests that render such surfaces set their own
// contour.
IslandGeometry island(double width, double height) {
  IslandGeometry g;
  g.width = width;
  g.height = height;
  g.contours = {rect_points(4, 4, width - 8, height - 8)};
  return g;
}

// Members are destroyed in reverse order, so the ports, the stored device and the sampler go
// before the magnifier, GPU and clock they point to. Keep the models declared first.
struct RendererFixture : ::testing::Test {
  base::ManualClock clock;
  platform::GpuModel gpu;
  platform::MonitorModel monitors;
  platform::MagnifierModel magnifier{7};
  std::shared_ptr<BackdropSampler> sampler =
      std::make_shared<BackdropSampler>(SamplerPorts{&magnifier, &clock, nullptr, nullptr});
  std::shared_ptr<LiquidDevice> stored;
  std::vector<std::pair<std::uint8_t, std::optional<base::Clock::SteadyTime>>> deadlines;
  LiquidPorts ports;

  // The ports hold raw pointers to members and lambdas that capture this, so they are valid only
  // while the fixture lives. Loading and storing go through the same member, which is how a second
  // renderer finds the first one's device.
  RendererFixture() {
    ports.gpu = &gpu;
    ports.monitors = &monitors;
    ports.clock = &clock;
    ports.sampler = [this] { return sampler; };
    ports.load_device = [this] { return stored; };
    ports.store_device = [this](std::shared_ptr<LiquidDevice> device) { stored = std::move(device); };
    // Deadlines are recorded, not timed: a test advances the clock and draws again itself.
    ports.set_deadline = [this](std::uint8_t slot, std::optional<base::Clock::SteadyTime> deadline) {
      deadlines.emplace_back(slot, deadline);
    };
  }

  // The default position matches the (1000, 500) that most tests pass to render, so those renders
  // count as no move. A composition renderer gets slot 0, which the deadline test expects to see
  // in its log.
  std::unique_ptr<LiquidRenderer> make(const IslandGeometry& g, bool composition = false, std::int32_t x = 1000,
                                       std::int32_t y = 500) {
    auto r = create_liquid_renderer(ports, composition, composition ? 0 : 3, g, 1.0, x, y);
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : nullptr;
  }

  // A picture the sampler would have taken: one colour, at the renderer's capture area.
  void deliver(LiquidRenderer& r, std::uint32_t bgra, std::optional<Rect> area = std::nullopt) {
    // Without an explicit area the picture covers exactly what the renderer planned to capture.
    // Passing one lets a test change the picture's size and place without changing the plan.
    const Rect source = area.value_or(r.plan.area);
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(source.width()) * source.height() * 4);
    // On a little-endian machine the low byte lands first, so 0xFF4080C0 becomes blue C0, green
    // 80, red 40, alpha FF.
    for (std::size_t i = 0; i < pixels->size(); i += 4) std::memcpy(pixels->data() + i, &bgra, 4);
    // Gives each picture a later time than the one before it, so it counts as new.
    clock.advance(milliseconds(1));
    r.sink.sink->store_frame({clock.steady_now(), pixels, source, static_cast<std::uint32_t>(source.width()),
                              static_cast<std::uint32_t>(source.height())});
  }
};

TEST_F(RendererFixture, RefusesSurfacesOutside1To16384) {
  auto r = make(island(40, 20));
  // One case below the range, one just above it and one negative. Each must be refused before the
  // renderer resizes anything, which the width check after the loop confirms.
  for (const auto& [w, h] : std::vector<std::pair<double, double>>{{0, 10}, {16385, 10}, {10, -1}}) {
    auto g = island(w, h);
    const auto refused = render_liquid_glass(*r, g, 1.0, 0, 0, 1.0F, 2);
    ASSERT_FALSE(refused.has_value()) << w << "x" << h;
    EXPECT_EQ(refused.error().text, kSurfaceSizeText);
  }
  EXPECT_EQ(r->surface_width, 40U);
  auto line = island(16384, 1);
  // The contour that island() makes for a height of 1 would be inverted (1 - 8 = -7), so a small
  // valid one replaces it.
  line.contours = {rect_points(0, 0, 4, 1)};
  EXPECT_TRUE(render_liquid_glass(*r, line, 1.0, 0, 0, 1.0F, 2).has_value());
  EXPECT_EQ(r->surface_width, 16384U);
}

TEST_F(RendererFixture, DrawsOnlyOnANewPictureOrWhenDirty) {
  const auto g = island(40, 20);
  auto r = make(g);
  // No picture has arrived yet: the call succeeds, but reports false and issues no draw.
  EXPECT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2), false);
  EXPECT_EQ(gpu.draws(), 0U);
  deliver(*r, 0xFF808080U);
  EXPECT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2), true);
  EXPECT_EQ(gpu.draws(), 1U);
  // Kept to tell a reused texture from a new one after the next deliveries.
  const auto texture = r->desktop_texture;
  EXPECT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2), true);  // nothing changed
  EXPECT_EQ(gpu.draws(), 1U);
  EXPECT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 1), true);  // mode change: dirty
  EXPECT_EQ(gpu.draws(), 2U);
  deliver(*r, 0xFF202020U);  // same size: the texture is reused
  EXPECT_EQ(draw_liquid_frame(*r), true);
  EXPECT_EQ(r->desktop_texture, texture);
  EXPECT_EQ(gpu.draws(), 3U);
  // 64 x 32 differs from the planned 256 x 256, so the desktop texture has to be recreated, and
  // the scene's capture rectangle follows the picture instead of the plan.
  deliver(*r, 0xFF202020U, Rect{0, 0, 64, 32});
  EXPECT_EQ(draw_liquid_frame(*r), true);
  EXPECT_NE(r->desktop_texture, texture);
  EXPECT_EQ(r->geometry.scene.capture, (Float4{0, 0, 64, 32}));
  EXPECT_EQ(r->plan.area, (Rect{896, 384, 1152, 640}));  // the plan keeps its own rectangle
}

// Frost reads only the picture's first level: its mips wait for the first liquid frame.
TEST_F(RendererFixture, ALiquidFrameAfterFrostOnTheSamePictureReadsItsMips) {
  const auto g = island(40, 20);
  // The reference renderer goes straight to liquid. The second one draws frost first, and its
  // liquid frame must match byte for byte.
  auto fresh = make(g);
  deliver(*fresh, 0xFF4080C0U);
  ASSERT_EQ(render_liquid_glass(*fresh, g, 1.0, 1000, 500, 1.0F, 2), true);
  const auto expected = read_liquid_frame(*fresh, 1, false);
  ASSERT_TRUE(expected.has_value());

  auto r = make(g);
  deliver(*r, 0xFF4080C0U);
  ASSERT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 1), true);
  ASSERT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2), true);  // same picture, now liquid
  EXPECT_EQ(read_liquid_frame(*r, 1, false).value(), *expected);
}

TEST_F(RendererFixture, ReadbackUnpremultipliesAndSkipsUnchangedFrames) {
  auto g = island(4, 2);
  g.contours = {rect_points(0, 0, 4, 2)};
  auto r = make(g);
  deliver(*r, 0xFF808080U);
  ASSERT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2), true);
  // Writes known premultiplied BGRA pixels over the drawn result, so the checks depend on the
  // readback alone and not on what the glass looks like.
  auto& pixels = platform::texture_model(*r->render_texture).levels()[0];
  const std::uint8_t stored_pixels[] = {64, 64, 64, 128, 10, 20, 30, 255, 10, 20, 30, 0};
  std::memcpy(pixels.data(), stored_pixels, sizeof stored_pixels);
  const auto frame = read_liquid_frame(*r, 5, true);
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->size(), 12U + 4 * 2 * 4);
  // The header is three little-endian 32-bit numbers: 2, then the width 4 and the height 2. Pixels
  // start at byte 12.
  EXPECT_EQ(std::vector<std::uint8_t>(frame->begin(), frame->begin() + 12),
            (std::vector<std::uint8_t>{2, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0}));
  // Half-transparent 64 becomes 64 * 255 / 128 = 127.5, rounded to 128. The opaque pixel just
  // swaps blue and red, and a pixel with zero alpha comes out as all zeros, which also avoids a
  // division by zero.
  EXPECT_EQ(std::vector<std::uint8_t>(frame->begin() + 12, frame->begin() + 24),
            (std::vector<std::uint8_t>{128, 128, 128, 128, 30, 20, 10, 255, 0, 0, 0, 0}));
  // Same token, nothing drawn since, and skipping allowed: a single zero byte stands for
  // "unchanged". Turning skipping off or passing another token gives the full frame again.
  EXPECT_EQ(read_liquid_frame(*r, 5, true), std::vector<std::uint8_t>{0});
  EXPECT_EQ(read_liquid_frame(*r, 5, false)->size(), frame->size());
  EXPECT_EQ(read_liquid_frame(*r, 6, true)->size(), frame->size());
  ASSERT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 0), true);  // a draw clears the token
  // Token 6 was already read, so a full frame here proves that the draw reset it. Its first byte
  // is nonzero, which keeps it distinct from the unchanged reply.
  const auto frost = read_liquid_frame(*r, 6, true);
  EXPECT_EQ((*frost)[0], 1);
}

TEST_F(RendererFixture, AFailedSinkInterruptsEveryLaterRender) {
  const auto g = island(40, 20);
  auto r = make(g);
  deliver(*r, 0xFF808080U);
  ASSERT_TRUE(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2).has_value());
  r->sink.sink->failed.store(true);
  // The second pass also moves the surface by one pixel, to show that the failure lasts and that a
  // new position does not clear it.
  for (int i = 0; i < 2; ++i) {
    const auto failed = render_liquid_glass(*r, g, 1.0, 1000 + i, 500, 1.0F, 2);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, kSamplingInterruptedText);
  }
}

TEST_F(RendererFixture, ARemovedDeviceIsReportedWithItsCode) {
  const auto g = island(40, 20);
  auto r = make(g, true);
  deliver(*r, 0xFF808080U);
  gpu.remove_device(platform::GpuError{platform::kGpuDeviceRemoved, "removed"});
  const auto lost = render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().code, platform::kGpuDeviceRemoved);
  // With the device back, the frame that failed is still waiting to be drawn. One present in total
  // shows that the failed attempt presented nothing.
  gpu.remove_device(std::nullopt);
  EXPECT_EQ(draw_liquid_frame(*r), true);
  EXPECT_EQ(platform::swap_chain_model(*r->swap_chain).presents, 1U);
}

TEST_F(RendererFixture, MovingPlansTheCaptureAndTheDeadlineShrinksIt) {
  const auto g = island(108, 48);  // content 100 x 40 at (1004, 504)
  auto r = make(g, true, 996, 496);
  EXPECT_EQ(r->plan.area, (Rect{896, 384, 1280, 640}));
  deliver(*r, 0xFF808080U);
  // A move of 10 pixels grows the plan from 384 x 256 to 640 x 640, and the sink must be told the
  // same region.
  ASSERT_TRUE(render_liquid_glass(*r, g, 1.0, 1006, 496, 1.0F, 2).has_value());
  EXPECT_EQ(r->plan.area, (Rect{768, 256, 1408, 896}));
  EXPECT_EQ(r->sink.sink->region(), (Rect{768, 256, 1408, 896}));
  ASSERT_EQ(deadlines.size(), 1U);
  // The clock has not moved since the render, so the deadline is exactly 250 ms after it.
  EXPECT_EQ(deadlines[0], (std::pair{std::uint8_t{0}, std::optional{clock.steady_now() + milliseconds(250)}}));
  // Reaching the deadline exactly is enough. The area then returns to its starting rectangle,
  // since the 10-pixel shift does not change the resting plan, and the deadline is withdrawn with
  // nullopt.
  clock.advance(milliseconds(250));
  ASSERT_TRUE(draw_liquid_frame(*r).has_value());
  EXPECT_EQ(r->plan.area, (Rect{896, 384, 1280, 640}));
  EXPECT_EQ(r->sink.sink->region(), (Rect{896, 384, 1280, 640}));
  EXPECT_EQ(deadlines.back().second, std::nullopt);
}

TEST_F(RendererFixture, DroppingRenderersReleasesEverything) {
  {
    auto a = make(island(40, 20), true);
    auto b = make(island(40, 20), false);
    EXPECT_EQ(a->device, b->device);  // one device per UI thread
    deliver(*a, 0xFF808080U);
    ASSERT_TRUE(draw_liquid_frame(*a).has_value());
    // A copy of the shared pointer keeps the sink alive, so its closed flag can be read after the
    // renderer is gone.
    const auto sink = a->sink.sink;
    a.reset();
    EXPECT_TRUE(sink->closed.load());
    // Drops the fixture's own reference. The device then lives through b until the block ends, and
    // after that the GPU model must count no live objects.
    stored.reset();
  }
  EXPECT_EQ(gpu.live_objects(), 0U);
  // A creation that fails halfway must hand back the GPU's own error code.
  gpu.fail_next(platform::GpuCall::create_texture, {0x8007000E, "out of memory"});
  const auto failed = create_liquid_renderer(ports, false, 3, island(40, 20), 1.0, 0, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, 0x8007000EU);
}

// A liquid island over a test desktop, kept as a picture beside the test output.
TEST_F(RendererFixture, LiquidIslandOverATestDesktop) {
  IslandGeometry g;
  g.width = 220;
  g.height = 90;
  g.control_opacity = 1.0;
  std::vector<GeometryPoint> body;
  for (int k = 0; k < 64; ++k) {
    const double a = 2 * M_PI * k / 64;
    body.push_back({110 + 100 * std::cos(a), 45 + 36 * std::sin(a)});
  }
  std::vector<GeometryPoint> close;
  for (int k = 0; k < 16; ++k) {
    const double a = 2 * M_PI * k / 16;
    close.push_back({180 + 9 * std::cos(a), 45 + 9 * std::sin(a)});
  }
  // Position in this list matters: the first contour is the body, the second is left empty, and
  // the third is the close shape that shrinks about the centre of g.close, here (180, 45).
  g.contours = {body, {}, close};
  g.close = GeometryRect{171, 36, 18, 18};
  auto r = make(g, false, 1000, 500);
  // Stripes and a dark window behind the island.
  const Rect area = r->plan.area;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(area.width()) * area.height() * 4);
  for (std::int32_t y = 0; y < area.height(); ++y) {
    for (std::int32_t x = 0; x < area.width(); ++x) {
      std::uint8_t* p = pixels->data() + (static_cast<std::size_t>(y) * area.width() + x) * 4;
      // Stripes and window are placed in desktop coordinates, so they stay put if the capture area
      // changes. The window spans x 1060 to 1129, which is columns 60 to 129 of the island.
      const bool stripe = ((x + area.left) / 24) % 2 == 0;
      const bool window = x + area.left >= 1060 && x + area.left < 1130 && y + area.top >= 480 && y + area.top < 600;
      p[0] = window ? 60 : stripe ? 230 : 40;
      p[1] = window ? 30 : stripe ? 160 : 90;
      p[2] = window ? 20 : stripe ? 40 : 200;
      p[3] = 255;
    }
  }
  clock.advance(milliseconds(1));
  r->sink.sink->store_frame({clock.steady_now(), pixels, area, static_cast<std::uint32_t>(area.width()),
                             static_cast<std::uint32_t>(area.height())});
  ASSERT_EQ(render_liquid_glass(*r, g, 1.0, 1000, 500, 1.0F, 2), true);
  const auto frame = read_liquid_frame(*r, 1, false);
  ASSERT_TRUE(frame.has_value());
  // Outside the outline: nothing; deep in the body: opaque glass.
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &(*frame)[12 + (y * 220 + x) * 4]; };
  EXPECT_EQ(at(2, 2)[3], 0);
  EXPECT_EQ(at(60, 45)[3], 255);
  EXPECT_EQ(at(180, 45)[3], 255);

  // The glass over the desktop behind the surface.
  image::Image picture{220, 90, image::ColorType::rgb8, image::PixelBuffer::allocate(220 * 90 * 3)};
  for (std::uint32_t y = 0; y < 90; ++y) {
    for (std::uint32_t x = 0; x < 220; ++x) {
      const std::uint8_t* glass = at(x, y);
      // Surface pixel (x, y) lies at desktop (1000 + x, 500 + y). Subtracting the area's origin
      // gives its row and column in the picture.
      const std::uint8_t* behind =
          pixels->data() + ((static_cast<std::size_t>(y) + 500 - area.top) * area.width() + x + 1000 - area.left) * 4;
      std::uint8_t* out = picture.pixels.data() + (y * 220 + x) * 3;
      for (int c = 0; c < 3; ++c) {
        // The readback is not premultiplied, so the glass is weighted by its alpha here, and 127
        // rounds the division. Glass 128 at alpha 128 over 230 gives (16384 + 29210 + 127) / 255 =
        // 179. The index 2 - c turns the desktop's BGRA into RGB.
        out[c] = static_cast<std::uint8_t>((glass[c] * glass[3] + behind[2 - c] * (255 - glass[3]) + 127) / 255);
      }
    }
  }
  const auto png = image::encode_png(picture);
  ASSERT_TRUE(png.has_value());
  const auto program = platform::current_executable_path();
  ASSERT_TRUE(program) << program.error();
  // The folder sits beside the test program, so the result does not depend on the working
  // directory. Each run overwrites the last picture.
  const auto folder = program->parent_path() / "liquid-pictures";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "liquid-island.png", std::ios::binary) << *png;
}

}  // namespace
}  // namespace quillet::liquid
