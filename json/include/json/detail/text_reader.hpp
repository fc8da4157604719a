// The streaming text reader: one pass over JSON text in document order, the syntax failures with
// their positions, the nesting limit, number kinds, and the typed reads the record framework
// builds on. Positions are byte offsets turned into "line L column C" only when a read fails.
//
// A failure is either positioned at once (syntax, and type failures of a single value) or left
// open and positioned by the enclosing compound value when it closes (unknown, duplicate and
// missing members, lengths); that is what the failure texts of nested records point at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/detail/errors.hpp"
#include "json/value.hpp"

namespace json {

// Arrays and objects nest at most this deep; opening one more level fails.
inline constexpr int max_depth = 127;

namespace detail {

enum class Syntax : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  expected_quote,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};

std::string_view syntax_text(Syntax s);

struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 } kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // --- failures -------------------------------------------------------------------------
  // Positioned at the last consumed byte / at the next byte. All return false.
  bool syntax(Syntax s);
  bool peek_syntax(Syntax s);
  // A failure whose position is set by fix() when the enclosing value closes.
  bool fail(std::string text);
  void fix();
  // Reads the value ahead only to describe it: "invalid type: U, expected EXPECTING".
  bool peek_invalid_type(const Expecting& expecting);
  bool positioned() const { return positioned_; }
  // The failure text with " at line L column C".
  std::string message() const;

  // --- structure ------------------------------------------------------------------------
  // The next byte after whitespace, not consumed; -1 at the end.
  int skip_ws() {
    while (cur_ < end_) {
      const char c = *cur_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++cur_;
    }
    return -1;
  }
  void eat() { ++cur_; }
  // Whitespace, then '[' / '{' (entered and consumed, returned) when allowed; otherwise the
  // failure for the value met (EOF or "invalid type: U, expected EXPECTING") and 0.
  int open(const Expecting& expecting, bool array_ok, bool object_ok);
  // Close what open() entered; after a failure only consume what the close would (so that an
  // open failure points past it) and position it.
  bool close_seq(bool ok);
  bool close_map(bool ok);
  // Between elements: more=false at ']'.
  bool next_element(bool& first, bool& more);
  // Between members: more=false at '}', else a key's quote is next.
  bool next_key(bool& first, bool& more);
  // Consumes the key (quote included); the view lives until the next string is read.
  bool key(std::string_view& out);
  bool colon();
  // Only whitespace may follow the value.
  bool end();

  // --- values ---------------------------------------------------------------------------
  bool read_bool(bool& out);
  bool read_unsigned(std::uint64_t max, std::string_view width, std::uint64_t& out);
  bool read_signed(std::int64_t min, std::int64_t max, std::string_view width, std::int64_t& out);
  bool read_f64(double& out);
  bool read_string(std::string& out);
  // Consumes a null if one is next (for optional members).
  bool read_null(bool& was_null);
  // A free value: objects sorted, later duplicates win.
  bool read_free(Value& out);
  // A held value: objects keep document order and duplicates.
  bool read_held(Value& out);
  // A well-formed value, dropped.
  bool skip();
  // An enumeration without data: "name" or {"name":null}.
  bool read_unit_enum(std::span<const std::string_view> names, std::size_t& index);
  // A variant name given as a string.
  bool read_identifier(std::span<const std::string_view> names, std::size_t& index);

 private:
  std::size_t index() const { return static_cast<std::size_t>(cur_ - begin_); }
  bool enter();
  void leave() { ++remaining_depth_; }
  bool ident(const char* rest);
  bool parse_number(bool positive, Number& out);
  bool parse_fraction_exponent(const char* start, bool zero, Number& out);
  bool parse_str(std::string_view& out);
  bool parse_escape();
  bool parse_unicode_escape();
  bool decode_hex(std::uint32_t& out);
  bool parse_any(Value& out, bool sorted);
  // "invalid value" for an integer out of the width, "invalid type" for a double.
  bool number_failure(const Number& n, std::string_view width);

  const char* begin_;
  const char* cur_;
  const char* end_;
  int remaining_depth_ = max_depth + 1;

  std::string error_;
  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_pos_ = 0;

  std::string scratch_;
  // Member stack of the free-value parser: each object gets one allocation of its final size.
  std::vector<Member> members_;
};

}  // namespace detail
}  // namespace json
