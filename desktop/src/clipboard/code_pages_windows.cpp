// Code pages by number through the system's own converter, MultiByteToWideChar. Bytes that do
// not decode become U+FFFD, as in the ICU build: the system's own replacement of a single or
// double byte code page is "?", which text could also hold.
#include <windows.h>

#include <climits>

#include "base/utf8.hpp"
#include "clipboard/code_pages.hpp"
#include "platform/locale.hpp"

namespace quillet::clipboard_history {

namespace {

std::uint32_t resolve(std::uint32_t code_page) {
  return code_page == 0 ? platform::system_ansi_code_page() : code_page;
}

std::optional<std::wstring> convert(std::uint32_t code_page, DWORD flags, std::string_view bytes) {
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring units(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(code_page, flags, bytes.data(), size, units.data(), length) != length) return std::nullopt;
  return units;
}

// Character by character: a lead byte with its trail byte, else one byte; what does not decode
// is U+FFFD and the next byte starts anew.
std::wstring convert_replacing(std::uint32_t code_page, std::string_view bytes) {
  std::wstring out;
  for (std::size_t i = 0; i < bytes.size();) {
    if (i + 1 < bytes.size() && IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[i]))) {
      if (auto pair = convert(code_page, MB_ERR_INVALID_CHARS, bytes.substr(i, 2))) {
        out += *pair;
        i += 2;
        continue;
      }
    }
    const auto single = convert(code_page, MB_ERR_INVALID_CHARS, bytes.substr(i, 1));
    out += single ? *single : std::wstring(1, L'\xFFFD');
    ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_code_page(std::uint32_t code_page, std::string_view bytes) {
  code_page = resolve(code_page);
  CPINFO info{};
  if (!IsValidCodePage(code_page) || !GetCPInfo(code_page, &info)) return std::nullopt;
  if (bytes.empty()) return std::string();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  auto strict = convert(code_page, MB_ERR_INVALID_CHARS, bytes);
  if (!strict) {
    // UTF-8 and the other multi-byte code pages replace with U+FFFD themselves; the stateful
    // ones (ISO-2022, ISCII, UTF-7) take no flags.
    const bool flags_refused = GetLastError() == ERROR_INVALID_FLAGS;
    strict = info.MaxCharSize <= 2 && !flags_refused ? convert_replacing(code_page, bytes) : convert(code_page, 0, bytes);
  }
  if (!strict) return std::nullopt;
  const std::wstring& units = *strict;
  // A lone surrogate becomes U+FFFD, as in the UTF-16 that the ICU build converts.
  std::string out;
  out.reserve(units.size() * 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = static_cast<std::uint16_t>(units[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    base::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

std::optional<int> code_page_max_char_bytes(std::uint32_t code_page) {
  CPINFO info{};
  if (!GetCPInfo(resolve(code_page), &info)) return std::nullopt;
  return info.MaxCharSize > 1 ? 2 : 1;
}

}  // namespace quillet::clipboard_history
