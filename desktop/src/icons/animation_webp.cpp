// The WebP animation decoder over libwebp's, on both systems (Wine's WIC has no WebP decoder).
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "animation_frames.hpp"
#include "base/try.hpp"

namespace quillet::icons::detail {

namespace {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

}  // namespace

tl::expected<WebpCanvas, std::string> read_webp_canvas(std::string_view bytes) {
  // Only the start of the file is parsed here, so the caller can refuse a canvas or choose a
  // decoder before any pixel is decoded.
  WebPBitstreamFeatures features;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return base::fail(kWebpUnreadableText);
  return WebpCanvas{static_cast<std::uint32_t>(std::max(features.width, 0)),
                    static_cast<std::uint32_t>(std::max(features.height, 0)), features.has_animation != 0};
}

tl::expected<Frames, std::string> decode_animated_webp(std::string_view bytes) {
  // This only points at the caller's bytes, which must stay alive as long as the decoder reads
  // from them.
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  // Initialisation fails when the library does not match the headers this was built with.
  if (!WebPAnimDecoderOptionsInit(&options)) return base::fail(kWebpUnreadableText);
  // Four bytes per pixel without premultiplied alpha, matching the rgba8 canvas handed to the
  // collector.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return base::fail(kWebpUnreadableText);
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return base::fail(kWebpUnreadableText);
  if (!within_icon_limits({info.canvas_width, info.canvas_height})) return base::fail(kCanvasOversizedText);

  FrameCollector frames;
  int previous = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    // Asked before the next frame is decoded, so an excess frame costs no work.
    if (frames.full()) return base::fail(kTooManyFramesText);
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp)) return base::fail(kFrameUndecodableText);
    // Timestamps are the running end times of the frames in milliseconds. Ends at 100, 200 and 300
    // give three delays of 100; a timestamp that goes backwards counts as 0, which the collector
    // raises to its shortest delay.
    const int delay = std::max(timestamp - previous, 0);
    previous = timestamp;
    // A view of the decoder's canvas, valid until the next frame; nothing to free.
    image::Image canvas;
    canvas.width = info.canvas_width;
    canvas.height = info.canvas_height;
    canvas.color = image::ColorType::rgba8;
    // The byte count uses the canvas size because libwebp hands out the whole composed canvas, not
    // just the changed part.
    canvas.pixels = image::PixelBuffer(pixels, std::size_t{canvas.width} * canvas.height * 4, [](void*) {});
    QUILLET_TRY(frames.add(canvas, static_cast<std::uint32_t>(delay)));
  }
  return frames.finish();
}

}  // namespace quillet::icons::detail
