// A sanitized icon drawing rendered to its 256-pixel canvas by the own renderer (what Windows
// uses) beside librsvg with cairo (what Linux uses), in the same run: a gradient-filled,
// stroked, dashed icon of every shape kind and a dense one of 400 stroked curves. Prints medians.

#include <cstdio>
#include <string>
#include <vector>

#include "icons/still_icon.hpp"
#include "icons/svg_drawing.hpp"
#include "icons/svg_sanitizer.hpp"
#include "measure.hpp"

namespace {

using quillet::bench::median;
using quillet::bench::time_ms;

// The raw string needs the ~ delimiter because the markup itself contains a parenthesis followed
// by a quote, as in scale(0.9)", which would end a plain R"( literal.
const char* const kIcon = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#f00" stop-opacity="0.5"/><stop offset="1" stop-color="blue"/></linearGradient>
<radialGradient id="r" cx="12" cy="12" r="8" fx="10" fy="10" gradientUnits="userSpaceOnUse" spreadMethod="reflect"><stop offset="0" stop-color="#ff0"/><stop offset="1" stop-color="green"/></radialGradient></defs>
<g transform="translate(1 1) scale(0.9)" opacity="0.8">
<path d="M2 2 L22 2 Q 12 12 22 22 C 10 20 4 20 2 22 Z" fill="url(#g)" fill-rule="evenodd" stroke="#000" stroke-width="0.5" stroke-dasharray="1 2" stroke-linecap="round"/>
<rect x="4" y="4" width="8" height="6" rx="2" ry="1" fill="url(#r)"/>
<circle cx="18" cy="6" r="3" stroke="red" fill="none"/>
<ellipse cx="6" cy="18" rx="3" ry="2"/>
<line x1="0" y1="24" x2="24" y2="0" stroke="black"/>
<polyline points="1,1 5,9 9,1" fill="none" stroke="#0f0" stroke-linejoin="round"/>
<polygon points="12,1 15,8 9,8" fill-opacity="0.3"/>
</g></svg>)~";

// Builds the same text on every run, so timings stay comparable. 37 and 53 share no factor with
// 90, so the start points take 90 different places before they repeat: i = 1 starts at (37, 53), i
// = 3 at (21, 69), and i = 90 is back at (0, 0).
std::string dense_icon() {
  std::string body;
  for (int i = 0; i < 400; ++i) {
    const int x = (i * 37) % 90;
    const int y = (i * 53) % 90;
    // The fill number runs from 100 to 499, so it is always three digits and reads as a short #rgb
    // colour.
    body += "<path d=\"M" + std::to_string(x) + " " + std::to_string(y) + "c 5 -8 12 8 18 0 s 6 9 0 10z\" fill=\"#" +
            std::to_string(100 + i % 800) + "\" stroke=\"#123\" stroke-width=\"0.6\" stroke-linejoin=\"round\"/>";
  }
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">)~" + body + "</svg>";
}

template <class Render>
double median_ms(const quillet::icons::SanitizedSvg& svg, Render render) {
  std::vector<double> rounds;
  for (int i = 0; i < 30; ++i) {
    rounds.push_back(time_ms([&] {
      // The image lives inside the timed lambda, so releasing it counts towards the round as well
      // as drawing it.
      const auto image = render(svg);
      if (!image) std::fprintf(stderr, "render failed: %s\n", image.error().c_str());
    }));
  }
  return median(rounds);
}

}  // namespace

int main() {
  const std::string dense = dense_icon();
  const struct {
    const char* name;
    std::string text;
  } drawings[] = {{"icon of every shape kind", kIcon}, {"400 stroked curves", dense}};
  for (const auto& drawing : drawings) {
    // Sanitizing happens once, outside the timed rounds, and both renderers get the same result. A
    // refused drawing ends the program with status 1.
    const auto svg = quillet::icons::sanitize_svg_document(drawing.text);
    if (!svg) {
      std::fprintf(stderr, "%s: %s\n", drawing.name, svg.error().c_str());
      return 1;
    }
    // All 30 rounds of one renderer finish before the other's begin.
    const double own = median_ms(*svg, quillet::icons::draw_svg_icon);
    const double rsvg = median_ms(*svg, quillet::icons::render_svg_icon);
    std::printf("%-26s own renderer %7.2f ms   librsvg + cairo %7.2f ms   (median of 30, 256 px canvas)\n",
                drawing.name, own, rsvg);
  }
  return 0;
}
