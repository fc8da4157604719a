// The island's looks as pictures: the composition model draws the backdrop tree over a desktop
// picture, the test checks what frosted glass does inside and outside the outline, and leaves
// PNG files of black, dark glass and light glass in material-pictures/ beside the test program
// for a human to review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/encode_png.hpp"
#include "island/island.hpp"
#include "island_shape/outline.hpp"
#include "material/backdrop.hpp"
#include "platform/composition.hpp"
#include "platform/process.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/composition_model.hpp"

namespace quillet::material {
namespace {

constexpr std::int32_t kWidth = 240;
constexpr std::int32_t kHeight = 140;

// Bright diagonal stripes on a colour ramp: blur and tint show plainly over it.
platform::Picture desktop_picture() {
  platform::Picture p{kWidth, kHeight, {}};
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const bool stripe = ((x + y) / 12) % 2 == 0;
      const std::uint32_t r = stripe ? 250 : static_cast<std::uint32_t>(x * 255 / kWidth);
      const std::uint32_t g = stripe ? 220 : 60;
      const std::uint32_t b = stripe ? 40 : static_cast<std::uint32_t>(y * 255 / kHeight);
      p.pixels.push_back(0xFF000000U | (r << 16) | (g << 8) | b);
    }
  }
  return p;
}

IslandGeometry island_geometry() {
  IslandGeometry g;
  g.width = kWidth;
  g.height = kHeight;
  g.control_opacity = 1.0;
  g.contours.push_back(island_shape::build_rounded_outline({16, 16, 208, 72}, 22, 3));
  g.contours.push_back(island_shape::build_rounded_outline({40, 96, 128, 28}, 14, 3));
  g.contours.push_back(island_shape::close_control_outline(190, 110));
  g.close = GeometryRect{176, 96, 28, 28};
  return g;
}

void save(const platform::Picture& picture, const std::string& name) {
  auto image = image::allocate_image(kWidth, kHeight, image::ColorType::rgba8);
  ASSERT_TRUE(image);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * kWidth + x];
      std::uint8_t* out = image->row(static_cast<std::uint32_t>(y)) + x * 4;
      out[0] = static_cast<std::uint8_t>(p >> 16);
      out[1] = static_cast<std::uint8_t>(p >> 8);
      out[2] = static_cast<std::uint8_t>(p);
      out[3] = static_cast<std::uint8_t>(p >> 24);  // opaque desktop: premultiplied equals straight
    }
  }
  const auto png = image::encode_png(*image);
  ASSERT_TRUE(png);
  const auto executable = platform::current_executable_path();
  ASSERT_TRUE(executable) << executable.error();
  const auto folder = executable->parent_path() / "material-pictures";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << *png;
}

std::uint32_t at(const platform::Picture& p, std::int32_t x, std::int32_t y) {
  return p.pixels[static_cast<std::size_t>(y) * p.width + x];
}
int channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

TEST(GlassPicture, FrostedGlassBlursAndTintsOnlyInsideTheOutline) {
  platform::CompositionModel model;
  MaterialPorts ports;
  ports.composition = &model;
  const auto host = std::make_shared<MaterialHost>();
  host->set_ports(ports);
  island::material_wake().clear_lifecycle_window();
  platform::window_model().register_class("QuilletPicture");
  platform::WindowSpec spec;
  spec.class_name = "QuilletPicture";
  const auto window = platform::window_model().create_window(spec);
  const auto desktop = desktop_picture();

  std::thread([&] {
    const auto draw = [&](json::MaterialKind material, bool light) {
      EXPECT_EQ(material_of(apply_island_backdrop(host, window, island_geometry(), 1.0, material, 0, 0, light, 1.0F)),
                material);
      for (platform::ObjectId id = 1; id < 100000; ++id) {
        if (const auto n = model.node(id); n && n->kind == platform::VisualKind::desktop_target) {
          return platform::render_target(model, id, desktop);
        }
      }
      return desktop;  // no composition: nothing over the desktop
    };
    const auto dark = draw(json::MaterialKind::glass, false);
    save(dark, "island-glass-dark.png");
    const auto light = draw(json::MaterialKind::glass, true);
    save(light, "island-glass-light.png");

    // Black after glass hides the tree: the page paints its solid colour in the outline; the backdrop adds nothing.
    auto black = draw(json::MaterialKind::black, false);
    EXPECT_EQ(black.pixels, desktop.pixels);
    for (const auto& contour : island_geometry().contours) {
      platform::PathFigure figure;
      for (const auto& p : contour) figure.points.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
      platform::fill_figure(black, figure, {255, 12, 14, 18});
    }
    save(black, "island-black.png");

    EXPECT_EQ(at(dark, 4, 4), at(desktop, 4, 4));  // outside every contour
    EXPECT_EQ(at(dark, 230, 60), at(desktop, 230, 60));
    // Inside the body: the stripes are blurred away (neighbours close) and tinted.
    const auto a = at(dark, 100, 50), b = at(dark, 106, 50);
    EXPECT_LT(std::abs(channel(a, 16) - channel(b, 16)), 12);
    EXPECT_NE(a, at(desktop, 100, 50));
    // Light glass is brighter than dark glass over the same desktop.
    const auto l = at(light, 100, 50);
    EXPECT_GT(channel(l, 0) + channel(l, 8) + channel(l, 16), channel(a, 0) + channel(a, 8) + channel(a, 16));
    drop_backdrop_slots();
  }).join();
  platform::window_model().destroy_window(window);
  EXPECT_EQ(model.live_objects(), 0u);
}

}  // namespace
}  // namespace quillet::material
