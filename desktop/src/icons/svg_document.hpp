// The sanitized drawing as a small tree for the own renderer, and the lexing of the values its
// attributes hold: numbers, lengths with their units, and lists of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace quillet::icons::svg {

struct Node {
  std::string name;  // local name
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Node> children;

  // The value of an attribute, or null.
  const std::string* attribute(std::string_view key) const;
};

// The root element of a sanitized document; fails on anything expat refuses.
tl::expected<Node, std::string> parse_document(std::string_view text);

enum class Unit : std::uint8_t { none, px, percent, em, ex, in, cm, mm, pt, pc };

struct Length {
  double value = 0;
  Unit unit = Unit::none;
};

// Reads numbers, lengths and separators from the front of a value.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  void skip_spaces();
  // Spaces, then at most one comma and the spaces after it.
  void skip_separator();
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[at_]; }
  void advance() { ++at_; }
  // A number in the SVG grammar (sign, digits, fraction, exponent); leaves the position as it
  // was when none is there.
  std::optional<double> number();
  // One path flag, "0" or "1", which needs no separator after it.
  std::optional<bool> flag();
  std::optional<Length> length();
  // An identifier of letters and hyphens, e.g. a function name.
  std::string_view word();
  std::size_t position() const { return at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A whole value that is one length (with spaces around); nullopt otherwise.
std::optional<Length> parse_length(std::string_view text);
// A whole value that is one number.
std::optional<double> parse_number(std::string_view text);
// Numbers separated by spaces or commas; nullopt when the text is not such a list.
std::optional<std::vector<double>> parse_number_list(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace quillet::icons::svg
