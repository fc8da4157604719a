// The animated-icon import of a 100-frame 256 × 256 GIF: decoding with the running limits and
// the sheet of 128-pixel cells encoded as PNG, beside ImageMagick coalescing the same GIF and
// making the same grid with `montage` (Lanczos, 112-pixel content centred in 128-pixel cells),
// in the same run. Prints medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "icons/animation.hpp"
#include "icons/sheet.hpp"
#include "image/fixtures.hpp"
#include "measure.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using quillet::bench::median;
using quillet::bench::run;
using quillet::bench::time_ms;
using quillet::image::fixtures::GifFrame;

// A ball that crosses a striped field: every frame differs, and each is a whole opaque canvas.
std::string moving_gif() {
  constexpr std::uint32_t kSide = 256;
  std::vector<GifFrame> frames;
  for (std::uint32_t i = 0; i < 100; ++i) {
    GifFrame frame;
    frame.width = kSide;
    frame.height = kSide;
    frame.delay_cs = 4;
    frame.indices.resize(std::size_t{kSide} * kSide);
    // The centre goes from 28 to 226 across and stays between 98 and 155 down, so a ball of radius
    // 20 never leaves the canvas.
    const int cx = static_cast<int>(i * 2 + 28);
    const int cy = static_cast<int>(128 + (i % 20) * 3 - 30);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        // Both sides are made signed first, since left of or above the centre an unsigned
        // difference would wrap.
        const int dx = static_cast<int>(x) - cx;
        const int dy = static_cast<int>(y) - cy;
        // Diagonal stripes 16 pixels wide that move one pixel a frame: a sum of 15 gives colour 0,
        // 16 gives colour 2. Colour 1 is kept for the ball.
        const std::uint8_t field = ((x + y + i) / 16) % 2 == 0 ? 0 : 2;
        // 400 is the radius of 20 squared, which saves a square root for each pixel.
        frame.indices[std::size_t{y} * kSide + x] = dx * dx + dy * dy < 400 ? 1 : field;
      }
    }
    frames.push_back(std::move(frame));
  }
  return quillet::image::fixtures::gif_of(kSide, kSide, frames);
}

}  // namespace

int main() {
  constexpr int kRounds = 5;
  const ::test_support::TempFolder temp("quillet-icon-sheet-bench");
  const fs::path& folder = temp.path();
  const std::string gif = moving_gif();
  const fs::path input = folder / "moving.gif";
  std::ofstream(input, std::ios::binary) << gif;

  std::size_t sheet_bytes = 0;
  std::vector<double> decode;
  std::vector<double> whole;
  for (int round = 0; round < kRounds; ++round) {
    // Decoding is timed alone here and again inside the whole import below, so the gap between the
    // two medians is roughly the sheet and its PNG.
    decode.push_back(time_ms([&] { (void)quillet::icons::decode_icon_animation(gif); }));
    whole.push_back(time_ms([&] {
      auto frames = quillet::icons::decode_icon_animation(gif);
      if (!frames) {
        std::fprintf(stderr, "decode failed: %s\n", frames.error().c_str());
        return;
      }
      auto sheet = quillet::icons::make_icon_sheet(*frames);
      // Kept for the report. The input is the same in each round, so it doesn't matter which round
      // set it last.
      if (sheet) sheet_bytes = sheet->png.size();
    }));
  }
  // The sheet size is fixed text, not read from the result: 8 cells of 128 make 1024, and 100
  // frames need 13 rows, which make 1664. Change it along with the frame count or the cell size.
  std::printf("input: %zu bytes, 100 frames of 256 x 256 GIF; sheet 1024 x 1664 PNG of %zu bytes\n", gif.size(),
              sheet_bytes);
  std::printf("frames (decode, limits, 256 box):          %8.1f ms\n", median(decode));
  std::printf("frames + sheet + PNG:                      %8.1f ms\n", median(whole));

  const std::string convert = "/usr/bin/convert";
  const std::string montage = "/usr/bin/montage";
  // Without ImageMagick there is nothing to compare with, but the figures above stand, so the exit
  // code is still 0.
  if (!fs::exists(convert) || !fs::exists(montage)) {
    std::printf("ImageMagick coalesce + montage:            not installed\n");
    return 0;
  }
  std::vector<double> magick;
  bool ok = true;
  // The first failed round ends the loop, and its time is never printed because ok is then false.
  for (int round = 0; round < kRounds && ok; ++round) {
    const std::string frames = (folder / ("frames-" + std::to_string(round) + ".miff")).string();
    const std::string output = (folder / ("magick-" + std::to_string(round) + ".png")).string();
    // montage reads the frames file that convert writes, so it runs only after convert succeeds,
    // and both count in one time. Each cell is 112 plus a border of 8 on both sides, 128 in all.
    magick.push_back(time_ms([&] {
      ok = run({convert, input.string(), "-coalesce", frames}) &&
           run({montage, frames, "-filter", "Lanczos", "-tile", "8x", "-geometry", "112x112+8+8", "-background",
                "none", output});
    }));
  }
  if (ok) {
    std::printf("ImageMagick convert -coalesce + montage:   %8.1f ms\n", median(magick));
  } else {
    std::printf("ImageMagick convert -coalesce + montage:   failed\n");
  }
  return 0;
}
