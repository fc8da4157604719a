// Rendering of styled parser text, with or without terminal escape sequences.
#include "parser/styled.hpp"

namespace cli::parser {
namespace {

// Gathers text piece by piece and joins it in order. A style becomes an escape sequence only in
// render, so the choice of terminal or plain output can wait until then.
std::string_view escape_for(Style style) {
  switch (style) {
    case Style::header: return "\x1b[1m\x1b[4m";
    case Style::error: return "\x1b[1m\x1b[31m";
    case Style::literal: return "\x1b[1m";
    case Style::valid: return "\x1b[32m";
    case Style::invalid: return "\x1b[33m";
    case Style::plain: break;
  }
  // The empty view tells render that a plain piece needs no reset.
  return {};
}

}  // namespace

StyledText& StyledText::add(Style style, std::string_view text) {
  // Empty text is dropped, so render never wraps escapes around nothing.
  if (!text.empty()) pieces_.push_back(Piece{style, std::string(text)});
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  pieces_.insert(pieces_.end(), other.pieces_.begin(), other.pieces_.end());
  return *this;
}

std::string StyledText::render(bool ansi) const {
  std::string out;
  for (const auto& piece : pieces_) {
    const std::string_view escape = ansi ? escape_for(piece.style) : std::string_view{};
    out.append(escape);
    out.append(piece.text);
    // Ends the style here so that it does not run into the next piece.
    if (!escape.empty()) out.append("\x1b[0m");
  }
  return out;
}

}  // namespace cli::parser
