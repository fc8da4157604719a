// One small golden picture per pixel program: a rounded outline over a striped desktop,
// compared channel by channel within one step of rounding. QUILLET_UPDATE_GOLDEN=1 writes the
// pictures afresh (after a change of the programs that was meant).
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "liquid/shaders.hpp"
#include "platform/testing/gpu_model.hpp"

namespace quillet::liquid {
namespace {

constexpr std::uint32_t kWidth = 24;
constexpr std::uint32_t kHeight = 16;

// Draws one program over a fixed scene and returns its premultiplied R, G, B, A bytes, row by row
// from the top: 24 x 16 x 4 = 1536 bytes.
std::vector<std::uint8_t> render(bool liquid) {
  IslandGeometry g;
  g.control_opacity = 1.0;
  std::vector<GeometryPoint> body;
  // A 24-sided ellipse about (12, 8), spanning x 1.5 to 22.5 and y 1.5 to 14.5, so 1.5 px of the
  // surface stays free on each side.
  for (int k = 0; k < 24; ++k) {
    const double a = 2 * M_PI * k / 24;
    body.push_back({12 + 10.5 * std::cos(a), 8 + 6.5 * std::sin(a)});
  }
  g.contours = {body};
  SceneGeometry state;
  EXPECT_TRUE(build_scene_geometry(state, g, 1.0).has_value());
  Scene& s = state.scene;
  // Set after the geometry build and field by field, so that w, the reach, stays as the build left
  // it.
  s.window.x = 4;
  s.window.y = 8;
  s.window.z = 1;
  s.capture = {0, 0, 32, 32};
  // The last value picks the light, so the frost picture is the dark one.
  s.viewport = {kWidth, kHeight, 1.0F, liquid ? 1.0F : 0.0F};

  // Stripes and a gradient, with the device's own mip chain.
  platform::GpuModel gpu;
  auto device = *gpu.create_device();
  auto texture = *device->create_texture({32, 32, 0, true, true, false, true});
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      std::uint8_t* p = &pixels[(y * 32 + x) * 4];
      // Bytes are B, G, R, A: blue makes the stripes, four texels wide, green rises downwards to
      // 248 and red falls rightwards to 7.
      p[0] = (x / 4) % 2 ? 220 : 30;
      p[1] = static_cast<std::uint8_t>(y * 8);
      p[2] = static_cast<std::uint8_t>(255 - x * 8);
      p[3] = 255;
    }
  }
  device->update_texture(*texture, pixels.data(), 32 * 4);
  // Must follow the upload, since the smaller levels are made from level 0.
  device->generate_mips(*texture);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::vector<const std::uint8_t*> levels;
  for (std::size_t l = 0; l < texture->levels().size(); ++l) {
    sizes.emplace_back(texture->level_width(l), texture->level_height(l));
    levels.push_back(texture->levels()[l].data());
  }
  DecodedTexture decoded;
  // Levels the program does not read at this scale stay undecoded.
  decoded.decode(sizes, levels, levels_read(s, liquid, levels.size()));

  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float px = static_cast<float>(x) + 0.5F, py = static_cast<float>(y) + 0.5F;
      const Color c = liquid ? liquid_pixel(s, decoded.view(), px, py) : frost_pixel(s, decoded.view(), px, py);
      for (const float v : {c.r, c.g, c.b, c.a}) {
        // Clamped first, because a channel of 1.2 would round to 306 and wrap to 50 as a byte.
        out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F)));
      }
    }
  }
  return out;
}

// Rows of hexadecimal R, G, B, A bytes.
std::string to_text(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    static const char digits[] = "0123456789abcdef";
    text << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
    if ((i + 1) % (kWidth * 4) == 0) text << '\n';
  }
  return text.str();
}

// Skips whatever is not a hexadecimal digit, so line endings do not matter; an odd last digit is
// dropped.
std::vector<std::uint8_t> from_text(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class Golden : public ::testing::TestWithParam<bool> {};

TEST_P(Golden, ProgramDrawsItsGoldenPicture) {
  const bool liquid = GetParam();
  const std::string path = std::string(QUILLET_LIQUID_TESTDATA) + (liquid ? "/liquid-golden.txt" : "/frost-golden.txt");
  const auto drawn = render(liquid);
  // Any value of the variable counts, even 0. The temporary stream closes at the end of this
  // statement, so the read below sees the whole picture and compares it with itself.
  if (std::getenv("QUILLET_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << to_text(drawn);
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::stringstream text;
  text << file.rdbuf();
  const auto golden = from_text(text.str());
  // Stops here on a mismatch, as the loop indexes both by the same i.
  ASSERT_EQ(golden.size(), drawn.size());
  std::size_t covered = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    // For example, i = 389 is pixel 97: column 1, row 4, channel 1.
    EXPECT_NEAR(drawn[i], golden[i], 1) << "pixel " << i / 4 % kWidth << "," << i / 4 / kWidth << " channel " << i % 4;
    if (i % 4 == 3 && drawn[i] > 0) ++covered;
  }
  // The outline covers about 212 of the 384 pixels; without this check, two blank pictures would
  // pass.
  EXPECT_GT(covered, 150U);  // the picture is mostly glass, not empty
}

INSTANTIATE_TEST_SUITE_P(Programs, Golden, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Liquid" : "Frost"; });

}  // namespace
}  // namespace quillet::liquid
