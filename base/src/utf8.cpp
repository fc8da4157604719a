// UTF-8 decoding by maximal subparts, shared by every helper of utf8.hpp.
#include "base/utf8.hpp"

namespace base {
namespace {

// The outcome of reading at one position. Callers advance by length whether or not the step is
// valid, and their loops end because it is never 0.
struct Step {
  std::size_t length;  // bytes taken, at least 1
  bool valid;
  char32_t code_point;  // U+FFFD when not valid
};

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Reads one character at `at` (< text.size()). An ill-formed sequence ends before the first
// byte that cannot continue it; that byte starts the next step.
Step next(std::string_view text, std::size_t at) {
  // char may be signed, in which case bytes from 0x80 up would be negative and pass for ASCII
  // without the cast.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true, lead};
  std::size_t continuations;
  char32_t code_point;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the first one only.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which one byte
  // already covers.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    // Reached by stray continuation bytes, 0xC0, 0xC1 and everything above 0xF4: one byte is taken
    // and the next is read afresh.
    return {1, false, kReplacement};
  }
  std::size_t length = 1;
  for (; continuations > 0; --continuations) {
    if (at + length >= text.size()) return {length, false, kReplacement};
    const auto byte = static_cast<unsigned char>(text[at + length]);
    // The offending byte is not counted. ED A0 80 stops at A0 with length 1, and A0 and 80 then
    // fail on their own, three steps in all.
    if (byte < low || byte > high) return {length, false, kReplacement};
    // Each byte adds six bits. E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    code_point = (code_point << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return {length, true, code_point};
}

// Every byte before the returned offset is a whole character, so next() can start there without
// cutting a sequence.
std::size_t ascii_prefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = ascii_prefix(text); at < text.size();) {
    const Step step = next(text, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

// An ill-formed step counts as one character, just as utf8_lossy writes one U+FFFD for it, so the
// count is the same before and after repair.
std::size_t utf8_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += next(text, at).length;
  return count;
}

// Returns a view into text, which must outlive it. Ill-formed bytes are kept as they are.
std::string_view utf8_cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < max_chars && at < text.size(); ++taken) {
    at += next(text, at).length;
  }
  return text.substr(0, at);
}

std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t at = 0;
  // The text is longer than max_bytes here, so at stays below text.size(), as next() requires.
  while (at < max_bytes) {
    const std::size_t length = next(text, at).length;
    if (at + length > max_bytes) break;
    at += length;
  }
  return text.substr(0, at);
}

std::string utf8_lossy(std::string_view bytes) {
  std::size_t at = ascii_prefix(bytes);
  // Text that is already valid is copied unchanged; only the part after the ASCII prefix needs the
  // check.
  if (at == bytes.size() || is_valid_utf8(bytes.substr(at))) return std::string(bytes);
  std::string out;
  // Only a first guess: a single bad byte becomes three, so C0 AF grows from two bytes to six, and
  // the string may have to grow further.
  out.reserve(bytes.size() + 8);
  out.append(bytes.substr(0, at));
  while (at < bytes.size()) {
    const Step step = next(bytes, at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      out.append(kReplacementUtf8);
    }
    at += step.length;
  }
  return out;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Step step = next(text, at);
    // An ill-formed step carries U+FFFD and so counts as one unit.
    units += step.code_point >= 0x10000 ? 2 : 1;
    at += step.length;
  }
  return units;
}

std::optional<std::size_t> utf16_to_byte_offset(std::string_view text, std::size_t units) {
  std::size_t counted = 0;
  std::size_t at = 0;
  while (counted < units && at < text.size()) {
    const Step step = next(text, at);
    counted += step.code_point >= 0x10000 ? 2 : 1;
    at += step.length;
  }
  // The count differs when units lies past the end or inside a surrogate pair. For a four-byte
  // character alone, units 1 counts 2 and gives nullopt, while units 2 gives offset 4.
  if (counted != units) return std::nullopt;
  return at;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // Joins the pair and consumes its second unit: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Encodes cp without checking it, so callers must pass neither surrogates nor values above
// U+10FFFF. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string utf8_to_utf16(std::string_view text) {
  // Repairing first means that each lead byte below has all its continuation bytes, so the loop
  // needs no bounds or range checks.
  const std::string valid = utf8_lossy(text);
  std::u16string out;
  // Enough for any input: one to three bytes become one unit, and four bytes become two.
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += length;
    if (cp >= 0x10000) {
      // The remaining 20 bits split into two halves of ten: 0x1F600 leaves 0xF600, giving D83D and
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace base
