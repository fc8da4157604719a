// Capture building, file lists, limited picture decoding and the text of one entry.
#include "clipboard/derived.hpp"

#include <algorithm>
#include <cmath>

#include "base/poisonable.hpp"
#include "base/try.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/fragments.hpp"
#include "clipboard/html_text.hpp"
#include "clipboard/rich_edit.hpp"
#include "image/decode.hpp"
#include "image/encode_png.hpp"
#include "image/resize.hpp"
#include "platform/files.hpp"

namespace quillet::clipboard_history {

namespace {

constexpr std::string_view kImageLockText = "图片解码暂不可用";
constexpr std::string_view kCapturedFileText = "文件不可用或不是普通文件；本次历史未保存";
constexpr std::string_view kCopiedFileText = "文件不可用或不是普通文件；未复制任何文件";
constexpr std::string_view kRtfInvalidText = "RTF 格式无效";
constexpr std::string_view kNothingToSaveText = "剪贴板中没有可保存的内容";
constexpr std::string_view kImageFormatText = "图片格式无效";
constexpr std::string_view kImagePixelsText = "图片超过 6400 万像素";
constexpr std::string_view kImageBudgetText = "图片解码超出资源上限";
constexpr std::string_view kImageDataText = "图片数据不完整";
constexpr std::string_view kImageEncodeText = "图片转换失败";
constexpr std::string_view kPathFormatText = "文件路径格式无效";
constexpr std::string_view kPathListText = "文件路径列表不完整";
constexpr std::string_view kPathEncodingText = "文件路径编码无效";
constexpr std::string_view kPathRuleText = "仅支持普通本地文件，最多 256 个；未保存本次文件列表";

// Bounds one side only. Two sides at this limit would give 268,435,456 pixels, so for large
// squarish pictures kMaxPixels refuses first, and this limit stops long thin ones.
constexpr std::uint32_t kMaxSide = 16'384;
// 8000 x 8000 is exactly this many pixels and still passes.
constexpr std::uint64_t kMaxPixels = 64'000'000;
// 320 MiB, shared by the decoded pixels and the decoder's own working memory; see
// decode_within_limits.
constexpr std::uint64_t kDecodeBudget = 335'544'320;
constexpr std::size_t kMaxPaths = 256;
constexpr std::size_t kMaxPathBytes = 32'767;
constexpr double kThumbnailBox = 256.0;

// One clipboard picture decoded at a time in the process.
base::Poisonable<int>& image_lock() {
  // The int carries no data: callers only hold the guard. The function-local static is built on
  // first use, which C++ makes thread-safe.
  static base::Poisonable<int> lock(0);
  return lock;
}

bool has(const FormatList& formats, std::string_view name) { return find_format(formats, name) != nullptr; }

// An empty list counts as text only, since all_of is true when there is nothing to test.
bool only_text_formats(const FormatList& formats) {
  return std::all_of(formats.begin(), formats.end(), [](const ClipboardFormat& f) { return is_text_format(f.name); });
}

// A symbolic link is not followed, so a link to a regular file is refused like a folder or a
// missing path.
bool is_existing_regular_file(const std::string& path) {
  const auto status = platform::status_no_follow(platform::path_from_utf8(path));
  return status && status->is_regular_file();
}

// Scales by the smaller of the two ratios so both sides fit the box, and enlarges small pictures
// too: 100 x 50 has ratios 2.56 and 5.12 and becomes 256 x 128. The sides must not be zero;
// decode_within_limits has already refused such pictures.
tl::expected<image::Image, std::string> fit_thumbnail(const image::Image& picture) {
  const double ratio = std::min(kThumbnailBox / picture.width, kThumbnailBox / picture.height);
  const auto side = [&](std::uint32_t length) {
    // A very thin picture would round to zero: 1 x 1000 has the ratio 0.256, so its width is held
    // at 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * ratio)));
  };
  auto resized = image::resize_box(picture, side(picture.width), side(picture.height));
  if (!resized) return base::fail(kImageEncodeText);
  return std::move(*resized);
}

// The picture of a "PNG" or "CF_DIB" format, decoded.
tl::expected<image::Image, std::string> decode_picture_format(const ClipboardFormat& format) {
  // Whatever is not PNG is taken for a DIB, so callers pass these two formats only. A DIB lacks
  // the BMP file header, which has to be put in front before the BMP decoder can read it.
  if (format.name == kPng) return decode_limited_image(format.bytes, PictureFormat::png);
  const std::string bmp = QUILLET_TRY(decode_dib_screenshot(format.bytes, kScreenshotFileLimit));
  return decode_limited_image(bmp, PictureFormat::bmp);
}

}  // namespace

// Looks at the spelling alone and never touches the disk; is_existing_regular_file does that
// later. The length is counted in UTF-8 bytes, not characters.
bool is_usable_path(std::string_view path) {
  if (path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos) return false;
#ifdef _WIN32
  // A drive's absolute path; a share's (\\server\share) is a network file.
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The separator is required because "C:name" is relative to the drive's current folder.
  return path.size() >= 3 && letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
#else
  // Refuses "/" alone, relative paths, and paths that start with two slashes.
  return path.size() >= 2 && path[0] == '/' && path[1] != '/';
#endif
}

// False for an empty list, so a caller that needs at least one path tests that itself.
bool has_unusable_path(const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return !is_usable_path(p); });
}

bool has_rich_format(const FormatList& formats) { return has(formats, kRtfFormat) || has(formats, kHtmlFormat); }

// An entry with neither HTML nor text-only content, such as a lone picture, makes this false; no
// entries at all make it true.
bool all_html_or_text_only(const std::vector<FormatList>& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const FormatList& e) { return has(e, kHtmlFormat) || only_text_formats(e); });
}

bool all_rtf_or_text_only(const std::vector<FormatList>& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const FormatList& e) { return has(e, kRtfFormat) || only_text_formats(e); });
}

bool any_non_text_format(const std::vector<FormatList>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const FormatList& e) { return !only_text_formats(e); });
}

// A list without a file drop is a success with no paths, while a file drop gives at least one path
// or an error. Callers can therefore read an empty result as "no files were copied". One bad path
// refuses the whole list.
tl::expected<std::vector<std::string>, std::string> derive_file_list(const FormatList& formats) {
  const ClipboardFormat* drop = find_format(formats, kFileDrop);
  if (!drop) return std::vector<std::string>();
  const std::string_view bytes = drop->bytes;
  if (bytes.size() < 4) return base::fail(kPathFormatText);
  const std::uint32_t offset = read_u32_le(bytes, 0);
  // The DROPFILES header takes 20 bytes. This check also proves that the flag at byte 16 can be
  // read and that the substr below starts within the block.
  if (offset < 20 || offset > bytes.size()) return base::fail(kPathFormatText);
  const bool wide = read_u32_le(bytes, 16) != 0;
  const std::string_view list = bytes.substr(offset);
  std::vector<std::string> paths;
  if (!wide) {
    // The length is given because a plain literal would end at its first zero. Bytes after the
    // first double zero are ignored.
    const auto end = list.find(std::string_view("\0\0", 2));
    if (end == std::string_view::npos) return base::fail(kPathListText);
    // The cut removes the last name's own terminator too, so a name with no zero after it is the
    // last one and ends the loop.
    std::string_view names = list.substr(0, end);
    while (true) {
      const auto zero = names.find('\0');
      // Code page 0 stands for the system's ANSI code page. When no zero is left, substr takes the
      // rest.
      paths.push_back(QUILLET_TRY(decode_clipboard_text(names.substr(0, zero), 0)));
      if (zero == std::string_view::npos) break;
      names.remove_prefix(zero + 1);
    }
  } else {
    if (offset % 2 != 0 || list.size() % 2 != 0) return base::fail(kPathFormatText);
    // The end is searched in whole units, not bytes: "a" and its terminator are 61 00 00 00, where
    // a byte search would find a double zero one byte too early.
    const std::u16string units = gather_utf16_units(list);
    const auto end = units.find(std::u16string_view(u"\0\0", 2));
    if (end == std::u16string::npos) return base::fail(kPathListText);
    std::u16string_view names = std::u16string_view(units).substr(0, end);
    while (true) {
      const auto zero = names.find(u'\0');
      auto path = utf16_to_utf8(names.substr(0, zero));
      // A lone surrogate ends here: the path is refused rather than altered, as an altered name
      // would point to another file.
      if (!path) return base::fail(kPathEncodingText);
      paths.push_back(std::move(*path));
      if (zero == std::u16string_view::npos) break;
      names.remove_prefix(zero + 1);
    }
  }
  // An empty list arrives as one empty path, which the path rule refuses.
  if (paths.empty() || paths.size() > kMaxPaths || has_unusable_path(paths)) return base::fail(kPathRuleText);
  return paths;
}

// All or nothing: the first path that fails ends the check. A list without a file drop passes.
tl::expected<void, std::string> check_file_list_paths(const FormatList& formats) {
  for (const auto& path : QUILLET_TRY(derive_file_list(formats))) {
    if (!is_existing_regular_file(path)) return base::fail(kCopiedFileText);
  }
  return {};
}

namespace {

// Works from the header first, so an oversized picture is refused before its pixels are decoded.
// The order matters: the pixel count, then the output size, then the memory left for the decoder,
// then decoding.
tl::expected<image::Image, std::string> decode_within_limits(std::string_view bytes, image::Format format) {
  image::Limits limits{kMaxSide, kMaxSide, kDecodeBudget};
  auto decoder = image::Decoder::open(format, bytes, limits);
  if (!decoder) return base::fail(kImageFormatText);
  // Multiplied in 64 bits, so two 32-bit sides cannot wrap to a small product.
  const std::uint64_t pixels = std::uint64_t{decoder->width()} * decoder->height();
  if (pixels == 0 || pixels > kMaxPixels) return base::fail(kImagePixelsText);
  const auto output = decoder->output_bytes();
  if (!output || *output > kDecodeBudget) return base::fail(kImageBudgetText);
  // The output counts against the same budget. 8000 x 8000 at 4 bytes a pixel takes 256,000,000
  // bytes and leaves 79,544,320 for the decoder. The check above keeps this subtraction from
  // wrapping.
  limits.max_alloc = kDecodeBudget - *output;
  if (!decoder->set_limits(limits)) return base::fail(kImageBudgetText);
  auto picture = decoder->decode();
  if (!picture) return base::fail(kImageDataText);
  return std::move(*picture);
}

}  // namespace

tl::expected<image::Image, std::string> decode_limited_image(std::string_view bytes, PictureFormat format) {
  return decode_within_limits(bytes, format == PictureFormat::png ? image::Format::png : image::Format::bmp);
}

// The format comes from the bytes themselves. A PNG is decoded and encoded again like the others,
// and every failure gives nullopt without a reason.
std::optional<std::string> picture_as_png(std::string_view encoded) {
  const auto format = image::sniff_format(encoded);
  if (!format || (*format != image::Format::jpeg && *format != image::Format::webp && *format != image::Format::bmp &&
                  *format != image::Format::png)) {
    return std::nullopt;
  }
  auto picture = decode_within_limits(encoded, *format);
  if (!picture) return std::nullopt;
  auto png = image::encode_png(*picture);
  if (!png) return std::nullopt;
  return std::move(*png);
}

tl::expected<std::string, std::string> encode_image_png(const image::Image& picture) {
  auto png = image::encode_png(picture);
  if (!png) return base::fail(kImageEncodeText);
  return std::move(*png);
}

// Tries the text formats, then RTF, then HTML. Text that is present but empty falls through to the
// rich formats, while text that fails to decode ends the search with its error.
tl::expected<std::string, std::string> rtf_to_plain_text(const FormatList& formats) {
  std::string text = QUILLET_TRY(normalize_clipboard_formats(formats));
  if (!text.empty()) return text;
  if (const ClipboardFormat* rtf = find_format(formats, kRtfFormat)) {
    RichEditHost host = QUILLET_TRY(start_rich_edit_host());
    auto appended = rich_edit_append(host, rtf->bytes, RichEditStream::rtf);
    // The error is kept in a result instead of returned at once, because the host has to be
    // dropped on both paths. An early return between start and drop would skip that.
    auto read = appended ? rich_edit_read_text(host) : tl::expected<std::string, std::string>(tl::unexpect, appended.error());
    drop_rich_edit_host(host);
    return read;
  }
  if (const ClipboardFormat* html = find_format(formats, kHtmlFormat)) {
    const std::string fragment = QUILLET_TRY(extract_html_fragment(html->bytes));
    return html_to_preview_text(fragment);
  }
  return std::string();
}

// PNG is preferred wherever it stands in the list. No picture is a success holding nullopt, which
// callers must tell apart from an error.
tl::expected<std::optional<std::string>, std::string> decode_clipboard_image(const FormatList& formats, bool full) {
  auto guard = image_lock().lock();
  if (!guard) return base::fail(kImageLockText);
  const ClipboardFormat* picture = find_format(formats, kPng);
  if (!picture) picture = find_format(formats, kDib);
  if (!picture) return std::optional<std::string>();
  image::Image decoded = QUILLET_TRY(decode_picture_format(*picture));
  if (!full) decoded = QUILLET_TRY(fit_thumbnail(decoded));
  return std::optional<std::string>(QUILLET_TRY(encode_image_png(decoded)));
}

// The first failing format refuses the whole capture, even when another format would have been
// enough.
tl::expected<HistoryCapture, std::string> build_history_capture(const FormatList& formats) {
  // Held until the return. The helpers called below do not take this lock themselves.
  auto guard = image_lock().lock();
  if (!guard) return base::fail(kImageLockText);
  // Only the verdict is used, not the returned form. From here on names are known and unique, so
  // there is at most one PNG and one DIB.
  QUILLET_TRY(check_clipboard_payload(formats));
  HistoryCapture capture;
  capture.files = QUILLET_TRY(derive_file_list(formats));
  for (const auto& path : capture.files) {
    if (!is_existing_regular_file(path)) return base::fail(kCapturedFileText);
  }
  for (const auto& format : formats) {
    if (format.name == kPng || format.name == kDib) {
      const image::Image picture = QUILLET_TRY(decode_picture_format(format));
      // Both pictures are decoded, so a damaged one is noticed, but a DIB only fills an empty
      // place and a PNG replaces it.
      if (!capture.thumbnail || format.name == kPng) {
        const image::Image thumbnail = QUILLET_TRY(fit_thumbnail(picture));
        capture.thumbnail = QUILLET_TRY(encode_image_png(thumbnail));
        // The size of the original picture, not of the thumbnail.
        capture.dimensions = Dimensions{picture.width, picture.height};
      }
    } else if (format.name == kHtmlFormat) {
      // The fragment is dropped; this only refuses broken HTML, which rtf_to_plain_text would not
      // look at when text is present.
      QUILLET_TRY(extract_html_fragment(format.bytes));
    } else if (format.name == kRtfFormat) {
      if (!format.bytes.starts_with("{\\rtf")) return base::fail(kRtfInvalidText);
    }
  }
  // Runs before the kind is chosen, so text that cannot be decoded refuses a picture or file
  // capture too.
  std::string text = QUILLET_TRY(rtf_to_plain_text(formats));
  // The first match sets the kind: files, image, rich, text. A file list copied with a picture is
  // "files" but keeps its thumbnail.
  if (!capture.files.empty()) {
    std::string joined;
    for (const auto& path : capture.files) {
      if (!joined.empty()) joined.push_back('\n');
      joined += path;
    }
    capture.kind = "files";
    capture.text = std::move(joined);
  } else if (capture.thumbnail) {
    capture.kind = "image";
    capture.text = std::move(text);
  } else if (has_rich_format(formats)) {
    capture.kind = "rich";
    capture.text = std::move(text);
  } else {
    // Only plain text must hold more than white space; a rich entry with empty text is kept.
    if (trim_white_space(text).empty()) return base::fail(kNothingToSaveText);
    capture.kind = "text";
    capture.text = std::move(text);
  }
  return capture;
}

}  // namespace quillet::clipboard_history
