// The GIF animation decoder over giflib's records, composited here onto the whole canvas with
// each frame's disposal.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "animation_frames.hpp"
#include "base/try.hpp"

namespace quillet::icons::detail {
namespace {

// ---- GIF ----

struct GifSource {
  // The bytes are borrowed, and giflib keeps a pointer to this structure, so both must outlive the
  // open GIF handle.
  std::string_view bytes;
  std::size_t at = 0;
};

// Feeds giflib from memory. At the end of the data it returns fewer bytes than asked, which giflib
// takes as a failed read. Since at grows only by what was copied, it never passes the size and the
// subtraction cannot wrap.
int read_gif(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)),
                                              source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

// Lets unique_ptr close the handle on every return path of decode_gif. The close error is dropped
// because the frames are already decided by then.
struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The part of a frame's rectangle that lies on the canvas.
Rect clip(const GifImageDesc& desc, std::uint32_t width, std::uint32_t height) {
  Rect rect;
  // The corner is limited to the canvas first, so the subtractions below cannot wrap. On a canvas
  // 100 wide, a frame at 90 with width 30 gets x 90 and width 10; one at 120 gets x 100 and width
  // 0.
  rect.x = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(desc.Left, 0)), width);
  rect.y = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(desc.Top, 0)), height);
  rect.width = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(desc.Width, 0)), width - rect.x);
  rect.height = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(desc.Height, 0)), height - rect.y);
  return rect;
}

// Row i of an interlaced frame in its four passes.
std::uint32_t interlaced_row(std::uint32_t i, std::uint32_t height) {
  constexpr std::array<std::uint32_t, 4> start{0, 4, 2, 1};
  constexpr std::array<std::uint32_t, 4> step{8, 8, 4, 2};
  for (std::size_t pass = 0; pass < 4; ++pass) {
    // Rounds up the number of rows in the pass. The guard matters for very low frames, where
    // height minus start would wrap.
    const std::uint32_t rows = height > start[pass] ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
    if (i < rows) return start[pass] + i * step[pass];
    i -= rows;
  }
  return 0;
}

// Makes the area fully transparent, not background coloured. The rectangle must already be clipped
// to the canvas, as no bounds are checked here.
void clear_rect(image::Image& canvas, const Rect& rect) {
  for (std::uint32_t y = rect.y; y < rect.y + rect.height; ++y) {
    std::memset(canvas.row(y) + std::size_t{rect.x} * 4, 0, std::size_t{rect.width} * 4);
  }
}

class GifAnimation {
 public:
  // The canvas has to start transparent because frames may cover only part of it. The saved copy
  // needs no clearing: draw_frame fills it before a later frame can restore from it.
  GifAnimation(GifFileType* gif, image::Image canvas, image::Image saved)
      : gif_(gif), canvas_(std::move(canvas)), saved_(std::move(saved)) {
    std::memset(canvas_.pixels.data(), 0, canvas_.pixels.size());
  }

  tl::expected<Frames, std::string> run() {
    FrameCollector frames;
    std::vector<GifByteType> line;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      // A file cut short after whole frames ends there.
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) break;
      if (type == TERMINATE_RECORD_TYPE) break;
      if (type == EXTENSION_RECORD_TYPE) {
        QUILLET_TRY(read_extension());
      } else if (type == IMAGE_DESC_RECORD_TYPE) {
        // Checked before drawing, so a frame beyond the limit costs no decoding.
        if (frames.full()) return base::fail(kTooManyFramesText);
        QUILLET_TRY(draw_frame(line));
        // GIF delays count hundredths of a second, so 7 becomes 70 ms. A delay of 0 is raised to
        // the shortest one by the collector.
        QUILLET_TRY(frames.add(canvas_, static_cast<std::uint32_t>(std::max(control_.DelayTime, 0)) * 10));
        // A graphics control block applies to one image only. Without this reset its delay,
        // transparency and disposal would carry over to a next frame that brings no block of its
        // own.
        control_ = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      }
    }
    return frames.finish();
  }

 private:
  tl::expected<void, std::string> read_extension() {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return base::fail(kFrameUndecodableText);
    // The first byte of a block is its length and the data starts after it; a graphics control
    // needs four data bytes.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      DGifExtensionToGCB(block[0], block + 1, &control_);
    }
    // The remaining sub-blocks are read even for ignored extensions, since the next record starts
    // only after the last of them.
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return base::fail(kFrameUndecodableText);
    }
    return {};
  }

  // Disposes of the previous frame, then draws this one's opaque pixels onto the canvas.
  tl::expected<void, std::string> draw_frame(std::vector<GifByteType>& line) {
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return base::fail(kFrameUndecodableText);
    const GifImageDesc& desc = gif_->Image;
    // A frame's own colour table takes precedence over the one of the whole screen.
    const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif_->SColorMap;
    if (colors == nullptr || desc.Width <= 0 || desc.Height <= 0) return base::fail(kFrameUndecodableText);
    // Only the part on the canvas is drawn, but every row of the frame is decoded: a frame far
    // larger than any canvas would make a small file decode for minutes.
    if (!within_icon_limits({static_cast<std::uint32_t>(desc.Width), static_cast<std::uint32_t>(desc.Height)})) {
      return base::fail(kCanvasOversizedText);
    }

    // The order matters: undo the previous frame, then save the canvas if this frame is to be
    // undone later, then draw. Saving any earlier would keep pixels of the previous frame that
    // should be gone.
    if (last_disposal_ == DISPOSE_BACKGROUND) clear_rect(canvas_, last_rect_);
    if (last_disposal_ == DISPOSE_PREVIOUS) std::memcpy(canvas_.pixels.data(), saved_.pixels.data(), canvas_.pixels.size());
    if (control_.DisposalMode == DISPOSE_PREVIOUS) {
      std::memcpy(saved_.pixels.data(), canvas_.pixels.data(), canvas_.pixels.size());
    }
    const Rect rect = clip(desc, canvas_.width, canvas_.height);
    // Kept for the next call, because run resets control_ and the next descriptor overwrites
    // gif_->Image.
    last_disposal_ = control_.DisposalMode;
    last_rect_ = rect;

    // Sized by the full frame width, not the clipped one, because giflib writes a whole row of
    // indices.
    line.resize(static_cast<std::size_t>(desc.Width));
    const auto rows = static_cast<std::uint32_t>(desc.Height);
    for (std::uint32_t i = 0; i < rows; ++i) {
      // Rows come from one compressed stream, so a row off the canvas must still be read to reach
      // the next.
      if (DGifGetLine(gif_, line.data(), desc.Width) == GIF_ERROR) return base::fail(kFrameUndecodableText);
      const std::uint32_t y = desc.Interlace ? interlaced_row(i, rows) : i;
      if (y >= rect.height) continue;
      std::uint8_t* out = canvas_.row(rect.y + y) + std::size_t{rect.x} * 4;
      for (std::uint32_t x = 0; x < rect.width; ++x, out += 4) {
        const int index = line[x];
        // Transparent indices, and those past the colour table, leave the canvas pixel as it was.
        // Without a transparent colour the field is -1, which no index equals.
        if (index == control_.TransparentColor || index >= colors->ColorCount) continue;
        const GifColorType& color = colors->Colors[index];
        out[0] = color.Red;
        out[1] = color.Green;
        out[2] = color.Blue;
        out[3] = 255;
      }
    }
    return {};
  }

  GifFileType* gif_;
  image::Image canvas_;
  // The canvas before a frame that is to be restored afterwards.
  image::Image saved_;
  GraphicsControlBlock control_{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  int last_disposal_ = DISPOSAL_UNSPECIFIED;
  Rect last_rect_;
};

}  // namespace

tl::expected<Frames, std::string> decode_gif(std::string_view bytes) {
  // Declared before the handle so that it is destroyed after it.
  GifSource source{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, read_gif, &error));
  if (!gif) return base::fail(kGifUnreadableText);
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (!within_icon_limits({width, height})) return base::fail(kCanvasOversizedText);
  // The decoder's own memory: the canvas, the saved canvas and one line of the widest frame.
  const std::uint64_t canvas_bytes = std::uint64_t{width} * height * 4;
  // The budget is tested before anything is allocated. A 100 by 100 canvas takes 40,000 bytes, so
  // the sum compared is 145,536.
  if (2 * canvas_bytes + 65'536 > kGifDecoderBudget) return base::fail(kFrameUndecodableText);
  auto canvas = image::allocate_image(width, height, image::ColorType::rgba8);
  auto saved = image::allocate_image(width, height, image::ColorType::rgba8);
  if (!canvas || !saved) return base::fail(kFrameUndecodableText);
  GifAnimation animation(gif.get(), std::move(*canvas), std::move(*saved));
  return animation.run();
}

}  // namespace quillet::icons::detail
