// Turning an argument's text into its typed value, with the reasons the parser gives when a
// value is refused. Numbers: an optional leading '+' and leading zeros are accepted ("+5" and
// "007" read as 5 and 7); bounded kinds also read a leading '-' so that a negative value is
// reported as outside the range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "parser/definition.hpp"
#include "parser/matches.hpp"

namespace cli::parser {

// Why a value was refused; the matcher words the diagnostic from it.
struct ValueError {
  enum class Kind : std::uint8_t {
    invalid_utf8,    // "invalid UTF-8 was detected in one or more arguments"
    empty_value,     // "a value is required for ..."
    invalid_number,  // "invalid value ... : <reason>"
    not_a_choice,    // "invalid value ..." + possible values
  };
  Kind kind;
  std::string reason;
};

tl::expected<ParsedValue, ValueError> convert_value(const Arg& arg, const std::string& raw);

// The integer forms of the standard library's text-to-integer parsing, with its reasons.
tl::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);
tl::expected<std::int64_t, std::string> parse_signed(std::string_view text);

// Jaro similarity in [0, 1].
double jaro_similarity(std::string_view a, std::string_view b);
// The candidate most like `typed`, when it is like enough to suggest.
std::optional<std::string> most_similar(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace cli::parser
