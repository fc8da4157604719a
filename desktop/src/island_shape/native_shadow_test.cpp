// The island's region, shadow window pixels, placement and failures, read back from the
// platform's window and graphics models. Each test runs on a fresh thread, so the UI-thread
// cells start empty.
#include "island_shape/native_shadow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "island_shape/raster.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/native_window_model.hpp"

namespace quillet::island_shape {
namespace {

using platform::RegionRect;
using platform::WindowHandle;

Contour rect_contour(double x, double y, double w, double h) { return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}; }

// A 40 × 20 DIP body at (16, 16) in a 72 × 52 window.
IslandGeometry body_geometry() {
  IslandGeometry g;
  g.width = 72;
  g.height = 52;
  g.body = {16, 16, 40, 20};
  g.control_opacity = 0;
  g.contours = {rect_contour(16, 16, 40, 20)};
  return g;
}

// The body with a pager and close control under it (all at full opacity).
IslandGeometry controls_geometry() {
  IslandGeometry g;
  g.width = 232;
  g.height = 152;
  g.body = {16, 16, 200, 100};
  g.pager = GeometryRect{34, 124, 128, 28};
  g.close = GeometryRect{170, 124, 28, 28};
  g.control_opacity = 1;
  Contour circle;
  for (int k = 0; k < 96; ++k) {
    const double a = 2 * 3.141592653589793 * k / 96;
    circle.push_back({184 + 14 * std::cos(a), 138 + 14 * std::sin(a)});
  }
  g.contours = {rect_contour(16, 16, 200, 100), rect_contour(34, 124, 128, 28), circle};
  return g;
}

constexpr RegionRect kTarget{100, 200, 172, 252};

class NativeShadow : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::window_model().reset();
    platform::gdi_model().reset();
    auto& windows = platform::window_model();
    windows.register_class("island");
    platform::WindowSpec spec;
    spec.class_name = "island";
    spec.style = platform::kPopupStyle | platform::kFrameStyleBits;
    spec.ex_style = platform::kFrameExStyleBits;
    spec.width = 10;
    spec.height = 10;
    island_ = windows.create_window(spec);
    windows.show_window(island_, true);
    windows.clear_calls();
  }
  void TearDown() override {
    platform::window_model().reset();
    platform::gdi_model().reset();
  }

  // The UI-thread cells are per thread: every test body gets its own.
  static void fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

  static tl::expected<void, std::string> present(WindowHandle window, const IslandGeometry& g,
                                                 std::optional<RegionRect> previous = std::nullopt,
                                                 MotionShadowStyle style = {}, RegionRect target = kTarget,
                                                 double scale = 1.0) {
    return present_motion_region(window, g, scale, target, previous, style);
  }

  static platform::WindowRecord record(WindowHandle window) { return *platform::window_model().record(window); }
  static std::uint32_t pixel(const platform::LayeredPicture& picture, int x, int y) {
    return picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
  }
  static std::size_t count(const std::vector<std::string>& calls, std::string_view name) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }

  WindowHandle island_;
};

TEST_F(NativeShadow, FullPresentationSetsRegionShadowAndPlacement) {
  fresh_thread([&] {
    MotionShadowStyle solid;
    solid.solid = true;
    ASSERT_TRUE(present(island_, body_geometry(), std::nullopt, solid));
    const auto island = record(island_);
    // The frame bits are gone; the region is the body in window pixels; the island sits at target.
    EXPECT_EQ(island.style & platform::kFrameStyleBits, 0u);
    EXPECT_EQ(island.ex_style & platform::kFrameExStyleBits, 0u);
    EXPECT_EQ(island.attributes.at(platform::kDwmBorderColor), platform::kDwmColorNone);
    EXPECT_EQ(island.region, (std::vector<RegionRect>{{16, 16, 56, 36}}));
    EXPECT_EQ(island.rect, kTarget);

    const auto shadow = passive_shadow_handle();
    ASSERT_TRUE(shadow.has_value());
    const auto shadow_record = record(*shadow);
    EXPECT_EQ(shadow_record.class_name, "QuilletShadow");
    EXPECT_FALSE(shadow_record.owner);
    EXPECT_TRUE(shadow_record.visible);
    // Directly beneath the island.
    const auto z = platform::window_model().z_order();
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0], island_);
    EXPECT_EQ(z[1], *shadow);

    const auto& picture = *shadow_record.picture;
    EXPECT_EQ(picture.x, 100);  // the body's margin lies at the window's corner
    EXPECT_EQ(picture.y, 200);
    EXPECT_EQ(picture.width, 72);
    EXPECT_EQ(picture.height, 52);
    EXPECT_EQ(pixel(picture, 30, 25), 0xFF000000u);  // opaque black body (dark)
    EXPECT_EQ(pixel(picture, 0, 0), 0u);             // beyond the blur's reach
    // The shadow falls 4 DIP below the shape, not sideways; at most 0.4 × 255 when solid dark.
    std::uint32_t below = 0, above = 0;
    for (int x = 0; x < 72; ++x) {
      below = std::max(below, pixel(picture, x, 40) >> 24);
      above = std::max(above, pixel(picture, x, 12) >> 24);
    }
    EXPECT_GT(below, above);
    EXPECT_LE(below, 102u);
    EXPECT_EQ(pixel(picture, 36, 40) & 0xFFFFFF, 0u);  // black

    const auto calls = platform::window_model().calls();
    EXPECT_EQ(count(calls, "EndDeferWindowPos"), 1u);
    EXPECT_EQ(count(calls, "SetWindowRgn"), 1u);
  });
}

TEST_F(NativeShadow, UnchangedFramesTakeTheFastPath) {
  fresh_thread([&] {
    auto& windows = platform::window_model();
    auto& gdi = platform::gdi_model();
    ASSERT_TRUE(present(island_, body_geometry()));
    const auto shadow = *passive_shadow_handle();
    const auto bitmaps = gdi.live_bitmaps();

    // Same arguments, previous = the last target: nothing at all happens.
    windows.clear_calls();
    ASSERT_TRUE(present(island_, body_geometry(), kTarget));
    EXPECT_EQ(windows.calls(), std::vector<std::string>{});

    // The island slides: one batch move, the shadow keeps its offset.
    const RegionRect slid{130, 190, 202, 242};
    ASSERT_TRUE(present(island_, body_geometry(), kTarget, {}, slid));
    EXPECT_EQ(windows.calls(), (std::vector<std::string>{"BeginDeferWindowPos", "DeferWindowPos", "DeferWindowPos",
                                                         "EndDeferWindowPos"}));
    EXPECT_EQ(record(island_).rect, slid);
    EXPECT_EQ(record(shadow).rect.left, 130);
    EXPECT_EQ(record(shadow).rect.top, 190);
    EXPECT_EQ(gdi.live_bitmaps(), bitmaps);

    // Any of these sends the next frame down the full path.
    auto nudged = body_geometry();
    nudged.contours[0][1].x += 1e-6;
    MotionShadowStyle tinted;
    tinted.close_tint = 0.5;
    struct Case {
      const char* name;
      IslandGeometry geometry;
      std::optional<RegionRect> previous;
      MotionShadowStyle style;
      double scale;
    };
    const Case cases[] = {
        {"geometry moved by 1e-6", nudged, slid, {}, 1.0},
        {"style field", body_geometry(), slid, tinted, 1.0},
        {"scale", body_geometry(), slid, {}, 1.25},
        {"moved by someone else", body_geometry(), kTarget, {}, 1.0},
        {"previous absent", body_geometry(), std::nullopt, {}, 1.0},
    };
    for (const auto& c : cases) {
      ASSERT_TRUE(present(island_, body_geometry(), slid, {}, slid));  // back to a known record
      windows.clear_calls();
      ASSERT_TRUE(present(island_, c.geometry, c.previous, c.style, slid, c.scale)) << c.name;
      EXPECT_EQ(count(windows.calls(), "SetWindowRgn"), 1u) << c.name;
    }
    // Previous equal to target on the full path: only the shadow is placed, the island not moved.
    windows.clear_calls();
    ASSERT_TRUE(present(island_, nudged, slid, {}, slid));
    EXPECT_EQ(count(windows.calls(), "EndDeferWindowPos"), 0u);
    EXPECT_EQ(count(windows.calls(), "UpdateLayeredWindow"), 1u);
  });
}

TEST_F(NativeShadow, SurfaceIsReusedWhileItsSizeHolds) {
  fresh_thread([&] {
    auto& gdi = platform::gdi_model();
    MotionShadowStyle a, b;
    b.strength = 0.5;
    ASSERT_TRUE(present(island_, body_geometry(), std::nullopt, a));
    ASSERT_TRUE(present(island_, body_geometry(), kTarget, b));
    EXPECT_EQ(gdi.live_bitmaps(), 1u);
    EXPECT_EQ(gdi.live_dcs(), 1u);
    auto wider = body_geometry();
    wider.body.width = 60;
    ASSERT_TRUE(present(island_, wider, kTarget, b));
    EXPECT_EQ(gdi.live_bitmaps(), 1u);  // the old one went first
    EXPECT_EQ(record(*passive_shadow_handle()).picture->width, 92);
    release_motion_shadow();
    EXPECT_EQ(gdi.live_bitmaps(), 0u);
    EXPECT_EQ(gdi.live_dcs(), 0u);
    EXPECT_FALSE(record(*passive_shadow_handle()).visible);
  });
}

TEST_F(NativeShadow, PaletteZonesOfTheSolidSurface) {
  fresh_thread([&] {
    const auto geometry = controls_geometry();
    struct Case {
      bool light;
      bool solid;
      double tint;
      std::uint32_t body, pager, close;
    };
    const Case cases[] = {
        {true, true, 0.0, 0xFFF6F6F8, 0xFFFFFFFF, 0xFFFFFFFF},
        {true, true, 1.0, 0xFFF6F6F8, 0xFFFFFFFF, 0xFFF0F0F3},
        {false, true, 0.0, 0xFF000000, 0xFF18181A, 0xFF303034},
        {false, true, 0.5, 0xFF000000, 0xFF18181A, 0xFF3C3C41},  // round(48 + 24 × 0.5) = 60, round(52 + 12.5) = 65
        {false, false, 0.0, 0, 0, 0},                            // not solid: the island cuts the shadow out
    };
    for (const auto& c : cases) {
      release_motion_shadow();
      MotionShadowStyle style;
      style.light = c.light;
      style.solid = c.solid;
      style.close_tint = c.tint;
      ASSERT_TRUE(present(island_, geometry, std::nullopt, style));
      const auto picture = *record(*passive_shadow_handle()).picture;
      ASSERT_EQ(picture.height, 100 + 68);  // body + 68 DIP with a pager
      EXPECT_EQ(pixel(picture, 100, 60), c.body) << c.light << c.tint;
      EXPECT_EQ(pixel(picture, 80, 136), c.pager) << c.light << c.tint;    // inside the pager
      EXPECT_EQ(pixel(picture, 184, 136), c.close) << c.light << c.tint;  // the close control's centre
    }
  });
}

TEST_F(NativeShadow, CloseRingAndCross) {
  fresh_thread([&] {
    const auto geometry = controls_geometry();
    MotionShadowStyle style;
    style.solid = true;
    style.close_cross = 1.0;
    ASSERT_TRUE(present(island_, geometry, std::nullopt, style));
    auto picture = *record(*passive_shadow_handle()).picture;
    // The centre of the close control (surface 184, 138) carries the dark cross colour.
    EXPECT_EQ(pixel(picture, 184, 138), 0xFFF5F5F7u);
    EXPECT_EQ(pixel(picture, 186, 140), 0xFFF5F5F7u);  // along the diagonal, still on the arm
    EXPECT_EQ(pixel(picture, 184, 142), 0xFF303034u);  // off the arms: the close area's colour

    // The ring alone, radius 13: drawn over the shadow outside the shrunk close outline.
    release_motion_shadow();
    style.close_cross = 0.0;
    style.close_ring = true;
    ASSERT_TRUE(present(island_, geometry, std::nullopt, style));
    picture = *record(*passive_shadow_handle()).picture;
    EXPECT_EQ(pixel(picture, 184, 138), 0xFF303034u);  // no cross
    const std::uint32_t on_ring = pixel(picture, 184, 125);  // (184.5, 125.5) is 12.5 DIP up
    EXPECT_EQ(on_ring, 0xFFA1A1A8u);

    // Without cross and ring nothing is drawn there: the ring pixel is bare shadow.
    release_motion_shadow();
    style.close_ring = false;
    ASSERT_TRUE(present(island_, geometry, std::nullopt, style));
    picture = *record(*passive_shadow_handle()).picture;
    EXPECT_LT(pixel(picture, 184, 125) >> 24, 255u);
  });
}

TEST_F(NativeShadow, FailuresSayWhatFailedAndLeaveNothingBehind) {
  using platform::GdiCall;
  using platform::WindowCall;
  struct Case {
    const char* text;
    std::function<void(bool)> inject;
  };
  auto& windows = platform::window_model();
  auto& gdi = platform::gdi_model();
  const auto on_gdi = [&](GdiCall call) { return [&gdi, call](bool on) { gdi.fail(call, on); }; };
  const auto on_windows = [&](WindowCall call) { return [&windows, call](bool on) { windows.fail(call, on); }; };
  const Case cases[] = {
      {"Cannot allocate island region", on_gdi(GdiCall::create_region)},
      {"Cannot place motion region", on_gdi(GdiCall::offset_region)},
      {"Cannot create passive shadow", on_windows(WindowCall::create_window)},
      {"Cannot attach native surface ordering", on_windows(WindowCall::set_subclass)},
      {"Cannot create shadow DC", on_gdi(GdiCall::create_dc)},
      {"Cannot allocate motion shadow", on_gdi(GdiCall::create_dib_section)},
      {"Cannot select motion shadow bitmap", on_gdi(GdiCall::select_object)},
      {"Cannot update motion region", on_windows(WindowCall::set_window_region)},
      {"Cannot present motion shadow", on_windows(WindowCall::update_layered_window)},
      {"Cannot prepare surface movement", on_windows(WindowCall::begin_defer)},
      {"Cannot defer content movement", on_windows(WindowCall::defer)},
      {"Cannot move content and surface", on_windows(WindowCall::end_defer)},
  };
  for (const auto& c : cases) {
    SetUp();
    fresh_thread([&] {
      // A good frame first, so that a failure also has a record to lose (the shadow window's
      // own failures need a thread without one).
      const std::string_view name = c.text;
      if (name.find("passive shadow") == name.npos && name.find("ordering") == name.npos) {
        ASSERT_TRUE(present(island_, body_geometry()));
        release_motion_shadow();
      }
      c.inject(true);
      const auto result = present(island_, body_geometry());
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), c.text);
      // No region, bitmap or context is left over.
      EXPECT_EQ(gdi.live_regions(), 0u) << c.text;
      EXPECT_EQ(gdi.live_bitmaps(), 0u) << c.text;
      EXPECT_EQ(gdi.live_dcs(), 0u) << c.text;
      if (std::string_view(c.text) == "Cannot present motion shadow") {
        EXPECT_TRUE(record(island_).region.has_value());  // the new region is in place
      }
      // The failed call left no record: the same frame again takes the full path.
      c.inject(false);
      windows.clear_calls();
      ASSERT_TRUE(present(island_, body_geometry(), kTarget)) << c.text;
      EXPECT_EQ(count(windows.calls(), "SetWindowRgn"), 1u) << c.text;
    });
  }
  // A shadow window whose ordering cannot be attached is destroyed again.
  SetUp();
  fresh_thread([&] {
    windows.fail(WindowCall::set_subclass);
    EXPECT_EQ(create_passive_shadow(true, island_).error(), "Cannot attach native surface ordering");
    EXPECT_FALSE(passive_shadow_handle().has_value());
    EXPECT_EQ(windows.z_order().size(), 1u);
  });
}

TEST_F(NativeShadow, SizesThatCannotBePaintedAreRefused) {
  fresh_thread([&] {
    auto& gdi = platform::gdi_model();
    auto tiny = body_geometry();
    tiny.body.width = -40;  // the surface would be -8 DIP wide
    EXPECT_EQ(present(island_, tiny).error(), "Invalid motion shadow size");
    auto huge = body_geometry();
    huge.body.height = 1e9;
    EXPECT_EQ(present(island_, huge).error(), "Invalid motion shadow size");
    // Outlines far apart would need a region mask wider than any screen.
    auto wild = body_geometry();
    wild.contours[0][1].x = 1e12;
    EXPECT_EQ(present(island_, wild).error(), "Cannot allocate island region");
    EXPECT_EQ(gdi.live_regions(), 0u);
    EXPECT_EQ(gdi.live_bitmaps(), 0u);
    wild.contours[0][1].x = std::nan("");
    (void)present(island_, wild);  // any answer, no crash

    // No outline at all: an empty window region, the shadow still painted.
    auto bare = body_geometry();
    bare.contours.clear();
    ASSERT_TRUE(present(island_, bare));
    EXPECT_EQ(record(island_).region, std::vector<RegionRect>{});
  });
}

TEST_F(NativeShadow, BatchMovesReportEachStep) {
  fresh_thread([&] {
    const auto shadow = create_passive_shadow(true, island_);
    ASSERT_TRUE(shadow);
    EXPECT_EQ(move_content_and_surface(island_, WindowHandle{12345}, kTarget, 0, 0).error(),
              "Cannot defer surface movement");
    ASSERT_TRUE(move_content_and_surface(island_, *shadow, kTarget, 90, 195));
    EXPECT_EQ(record(island_).rect, kTarget);
    EXPECT_EQ(record(*shadow).rect.left, 90);
    // A second request in the other mode gets the same window.
    EXPECT_EQ(*create_passive_shadow(false, island_), *shadow);
  });
}

TEST_F(NativeShadow, OrderingFollowsOutsideMovesAndDestruction) {
  fresh_thread([&] {
    auto& windows = platform::window_model();
    ASSERT_TRUE(present(island_, body_geometry()));
    const auto shadow = *passive_shadow_handle();
    // Another window comes between; the system then moves the island.
    windows.register_class("other");
    platform::WindowSpec spec;
    spec.class_name = "other";
    const auto other = windows.create_window(spec);
    windows.set_window_pos(other, platform::ZPlace::after(island_), 0, 0, 0, 0, platform::kNoMove | platform::kNoSize);
    windows.set_window_pos(island_, platform::ZPlace::none(), 5, 5, 0, 0, platform::kNoSize | platform::kNoZOrder);
    auto z = windows.z_order();
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0], island_);
    EXPECT_EQ(z[1], shadow);
    // Hidden with the island.
    windows.show_window(island_, false);
    windows.set_window_pos(island_, platform::ZPlace::none(), 6, 6, 0, 0, platform::kNoSize | platform::kNoZOrder);
    EXPECT_FALSE(record(shadow).visible);
    windows.show_window(island_, true);
    windows.set_window_pos(island_, platform::ZPlace::none(), 7, 7, 0, 0, platform::kNoSize | platform::kNoZOrder);
    EXPECT_TRUE(record(shadow).visible);
    // Destroying the island removes the subclass and hides the shadow.
    windows.destroy_window(island_);
    EXPECT_FALSE(record(shadow).visible);
  });
}

TEST_F(NativeShadow, ReleaseWithNothingCached) {
  fresh_thread([&] {
    release_motion_shadow();  // no shadow window yet: nothing to do
    EXPECT_EQ(platform::window_model().calls(), std::vector<std::string>{});
    ASSERT_TRUE(create_passive_shadow(true, island_));
    release_motion_shadow();
    EXPECT_EQ(platform::window_model().calls().back(), "ShowWindow(hide)");
  });
}

TEST_F(NativeShadow, StaticShapeShadowsOnlyOutsideTheShapeFourRowsLower) {
  fresh_thread([&] {
    IslandGeometry g;
    g.width = 12;
    g.height = 10;
    g.contours = {rect_contour(2, 0, 8, 3)};
    ASSERT_TRUE(present_island_shape(island_, g, 1.0, 40, 50));
    const auto island = record(island_);
    EXPECT_EQ(island.region, (std::vector<RegionRect>{{2, 0, 10, 3}}));
    const auto shadow = *passive_shadow_handle();
    const auto shadow_record = record(shadow);
    EXPECT_EQ(shadow_record.owner, island_);
    EXPECT_TRUE(shadow_record.topmost);
    EXPECT_TRUE(shadow_record.visible);
    const auto& picture = *shadow_record.picture;
    EXPECT_EQ(picture.x, 40);
    EXPECT_EQ(picture.y, 50);
    const Mask mask = rasterize_shape_mask(g, 1.0, 12, 10);
    Mask blurred = mask;
    for (int pass = 0; pass < 2; ++pass) {
      blurred = box_blur(blurred, 12, 10, 5, true);
      blurred = box_blur(blurred, 12, 10, 5, false);
    }
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 12; ++x) {
        const std::uint32_t expected =
            (y >= 4 && mask[y * 12 + x] == 0) ? static_cast<std::uint32_t>(blurred[(y - 4) * 12 + x] * 40 / 100) << 24
                                              : 0u;
        EXPECT_EQ(pixel(picture, x, y), expected) << x << "," << y;
      }
    }
    EXPECT_GT(pixel(picture, 5, 4) >> 24, 0u);
    EXPECT_EQ(platform::gdi_model().live_bitmaps(), 0u);  // not cached
  });
}

TEST_F(NativeShadow, StaticShapeFailures) {
  using platform::GdiCall;
  using platform::WindowCall;
  auto& windows = platform::window_model();
  auto& gdi = platform::gdi_model();
  IslandGeometry g;
  g.width = 12;
  g.height = 10;
  g.contours = {rect_contour(2, 0, 8, 3)};
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"Cannot allocate island region", [&] { gdi.fail(GdiCall::create_region); }},
      {"Cannot disable the system outline on this Windows build", [&] { windows.fail(WindowCall::set_attribute); }},
      {"SetWindowRgn failed", [&] { windows.fail(WindowCall::set_window_region); }},
      {"Cannot create passive shadow", [&] { windows.fail(WindowCall::create_window); }},
      {"Cannot create shadow DC", [&] { gdi.fail(GdiCall::create_dc); }},
      {"Cannot allocate shadow bitmap", [&] { gdi.fail(GdiCall::create_dib_section); }},
      {"UpdateLayeredWindow failed", [&] { windows.fail(WindowCall::update_layered_window); }},
  };
  for (const auto& [text, inject] : cases) {
    SetUp();
    fresh_thread([&] {
      inject();
      EXPECT_EQ(present_island_shape(island_, g, 1.0, 0, 0).error(), text);
      EXPECT_EQ(gdi.live_regions(), 0u) << text;
      EXPECT_EQ(gdi.live_bitmaps(), 0u) << text;
    });
  }
  SetUp();
  fresh_thread([&] {
    g.width = 0;  // a zero size fails at the bitmap
    EXPECT_EQ(present_island_shape(island_, g, 1.0, 0, 0).error(), "Cannot allocate shadow bitmap");
  });
}

// A 220 × 160 body with rounded corners, the pager and the close control under it, controls
// at 70 % opacity, as an animation frame has them.
IslandGeometry rounded_geometry(double radius = 24, double shift = 0) {
  IslandGeometry g;
  g.expanded = true;
  g.width = 254;
  g.height = 250;
  g.body = {17, 17, 220, 160};
  g.pager = GeometryRect{17 + 46, 17 + 168, 128, 28};
  g.close = GeometryRect{g.pager->x + 136, g.pager->y, 28, 28};
  g.control_opacity = 0.7;
  const auto rounded = [](double x, double y, double w, double h, double r) {
    Contour points;
    const GeometryPoint corners[4][3] = {{{x, y + r}, {x, y}, {x + r, y}},
                                         {{x + w - r, y}, {x + w, y}, {x + w, y + r}},
                                         {{x + w, y + h - r}, {x + w, y + h}, {x + w - r, y + h}},
                                         {{x + r, y + h}, {x, y + h}, {x, y + h - r}}};
    for (const auto& c : corners) {
      for (int k = 0; k <= 12; ++k) {
        const double t = k / 12.0;
        points.push_back({(1 - t) * (1 - t) * c[0].x + 2 * t * (1 - t) * c[1].x + t * t * c[2].x,
                          (1 - t) * (1 - t) * c[0].y + 2 * t * (1 - t) * c[1].y + t * t * c[2].y});
      }
    }
    return points;
  };
  Contour circle;
  for (int k = 0; k < 48; ++k) {
    const double a = 2 * 3.141592653589793 * k / 48;
    circle.push_back({g.close->x + 14 + 14 * std::cos(a), g.close->y + 14 + 14 * std::sin(a)});
  }
  g.contours = {rounded(17 + shift, 17, 220 - shift, 160, radius), rounded(g.pager->x, g.pager->y, 128, 28, 14), circle};
  return g;
}

TEST_F(NativeShadow, AReusedSurfacePaintsWhatAFreshOneDoes) {
  // Frames of one surface size whose outlines differ (a rounder body, a narrower one), one
  // after the other on the kept surface, against each painted on a surface of its own.
  fresh_thread([&] {
    MotionShadowStyle solid;
    solid.solid = true;
    solid.close_cross = 1.0;
    const RegionRect target{0, 0, 508, 500};
    const IslandGeometry frames[] = {rounded_geometry(), rounded_geometry(60), rounded_geometry(24, 9),
                                     rounded_geometry(8, 3), rounded_geometry()};
    std::vector<std::vector<std::uint32_t>> kept;
    for (const auto& g : frames) {
      ASSERT_TRUE(present(island_, g, std::nullopt, solid, target, 2.0));
      kept.push_back(record(*passive_shadow_handle()).picture->pixels);
    }
    for (std::size_t f = 0; f < std::size(frames); ++f) {
      release_motion_shadow();
      ASSERT_TRUE(present(island_, frames[f], std::nullopt, solid, target, 2.0));
      EXPECT_EQ(record(*passive_shadow_handle()).picture->pixels, kept[f]) << "frame " << f;
    }
  });
}

std::uint64_t fnv1a(std::uint64_t hash, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((value >> shift) & 0xFF)) * 0x100000001B3ULL;
  return hash;
}

TEST_F(NativeShadow, FramesKeepTheirPixelsAndRegions) {
  // Every pixel of the shadow surface and every region rectangle, as hashes: speed work on the
  // painting must leave them as they are. After a change of the pictures that was meant, the
  // failure message lists the new hashes.
  const auto style = [](bool solid, bool light, double strength, double close_scale, double tint, double cross,
                        bool ring) {
    MotionShadowStyle s;
    s.solid = solid;
    s.light = light;
    s.strength = strength;
    s.close_scale = close_scale;
    s.close_tint = tint;
    s.close_cross = cross;
    s.close_ring = ring;
    return s;
  };
  const MotionShadowStyle styles[] = {
      style(true, false, 1.0, 1.0, 0.0, 1.0, true),   style(true, true, 1.0, 0.8, 0.5, 0.0, false),
      style(false, false, 0.75, 1.0, 0.0, 0.0, false), style(false, true, 0.3, 1.0, 0.0, 0.0, false),
      style(true, false, 1.0, 1.2, 0.0, 0.4, false),  style(true, true, 1.0, 1.0, 0.0, 1.0, true),
      style(false, false, 1.0, 0.9, 0.3, 1.0, true),  style(true, false, 0.5, 1.0, 1.0, 0.0, false),
  };
  const std::uint64_t expected[] = {
      // scale 1
      0xB6BA59C861797C65ULL, 0xD62548BEBD31A28CULL, 0x00D41750E1179765ULL, 0xBA8981075358623FULL,
      0xC8A2B485F574BB39ULL, 0xC5228A761713D40EULL, 0x6CACF67C49EE6F86ULL, 0x70DE3C42BD09CBD9ULL,
      // scale 1.5
      0x1409AAF1530CCEEAULL, 0x447AAC0A96D6B951ULL, 0x50352E29CFC6400CULL, 0x3EDC1E02886DCB5EULL,
      0x8D5641C87E1EF490ULL, 0xE142A34F158CC7ABULL, 0x031AC7700B79CFD9ULL, 0x0521F541E72DC9EFULL,
      // scale 2
      0x0A45CA545BF4061AULL, 0x4E4C9E03813F6975ULL, 0xB81758C8AA9023EAULL, 0xABC48405494867EAULL,
      0x635982A844AE0CEBULL, 0x38C41E7FF7F1C3B5ULL, 0x97944C97361EC983ULL, 0x6632F3B6E0076A93ULL,
  };
  fresh_thread([&] {
    const auto g = rounded_geometry();
    std::string got;
    std::size_t differ = 0, at = 0;
    for (const double scale : {1.0, 1.5, 2.0}) {
      const RegionRect target{0, 0, static_cast<std::int32_t>(g.width * scale), static_cast<std::int32_t>(g.height * scale)};
      for (const auto& s : styles) {
        ASSERT_TRUE(present(island_, g, std::nullopt, s, target, scale));
        const auto picture = *record(*passive_shadow_handle()).picture;
        std::uint64_t hash = 0xCBF29CE484222325ULL;
        hash = fnv1a(hash, static_cast<std::uint32_t>(picture.width));
        hash = fnv1a(hash, static_cast<std::uint32_t>(picture.height));
        for (const std::uint32_t p : picture.pixels) hash = fnv1a(hash, p);
        const auto island = record(island_);
        for (const auto& r : island.region.value()) {
          for (const std::int32_t v : {r.left, r.top, r.right, r.bottom}) hash = fnv1a(hash, static_cast<std::uint32_t>(v));
        }
        char text[24];
        std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(hash));
        got += std::string(got.empty() ? "" : ", ") + text + "ULL";
        if (hash != expected[at++]) ++differ;
      }
    }
    EXPECT_EQ(differ, 0u) << "hashes now: " << got;
  });
}

}  // namespace
}  // namespace quillet::island_shape
