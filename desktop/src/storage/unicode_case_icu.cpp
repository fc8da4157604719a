// Lower-casing and white space through ICU.
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "storage/unicode_case.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage {

// Answers case mapping and white space questions through ICU. Lower-casing appends to the caller's
// string and reports an ICU failure as false, while trimming returns a view into the caller's text
// and copies nothing, so that text must outlive the result.
bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace detail {

bool append_unicode_lower(std::string_view text, std::string& out) {
  // The size is only a capacity hint; the output can be longer, as when U+0130 grows from two
  // bytes to three.
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian special cases.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, status);
  return U_SUCCESS(status);
}

}  // namespace detail

// Malformed UTF-8 decodes to a negative value and stops the trimming, so such bytes are kept. The
// backward scan is bounded by begin, so text of nothing but white space gives an empty view.
std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace quillet::storage
