// Table-backed lower-casing: binary searches over the generated tables.
#include "unicode/case_table.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/utf8.hpp"
#include "case_table_data.hpp"

namespace quillet::unicode {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

bool in(std::span<const data::Range> ranges, char32_t c) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const data::Range& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool cased(char32_t c) { return in({data::kCased, data::kCased_size}, c); }
bool case_ignorable(char32_t c) { return in({data::kCaseIgnorable, data::kCaseIgnorable_size}, c); }

unsigned continuation(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return 1;
}

// The code point at `at` and its length in `length`; kInvalid (length 1 or the valid prefix)
// for an ill-formed sequence: overlong forms, surrogates and values above U+10FFFF included.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + at;
  const std::size_t left = text.size() - at;
  const std::uint8_t b = p[0];
  length = 1;
  if (b < 0x80) return b;
  std::size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 1, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 2, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 3, c = b & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (left <= n || !continuation(p + 1, n)) return kInvalid;
  for (std::size_t i = 1; i <= n; ++i) c = (c << 6) | (p[i] & 0x3F);
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
  length = n + 1;
  return c;
}

// The code points of valid UTF-8.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) out += decode(text, at, length);
  return out;
}

// Whether a cased character comes before `at` (dir -1) or after it (dir 1), over case-ignorable
// ones; a character that is both counts as ignorable, as in ICU.
bool cased_letter_beside(const std::u32string& text, std::size_t at, int dir) {
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(at) + dir; i >= 0 && i < static_cast<std::ptrdiff_t>(text.size());
       i += dir) {
    const char32_t c = text[static_cast<std::size_t>(i)];
    if (case_ignorable(c)) continue;
    return cased(c);
  }
  return false;
}

}  // namespace

std::string_view unicode_version() { return data::kUnicodeVersion; }

void append_lower(std::string_view text, std::string& out) {
  const std::u32string points = code_points(text);
  const std::span<const data::Lower> table(data::kLower, data::kLower_size);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (c == kCapitalSigma && cased_letter_beside(points, i, -1) && !cased_letter_beside(points, i, 1)) {
      base::append_utf8(out, kFinalSigma);
      continue;
    }
    const auto it = std::lower_bound(table.begin(), table.end(), c,
                                     [](const data::Lower& entry, char32_t value) { return entry.from < value; });
    if (it == table.end() || it->from != c) {
      base::append_utf8(out, c);
      continue;
    }
    for (std::uint8_t k = 0; k < it->length; ++k) base::append_utf8(out, it->to[k]);
  }
}

bool is_white_space(char32_t c) { return in({data::kWhiteSpace, data::kWhiteSpace_size}, c); }

std::string_view trim_white_space(std::string_view text) {
  // Forward over the text: the cut keeps everything from the first character that is not
  // white space (or not valid) to the end of the last such one.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = decode(text, at, length);
    if (c != kInvalid && is_white_space(c)) continue;
    if (begin == text.size()) begin = at;
    end = at + length;
  }
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

}  // namespace quillet::unicode
