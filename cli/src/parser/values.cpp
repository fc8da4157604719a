// Value kinds: UTF-8 check, non-empty paths, integers with their range texts, choice words;
// and the similarity measure behind "tip:" suggestions.
#include "parser/values.hpp"

#include <algorithm>
#include <limits>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"

namespace cli::parser {
namespace {

// Converts an argument's raw text by its declared kind and scores words for likeness.
// convert_value picks the branch and hands numbers to parse_unsigned or parse_signed, whose reason
// text travels on inside the ValueError. most_similar is separate from that path: it keeps the
// best jaro_similarity score over a list. Nothing here keeps state between calls.
constexpr const char* empty_integer = "cannot parse integer from empty string";
constexpr const char* invalid_digit = "invalid digit found in string";
constexpr const char* too_large = "number too large to fit in target type";
constexpr const char* too_small = "number too small to fit in target type";

tl::unexpected<ValueError> refuse(ValueError::Kind kind, std::string reason = {}) {
  return tl::unexpected(ValueError{kind, std::move(reason)});
}

}  // namespace

tl::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) return base::fail(empty_integer);
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" is reported as a bad digit, while the empty string has its own reason.
    if (text.empty()) return base::fail(invalid_digit);
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return base::fail(invalid_digit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This is value * 10 + digit > max, rearranged so that the test itself cannot overflow. The
    // maximum ends in 5: after 1844674407370955161 a digit 5 still passes, but for 6 the bound
    // drops to 1844674407370955160 and the number is refused.
    if (value > (max - digit) / 10) return base::fail(too_large);
    value = value * 10 + digit;
  }
  return value;
}

tl::expected<std::int64_t, std::string> parse_signed(std::string_view text) {
  if (text.empty()) return base::fail(empty_integer);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return base::fail(invalid_digit);
  }
  // Accumulate toward the sign so that the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return base::fail(invalid_digit);
    const std::int64_t digit = c - '0';
    if (negative) {
      // Division truncates toward zero, which gives the exact bound here. After
      // -922337203685477580 a digit 8 reaches the minimum and passes; for 9 the bound is
      // -922337203685477579 and the value is refused.
      if (value < (min + digit) / 10) return base::fail(too_small);
      value = value * 10 - digit;
    } else {
      if (value > (max - digit) / 10) return base::fail(too_large);
      value = value * 10 + digit;
    }
  }
  return value;
}

// Paths are settled before the UTF-8 check and fail here only when empty. The other kinds must
// pass that check first, so their branches can put the text into messages or results as it stands.
tl::expected<ParsedValue, ValueError> convert_value(const Arg& arg, const std::string& raw) {
  if (arg.kind == ValueKind::path) {
    if (raw.empty()) return refuse(ValueError::Kind::empty_value);
    // The arguments are UTF-8 (platform::program_arguments), paths UTF-16 on Windows.
    return ParsedValue(platform::path_from_utf8(raw));
  }
  if (!base::is_valid_utf8(raw)) return refuse(ValueError::Kind::invalid_utf8);
  switch (arg.kind) {
    case ValueKind::text: return ParsedValue(raw);
    case ValueKind::choice:
      // The whole word must match, letter case included.
      if (std::find(arg.choices.begin(), arg.choices.end(), raw) == arg.choices.end())
        return refuse(ValueError::Kind::not_a_choice);
      return ParsedValue(raw);
    case ValueKind::u64: {
      auto value = parse_unsigned(raw);
      if (!value) return refuse(ValueError::Kind::invalid_number, value.error());
      return ParsedValue(*value);
    }
    case ValueKind::u32: {
      // Reading through the signed parser lets "-1" with bounds 1 and 100 give "-1 is not in
      // 1..=100" instead of a digit error. Text beyond the signed 64-bit range keeps the parser's
      // own reason.
      auto value = parse_signed(raw);
      if (!value) return refuse(ValueError::Kind::invalid_number, value.error());
      // The sign is tested first because the casts would turn a negative number into a huge
      // unsigned one.
      if (*value < 0 || static_cast<std::uint64_t>(*value) < arg.min || static_cast<std::uint64_t>(*value) > arg.max)
        return refuse(ValueError::Kind::invalid_number, std::to_string(*value) + " is not in " +
                                                            std::to_string(arg.min) + "..=" + std::to_string(arg.max));
      // Both number kinds are stored as 64 bits; Bound::take asks for that type and narrows it to
      // the member.
      return ParsedValue(static_cast<std::uint64_t>(*value));
    }
    case ValueKind::flag: return ParsedValue(true);
    case ValueKind::path: break;
  }
  return ParsedValue(raw);
}

// Pairs equal characters that lie close together, then averages three shares: matches in `a`,
// matches in `b`, and matches in the right order. For "serach" and "search" all 6 match and 2 are
// out of order, giving (1 + 1 + 5/6) / 3, about 0.94.
double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Lengths of 6 give a window of 2. For a longest length of 1 the half is 0, and subtracting 1
  // would wrap around.
  const std::size_t window = std::max(a.size(), b.size()) / 2 == 0 ? 0 : std::max(a.size(), b.size()) / 2 - 1;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      // A character of `b` is used once, so repeated letters in `a` cannot all claim it.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Both sides have the same number of matched characters, so walking them in step keeps `j`
    // inside `b`.
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

std::optional<std::string> most_similar(std::string_view typed, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // A score must exceed 0.7, and on a tie the earlier candidate stays.
  double best_score = 0.7;
  for (const auto& candidate : candidates) {
    const double score = jaro_similarity(typed, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace cli::parser
