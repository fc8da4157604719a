// The animation decoders of the Windows build. GIF frames come from WIC's GIF decoder with their
// image descriptors and graphic controls read through its metadata, and are composited here as
// the Linux build composites giflib's records: the same canvas, disposals, transparency and
// delays. WebP animations go through libwebp, as on Linux (animation_webp.cpp).
#include <windows.h>
// windows.h first: the COM headers rely on its types.
#include <objidl.h>
#include <propidl.h>
#include <wincodec.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "../animation_frames.hpp"
#include "base/try.hpp"
#include "image/com.hpp"
#include "image/decode.hpp"

namespace quillet::icons::detail {
namespace {

using image::com::Com;
using image::com::Apartment;

// An unsigned number of the metadata, or `fallback` where the item is absent.
std::uint32_t metadata_number(IWICMetadataQueryReader* reader, const wchar_t* name, std::uint32_t fallback) {
  if (reader == nullptr) return fallback;
  PROPVARIANT value;
  PropVariantInit(&value);
  std::uint32_t out = fallback;
  if (SUCCEEDED(reader->GetMetadataByName(name, &value))) {
    switch (value.vt) {
      case VT_UI1: out = value.bVal; break;
      case VT_UI2: out = value.uiVal; break;
      case VT_UI4: out = value.ulVal; break;
      case VT_BOOL: out = value.boolVal != VARIANT_FALSE ? 1 : 0; break;
      default: break;
    }
  }
  PropVariantClear(&value);
  return out;
}

constexpr std::uint32_t kDisposeBackground = 2;
constexpr std::uint32_t kDisposePrevious = 3;

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

void clear_rect(image::Image& canvas, const Rect& rect) {
  for (std::uint32_t y = rect.y; y < rect.y + rect.height; ++y) {
    std::memset(canvas.row(y) + std::size_t{rect.x} * 4, 0, std::size_t{rect.width} * 4);
  }
}

class GifAnimation {
 public:
  GifAnimation(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, image::Image canvas, image::Image saved)
      : factory_(factory), decoder_(decoder), canvas_(std::move(canvas)), saved_(std::move(saved)) {
    std::memset(canvas_.pixels.data(), 0, canvas_.pixels.size());
  }

  tl::expected<Frames, std::string> run() {
    FrameCollector frames;
    UINT count = 0;
    if (FAILED(decoder_->GetFrameCount(&count))) return base::fail(kFrameUndecodableText);
    for (UINT index = 0; index < count; ++index) {
      if (frames.full()) return base::fail(kTooManyFramesText);
      std::uint32_t delay = 0;
      QUILLET_TRY(draw_frame(index, delay));
      QUILLET_TRY(frames.add(canvas_, delay * 10));
    }
    return frames.finish();
  }

 private:
  // Disposes of the previous frame, then draws this one's opaque pixels onto the canvas.
  tl::expected<void, std::string> draw_frame(UINT index, std::uint32_t& delay) {
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder_->GetFrame(index, frame.out()))) return base::fail(kFrameUndecodableText);
    Com<IWICMetadataQueryReader> metadata;
    if (FAILED(frame->GetMetadataQueryReader(metadata.out()))) return base::fail(kFrameUndecodableText);
    UINT width = 0;
    UINT height = 0;
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0) return base::fail(kFrameUndecodableText);
    // A frame far larger than any canvas is refused before its pixels are decoded.
    if (!within_icon_limits({width, height})) return base::fail(kCanvasOversizedText);
    const std::uint32_t left = metadata_number(metadata.get(), L"/imgdesc/Left", 0);
    const std::uint32_t top = metadata_number(metadata.get(), L"/imgdesc/Top", 0);
    const std::uint32_t disposal = metadata_number(metadata.get(), L"/grctlext/Disposal", 0);
    delay = metadata_number(metadata.get(), L"/grctlext/Delay", 0);
    const bool transparency = metadata_number(metadata.get(), L"/grctlext/TransparencyFlag", 0) != 0;
    const std::uint32_t transparent = metadata_number(metadata.get(), L"/grctlext/TransparentColorIndex", 0);

    // The frame's own palette, else the file's.
    Com<IWICPalette> palette;
    if (FAILED(factory_->CreatePalette(palette.out()))) return base::fail(kFrameUndecodableText);
    if (FAILED(frame->CopyPalette(palette.get())) && FAILED(decoder_->CopyPalette(palette.get()))) {
      return base::fail(kFrameUndecodableText);
    }
    std::array<WICColor, 256> colors{};
    UINT color_count = 0;
    if (FAILED(palette->GetColors(256, colors.data(), &color_count))) return base::fail(kFrameUndecodableText);

    WICPixelFormatGUID format{};
    frame->GetPixelFormat(&format);
    if (!IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) return base::fail(kFrameUndecodableText);
    std::vector<std::uint8_t> indices(std::size_t{width} * height);
    if (FAILED(frame->CopyPixels(nullptr, width, static_cast<UINT>(indices.size()), indices.data()))) {
      return base::fail(kFrameUndecodableText);
    }

    if (last_disposal_ == kDisposeBackground) clear_rect(canvas_, last_rect_);
    if (last_disposal_ == kDisposePrevious) std::memcpy(canvas_.pixels.data(), saved_.pixels.data(), canvas_.pixels.size());
    if (disposal == kDisposePrevious) std::memcpy(saved_.pixels.data(), canvas_.pixels.data(), canvas_.pixels.size());
    Rect rect;
    rect.x = std::min(left, canvas_.width);
    rect.y = std::min(top, canvas_.height);
    rect.width = std::min<std::uint32_t>(width, canvas_.width - rect.x);
    rect.height = std::min<std::uint32_t>(height, canvas_.height - rect.y);
    last_disposal_ = disposal;
    last_rect_ = rect;

    for (std::uint32_t y = 0; y < rect.height; ++y) {
      const std::uint8_t* in = indices.data() + std::size_t{y} * width;
      std::uint8_t* out = canvas_.row(rect.y + y) + std::size_t{rect.x} * 4;
      for (std::uint32_t x = 0; x < rect.width; ++x, out += 4) {
        const std::uint32_t i = in[x];
        if ((transparency && i == transparent) || i >= color_count) continue;
        const WICColor color = colors[i];
        out[0] = static_cast<std::uint8_t>(color >> 16);
        out[1] = static_cast<std::uint8_t>(color >> 8);
        out[2] = static_cast<std::uint8_t>(color);
        out[3] = 255;
      }
    }
    return {};
  }

  IWICImagingFactory* factory_;
  IWICBitmapDecoder* decoder_;
  image::Image canvas_;
  // The canvas before a frame that is to be restored afterwards.
  image::Image saved_;
  std::uint32_t last_disposal_ = 0;
  Rect last_rect_;
};

// The blocks of the file walked before WIC sees it, with the checks giflib's reader meets frame
// by frame: Wine's decoder decodes every frame when it opens the file, so a frame larger than any
// canvas, or frames past the limits, must be refused first. What Wine will hold of the frames is
// kept within the decoder budget.
tl::expected<void, std::string> check_gif_blocks(std::string_view bytes, std::size_t at, std::uint32_t width,
                                                 std::uint32_t height) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const auto u16 = [&](std::size_t i) { return static_cast<std::uint32_t>(byte(i)) | static_cast<std::uint32_t>(byte(i + 1)) << 8; };
  // Past the sub-blocks from `at`; npos where the file ends first.
  const auto skip_sub_blocks = [&](std::size_t i) -> std::size_t {
    while (i < bytes.size()) {
      const std::size_t length = byte(i);
      if (length == 0) return i + 1;
      i += 1 + length;
    }
    return std::string_view::npos;
  };
  std::size_t frames = 0;
  std::uint64_t frame_pixels = 0;
  std::uint64_t canvas_pixels = 0;
  std::uint32_t duration = 0;
  std::uint32_t delay = 0;
  while (at < bytes.size()) {
    const std::uint8_t type = byte(at);
    if (type == 0x21) {
      if (bytes.size() - at < 2) return {};
      if (byte(at + 1) == 0xF9 && bytes.size() - at >= 8 && byte(at + 2) >= 4) delay = u16(at + 4);
      at = skip_sub_blocks(at + 2);
      if (at == std::string_view::npos) return {};
    } else if (type == 0x2C) {
      if (bytes.size() - at < 10) return {};
      if (frames == kMaxFrames) return base::fail(kTooManyFramesText);
      const std::uint32_t frame_width = u16(at + 5);
      const std::uint32_t frame_height = u16(at + 7);
      if (frame_width == 0 || frame_height == 0) return base::fail(kFrameUndecodableText);
      if (!within_icon_limits({frame_width, frame_height})) return base::fail(kCanvasOversizedText);
      ++frames;
      canvas_pixels += std::uint64_t{width} * height;
      const std::uint32_t shown = std::max(delay * 10, kShortestDelay);
      duration = shown > UINT32_MAX - duration ? UINT32_MAX : duration + shown;
      if (canvas_pixels > kMaxTotalPixels || duration > kMaxDuration) return base::fail(kAnimationTooLongText);
      frame_pixels += std::uint64_t{frame_width} * frame_height;
      if (frame_pixels > kGifDecoderBudget) return base::fail(kFrameUndecodableText);
      delay = 0;
      const std::uint8_t flags = byte(at + 9);
      at += 10;
      if ((flags & 0x80) != 0) at += 3 * (std::size_t{2} << (flags & 7));
      if (at >= bytes.size()) return {};
      at = skip_sub_blocks(at + 1);
      if (at == std::string_view::npos) return {};
    } else {
      return {};
    }
  }
  return {};
}

}  // namespace

tl::expected<Frames, std::string> decode_gif(std::string_view bytes) {
  // The header and the global colour table, read here as giflib's DGifOpen reads them.
  if (bytes.size() < 13 || (bytes.substr(0, 6) != "GIF87a" && bytes.substr(0, 6) != "GIF89a")) {
    return base::fail(kGifUnreadableText);
  }
  const auto flags = static_cast<std::uint8_t>(bytes[10]);
  if ((flags & 0x80) != 0 && bytes.size() < 13 + 3 * (std::size_t{2} << (flags & 7))) {
    return base::fail(kGifUnreadableText);
  }
  const std::uint32_t width = static_cast<std::uint8_t>(bytes[6]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[7])) << 8;
  const std::uint32_t height = static_cast<std::uint8_t>(bytes[8]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[9])) << 8;
  if (!within_icon_limits({width, height})) return base::fail(kCanvasOversizedText);
  // The decoder's own memory: the canvas, the saved canvas and one line of the widest frame.
  const std::uint64_t canvas_bytes = std::uint64_t{width} * height * 4;
  if (2 * canvas_bytes + 65'536 > kGifDecoderBudget) return base::fail(kFrameUndecodableText);
  const std::size_t blocks = 13 + ((flags & 0x80) != 0 ? 3 * (std::size_t{2} << (flags & 7)) : 0);
  QUILLET_TRY(check_gif_blocks(bytes, blocks, width, height));

  const Apartment apartment;
  if (!apartment.usable() || bytes.size() > 0xFFFFFFFFu) return base::fail(kFrameUndecodableText);
  Com<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.out())))) {
    return base::fail(kFrameUndecodableText);
  }
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()))) ||
      FAILED(factory->CreateDecoder(GUID_ContainerFormatGif, nullptr, decoder.out())) ||
      FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
    // Wine's decoder reads the whole file at once: damage after whole frames refuses it all,
    // where giflib keeps the frames before the damage.
    return base::fail(kFrameUndecodableText);
  }
  auto canvas = image::allocate_image(width, height, image::ColorType::rgba8);
  auto saved = image::allocate_image(width, height, image::ColorType::rgba8);
  if (!canvas || !saved) return base::fail(kFrameUndecodableText);
  GifAnimation animation(factory.get(), decoder.get(), std::move(*canvas), std::move(*saved));
  return animation.run();
}

}  // namespace quillet::icons::detail
