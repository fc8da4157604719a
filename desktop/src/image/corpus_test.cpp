// The fuzz seeds and the hostile images beside them (hostile/: cut, damaged, over every limit,
// bombs), each run through the still-image check, the thumbnail and a display copy. Both builds
// answer one committed table (corpus_expected.txt): the Linux build's libraries and the Windows
// build's decoders refuse the same files with the same texts and decode the others to the same
// shapes and, within a JPEG's rounding, the same pixels. The seeds are also cut and damaged
// here. QUILLET_WRITE_IMAGE_CORPUS=1 writes the table anew from the Linux build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "image/decode.hpp"
#include "image/encode_png.hpp"
#include "image/still_image.hpp"
#include "image/thumbnails.hpp"

namespace quillet::image {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

// Per channel, the mean sample with one decimal.
std::string means(const Image& image) {
  const unsigned channels = channel_count(image.color);
  std::vector<double> sums(channels, 0.0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        if (is_16_bit(image.color)) {
          std::uint16_t v;
          std::memcpy(&v, image.row(y) + (std::size_t{x} * channels + c) * 2, 2);
          sums[c] += v;
        } else {
          sums[c] += image.row(y)[std::size_t{x} * channels + c];
        }
      }
    }
  }
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(1);
  for (unsigned c = 0; c < channels; ++c) out << (c ? "," : "") << sums[c] / (static_cast<double>(image.width) * image.height);
  return out.str();
}

// "refused <text>" or "<mime> <w>x<h> c<colour> <means> | <thumbnail> | <display copy>".
std::string describe_png(const tl::expected<std::string, std::string>& png) {
  if (!png) return "encode failed: " + png.error();
  auto back = inspect_still_image(*png);
  if (!back) return "reread refused " + back.error();
  return std::to_string(back->width) + "x" + std::to_string(back->height) + " c" +
         std::to_string(static_cast<int>(back->image.color)) + " " + means(back->image);
}

std::string describe(std::string_view bytes) {
  auto inspected = inspect_still_image(bytes);
  if (!inspected) return "refused " + inspected.error();
  std::string out = std::string(inspected->mime) + " " + std::to_string(inspected->width) + "x" +
                    std::to_string(inspected->height) + " c" +
                    std::to_string(static_cast<int>(inspected->image.color)) + " " + means(inspected->image);
  out += " | " + describe_png(encode_thumbnail(inspected->image));
  out += " | " + describe_png(encode_display_copy(inspected->image, 1024));
  return out;
}

std::map<std::string, std::string> corpus() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(QUILLET_IMAGE_SEEDS)) {
    const std::string bytes = read(entry.path());
    const std::string name = "seed/" + entry.path().filename().string();
    files[name] = bytes;
    files[name + "/half"] = bytes.substr(0, bytes.size() / 2);
    files[name + "/cut8"] = bytes.substr(0, bytes.size() - std::min<std::size_t>(8, bytes.size() - 1));
    std::string damaged = bytes;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    files[name + "/flip"] = damaged;
  }
  for (const auto& entry : fs::directory_iterator(QUILLET_IMAGE_HOSTILE)) {
    files["hostile/" + entry.path().filename().string()] = read(entry.path());
  }
  return files;
}

// Numbers within `tolerance` of each other count as equal; every other word must be equal.
bool agrees(const std::string& got, const std::string& expected, double tolerance) {
  std::istringstream a(got);
  std::istringstream b(expected);
  std::string x;
  std::string y;
  while (true) {
    const bool more_a = static_cast<bool>(a >> x);
    const bool more_b = static_cast<bool>(b >> y);
    if (!more_a || !more_b) return more_a == more_b;
    if (x == y) continue;
    std::istringstream xs(x);
    std::istringstream ys(y);
    std::string xv;
    std::string yv;
    while (std::getline(xs, xv, ',') && std::getline(ys, yv, ',')) {
      char* end_x = nullptr;
      char* end_y = nullptr;
      const double dx = std::strtod(xv.c_str(), &end_x);
      const double dy = std::strtod(yv.c_str(), &end_y);
      if (*end_x != '\0' || *end_y != '\0' || xv.empty() || std::abs(dx - dy) > tolerance) return false;
    }
    if (xs.good() != ys.good()) return false;
  }
}

TEST(ImageCorpus, EveryBuildAnswersTheCommittedTable) {
  const auto files = corpus();
  ASSERT_GT(files.size(), 100u);
  std::map<std::string, std::string> got;
  for (const auto& [name, bytes] : files) got[name] = describe(bytes);

  if (std::getenv("QUILLET_WRITE_IMAGE_CORPUS") != nullptr) {
    std::ofstream out(QUILLET_IMAGE_CORPUS_EXPECTED, std::ios::trunc);
    for (const auto& [name, line] : got) out << name << " ; " << line << "\n";
    GTEST_SKIP() << "wrote " << QUILLET_IMAGE_CORPUS_EXPECTED;
  }
  std::ifstream in(QUILLET_IMAGE_CORPUS_EXPECTED);
  ASSERT_TRUE(in) << QUILLET_IMAGE_CORPUS_EXPECTED;
  std::map<std::string, std::string> expected;
  for (std::string line; std::getline(in, line);) {
    const auto cut = line.find(" ; ");
    if (cut != std::string::npos) expected[line.substr(0, cut)] = line.substr(cut + 3);
  }
  EXPECT_EQ(expected.size(), got.size());
  for (const auto& [name, line] : got) {
    const auto it = expected.find(name);
    if (it == expected.end()) {
      ADD_FAILURE() << name << " is not in the table";
      continue;
    }
    const std::string& wanted = it->second;
    // JPEG decoders may round their colour conversion differently; the others are exact.
    const double tolerance = wanted.starts_with("image/jpeg") ? 2.0 : 0.05;
    EXPECT_TRUE(agrees(line, wanted, tolerance)) << name << "\n  got      " << line << "\n  expected " << wanted;
  }
}

TEST(ImageCorpus, EveryColourTypeSurvivesTheEncoderAndTheDecoder) {
  for (const ColorType color : {ColorType::l8, ColorType::la8, ColorType::rgb8, ColorType::rgba8, ColorType::l16,
                                ColorType::la16, ColorType::rgb16, ColorType::rgba16}) {
    auto image = allocate_image(9, 4, color);
    ASSERT_TRUE(image);
    for (std::size_t i = 0; i < image->pixels.size(); ++i) image->pixels.data()[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const auto png = encode_png(*image);
    ASSERT_TRUE(png) << png.error();
    auto decoder = Decoder::open(Format::png, *png);
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder->color_type(), color) << static_cast<int>(color);
    auto decoded = decoder->decode();
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(std::memcmp(decoded->pixels.data(), image->pixels.data(), image->pixels.size()), 0)
        << static_cast<int>(color);
  }
}

}  // namespace
}  // namespace quillet::image
