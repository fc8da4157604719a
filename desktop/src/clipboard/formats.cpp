// The format rules: validation, the payload form, and the text of a list's text formats.
#include "clipboard/formats.hpp"

#include <algorithm>
#include <charconv>

#include "base/try.hpp"
#include "clipboard/code_pages.hpp"
#include "platform/locale.hpp"

namespace quillet::clipboard_history {

namespace {

constexpr std::string_view kFormatSizeText = "剪贴板格式为空或超过 32 MiB";
constexpr std::string_view kNoTerminatorText = "剪贴板格式缺少终止符";
constexpr std::string_view kOddUnicodeText = "剪贴板文字格式无效";
constexpr std::string_view kNoUnicodeTerminatorText = "剪贴板文字缺少终止符";
constexpr std::string_view kUnsupportedText = "不支持的剪贴板格式";
constexpr std::string_view kPayloadSizeText = "剪贴板内容为空或超过 64 MiB";
constexpr std::string_view kDuplicateText = "剪贴板格式重复";
constexpr std::string_view kTextTooLargeText = "剪贴板文字超过 2 MiB";
constexpr std::string_view kTextEncodingText = "剪贴板文字编码无效";
constexpr std::string_view kLocaleText = "剪贴板语言格式无效";

}  // namespace

// The pointer leads into the caller's list and holds only while that list lives unchanged. With
// repeated names the first one is found.
const ClipboardFormat* find_format(const FormatList& formats, std::string_view name) {
  auto it = std::find_if(formats.begin(), formats.end(), [&](const ClipboardFormat& f) { return f.name == name; });
  return it == formats.end() ? nullptr : &*it;
}

// Expects a Unicode scalar value: neither surrogates nor values above U+10FFFF are checked here.
// U+4E2D takes the three-byte branch and gives E4 B8 AD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The locale counts as text because it only tells how to read the ANSI text.
bool is_text_format(std::string_view name) { return name == kUnicodeText || name == kAnsiText || name == kLocale; }

// Returns the part of the block that carries meaning. Text is cut after its first terminator, so
// leftover bytes behind it do not count; pictures, files and rich formats are returned whole and
// their content is not examined here.
tl::expected<std::string, std::string> validate_clipboard_format(const ClipboardFormat& format) {
  const std::string_view bytes = format.bytes;
  // The limit is on the block as received, before any cut.
  if (bytes.empty() || bytes.size() > k32MiB) return base::fail(kFormatSizeText);
  const std::string_view name = format.name;
  if (name == kPng || name == kDib || name == kFileDrop || name == kHtmlFormat || name == kRtfFormat) {
    return std::string(bytes);
  }
  if (name == kAnsiText) {
    const auto zero = bytes.find('\0');
    if (zero == std::string_view::npos) return base::fail(kNoTerminatorText);
    // The terminator is kept, and normalize_clipboard_formats relies on that when it pops it.
    return std::string(bytes.substr(0, zero + 1));
  }
  if (name == kLocale) {
    if (bytes.size() < 4) return base::fail(kUnsupportedText);
    return std::string(bytes.substr(0, 4));
  }
  if (name == kUnicodeText) {
    if (bytes.size() % 2 != 0) return base::fail(kOddUnicodeText);
    // Steps by whole units: "a" followed by U+0100 is 61 00 00 01, whose middle zeros are not a
    // terminator.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      if (bytes[i] == '\0' && bytes[i + 1] == '\0') return std::string(bytes.substr(0, i + 2));
    }
    return base::fail(kNoUnicodeTerminatorText);
  }
  return base::fail(kUnsupportedText);
}

// The form is sorted by name, so the same formats in another order give an equal form.
tl::expected<PayloadForm, std::string> check_clipboard_payload(const FormatList& formats) {
  if (formats.empty() || formats.size() > kCaptureFormats.size()) return base::fail(kPayloadSizeText);
  std::size_t total = 0;
  for (const auto& format : formats) {
    // Raw sizes are summed before anything is copied, so an oversized payload costs no copies.
    total += format.bytes.size();
    if (total > k64MiB) return base::fail(kPayloadSizeText);
  }
  PayloadForm form;
  form.reserve(formats.size());
  for (const auto& format : formats) form.emplace_back(format.name, QUILLET_TRY(validate_clipboard_format(format)));
  std::sort(form.begin(), form.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sorting has put equal names side by side, so comparing neighbours finds each duplicate.
  for (std::size_t i = 1; i < form.size(); ++i) {
    if (form[i].first == form[i - 1].first) return base::fail(kDuplicateText);
  }
  return form;
}

// Unicode text wins over ANSI text, and a fault in it is returned rather than hidden by trying the
// ANSI form. Without either, the result is empty text, not an error.
tl::expected<std::string, std::string> normalize_clipboard_formats(const FormatList& formats) {
  if (formats.empty()) return std::string();
  if (const auto* unicode = find_format(formats, kUnicodeText)) {
    const std::string significant = QUILLET_TRY(validate_clipboard_format(*unicode));
    // Counts the two terminator bytes as well; the ANSI text is measured without its terminator.
    if (significant.size() > k2MiB) return base::fail(kTextTooLargeText);
    std::u16string units = gather_utf16_units(significant);
    // Validation guarantees a terminator, so there is a unit to remove.
    units.pop_back();  // the terminating zero unit
    auto text = utf16_to_utf8(units);
    if (!text) return base::fail(kTextEncodingText);
    return std::move(*text);
  }
  if (const auto* ansi = find_format(formats, kAnsiText)) {
    std::string significant = QUILLET_TRY(validate_clipboard_format(*ansi));
    // Stays 0, the system's ANSI code page, when the list has no locale.
    std::uint32_t code_page = 0;
    if (const auto* locale = find_format(formats, kLocale)) {
      const std::string id = QUILLET_TRY(validate_clipboard_format(*locale));
      // Bytes 09 04 00 00 give 0x0409. The casts to unsigned keep a byte above 0x7F from spreading
      // its sign over the higher bits.
      const std::uint32_t lcid = static_cast<std::uint8_t>(id[0]) | static_cast<std::uint8_t>(id[1]) << 8 |
                                 static_cast<std::uint8_t>(id[2]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[3])) << 24;
      const auto answered = platform::locale_ansi_code_page(lcid);
      if (!answered) return base::fail(kLocaleText);
      code_page = *answered;
    }
    significant.pop_back();  // the terminating zero
    return decode_clipboard_text(significant, code_page);
  }
  return std::string();
}

// Empty input is answered before the converter is called, so an empty result after it can only
// mean a failure. The limit is on the input bytes; the UTF-8 result may be longer.
tl::expected<std::string, std::string> decode_clipboard_text(std::string_view bytes, std::uint32_t code_page) {
  if (bytes.size() > k2MiB) return base::fail(kTextTooLargeText);
  if (bytes.empty()) return std::string();
  auto text = decode_code_page(code_page, bytes);
  if (!text || text->empty()) return base::fail(kTextEncodingText);
  return std::move(*text);
}

// Reads little-endian pairs whatever the machine's byte order. An odd last byte would be dropped,
// so callers that must refuse it check the length first.
std::u16string gather_utf16_units(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                          static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  }
  return units;
}

// Adds neither a byte order mark nor a terminator. U+4E2D becomes 2D 4E.
std::string utf8_to_utf16le(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  std::string out;
  out.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

}  // namespace quillet::clipboard_history
