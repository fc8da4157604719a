// The tree of a sanitized drawing, parsed again with expat: the sanitizer wrote it, so only
// elements and attributes arrive, and the depth and node count are already bounded.
#include "svg_document.hpp"

#include <expat.h>

#include <cmath>
#include <cstdlib>

#include "base/try.hpp"

namespace quillet::icons::svg {
namespace {

// Expat callbacks build a tree of nodes from the document text, and a small lexer reads numbers,
// lengths, flags and words out of attribute values. The parse functions at the end wrap the lexer
// and insist that the whole text is used up, whereas direct users of the lexer can stop after one
// token and go on from there. A token that cannot be read gives an empty optional and leaves the
// position where it was.
constexpr char kSeparator = '\x01';

// Expat hands over a namespaced name as namespace, separator, local name; an unprefixed attribute
// has no separator and is kept whole. Byte 1 is not a legal XML 1.0 character, so it cannot occur
// inside a name.
std::string local_name(const char* raw) {
  const std::string_view name(raw);
  const std::size_t cut = name.find(kSeparator);
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// `open` is the path from the root to the current element, as pointers into the tree. A new child
// is added only to the innermost open element, whose earlier children are closed by then, so the
// pointers hold even if those siblings are moved.
struct Build {
  Node root;
  std::vector<Node*> open;
  bool has_root = false;
};

void on_start(void* data, const XML_Char* raw, const XML_Char** attributes) {
  auto& build = *static_cast<Build*>(data);
  Node* node = nullptr;
  if (build.open.empty()) {
    if (build.has_root) return;
    build.has_root = true;
    node = &build.root;
  } else {
    build.open.back()->children.emplace_back();
    node = &build.open.back()->children.back();
  }
  node->name = local_name(raw);
  // Names and values alternate in one array that ends with a null pointer.
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    node->attributes.emplace_back(local_name(at[0]), at[1]);
  }
  build.open.push_back(node);
}

void on_end(void* data, const XML_Char*) {
  auto& build = *static_cast<Build*>(data);
  if (!build.open.empty()) build.open.pop_back();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

}  // namespace

// Null means the attribute is absent, which differs from a present but empty value. The pointer
// refers into the node and lasts only as long as its attributes are unchanged.
const std::string* Node::attribute(std::string_view key) const {
  for (const auto& [name, value] : attributes) {
    if (name == key) return &value;
  }
  return nullptr;
}

tl::expected<Node, std::string> parse_document(std::string_view text) {
  XML_Parser parser = XML_ParserCreateNS("UTF-8", kSeparator);
  if (parser == nullptr) return base::fail("no parser");
  Build build;
  XML_SetUserData(parser, &build);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // The final flag says that this is the whole text, so an element left open counts as an error.
  const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  // The tree holds its own strings, so the parser can be freed before the status is examined, on
  // success and failure alike.
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || !build.has_root) return base::fail("not parsed");
  return std::move(build.root);
}

void Lexer::skip_spaces() {
  while (!at_end() && is_space(text_[at_])) ++at_;
}

// Takes at most one comma: in "1,,2" the second comma stays and makes the next number() fail.
void Lexer::skip_separator() {
  skip_spaces();
  if (peek() == ',') {
    ++at_;
    skip_spaces();
  }
}

// Stops at the first character that cannot continue the number, so packed path data splits by
// itself: "10-5" reads as 10 and -5, "1.5.5" as 1.5 and .5.
std::optional<double> Lexer::number() {
  const std::size_t start = at_;
  std::size_t i = at_;
  if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text_.size() && is_digit(text_[i])) ++i, ++digits;
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    while (i < text_.size() && is_digit(text_[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    std::size_t e = i + 1;
    if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
    // An exponent needs a digit. In "2em" the e is left for the unit, while "2e3" reads as 2000.
    if (e < text_.size() && is_digit(text_[e])) {
      while (e < text_.size() && is_digit(text_[e])) ++e;
      i = e;
    }
  }
  // strtod needs a terminated copy; numbers are short.
  const std::string copy(text_.substr(start, i - start));
  const double value = std::strtod(copy.c_str(), nullptr);
  // A value such as 1e999 overflows to infinity and is refused before the position moves.
  if (!std::isfinite(value)) return std::nullopt;
  at_ = i;
  return value;
}

// Reads a single character, so flags written without a gap, as in "01", come out as two.
std::optional<bool> Lexer::flag() {
  if (peek() == '0' || peek() == '1') {
    const bool value = peek() == '1';
    ++at_;
    return value;
  }
  return std::nullopt;
}

std::optional<Length> Lexer::length() {
  const auto value = number();
  if (!value) return std::nullopt;
  Length out{*value, Unit::none};
  if (peek() == '%') {
    ++at_;
    out.unit = Unit::percent;
    return out;
  }
  static constexpr struct {
    std::string_view name;
    Unit unit;
  } kUnits[] = {{"px", Unit::px}, {"em", Unit::em}, {"ex", Unit::ex}, {"in", Unit::in}, {"cm", Unit::cm},
                {"mm", Unit::mm}, {"pt", Unit::pt}, {"pc", Unit::pc}};
  for (const auto& unit : kUnits) {
    // The unit must follow directly and in lower case. In "10 px" nothing matches and the rest
    // stays unread, so parse_length refuses it.
    if (text_.substr(at_, 2) == unit.name) {
      at_ += 2;
      out.unit = unit.unit;
      return out;
    }
  }
  return out;
}

std::string_view Lexer::word() {
  const std::size_t start = at_;
  while (!at_end() && is_letter(text_[at_])) ++at_;
  return text_.substr(start, at_ - start);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Length> parse_length(std::string_view text) {
  Lexer lexer(trim(text));
  auto value = lexer.length();
  if (!value || !lexer.at_end()) return std::nullopt;
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  Lexer lexer(trim(text));
  auto value = lexer.number();
  if (!value || !lexer.at_end()) return std::nullopt;
  return value;
}

// Empty text gives an empty list, not a failure, and one trailing comma is accepted: "1,2," gives
// 1 and 2. A leading comma fails.
std::optional<std::vector<double>> parse_number_list(std::string_view text) {
  Lexer lexer(text);
  std::vector<double> out;
  lexer.skip_spaces();
  while (!lexer.at_end()) {
    const auto value = lexer.number();
    if (!value) return std::nullopt;
    out.push_back(*value);
    lexer.skip_separator();
  }
  return out;
}

}  // namespace quillet::icons::svg
