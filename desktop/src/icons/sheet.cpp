// make_icon_sheet: the common visible box, the Lanczos cell resize and the source-over
// composite onto the transparent grid.
#include "icons/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/try.hpp"
#include "image/encode_png.hpp"
#include "image/resize.hpp"

namespace quillet::icons {
namespace {

// One box of visible pixels is found across the whole animation, and each frame is then cut to
// that box, scaled by one shared factor and pasted at the same offset in its own cell, so the
// drawing keeps its place and size from cell to cell. The box has to be known before the canvas is
// laid out, and the canvas has to be zeroed before the first paste, because the blend reads what
// is already there. A failure in cropping, resizing or encoding ends the call with no partial
// sheet.
constexpr std::string_view kSheetNoMemoryText = "no memory for the sheet";

struct Box {
  std::uint32_t min_x, min_y, max_x, max_y;
};

// Starts inverted (minimum at the far edge, maximum at 0), so an animation with no visible pixel
// leaves max <= min, which make_icon_sheet tests for. The maxima are exclusive: a single visible
// pixel at (5, 7) gives 5, 7, 6, 8. The first frame's size bounds the loops for all frames, hence
// the rule that they share one size.
Box visible_box(const std::vector<IconFrame>& frames) {
  const std::uint32_t width = frames.front().image.width;
  const std::uint32_t height = frames.front().image.height;
  Box box{width, height, 0, 0};
  for (const IconFrame& frame : frames) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = frame.image.row(y);
      for (std::uint32_t x = 0; x < width; ++x) {
        // Alpha 8 is skipped and alpha 9 counts, so a faint halo does not widen the box and shrink
        // the drawing.
        if (row[std::size_t{x} * 4 + 3] < kVisibleAlpha) continue;
        box.min_x = std::min(box.min_x, x);
        box.min_y = std::min(box.min_y, y);
        box.max_x = std::max(box.max_x, x + 1);
        box.max_y = std::max(box.max_y, y + 1);
      }
    }
  }
  return box;
}

// Needs a non-empty box, since the unsigned subtractions would wrap otherwise.
tl::expected<image::Image, std::string> crop(const image::Image& frame, const Box& box) {
  const std::uint32_t width = std::min(box.max_x, frame.width) - box.min_x;
  const std::uint32_t height = std::min(box.max_y, frame.height) - box.min_y;
  auto out = image::allocate_image(width, height, image::ColorType::rgba8);
  if (!out) return base::fail(kSheetNoMemoryText);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(out->row(y), frame.row(box.min_y + y) + std::size_t{box.min_x} * 4, std::size_t{width} * 4);
  }
  return std::move(*out);
}

// Straight-alpha source-over of `source` onto `canvas` at (left, top).
void composite(image::Image& canvas, const image::Image& source, std::uint32_t left, std::uint32_t top) {
  for (std::uint32_t y = 0; y < source.height && top + y < canvas.height; ++y) {
    const std::uint8_t* in = source.row(y);
    std::uint8_t* out = canvas.row(top + y) + std::size_t{left} * 4;
    for (std::uint32_t x = 0; x < source.width && left + x < canvas.width; ++x, in += 4, out += 4) {
      const float sa = in[3] / 255.0f;
      const float da = out[3] / 255.0f;
      const float oa = sa + da * (1.0f - sa);
      // Both pixels are fully transparent here; leaving early avoids dividing by zero below and
      // also drops any colour hidden under zero alpha.
      if (oa <= 0.0f) {
        std::memset(out, 0, 4);
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // Over the zeroed canvas da is 0 and oa equals sa, so the source colour comes through
        // unchanged; dividing by oa returns the sum to straight alpha.
        const float value = (in[c] * sa + out[c] * da * (1.0f - sa)) / oa;
        out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
      }
      out[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0f));
    }
  }
}

// Keeps a thin side from vanishing: a 256 x 1 box has scale 0.4375, and its height would round to
// 0.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double value = std::round(side * scale);
  return value < 1 ? 1u : static_cast<std::uint32_t>(value);
}

}  // namespace

tl::expected<SheetImage, std::string> make_icon_sheet(const std::vector<IconFrame>& frames) {
  const Box box = visible_box(frames);
  if (box.max_x <= box.min_x || box.max_y <= box.min_y) return base::fail(kFullyTransparentText);
  const std::uint32_t box_width = box.max_x - box.min_x;
  const std::uint32_t box_height = box.max_y - box.min_y;
  // The longer side becomes 112 whether that shrinks or enlarges. A 200 x 50 box gives scale 0.56,
  // content 112 x 28 and offsets 8 and 50.
  const double scale = double{kContentSide} / std::max(box_width, box_height);
  const std::uint32_t content_width = scaled_side(box_width, scale);
  const std::uint32_t content_height = scaled_side(box_height, scale);
  const std::uint32_t offset_x = (kCellSide - content_width) / 2;
  const std::uint32_t offset_y = (kCellSide - content_height) / 2;

  const auto count = static_cast<std::uint32_t>(frames.size());
  const std::uint32_t columns = std::min(count, kMaxColumns);
  // Rounds up: 10 frames take 8 columns and 2 rows, while 3 frames take 3 columns and 1 row.
  const std::uint32_t rows = (count + columns - 1) / columns;
  auto canvas = image::allocate_image(columns * kCellSide, rows * kCellSide, image::ColorType::rgba8);
  if (!canvas) return base::fail(kSheetNoMemoryText);
  std::memset(canvas->pixels.data(), 0, canvas->pixels.size());

  SheetImage sheet;
  sheet.columns = columns;
  for (std::uint32_t i = 0; i < count; ++i) {
    const image::Image region = QUILLET_TRY(crop(frames[i].image, box));
    const image::Image content = QUILLET_TRY(image::resize_lanczos3(region, content_width, content_height));
    // Cells fill left to right, then down: frame 9 lands in column 1 of row 1.
    composite(*canvas, content, (i % columns) * kCellSide + offset_x, (i / columns) * kCellSide + offset_y);
    sheet.delays.push_back(frames[i].delay);
  }
  sheet.png = QUILLET_TRY(image::encode_png(*canvas));
  if (sheet.png.size() > kMaxSheetBytes) return base::fail(kSheetTooLargeText);
  return sheet;
}

}  // namespace quillet::icons
