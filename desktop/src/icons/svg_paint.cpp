// Colour syntax and gradient tables.
#include "svg_paint.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "svg_document.hpp"

namespace quillet::icons::svg {
namespace {

// The colour is packed as 0xRRGGBB with no alpha; parse_color() unpacks it and makes it opaque.
// Names must be entered in lower case, because the text is lowered before it is compared with
// them.
struct Named {
  std::string_view name;
  std::uint32_t rgb;
};

// The CSS colour keywords.
constexpr Named kNamed[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
    {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
    {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3}, {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969},
    {"dimgrey", 0x696969}, {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22}, {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700}, {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"grey", 0x808080}, {"green", 0x008000},
    {"greenyellow", 0xadff2f}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082}, {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5}, {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90}, {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa}, {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899}, {"lightslategrey", 0x778899}, {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32}, {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa}, {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead}, {"navy", 0x000080}, {"oldlace", 0xfdf5e6},
    {"olive", 0x808000}, {"olivedrab", 0x6b8e23}, {"orange", 0xffa500}, {"orangered", 0xff4500},
    {"orchid", 0xda70d6}, {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093}, {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f},
    {"pink", 0xffc0cb}, {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080},
    {"rebeccapurple", 0x663399}, {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513}, {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee}, {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd}, {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080},
    {"thistle", 0xd8bfd8}, {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee},
    {"wheat", 0xf5deb3}, {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// Changes ASCII letters only and does not consult the locale, so the bytes of UTF-8 text pass
// through untouched.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Knows lower-case digits only, which is enough because parse_color() lowers the text first. Any
// other character gives -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<Color> parse_hex(std::string_view digits) {
  int values[8];
  for (std::size_t i = 0; i < digits.size(); ++i) {
    values[i] = hex_digit(digits[i]);
    if (values[i] < 0) return std::nullopt;
  }
  auto channel = [](int value) { return static_cast<float>(value) / 255.0f; };
  switch (digits.size()) {
    case 3:
    case 4:
      // Multiplying by 17 doubles a hex digit: 8 becomes 136, which is 0x88, and f becomes 255.
      // The short form thus reaches both ends of the range.
      return Color{channel(values[0] * 17), channel(values[1] * 17), channel(values[2] * 17),
                   digits.size() == 4 ? channel(values[3] * 17) : 1.0f};
    case 6:
    case 8:
      // Each pair is one byte, so "80" gives 8 * 16 + 0 = 128, or about 0.502. Without a fourth
      // pair the colour is opaque.
      return Color{channel(values[0] * 16 + values[1]), channel(values[2] * 16 + values[3]),
                   channel(values[4] * 16 + values[5]),
                   digits.size() == 8 ? channel(values[6] * 16 + values[7]) : 1.0f};
    default: return std::nullopt;
  }
}

// One channel of the HSL conversion, where m1 is the lowest and m2 the highest value a channel can
// take. The caller shifts the hue by a third either way, so h may lie up to a third outside 0 to
// 1, and a single wrap brings it back.
float hue_to_rgb(float m1, float m2, float h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
  if (h * 2 < 1) return m2;
  if (h * 3 < 2) return m1 + (m2 - m1) * (2.0f / 3 - h) * 6;
  return m1;
}

// rgb(), rgba(), hsl() and hsla() with commas or spaces and an optional "/ alpha".
std::optional<Color> parse_function(std::string_view name, std::string_view inside) {
  Lexer lexer(inside);
  std::vector<Length> args;
  lexer.skip_spaces();
  while (!lexer.at_end()) {
    // Lets "255 0 0 / 50%" read like the comma form: the slash is stepped over and 50% becomes the
    // fourth argument.
    if (lexer.peek() == '/') {
      lexer.advance();
      lexer.skip_spaces();
    }
    const auto value = lexer.length();
    // Testing for four before the push refuses a fifth argument instead of dropping it.
    if (!value || args.size() == 4) return std::nullopt;
    if (value->unit != Unit::none && value->unit != Unit::percent) return std::nullopt;
    args.push_back(*value);
    lexer.skip_separator();
  }
  if (args.size() != 3 && args.size() != 4) return std::nullopt;
  auto clamp01 = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
  // Alpha may be a number or a percentage, so 0.5 and 50% are equal. Values out of range are
  // clamped, not refused.
  const float alpha =
      args.size() == 4 ? clamp01(args[3].unit == Unit::percent ? args[3].value / 100 : args[3].value) : 1.0f;
  if (name == "rgb" || name == "rgba") {
    auto channel = [&](const Length& l) {
      // Plain numbers are rounded to a whole level first, so 127.6 becomes 128 / 255, while
      // percentages keep their fraction. 300 clamps to full.
      return clamp01(l.unit == Unit::percent ? l.value / 100 : std::round(l.value) / 255);
    };
    return Color{channel(args[0]), channel(args[1]), channel(args[2]), alpha};
  }
  if (name == "hsl" || name == "hsla") {
    if (args[1].unit != Unit::percent || args[2].unit != Unit::percent) return std::nullopt;
    // fmod() keeps the sign of its input, hence the correction: -120 gives -1/3 and then 2/3, the
    // same hue as 240.
    double hue = std::fmod(args[0].value, 360.0) / 360.0;
    if (hue < 0) hue += 1;
    const float s = clamp01(args[1].value / 100);
    const float l = clamp01(args[2].value / 100);
    // For hsl(120, 50%, 40%), m2 is 0.4 * 1.5 = 0.6 and m1 is 0.8 - 0.6 = 0.2. Green gets m2 and
    // the other two get m1, which makes (0.2, 0.6, 0.2).
    const float m2 = l <= 0.5f ? l * (s + 1) : l + s - l * s;
    const float m1 = l * 2 - m2;
    const auto h = static_cast<float>(hue);
    return Color{hue_to_rgb(m1, m2, h + 1.0f / 3), hue_to_rgb(m1, m2, h), hue_to_rgb(m1, m2, h - 1.0f / 3), alpha};
  }
  return std::nullopt;
}

}  // namespace

// `current` is what the currentColor keyword stands for. Text that can't be read gives nullopt,
// which keeps it distinct from "transparent", a valid colour with zero alpha.
std::optional<Color> parse_color(std::string_view text, Color current) {
  // Lowering once makes keywords, hex digits and function names case-insensitive. The views taken
  // below point into this local string, which is sound because the results are returned by value.
  const std::string value = lowered(trim(text));
  if (value.empty()) return std::nullopt;
  if (value[0] == '#') return parse_hex(std::string_view(value).substr(1));
  if (value == "currentcolor") return current;
  if (value == "transparent") return Color{0, 0, 0, 0};
  const std::size_t open = value.find('(');
  if (open != std::string::npos) {
    if (value.back() != ')') return std::nullopt;
    // The name is trimmed, so a space before the bracket is tolerated. For "rgb(1,2,3)", open is 3
    // and the length is 10 - 3 - 2 = 5, which leaves "1,2,3".
    return parse_function(trim(std::string_view(value).substr(0, open)),
                          std::string_view(value).substr(open + 1, value.size() - open - 2));
  }
  for (const Named& named : kNamed) {
    if (named.name == value) {
      return Color{static_cast<float>((named.rgb >> 16) & 0xff) / 255.0f,
                   static_cast<float>((named.rgb >> 8) & 0xff) / 255.0f,
                   static_cast<float>(named.rgb & 0xff) / 255.0f, 1.0f};
    }
  }
  return std::nullopt;
}

std::optional<Paint> parse_paint(std::string_view text) {
  const std::string_view value = trim(text);
  if (value == "none") return Paint{};
  // Tested on the text before any lowering, because element ids are case-sensitive. For
  // "url(#pad)" the id starts at 5 and is 9 - 6 = 3 characters long. Whether such a gradient
  // exists is not checked here.
  if (value.substr(0, 5) == "url(#" && value.back() == ')') {
    Paint paint;
    paint.kind = Paint::Kind::gradient;
    paint.gradient = std::string(value.substr(5, value.size() - 6));
    return paint;
  }
  // Kept as a kind of its own, since the current colour is not known at this point. It also means
  // the empty Color passed to parse_color() below is never taken for a real one.
  if (lowered(value) == "currentcolor") {
    Paint paint;
    paint.kind = Paint::Kind::current_color;
    return paint;
  }
  const auto color = parse_color(value, Color{});
  if (!color) return std::nullopt;
  Paint paint;
  paint.kind = Paint::Kind::color;
  paint.color = *color;
  return paint;
}

// Samples the gradient once, so that a pixel costs a lookup and not a search through the stops.
// There must be at least one stop, and offsets must ascend, because `next` only moves forward. Of
// several stops at one offset the last wins from there on, which makes a hard step.
GradientTable::GradientTable(const std::vector<GradientStop>& stops, float opacity) {
  constexpr int kEntries = 1024;
  entries_.resize(kEntries);
  std::size_t next = 0;
  for (int i = 0; i < kEntries; ++i) {
    // Dividing by one less than the count puts the first entry at exactly 0 and the last at
    // exactly 1.
    const double t = static_cast<double>(i) / (kEntries - 1);
    while (next < stops.size() && stops[next].offset <= t) ++next;
    Color c;
    if (next == 0) c = stops.front().color;
    else if (next == stops.size()) c = stops.back().color;
    else {
      const GradientStop& l = stops[next - 1];
      const GradientStop& r = stops[next];
      const double span = r.offset - l.offset;
      const auto k = static_cast<float>(span <= 0 ? 1.0 : (t - l.offset) / span);
      // Colours are mixed before alpha is multiplied in. Halfway from opaque yellow to half-opaque
      // blue this gives (0.5, 0.5, 0.5, 0.75), stored at full opacity as (0.375, 0.375, 0.375,
      // 0.75).
      c = {l.color.r + (r.color.r - l.color.r) * k, l.color.g + (r.color.g - l.color.g) * k,
           l.color.b + (r.color.b - l.color.b) * k, l.color.a + (r.color.a - l.color.a) * k};
    }
    const float a = c.a * opacity;
    entries_[i] = {c.r * a, c.g * a, c.b * a, a};
  }
}

// The returned reference points into the table and lasts only as long as the table does. Its
// colour is already multiplied by alpha.
const std::array<float, 4>& GradientTable::at(double t, Spread spread) const {
  // Infinity or NaN would survive the steps below as NaN, and converting that to an index is
  // undefined.
  if (!std::isfinite(t)) t = 0;
  switch (spread) {
    case Spread::pad: t = std::clamp(t, 0.0, 1.0); break;
    // Keeps the fraction for negative values too: -0.25 becomes 0.75.
    case Spread::repeat: t -= std::floor(t); break;
    case Spread::reflect: {
      // The pattern has a period of 2 and is symmetric about 0, so 1.25 folds back to 0.75 and
      // -0.25 becomes 0.25.
      t = std::fmod(std::fabs(t), 2.0);
      if (t > 1) t = 2 - t;
      break;
    }
  }
  // Adding a half picks the nearest entry: 0.5 gives 511.5 + 0.5 = 512, and 1 gives 1023.
  const auto index = static_cast<std::size_t>(t * static_cast<double>(entries_.size() - 1) + 0.5);
  return entries_[std::min(index, entries_.size() - 1)];
}

}  // namespace quillet::icons::svg
