// UTS #46 ToASCII over the generated tables, step by step as ICU takes it: the UTS #46 mapping
// with canonical composition over the whole name, then per label the Punycode round trip, the
// validity checks, CheckJoiners and CheckBidi, then Punycode for labels that are not ASCII.
#include "links/idna_table.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "idna_table_data.hpp"

namespace quillet::links::idna_table {

namespace {

using Text = std::u32string;

// Turns a UTF-8 domain name into its ASCII form, or into nothing when a rule is broken. Character
// properties come from sorted range tables by binary search, with a fallback for code points in no
// range. A disallowed character does not stop the mapping: it becomes U+FFFD, which process_label
// later refuses. One BidiState passes through the labels in turn, because a right-to-left label
// makes a direction fault in any other label count; to_ascii therefore reads its verdict only
// after the last label.
int value_of(std::span<const data::ValueRange> ranges, char32_t c, int fallback) {
  // Finds the first range starting after c, so only the one before it can hold c. With ranges
  // 10–19 and 30–39, 25 lands on the second, and the one before ends at 19: the fallback. The
  // ranges must be sorted and must not overlap.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t v, const data::ValueRange& r) { return v < r.first; });
  if (it == ranges.begin() || c > std::prev(it)->last) return fallback;
  return std::prev(it)->value;
}

// Class 0 marks a starter, so a code point in no range is never reordered.
int combining_class(char32_t c) { return value_of({data::kCombiningClass, data::kCombiningClass_size}, c, 0); }
// The fallback 0 equals kL, so unlisted code points count as left-to-right.
int direction(char32_t c) { return value_of({data::kDirection, data::kDirection_size}, c, 0); }
int joining_type(char32_t c) { return value_of({data::kJoiningType, data::kJoiningType_size}, c, 0); }
bool is_mark(char32_t c) { return value_of({data::kMark, data::kMark_size}, c, 0) != 0; }
bool is_disallowed(char32_t c) { return value_of({data::kDisallowed, data::kDisallowed_size}, c, 0) != 0; }

constexpr char32_t kHangulBase = 0xAC00, kJamoL = 0x1100, kJamoV = 0x1161, kJamoT = 0x11A7;
constexpr char32_t kJamoLCount = 19, kJamoVCount = 21, kJamoTCount = 28, kHangulCount = 11172;

void append_mapping(char32_t c, Text& out) {
  if (c >= kHangulBase && c < kHangulBase + kHangulCount) {
    // Hangul syllables are split by arithmetic instead of table entries: U+AC01 has s = 1 and
    // gives U+1100, U+1161, U+11A8. A remainder of 0 means no trailing consonant, so U+AC00 gives
    // two.
    const char32_t s = c - kHangulBase;
    out += kJamoL + s / (kJamoVCount * kJamoTCount);
    out += kJamoV + (s % (kJamoVCount * kJamoTCount)) / kJamoTCount;
    if (s % kJamoTCount != 0) out += kJamoT + s % kJamoTCount;
    return;
  }
  if (c >= 0xD800 && c <= 0xDFFF) {
    out += 0xFFFD;
    return;
  }
  if (is_disallowed(c)) {
    out += 0xFFFD;
    return;
  }
  const std::span<const data::Mapping> table(data::kMapping, data::kMapping_size);
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const data::Mapping& m, char32_t v) { return m.from < v; });
  if (it == table.end() || it->from != c) {
    out += c;
    return;
  }
  // A mapping of length zero appends nothing and so drops the character.
  out.append(data::kMappingPool + it->offset, it->length);
}

// Joins two code points into one, or answers none if they have no composite; the order of the pair
// matters.
std::optional<char32_t> compose(char32_t a, char32_t b) {
  if (a >= kJamoL && a < kJamoL + kJamoLCount && b >= kJamoV && b < kJamoV + kJamoVCount) {
    return kHangulBase + ((a - kJamoL) * kJamoVCount + (b - kJamoV)) * kJamoTCount;
  }
  // Only a syllable without a trailing consonant can take one, hence the remainder test. kJamoT
  // itself stands for "none" and is excluded: U+AC00 with U+11A8 gives U+AC01.
  if (a >= kHangulBase && a < kHangulBase + kHangulCount && (a - kHangulBase) % kJamoTCount == 0 && b > kJamoT &&
      b < kJamoT + kJamoTCount) {
    return a + (b - kJamoT);
  }
  const std::span<const data::Composition> table(data::kComposition, data::kComposition_size);
  // The table must be sorted by first and then second, the order this comparison uses.
  const auto it = std::lower_bound(table.begin(), table.end(), std::pair{a, b}, [](const data::Composition& e, auto key) {
    return e.first != key.first ? e.first < key.first : e.second < key.second;
  });
  if (it == table.end() || it->first != a || it->second != b) return std::nullopt;
  return it->composite;
}

// The UTS #46 mapping and canonical composition: ICU's "uts46" normalizer.
Text normalize(const Text& text) {
  Text decomposed;
  for (const char32_t c : text) append_mapping(c, decomposed);
  // Canonical order: marks between starters sorted by class, stably.
  for (std::size_t i = 0; i < decomposed.size();) {
    if (combining_class(decomposed[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < decomposed.size() && combining_class(decomposed[end]) != 0) ++end;
    // Stability matters: marks of equal class must keep their order, because swapping them would
    // change the text.
    std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i), decomposed.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = end;
  }
  Text out;
  std::size_t starter = Text::npos;
  for (const char32_t c : decomposed) {
    const int cc = combining_class(c);
    if (starter != Text::npos) {
      const bool adjacent = out.size() - 1 == starter;
      const int previous = combining_class(out.back());
      // A mark reaches the starter only past marks of lower class. After a kept mark of class 220
      // one of class 230 may still compose; after a kept 230 it is blocked.
      const bool blocked = !adjacent && (previous == 0 || previous >= cc);
      if (!blocked) {
        if (const auto composite = compose(out[starter], c)) {
          // The composite takes the starter's place and c is dropped, so the next mark can combine
          // with the result.
          out[starter] = *composite;
          continue;
        }
      }
    }
    if (cc == 0) starter = out.size();
    out += c;
  }
  return out;
}

// ---- Punycode (RFC 3492, as ICU's u_strToPunycode / u_strFromPunycode) ----

constexpr std::int32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 0x80;

// Sets the bias for the next number from the size of the last one, so that typical deltas take few
// digits. Encoder and decoder must make the same calls in the same order, or their thresholds
// drift apart.
std::int32_t adapt_bias(std::int32_t delta, std::int32_t length, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / length;
  std::int32_t count = 0;
  for (; delta > ((kBase - kTMin) * kTMax) / 2; count += kBase) delta /= kBase - kTMin;
  return count + (((kBase - kTMin + 1) * delta) / (delta + kSkew));
}

char digit_to_basic(std::int32_t digit) { return static_cast<char>(digit < 26 ? 'a' + digit : '0' + digit - 26); }

std::int32_t basic_to_digit(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0' + 26;
  if (b >= 'a' && b <= 'z') return b - 'a';
  if (b >= 'A' && b <= 'Z') return b - 'A';
  return -1;
}

// Copies the ASCII characters first, then codes the others by rising code point as distances. For
// the single character U+00E9, delta is 233 − 128 = 105, written as digits 35, 2 and 0: "9ca".
std::optional<std::string> punycode_encode(const Text& label) {
  if (label.size() > 1000) return std::nullopt;  // ICU refuses longer labels
  std::string out;
  for (const char32_t c : label) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const auto basic = static_cast<std::int32_t>(out.size());
  if (basic > 0) out += '-';
  std::int32_t n = kInitialN, delta = 0, bias = kInitialBias;
  const auto total = static_cast<std::int32_t>(label.size());
  for (std::int32_t handled = basic; handled < total;) {
    // Looks for the smallest code point not yet coded. ASCII is read as 0, below any n, so it is
    // not picked again.
    std::int32_t m = 0x7fffffff;
    for (const char32_t c : label) {
      const auto q = static_cast<std::int32_t>(c < 0x80 ? 0 : c);
      if (n <= q && q < m) m = q;
    }
    // Tested by division beforehand, because the multiplication below could overflow a signed
    // integer, which is undefined.
    if (m - n > (0x7fffffff - handled - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t c : label) {
      const auto q0 = static_cast<std::int32_t>(c < 0x80 ? 0 : c);
      // Each smaller character is already in the decoder's output, so passing it moves the
      // insertion point on by one.
      if (q0 < n) {
        ++delta;
      } else if (q0 == n) {
        std::int32_t q = delta;
        for (std::int32_t k = kBase;; k += kBase) {
          std::int32_t t = k - bias;
          // The threshold is held between 1 and 26. A digit below it ends the number, which is why
          // numbers need no separator.
          t = t < kTMin ? kTMin : (k >= bias + kTMax ? kTMax : t);
          if (q < t) break;
          out += digit_to_basic(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += digit_to_basic(q);
        bias = adapt_bias(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// `units` is the label after "xn--" in UTF-16 code units, which ICU reads byte-wise.
std::optional<Text> punycode_decode(const std::u16string& units) {
  // The last hyphen splits the literal ASCII from the digits. With none, or one at index 0,
  // everything is read as digits, and a hyphen is no digit, so a leading one fails.
  std::size_t basic = 0;
  for (std::size_t j = units.size(); j > 0;) {
    if (units[--j] == u'-') {
      basic = j;
      break;
    }
  }
  Text out;
  for (std::size_t j = 0; j < basic; ++j) {
    if (units[j] >= 0x80) return std::nullopt;
    out += units[j];
  }
  std::int32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (std::size_t in = basic > 0 ? basic + 1 : 0; in < units.size();) {
    const std::int32_t old_i = i;
    std::int32_t w = 1;
    for (std::int32_t k = kBase;; k += kBase) {
      if (in >= units.size()) return std::nullopt;
      const std::int32_t digit = basic_to_digit(static_cast<std::uint8_t>(units[in++]));
      if (digit < 0) return std::nullopt;
      // Both this test and the one on w come before their multiplication, which keeps i and w
      // within 31 bits.
      if (digit > (0x7fffffff - i) / w) return std::nullopt;
      i += digit * w;
      std::int32_t t = k - bias;
      t = t < kTMin ? kTMin : (k >= bias + kTMax ? kTMax : t);
      if (digit < t) break;
      if (w > 0x7fffffff / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto count = static_cast<std::int32_t>(out.size()) + 1;
    bias = adapt_bias(i - old_i, count, old_i == 0);
    // i counts positions and code points together: the quotient raises n and the remainder is the
    // place to insert. For "9ca", i is 35 + 2 × 35 + 0 = 105 and count is 1, so n becomes 233 at
    // position 0.
    if (i / count > 0x7fffffff - n) return std::nullopt;
    n += i / count;
    i %= count;
    if (n > 0x10ffff || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // The next character goes after this one at the earliest.
    ++i;
  }
  return out;
}

// ---- label checks ----

constexpr std::uint32_t mask(int direction) { return 1u << direction; }
// ICU's UCharDirection values.
constexpr int kL = 0, kR = 1, kEN = 2, kES = 3, kET = 4, kAN = 5, kCS = 6, kON = 10, kAL = 13, kNSM = 17, kBN = 18;
// Each direction has its own bit, so a set of directions is tested with a single AND.
constexpr std::uint32_t kLMask = mask(kL), kRAlMask = mask(kR) | mask(kAL), kRAlAnMask = kRAlMask | mask(kAN);
constexpr std::uint32_t kEnAnMask = mask(kEN) | mask(kAN), kLEnMask = kLMask | mask(kEN);
constexpr std::uint32_t kNeutralMask = mask(kES) | mask(kCS) | mask(kET) | mask(kON) | mask(kBN) | mask(kNSM);

// Gathers over the whole name: bidi turns true once a label holds right-to-left letters or Arabic
// numbers, ok turns false once a label breaks a rule, and neither turns back.
struct BidiState {
  bool bidi = false;
  bool ok = true;
};

// Records faults without refusing the label, since they count only in a name with right-to-left
// text: "1a" clears ok, yet passes in a name without any. The label must not be empty, as label[0]
// is read at once.
void check_label_bidi(const Text& label, BidiState& state) {
  const std::uint32_t first = mask(direction(label[0]));
  std::size_t length = label.size();
  std::size_t i = 1;
  if ((first & ~(kLMask | kRAlMask)) != 0) state.ok = false;
  std::uint32_t last = first;
  // Steps back over trailing nonspacing marks to the character that decides the ending. The
  // shortened length also keeps the loop below from reading them again.
  while (i < length) {
    const int dir = direction(label[--length]);
    if (dir != kNSM) {
      last = mask(dir);
      break;
    }
  }
  // A left-to-right label must end in a letter of that direction or a European number; a
  // right-to-left one may also end in an Arabic number.
  if ((first & kLMask) != 0 ? (last & ~kLEnMask) != 0 : (last & ~(kRAlMask | kEnAnMask)) != 0) state.ok = false;
  std::uint32_t all = first | last;
  for (; i < length; ++i) all |= mask(direction(label[i]));
  if ((first & kLMask) != 0) {
    if ((all & ~(kLEnMask | kNeutralMask)) != 0) state.ok = false;
  } else {
    if ((all & ~(kRAlMask | kEnAnMask | kNeutralMask)) != 0) state.ok = false;
    // A right-to-left label may hold European or Arabic numbers, but not both.
    if ((all & kEnAnMask) == kEnAnMask) state.ok = false;
  }
  if ((all & kRAlAnMask) != 0) state.bidi = true;
}

// ICU's UJoiningType values.
constexpr int kJoinDual = 2, kJoinLeft = 3, kJoinRight = 4, kJoinTransparent = 5;

bool joiners_ok(const Text& label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == 0x200C) {
      if (i == 0) return false;
      std::size_t j = i - 1;
      // Class 9 is the virama, after which U+200C is allowed whatever the joining types around it.
      if (combining_class(label[j]) == 9) continue;
      // Otherwise U+200C needs a character joining towards it on each side, looking past
      // transparent ones. Reaching either end of the label first is a failure.
      for (;;) {
        const int type = joining_type(label[j]);
        if (type == kJoinTransparent) {
          if (j == 0) return false;
          --j;
        } else if (type == kJoinLeft || type == kJoinDual) {
          break;
        } else {
          return false;
        }
      }
      for (j = i + 1;; ++j) {
        if (j == label.size()) return false;
        const int type = joining_type(label[j]);
        if (type == kJoinTransparent) continue;
        if (type == kJoinRight || type == kJoinDual) break;
        return false;
      }
    } else if (label[i] == 0x200D) {
      if (i == 0 || combining_class(label[i - 1]) != 9) return false;
    }
  }
  return true;
}

std::u16string utf16_of(const Text& text) {
  std::u16string out;
  for (const char32_t c : text) {
    if (c >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair: U+10000 gives D800 DC00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The ASCII of one label, or none on an error that counts.
std::optional<std::string> process_label(const Text& mapped, BidiState& bidi) {
  Text label = mapped;
  const bool punycode = label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-';
  if (punycode) {
    // Refuses a bare "xn--" and a trailing hyphen. "xn---" gets past this test, but
    // punycode_decode refuses its lone hyphen.
    if (label.size() == 4 || (label.size() > 5 && label.back() == '-')) return std::nullopt;
    auto decoded = punycode_decode(utf16_of(label.substr(4)));
    if (!decoded) return std::nullopt;
    // The decoded text must already be in mapped form, so an encoded character that the mapping
    // would change is refused.
    if (normalize(*decoded) != *decoded) return std::nullopt;
    label = std::move(*decoded);
  }
  // Must come before the checks below, which read label[0].
  if (label.empty()) return std::string();
  bool non_ascii = false;
  for (const char32_t c : label) {
    if (c == '.' || c == 0xFFFD) return std::nullopt;
    if (c >= 0x80) non_ascii = true;
  }
  if (is_mark(label[0])) return std::nullopt;
  // Once the name holds right-to-left text and has broken a rule, its result is settled and
  // further labels need no check.
  if (!bidi.bidi || bidi.ok) check_label_bidi(label, bidi);
  if (!joiners_ok(label)) return std::nullopt;
  // The decoded text served only for the checks; the answer is the label as it was mapped, not
  // encoded afresh.
  if (punycode) {
    std::string out;
    for (const char32_t c : mapped) out += static_cast<char>(c);
    return out;
  }
  if (!non_ascii) {
    std::string out;
    for (const char32_t c : label) out += static_cast<char>(c);
    return out;
  }
  auto encoded = punycode_encode(label);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// Expects well-formed UTF-8, as the length comes from the lead byte alone: C3 A9 gives 3 << 6 |
// 0x29 = U+00E9. The bound on i + k stops a cut-off last sequence from reading past the end.
Text code_points(std::string_view utf8) {
  Text out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
    out += c;
    i += length;
  }
  return out;
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain) {
  const Text mapped = normalize(code_points(domain));
  BidiState bidi;
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // Splitting has to wait for the mapping, which turns other full stops such as U+3002 into
    // dots.
    const std::size_t dot = mapped.find(U'.', start);
    const bool last = dot == Text::npos;
    const Text label = mapped.substr(start, last ? Text::npos : dot - start);
    // An empty last label is kept as it is (a trailing dot).
    if (!(last && label.empty() && start > 0)) {
      auto ascii = process_label(label, bidi);
      if (!ascii) return std::nullopt;
      // Empty labels inside the name add nothing, so "a..b" keeps both dots.
      out += *ascii;
    }
    if (last) break;
    out += '.';
    start = dot + 1;
  }
  if (bidi.bidi && !bidi.ok) return std::nullopt;
  return out;
}

}  // namespace quillet::links::idna_table
