// Text the parser prints, kept as styled pieces so that a terminal gets bold, underline and
// colour while redirected output stays plain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli::parser {

enum class Style : std::uint8_t { plain, header, error, literal, valid, invalid };

class StyledText {
 public:
  StyledText& add(Style style, std::string_view text);
  StyledText& plain(std::string_view text) { return add(Style::plain, text); }
  StyledText& append(const StyledText& other);

  // With `ansi` false the pieces are joined as they are.
  std::string render(bool ansi) const;

 private:
  struct Piece {
    Style style;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

}  // namespace cli::parser
