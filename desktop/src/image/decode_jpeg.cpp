// JPEG through libjpeg-turbo. The memory manager's limit (max_memory_to_use) bounds the
// coefficient store of multi-scan images, the one allocation that grows with the image; its
// size is also checked up front so that a refusal comes before the decode starts. Errors
// arrive by longjmp: each function that calls into the library sets its jump point and keeps
// only trivially destructible locals.
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <memory>

#include "base/try.hpp"
#include "image/codec.hpp"

namespace quillet::image::detail {

namespace {

// Progressive files with thousands of scans decode very slowly; real files have a few dozen.
constexpr int kMaxScans = 1000;

// pub has to stay the first member: the handlers get only cinfo->err and cast that pointer back to
// the whole ErrorManager to reach jump, message and damaged.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // The library only warns when the data ends early or a segment is cut, and fills the rest
  // of the picture with grey: such a file is damaged, not a picture.
  bool damaged = false;
};

// cinfo keeps pointers to error and progress inside this same object, so a state must not be moved
// or copied once read_header has run. Holding it by unique_ptr keeps its address fixed.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  ErrorManager error{};
  jpeg_progress_mgr progress{};
  std::string_view bytes;
  bool cmyk = false;

  // Also right for a state that never reached jpeg_create_decompress, as when open_jpeg refuses
  // the size: the zeroed cinfo has a null mem, and destroying it then frees nothing.
  ~JpegState() { jpeg_destroy_decompress(&cinfo); }
};

// libjpeg requires error_exit not to return. The text is formatted before the jump, because the
// caller that lands on the jump point reads it from error->message.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

void on_output_message(j_common_ptr) {}

// Negative levels are warnings. The two that mean missing data set damaged and keep the first such
// text for decode() to report; other warnings are only counted, and the picture still passes.
void on_message(j_common_ptr cinfo, int level) {
  auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0) return;  // trace messages
  const int code = cinfo->err->msg_code;
  if (!error->damaged && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    (*cinfo->err->format_message)(cinfo, error->message);
    error->damaged = true;
  }
  ++cinfo->err->num_warnings;
}

// Scan 1000 passes and scan 1001 stops the decode. This path sets no msg_code of its own, so
// failure() classes it as a data error.
void on_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::strcpy(error->message, "JPEG has too many scans");
    std::longjmp(error->jump, 1);
  }
}

// Returns 0 when the header is read, or 1 with the reason in s.error.message. The err pointer is
// set before creation because jpeg_create_decompress can already raise an error.
int read_header(JpegState& s, long max_memory) {
  s.cinfo.err = jpeg_std_error(&s.error.pub);
  s.error.pub.error_exit = on_error;
  s.error.pub.output_message = on_output_message;
  s.error.pub.emit_message = on_message;
  if (setjmp(s.error.jump)) return 1;
  jpeg_create_decompress(&s.cinfo);
  // The memory limit and the progress hook must come after jpeg_create_decompress, which clears
  // the structure except for err and client_data.
  s.cinfo.mem->max_memory_to_use = max_memory;
  s.progress.progress_monitor = on_progress;
  s.cinfo.progress = &s.progress;
  // The library reads straight from these bytes without copying them, so the caller's buffer must
  // outlive the codec.
  jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char*>(s.bytes.data()),
               static_cast<unsigned long>(s.bytes.size()));
  // Must precede jpeg_read_header, or the APP1 blocks are dropped and orientation() finds an empty
  // marker list. 0xFFFF covers the longest segment that a two-byte length can describe.
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&s.cinfo, TRUE) != JPEG_HEADER_OK) {
    std::strcpy(s.error.message, "JPEG holds no image");
    return 1;
  }
  // libjpeg can turn YCCK into CMYK but neither of them into RGB, so both come out as CMYK and
  // decode() converts the rows itself.
  switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: s.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
      s.cinfo.out_color_space = JCS_CMYK;
      s.cmyk = true;
      break;
    default: s.cinfo.out_color_space = JCS_RGB; break;
  }
  return 0;
}

// Sets a fresh jump point, since the one from read_header died when that function returned. For a
// multi-scan file this call reads all the scans, so most of its time and its scan-limit errors
// fall here.
int start_decode(JpegState& s) {
  if (setjmp(s.error.jump)) return 1;
  jpeg_start_decompress(&s.cinfo);
  return 0;
}

int read_rows(JpegState& s, JSAMPARRAY rows, JDIMENSION count, JDIMENSION* got) {
  if (setjmp(s.error.jump)) return 1;
  *got = jpeg_read_scanlines(&s.cinfo, rows, count);
  return 0;
}

// Adobe's CMYK files store the inks inverted.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  // After the optional inversion 255 means no ink, and each colour is scaled by black with
  // rounding. For ink 200 and k 130 the product is 26000; adding 127 and dividing by 255 gives
  // 102, where plain division would give 101.
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

class JpegCodec final : public Codec {
 public:
  explicit JpegCodec(std::unique_ptr<JpegState> state) : s_(std::move(state)) {}

  std::uint32_t width() const override { return s_->cinfo.image_width; }
  std::uint32_t height() const override { return s_->cinfo.image_height; }
  ColorType color_type() const override {
    return s_->cinfo.out_color_space == JCS_GRAYSCALE ? ColorType::l8 : ColorType::rgb8;
  }

  // The sv literal keeps the two zero bytes, so all six bytes are compared. APP1 blocks of other
  // kinds are passed over, and the first Exif block decides, even when reading it ends in an
  // error.
  tl::expected<Orientation, std::string> orientation() const override {
    using namespace std::string_view_literals;
    for (jpeg_saved_marker_ptr marker = s_->cinfo.marker_list; marker != nullptr; marker = marker->next) {
      if (marker->marker != JPEG_APP0 + 1) continue;
      const std::string_view data(reinterpret_cast<const char*>(marker->data), marker->data_length);
      if (data.substr(0, 6) == "Exif\0\0"sv) return read_exif_orientation(data);
    }
    return Orientation::normal;
  }

  // Both checks come before the assignment, so a refusal leaves the earlier memory limit in force.
  tl::expected<void, std::string> set_limits(const Limits& limits) override {
    if (auto side = side_limit_error(width(), height(), limits); !side.empty()) return tl::unexpected(side);
    const std::uint64_t store = coefficient_store_bytes();
    if (store > limits.max_alloc) {
      return tl::unexpected("JPEG needs " + std::to_string(store) + " bytes of coefficient store");
    }
    s_->cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_alloc);
    return {};
  }

  // A codec decodes once. The flag is set before anything can fail, so a failed attempt uses it up
  // too.
  tl::expected<Image, DecodeError> decode() override {
    if (decoded_) return tl::unexpected(data_error(std::string(kDecodedAlreadyText)));
    decoded_ = true;
    auto image = allocate_image(width(), height(), color_type());
    if (!image) return tl::unexpected(memory_error(std::string(kNoPixelMemoryText)));
    PixelBuffer cmyk_row;
    if (s_->cmyk) {
      cmyk_row = PixelBuffer::allocate(std::size_t{width()} * 4);
      if (cmyk_row.empty()) return tl::unexpected(memory_error("no memory for a row"));
    }
    if (start_decode(*s_) != 0) return tl::unexpected(failure());
    const unsigned components = s_->cmyk ? 4u : channel_count(color_type());
    // The row buffers were sized from the header values. Any other output width or component count
    // would make libjpeg write past their end.
    if (s_->cinfo.output_width != width() || s_->cinfo.output_height != height() ||
        static_cast<unsigned>(s_->cinfo.output_components) != components) {
      return tl::unexpected(data_error("JPEG output shape differs from its header"));
    }
    while (s_->cinfo.output_scanline < s_->cinfo.output_height) {
      // jpeg_read_scanlines advances output_scanline, so the row number is taken before the call
      // and used again for the CMYK conversion.
      const std::uint32_t y = s_->cinfo.output_scanline;
      JSAMPROW row = s_->cmyk ? cmyk_row.data() : image->row(y);
      JDIMENSION got = 0;
      if (read_rows(*s_, &row, 1, &got) != 0) return tl::unexpected(failure());
      // Without this stop the loop would never end, as output_scanline does not move when no row
      // is delivered.
      if (got == 0) return tl::unexpected(data_error("JPEG data ends early"));
      if (s_->cmyk) cmyk_to_rgb(cmyk_row.data(), image->row(y), width(), s_->cinfo.saw_Adobe_marker);
    }
    // Checked after the last row because the warning can come at any point, and the rows
    // themselves still arrive in full.
    if (s_->error.damaged) return tl::unexpected(data_error(std::string(s_->error.message)));
    return std::move(*image);
  }

 private:
  // Multi-scan files (progressive, or components in separate scans) keep every coefficient of
  // the image until the last scan: 64 two-byte coefficients per block.
  std::uint64_t coefficient_store_bytes() const {
    const jpeg_decompress_struct& c = s_->cinfo;
    // Zero means a sequential file whose first scan already holds every component, which needs no
    // whole-image store.
    if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return 0;
    std::uint64_t total = 0;
    for (int i = 0; i < c.num_components; ++i) {
      const jpeg_component_info& comp = c.comp_info[i];
      // Blocks are stored in whole sampling groups: 5 blocks across with a sampling factor of 2
      // are counted as 6.
      const auto round_up = [](std::uint64_t value, std::uint64_t unit) {
        return unit == 0 ? value : (value + unit - 1) / unit * unit;
      };
      total += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
               round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) * sizeof(JBLOCK);
    }
    return total;
  }

  DecodeError failure() const {
    // JERR_NO_BACKING_STORE is what the library raises when the limit would push data into a
    // temporary file and it has no support for one, so it counts as memory too.
    const int code = s_->error.pub.msg_code;
    const bool memory = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
    return {memory ? DecodeFailure::memory : DecodeFailure::data, std::string(s_->error.message)};
  }

  std::unique_ptr<JpegState> s_;
  bool decoded_ = false;
};

}  // namespace

OpenResult open_jpeg(std::string_view bytes, const Limits& limits) {
  auto state = std::make_unique<JpegState>();
  state->bytes = bytes;
  if (bytes.size() > 0xFFFFFFFFu) return base::fail("JPEG data is too large");
  if (read_header(*state, static_cast<long>(limits.max_alloc)) != 0) {
    return base::fail(state->error.message);
  }
  const std::uint32_t width = state->cinfo.image_width;
  const std::uint32_t height = state->cinfo.image_height;
  if (width == 0 || height == 0) return base::fail("JPEG has an empty side");
  if (auto side = side_limit_error(width, height, limits); !side.empty()) return tl::unexpected(side);
  return std::make_unique<JpegCodec>(std::move(state));
}

}  // namespace quillet::image::detail
