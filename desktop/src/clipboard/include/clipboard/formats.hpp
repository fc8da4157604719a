// The clipboard formats the history works with, their limits and the payload form in which
// format lists are compared and fingerprinted. Pure functions: they touch no clipboard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "base/utf8.hpp"

#include "clipboard/history.hpp"

namespace quillet::clipboard_history {

inline constexpr std::size_t k2MiB = 2'097'152;
inline constexpr std::size_t k32MiB = 33'554'432;
inline constexpr std::size_t k64MiB = 67'108'864;

inline constexpr std::string_view kUnicodeText = "CF_UNICODETEXT";
inline constexpr std::string_view kAnsiText = "CF_TEXT";
inline constexpr std::string_view kLocale = "CF_LOCALE";
inline constexpr std::string_view kHtmlFormat = "HTML Format";
inline constexpr std::string_view kRtfFormat = "Rich Text Format";
inline constexpr std::string_view kFileDrop = "CF_HDROP";
inline constexpr std::string_view kDib = "CF_DIB";
inline constexpr std::string_view kPng = "PNG";
// Holds the operation id of the program's own writes; never listed or stored.
inline constexpr std::string_view kMarkerFormat = "Quillet.Clipboard.Operation.v1";
inline constexpr std::size_t kMarkerLimit = 64;

// Formats with which password managers ask clipboard watchers to keep a copy out of any history:
// present at all, or "CanIncludeInClipboardHistory" holding the DWORD 0, or the Linux desktop's
// hint holding "secret".
inline constexpr std::string_view kExcludeFromMonitoring = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kViewerIgnore = "Clipboard Viewer Ignore";
inline constexpr std::string_view kIncludeInHistory = "CanIncludeInClipboardHistory";
inline constexpr std::string_view kPasswordManagerHint = "x-kde-passwordManagerHint";

struct CaptureFormat {
  std::string_view name;
  std::size_t read_limit;
};

// Capture order: the order a snapshot reads and lists them.
inline constexpr std::array<CaptureFormat, 8> kCaptureFormats{{
    {kUnicodeText, k2MiB},
    {kAnsiText, k2MiB},
    {kLocale, k32MiB},
    {kHtmlFormat, k32MiB},
    {kRtfFormat, k32MiB},
    {kFileDrop, k32MiB},
    {kDib, k32MiB},
    {kPng, k32MiB},
}};

bool is_text_format(std::string_view name);

// (name, significant bytes), sorted by name.
using PayloadForm = std::vector<std::pair<std::string, std::string>>;

// The significant bytes of one format, or why it is not a valid history format.
tl::expected<std::string, std::string> validate_clipboard_format(const ClipboardFormat& format);
// The payload form of a list: 1 to 8 valid formats, at most 64 MiB, no name twice.
tl::expected<PayloadForm, std::string> check_clipboard_payload(const FormatList& formats);
// The text of the list's text formats (possibly empty).
tl::expected<std::string, std::string> normalize_clipboard_formats(const FormatList& formats);
// Text in a Windows code page (0: the system's ANSI code page).
tl::expected<std::string, std::string> decode_clipboard_text(std::string_view bytes, std::uint32_t code_page);

// The first format of that name, or null.
const ClipboardFormat* find_format(const FormatList& formats, std::string_view name);

// 16-bit little-endian units two bytes at a time; a trailing odd byte is ignored.
std::u16string gather_utf16_units(std::string_view bytes);
// UTF-8 of UTF-16 units (none when a surrogate is unpaired) and back (bad bytes become U+FFFD).
using base::utf16_to_utf8;
using base::utf8_to_utf16;
// The little-endian bytes of UTF-8 text's UTF-16 units.
std::string utf8_to_utf16le(std::string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace quillet::clipboard_history
