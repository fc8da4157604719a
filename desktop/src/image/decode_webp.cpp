// WebP through libwebp: features for the header, the demuxer for the animation flag and the
// EXIF chunk, and a decode straight into the output image. libwebp allocates with plain
// malloc, so its working memory is checked against the limit from the sizes its decoders are
// known to take: lossless images keep a 32-bit copy of every pixel, lossy ones a few rows, and
// an alpha plane of one byte per pixel (plus one more while a lossless alpha stream decodes).
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "base/try.hpp"
#include "image/codec.hpp"

namespace quillet::image::detail {

namespace {

// Opens a WebP held in memory, answers questions about it from its header and decodes it into
// pixels once. open_webp reads the features, turns away empty or oversized pictures and passes the
// rest to a WebpCodec, which takes size and colour from those features and decodes straight into
// the Image it returns. The container is parsed separately, and anew on each call, for the
// orientation and the animation flag. The codec keeps a view of the input and no copy, so the
// bytes must outlive it.
struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using Demux = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

// The demuxer points into the given bytes instead of copying them, so they must stay alive as long
// as the returned handle. A container that cannot be parsed gives a null handle, which callers
// test before use.
Demux open_demux(std::string_view bytes) {
  const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  return Demux(WebPDemux(&data));
}

std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoder is out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP decoder got an invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP bitstream is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP uses an unsupported feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding was suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding was aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP data ends early";
  }
  return "WebP decoding failed";
}

class WebpCodec final : public Codec {
 public:
  WebpCodec(std::string_view bytes, const WebPBitstreamFeatures& features) : bytes_(bytes), features_(features) {}

  std::uint32_t width() const override { return static_cast<std::uint32_t>(features_.width); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(features_.height); }
  ColorType color_type() const override { return features_.has_alpha ? ColorType::rgba8 : ColorType::rgb8; }

  tl::expected<Orientation, std::string> orientation() const override {
    const Demux demux = open_demux(bytes_);
    if (!demux) return base::fail("WebP container cannot be read");
    // The flag test avoids a chunk search. A missing flag and a missing chunk both count as normal
    // orientation, not as an error.
    if ((WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) == 0) return Orientation::normal;
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) return Orientation::normal;
    const std::string_view exif(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
    // The view points at memory reached through the iterator and the demuxer, so the orientation
    // is read out before the iterator is released.
    auto orientation = read_exif_orientation(exif);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
  }

  // Nothing is stored here: the limits are compared and dropped, and decode() does not repeat the
  // check, so this has to be called before it.
  tl::expected<void, std::string> set_limits(const Limits& limits) override {
    if (auto side = side_limit_error(width(), height(), limits); !side.empty()) return tl::unexpected(side);
    const std::uint64_t needs = working_memory();
    if (needs > limits.max_alloc) {
      return tl::unexpected("WebP decoder needs about " + std::to_string(needs) + " bytes");
    }
    return {};
  }

  tl::expected<Image, DecodeError> decode() override {
    if (decoded_) return tl::unexpected(data_error(std::string(kDecodedAlreadyText)));
    // Set before any work, so a failed attempt also uses up the codec's single decode.
    decoded_ = true;
    auto image = allocate_image(width(), height(), color_type());
    if (!image) return tl::unexpected(memory_error(std::string(kNoPixelMemoryText)));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return tl::unexpected(data_error("libwebp version mismatch"));
    config.output.colorspace = features_.has_alpha ? MODE_RGBA : MODE_RGB;
    // With external memory libwebp writes into the image's own buffer and checks the stride and
    // size given below. WebPFreeDecBuffer then leaves the pixels alone, so they stay owned by the
    // image on success and on failure.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image->pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(image->row_bytes());
    config.output.u.RGBA.size = image->pixels.size();
    const VP8StatusCode status =
        WebPDecode(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
      return tl::unexpected(DecodeError{
          status == VP8_STATUS_OUT_OF_MEMORY ? DecodeFailure::memory : DecodeFailure::data, status_text(status)});
    }
    return std::move(*image);
  }

 private:
  // An estimate in 64 bits, so that large sides do not wrap. For 1000 x 1000 the base is 128000 +
  // 1048576 bytes; a lossless picture adds 4000000 for 5176576, a lossy one with alpha adds
  // 2000000 for 3176576.
  std::uint64_t working_memory() const {
    const std::uint64_t w = width();
    const std::uint64_t pixels = w * height();
    std::uint64_t needs = 128 * w + (1u << 20);
    // Format 1 is lossy and 2 is lossless. Format 0, undefined or mixed, also lands here and gets
    // the larger estimate.
    if (features_.format != 1) {
      needs += 4 * pixels;
    } else if (features_.has_alpha) {
      needs += 2 * pixels;
    }
    return needs;
  }

  std::string_view bytes_;
  WebPBitstreamFeatures features_;
  bool decoded_ = false;
};

}  // namespace

OpenResult open_webp(std::string_view bytes, const Limits& limits) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status =
      WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return tl::unexpected(status_text(status));
  // The sides are signed in libwebp; testing them first keeps a negative value from becoming a
  // huge unsigned one in the casts below.
  if (features.width <= 0 || features.height <= 0) return base::fail("WebP has an empty side");
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  if (auto side = side_limit_error(width, height, limits); !side.empty()) return tl::unexpected(side);
  return std::make_unique<WebpCodec>(bytes, features);
}

}  // namespace quillet::image::detail

namespace quillet::image {

tl::expected<bool, std::string> webp_is_animated(std::string_view bytes) {
  const detail::Demux demux = detail::open_demux(bytes);
  if (!demux) return base::fail("WebP container cannot be read");
  return (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
}

}  // namespace quillet::image
