// Import of an 8 MiB PNG photo: the still-image check, the 768-pixel thumbnail and the id,
// then the asset and thumbnail files (flushed to disk), beside ImageMagick's
// `convert -thumbnail 768x768` of the same file, in the same run. Prints medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/asset_files.hpp"
#include "image/encode_png.hpp"
#include "image/image.hpp"
#include "measure.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using quillet::bench::median;
using quillet::bench::run;
using quillet::bench::time_ms;
using quillet::image::ColorType;
using quillet::image::Image;

// A photograph stand-in: smooth light and shade with sensor-like noise, which PNG compresses
// about as badly as a real photo.
Image synthetic_photo(std::uint32_t width, std::uint32_t height) {
  Image image = *quillet::image::allocate_image(width, height, ColorType::rgb8);
  // The fixed seed gives the same picture on each run with the same standard library. Another
  // library may shape the normal distribution differently, and so change the PNG's size.
  std::mt19937 noise(12345);
  std::normal_distribution<float> grain(0.0f, 6.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x) / width;
      const float fy = static_cast<float>(y) / height;
      // Red, green and blue before the noise: 150, 110, 90 at the top left, near 190, 170, 90 at
      // the bottom right and near 110, 110, 160 at the bottom left.
      const float base[3] = {150 + 80 * fx - 40 * fy, 110 + 60 * fy * fx, 90 + 70 * (1 - fx) * fy};
      for (int c = 0; c < 3; ++c) {
        // Each channel draws its own noise. The clamp comes before the cast because converting a
        // float outside 0 to 255 to a byte is undefined.
        row[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain(noise), 0.0f, 255.0f));
      }
    }
  }
  return image;
}

// The largest photo of 4:3 shape whose PNG stays within 8 MiB.
std::string photo_png() {
  std::string best;
  // The step is a multiple of 4, so the 4:3 height is exact: 1600 gives 1200, 1680 gives 1260.
  for (std::uint32_t width = 1600; width <= 4000; width += 80) {
    const std::uint32_t height = width * 3 / 4;
    auto png = quillet::image::encode_png(synthetic_photo(width, height));
    // The first PNG over 8 MiB is dropped and the one before it stays in best. If even the first
    // width fails, the result is empty.
    if (!png || png->size() > 8'388'608) break;
    best = std::move(*png);
    // Close enough to the limit: another step would cost one more large encoding for little gain.
    if (best.size() > 7'800'000) break;
  }
  return best;
}

}  // namespace

int main() {
  constexpr int kRounds = 7;
  const ::test_support::TempFolder temp("quillet-image-bench");
  const fs::path& folder = temp.path();
  const std::string png = photo_png();
  const fs::path input = folder / "photo.png";
  std::ofstream(input, std::ios::binary) << png;
  // An untimed run first, which proves that the input is accepted and supplies the size to print.
  // The timed rounds below rely on it and don't check their results.
  const auto prepared_once = quillet::image::prepare_image_asset(png);
  if (!prepared_once) {
    std::fprintf(stderr, "import failed: %s\n", prepared_once.error().c_str());
    return 1;
  }
  std::printf("input: %zu bytes, %u x %u RGB PNG\n", png.size(), prepared_once->width, prepared_once->height);

  std::vector<double> prepare;
  std::vector<double> import;
  for (int round = 0; round < kRounds; ++round) {
    prepare.push_back(time_ms([&] { (void)quillet::image::prepare_image_asset(png); }));
    // A new root for each round, so no round meets files left by an earlier one. It is created
    // outside the timed part.
    const fs::path root = folder / ("root-" + std::to_string(round));
    fs::create_directories(root);
    import.push_back(time_ms([&] {
      auto prepared = quillet::image::prepare_image_asset(png);
      (void)quillet::image::write_image_asset_files(root, *prepared, png);
    }));
  }
  // This work is also inside the import time below, so the difference between the medians is
  // roughly the cost of the files.
  std::printf("check + thumbnail + SHA-256 (in memory):   %8.1f ms\n", median(prepare));
  std::printf("import with asset and thumbnail files:     %8.1f ms\n", median(import));

  const std::string convert = "/usr/bin/convert";
  if (!fs::exists(convert)) {
    std::printf("ImageMagick convert -thumbnail 768x768:    not installed (%s)\n", convert.c_str());
  } else {
    std::vector<double> magick;
    bool ok = true;
    // One failure ends the rounds, and then no median is printed, even if earlier rounds
    // succeeded.
    for (int round = 0; round < kRounds && ok; ++round) {
      const std::string output = (folder / ("magick-" + std::to_string(round) + ".png")).string();
      // The time covers the whole command, with its start and its reading and writing of files, so
      // the import with files is the closer match.
      magick.push_back(time_ms([&] { ok = run({convert, input.string(), "-thumbnail", "768x768", output}); }));
    }
    if (ok) {
      std::printf("ImageMagick convert -thumbnail 768x768:    %8.1f ms\n", median(magick));
    } else {
      std::printf("ImageMagick convert -thumbnail 768x768:    failed\n");
    }
  }
  return 0;
}
