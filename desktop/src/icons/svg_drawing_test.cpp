// The own SVG renderer: on Linux every drawing of a feature table and of the icon corpus is
// drawn by it and by librsvg and the pixels compared; on both systems, the bounds that keep a
// hostile but sanitized drawing from hanging or crashing it.
#include "icons/svg_drawing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "icons/still_icon.hpp"
#include "icons/svg_sanitizer.hpp"
#include "image/encode_png.hpp"

namespace quillet::icons::drawing_test {
namespace {

namespace fs = std::filesystem;

// Puts `size` verbatim inside the opening tag and `body` verbatim inside the element, so `size`
// must be whole attributes such as viewBox="0 0 20 10". Nothing is escaped; the raw string
// delimiters in the callers let attribute quotes stand as they are.
std::string svg_of(const std::string& size, const std::string& body) {
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" )~" + size + ">" + body + "</svg>";
}

// Takes each drawing through the sanitizer first, because both renderers accept only a
// SanitizedSvg. The check is an EXPECT, since a fatal ASSERT can't be used in a function that
// returns a value. After a refusal the caller goes on with an empty SanitizedSvg, so a second
// failure from the renderer may follow the real one.
SanitizedSvg sanitized(const std::string& text) {
  auto svg = sanitize_svg_document(text);
  // Only the first 200 characters go into the message, which keeps a failure readable for drawings
  // built from thousands of segments. The streamed text, error() included, is evaluated only when
  // the check fails.
  EXPECT_TRUE(svg) << text.substr(0, 200) << ": " << svg.error();
  return svg ? *svg : SanitizedSvg{};
}

// Points at four bytes in the order red, green, blue, alpha, with the colour not multiplied by
// alpha. The pointer borrows from the image, and neither coordinate is checked, so callers must
// stay inside width and height. Widening x first does the offset arithmetic in size_t.
const std::uint8_t* pixel(const image::Image& image, std::uint32_t x, std::uint32_t y) {
  return image.row(y) + std::size_t{x} * 4;
}

TEST(SvgDrawing, FillRulesAndOpacityReachThePixels) {
  // A square with a square hole under even-odd, filled solid under non-zero; a half-opaque
  // group over both.
  const std::string ring = R"~(d="M0 0H10V10H0Z M3 3H7V7H3Z")~";
  // With no width or height given, the 20 by 10 view box comes out as 256 by 128, which is 12.8
  // pixels per unit. The sampled pixels below are chosen from that scale.
  const auto image = draw_svg_icon(sanitized(svg_of(
      R"~(viewBox="0 0 20 10")~", "<path " + ring + R"~( fill-rule="evenodd" fill="#ff0000"/>)~" +
                                       R"~(<path transform="translate(10 0)" )~" + ring + R"~( fill="#ff0000"/>)~" +
                                       R"~(<g opacity="0.5"><rect x="0" y="8" width="20" height="2" fill="#0000ff"/></g>)~")));
  ASSERT_TRUE(image) << image.error();
  // The sizes are fatal checks because the pixel reads that follow are unchecked and would leave
  // the buffer of a smaller image.
  ASSERT_EQ(image->width, 256u);
  ASSERT_EQ(image->height, 128u);
  // Pixel 64 is 64 / 12.8 = 5 units in on both axes, the middle of the hole from 3 to 7. A ray
  // from there crosses two outlines, an even number, so nothing is painted.
  EXPECT_EQ(pixel(*image, 64, 64)[3], 0) << "the even-odd hole";
  // The second ring is moved by 10 units, so 192 / 12.8 = 15 is its middle. Both of its squares
  // run in the same direction, which gives a winding number of 2 rather than 0, and it fills.
  EXPECT_EQ(pixel(*image, 192, 64)[3], 255) << "non-zero fills the inner square";
  EXPECT_EQ(pixel(*image, 192, 64)[0], 255);
  // Pixel (20, 120) lies at about (1.6, 9.4) units, inside the blue strip that starts at y = 8 and
  // over the solid part of the first ring. Half blue over opaque red leaves alpha at 255 and gives
  // 127.5 in both red and blue, hence the tolerance of one level for rounding either way.
  const std::uint8_t* over = pixel(*image, 20, 120);
  EXPECT_EQ(over[3], 255);
  EXPECT_NEAR(over[0], 128, 1);
  EXPECT_NEAR(over[2], 127, 1);
}

// No time is measured here: a drawing that exceeds a bound has to come back as an error, and a
// renderer without the bound would show up as a test that hangs or crashes. The odd but cheap
// drawings must still succeed, so the bounds can't be met by refusing everything unusual.
TEST(SvgDrawing, HostileDrawingsEndWithinTheirBounds) {
  // Builds 2500 cubic segments whose control points lie a billion units out while their end points
  // stay within the view box. Clipping by end points alone would therefore not make them cheap.
  const std::string path_of_thousands = [] {
    std::string d = "M0 0";
    // The end point's x cycles through 0 to 96, so consecutive segments have different ends and
    // none closes up on itself.
    for (int i = 0; i < 2500; ++i) d += " C1e9 -1e9 -1e9 1e9 " + std::to_string(i % 97) + " 50";
    return d;
  }();
  // The dash case shows the scale of the work asked for: each diagonal is about 141 units long and
  // a dash with its gap takes 0.00002, which makes about 7 million dashes per line.
  const struct {
    const char* what;
    std::string svg;
    // True when the renderer must return an image, false when it must give up with
    // kSvgNotRenderableText. A true case checks only that an image comes back, not what is in it.
    bool drawn;
  } cases[] = {
      {"dashes far shorter than a pixel along a long line",
       svg_of(R"~(viewBox="0 0 100 100")~",
              R"~(<path d="M0 0L100 100M0 100L100 0" stroke="#000" stroke-dasharray="0.00001" stroke-width="300"/>)~"),
       false},
      {"curves with coordinates in the billions", svg_of(R"~(viewBox="0 0 100 100")~",
                                                         "<path d=\"" + path_of_thousands + "\" stroke=\"#000\"/>"),
       false},
      {"overflowing coordinates and transforms",
       svg_of(R"~(viewBox="0 0 10 10")~",
              R"~(<rect width="1e308" height="1e308" transform="scale(1e308)"/><circle r="5" cx="5" cy="5"/>)~"),
       true},
      {"zero and negative dash arrays are solid lines",
       svg_of(R"~(viewBox="0 0 10 10")~", R"~(<line x2="10" y2="10" stroke="#000" stroke-dasharray="0 0"/>)~"
                                         R"~(<line y1="10" x2="10" stroke="#000" stroke-dasharray="1 -1"/>)~"),
       true},
      {"a degenerate view box and transform",
       svg_of(R"~(viewBox="0 0 0 10")~", R"~(<g transform="scale(0)"><rect width="5" height="5"/></g>)~"), true},
  };
  for (const auto& c : cases) {
    const auto image = draw_svg_icon(sanitized(c.svg));
    if (c.drawn) {
      EXPECT_TRUE(image) << c.what << ": " << image.error();
    } else {
      // Fatal because the next line reads error(), which is meaningful only when there is no
      // image.
      ASSERT_FALSE(image) << c.what;
      EXPECT_EQ(image.error(), kSvgNotRenderableText) << c.what;
    }
  }
}

#if !defined(_WIN32)
// Premultiplied, as the two renderers composite; straight colour under a faint alpha means
// little.
int channel(const image::Image& image, std::uint32_t x, std::uint32_t y, int c) {
  const std::uint8_t* p = pixel(image, x, y);
  // Adding 127 before dividing by 255 rounds to nearest: 200 under alpha 128 gives 25727 / 255 =
  // 100. Under alpha 2, a full red and no red at all differ by only 2 levels here, against 255 in
  // the stored bytes.
  return c == 3 ? p[3] : (p[c] * p[3] + 127) / 255;
}

// The mean takes in edge pixels, so it catches outlines that are slightly wrong over a long way.
// The other two leave edges out and can therefore be held to tight limits.
struct Difference {
  double mean = 0;       // over every channel of every pixel
  int max_inside = 0;    // largest channel difference away from the reference's edges
  int coverage_off = 0;  // pixels away from edges, empty in one and covered in the other
};

// "Away from edges": the pixel and its eight neighbours are all empty or all opaque in the
// reference, and the reference's colour does not step between neighbours by more than 8.
Difference compare(const image::Image& ours, const image::Image& reference) {
  // Both images must have the same size: the loops run over the reference's and index ours with
  // the same coordinates. expect_alike() asserts this before calling.
  Difference out;
  const std::uint32_t w = reference.width;
  const std::uint32_t h = reference.height;
  double sum = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Held back until the pixel is known not to be an edge, whereas the sum below is added to
      // straight away and so includes edges.
      int worst = 0;
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(channel(ours, x, y, c) - channel(reference, x, y, c)));
      for (int c = 0; c < 4; ++c) sum += std::abs(channel(ours, x, y, c) - channel(reference, x, y, c));
      const int a = pixel(reference, x, y)[3];
      // Partial alpha in the reference means an antialiased outline or a translucent fill. Such
      // pixels count towards the mean only.
      if (a != 0 && a != 255) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy) {
        for (int dx = -1; dx <= 1 && !edge; ++dx) {
          // Clamping makes a pixel on the border compare with itself or a neighbour inside, so the
          // image's rim is not taken for an edge. The cast to int comes before adding the offset,
          // because 0 - 1 in unsigned arithmetic would wrap to a huge coordinate.
          const auto nx = static_cast<std::uint32_t>(std::clamp<int>(static_cast<int>(x) + dx, 0, static_cast<int>(w) - 1));
          const auto ny = static_cast<std::uint32_t>(std::clamp<int>(static_cast<int>(y) + dy, 0, static_cast<int>(h) - 1));
          // An exact match is needed, so a single neighbour with alpha 254 beside an opaque pixel
          // already makes it an edge.
          if (pixel(reference, nx, ny)[3] != a) edge = true;
          for (int c = 0; c < 3; ++c) {
            if (std::abs(channel(reference, nx, ny, c) - channel(reference, x, y, c)) > 8) edge = true;
          }
        }
      }
      if (edge) continue;
      // `worst` covers alpha as well as the colours, so a wrong coverage also raises this figure.
      out.max_inside = std::max(out.max_inside, worst);
      const int ours_a = pixel(ours, x, y)[3];
      // Up to 7 levels of stray alpha are forgiven at either end: where the reference is empty, 7
      // passes and 8 counts; where it is opaque, 248 passes and 247 counts. A counted pixel
      // differs by at least 8 in alpha, so it also breaks the inside tolerance; the count tells
      // how much area is wrong.
      if ((a == 0) != (ours_a < 8) || (a == 255) != (ours_a > 247)) ++out.coverage_off;
    }
  }
  // The divisor starts with 4.0, so the product is taken in floating point and can't overflow 32
  // bits. The result is in levels from 0 to 255.
  out.mean = sum / (4.0 * w * h);
  return out;
}

// Ours beside librsvg's over a grey check, for a person to look at.
void save_side_by_side(const image::Image& ours, const image::Image& reference, const std::string& name) {
  // Four extra columns between the halves hold a magenta divider, with ours on the left and the
  // reference on the right.
  auto both = image::allocate_image(reference.width * 2 + 4, reference.height, image::ColorType::rgba8);
  ASSERT_TRUE(both);
  for (std::uint32_t y = 0; y < both->height; ++y) {
    for (std::uint32_t x = 0; x < both->width; ++x) {
      std::uint8_t* to = both->row(y) + std::size_t{x} * 4;
      // Tiles of 8 pixels alternate between two light greys, so transparent areas can be told
      // apart from white or grey fills.
      const int check = ((x / 8 + y / 8) % 2) ? 200 : 240;
      const image::Image* from = x < reference.width ? &ours : x >= reference.width + 4 ? &reference : nullptr;
      // In the divider's columns this subtraction wraps around, which does no harm because the
      // loop continues before fx is used. With a reference 256 wide, column 260 maps to 0.
      const std::uint32_t fx = x < reference.width ? x : x - reference.width - 4;
      if (from == nullptr) {
        to[0] = 255, to[1] = 0, to[2] = 255, to[3] = 255;
        continue;
      }
      const std::uint8_t* p = pixel(*from, fx, y);
      // Ordinary compositing of unmultiplied colour over an opaque grey, rounded to nearest: a
      // value of 100 at alpha 128 over 240 gives (12800 + 30480 + 127) / 255 = 170.
      for (int c = 0; c < 3; ++c) to[c] = static_cast<std::uint8_t>((p[c] * p[3] + check * (255 - p[3]) + 127) / 255);
      to[3] = 255;
    }
  }
  const auto png = image::encode_png(*both);
  ASSERT_TRUE(png);
  // Does nothing if the directory already exists, so each saved drawing can call it. `name`
  // becomes the file name and must not contain a path separator.
  fs::create_directories(QUILLET_SVG_COMPARISONS);
  std::ofstream(fs::path(QUILLET_SVG_COMPARISONS) / (name + ".png"), std::ios::binary) << *png;
}

// Tolerances: the two rasterisers sample coverage differently and round at different steps,
// so edges and gradients differ by a few levels; a missing join, a wrong cap, a gradient
// stop or spread misplaced, or a shape off by a pixel breaks at least one of these.
constexpr double kMeanTolerance = 1.5;
// In levels out of 255, and kept below the step of 8 that compare() treats as an edge, so a gentle
// gradient is still examined as inside.
constexpr int kInsideTolerance = 6;

// The ASSERTs return from this function only, so the loops in the tests go on to the next drawing
// after a failure.
void expect_alike(const std::string& name, const std::string& text, bool save) {
  // Sanitized once and handed to both renderers, so a difference can't come from the two having
  // been given different input.
  const SanitizedSvg svg = sanitized(text);
  const auto ours = draw_svg_icon(svg);
  const auto reference = render_svg_icon(svg);
  // The reference is checked first: if it can't draw the case, the case itself is unusable and our
  // result says nothing.
  ASSERT_TRUE(reference) << name << ": " << reference.error();
  ASSERT_TRUE(ours) << name << ": " << ours.error();
  ASSERT_EQ(ours->width, reference->width) << name;
  ASSERT_EQ(ours->height, reference->height) << name;
  const Difference d = compare(*ours, *reference);
  // These are EXPECTs, so that one drawing reports all three measures and still reaches the saving
  // step below.
  EXPECT_LE(d.mean, kMeanTolerance) << name;
  EXPECT_LE(d.max_inside, kInsideTolerance) << name;
  EXPECT_EQ(d.coverage_off, 0) << name;
  // The limits are repeated here so that a failing drawing leaves a picture behind even when the
  // case did not ask for one.
  if (save || d.mean > kMeanTolerance || d.max_inside > kInsideTolerance || d.coverage_off != 0) {
    save_side_by_side(*ours, *reference, name);
  }
}

// Each case groups variations of one feature in a small drawing, so a failure's name points to the
// part of the renderer to look at. Several cases hold odd input on purpose, such as an odd count
// of polygon coordinates, a path cut short or an unknown colour; there the reference's treatment
// is what ours must match.
TEST(SvgDrawingAgainstLibrsvg, EveryFeatureDrawsAlike) {
  const std::string grid = R"~(viewBox="0 0 32 32")~";
  // The last stop is half opaque, so the gradient cases test the mixing of alpha together with
  // colour, and not colour alone.
  const std::string stops = R"~(<stop offset="0" stop-color="#ff0000"/><stop offset="0.5" stop-color="#ffff00"/>)~"
                            R"~(<stop offset="1" stop-color="#0000ff" stop-opacity="0.5"/>)~";
  const struct {
    // Used in failure messages and as the file name of the saved comparison, so it must be unique
    // among the cases or one picture overwrites another.
    const char* name;
    std::string svg;
    // Asks for the side by side picture even when the drawing passes.
    bool save;
  } cases[] = {
      {"fills", svg_of(grid, R"~(<rect x="2" y="2" width="12" height="10" fill="red"/>)~"
                             R"~(<rect x="16" y="2" width="14" height="10" rx="4" ry="2" fill="#0a0"/>)~"
                             R"~(<circle cx="8" cy="22" r="7" fill="rgb(20,40,200)"/>)~"
                             R"~(<ellipse cx="24" cy="22" rx="7" ry="4" fill="#fc0" transform="rotate(20 24 22)"/>)~"),
       true},
      {"fill rules", svg_of(grid, R"~(<path d="M16 1L25 30L2 11H30L7 30Z" fill="navy" fill-rule="evenodd"/>)~"
                                  R"~(<path d="M4 4h8v8h-8z M6 6v4h4v-4z" fill="teal" transform="translate(0 18)"/>)~"),
       true},
      {"polygons and polylines",
       svg_of(grid, R"~(<polygon points="2,2 14,2 8,14" fill="purple"/>)~"
                    R"~(<polyline points="18 2 30 8 18 14 30 20" fill="orange" stroke="black"/>)~"
                    R"~(<polygon points="4 20 12 30 2 28 9" fill="gray"/>)~"),
       false},
      {"caps", svg_of(grid, R"~(<g stroke="#333" stroke-width="4"><line x1="6" y1="4" x2="26" y2="4"/>)~"
                            R"~(<line x1="6" y1="14" x2="26" y2="14" stroke-linecap="round"/>)~"
                            R"~(<line x1="6" y1="24" x2="26" y2="24" stroke-linecap="square"/></g>)~"),
       true},
      {"joins", svg_of(grid, R"~(<g fill="none" stroke="#036" stroke-width="3">)~"
                             R"~(<polyline points="3,9 9,3 15,9"/>)~"
                             R"~(<polyline points="17,9 23,3 29,9" stroke-linejoin="round"/>)~"
                             R"~(<polyline points="3,20 9,14 15,20" stroke-linejoin="bevel"/>)~"
                             R"~(<polyline points="17,28 20,14 23,28" stroke-miterlimit="2"/>)~"
                             R"~(<path d="M4 30L8 24L12 30" stroke-miterlimit="10"/></g>)~"),
       true},
      {"dashes", svg_of(grid, R"~(<g fill="none" stroke="#900" stroke-width="2">)~"
                              R"~(<line x1="2" y1="4" x2="30" y2="4" stroke-dasharray="4 2"/>)~"
                              R"~(<line x1="2" y1="10" x2="30" y2="10" stroke-dasharray="5,2,1" stroke-dashoffset="3"/>)~"
                              R"~(<line x1="2" y1="16" x2="30" y2="16" stroke-dasharray="3 3" stroke-linecap="round"/>)~"
                              R"~(<polyline points="20,26 24,22 28,26" stroke-dasharray="2 1.5" stroke-dashoffset="-0.7" stroke-linejoin="round"/>)~"
                              R"~(<rect x="4" y="20" width="24" height="9" stroke-dasharray="7 3" stroke-dashoffset="0.5"/></g>)~"),
       true},
      {"arcs", svg_of(grid, R"~(<path d="M4 16A12 8 0 0 1 28 16" fill="none" stroke="green" stroke-width="2"/>)~"
                            R"~(<path d="M6 28a6 6 0 1 0 8 -4z" fill="#c0c"/>)~"
                            R"~(<path d="M18 28A3 5 30 1 1 28 20L28 28z" fill="#0cc"/>)~"
                            R"~(<path d="M2 2A100 100 0 0 0 10 10" stroke="black" fill="none"/>)~"),
       true},
      {"curves", svg_of(grid, R"~(<path d="M2 30C2 2 30 2 30 30S16 20 16 10Q8 6 4 10T2 16" fill="#fa0" stroke="#000"/>)~"),
       false},
      {"transforms",
       svg_of(grid, R"~(<g transform="translate(16 16) rotate(30) scale(1.5 0.75)"><rect x="-6" y="-6" width="12" height="12" fill="#09f" stroke="#000"/></g>)~"
                    R"~(<rect x="2" y="2" width="6" height="6" transform="skewX(20)" fill="#f09"/>)~"
                    R"~(<rect x="24" y="2" width="6" height="6" transform="matrix(1 0.3 -0.2 1 0 0)" fill="#9f0"/>)~"),
       true},
      {"linear gradient spreads",
       svg_of(grid, "<defs><linearGradient id=\"pad\" x1=\"0.3\" x2=\"0.7\">" + stops + "</linearGradient>" +
                        "<linearGradient id=\"reflect\" x1=\"0.3\" x2=\"0.5\" spreadMethod=\"reflect\">" + stops +
                        "</linearGradient><linearGradient id=\"repeat\" x2=\"0.25\" y2=\"0.25\" spreadMethod=\"repeat\">" +
                        stops + "</linearGradient></defs>" +
                        R"~(<rect x="1" y="1" width="30" height="9" fill="url(#pad)"/>)~"
                        R"~(<rect x="1" y="11" width="30" height="9" fill="url(#reflect)"/>)~"
                        R"~(<rect x="1" y="21" width="30" height="10" fill="url(#repeat)"/>)~"),
       true},
      {"radial gradients",
       svg_of(grid, "<defs><radialGradient id=\"a\">" + stops + "</radialGradient>" +
                        "<radialGradient id=\"b\" cx=\"8\" cy=\"24\" r=\"6\" fx=\"6\" fy=\"22\" gradientUnits=\"userSpaceOnUse\" spreadMethod=\"reflect\">" +
                        stops + "</radialGradient><radialGradient id=\"c\" r=\"0.3\" fx=\"0.9\" spreadMethod=\"repeat\" gradientTransform=\"rotate(15)\">" +
                        stops + "</radialGradient></defs>" +
                        R"~(<rect x="1" y="1" width="30" height="14" fill="url(#a)"/>)~"
                        R"~(<rect x="1" y="17" width="14" height="14" fill="url(#b)"/>)~"
                        R"~(<circle cx="24" cy="24" r="7" fill="url(#c)" stroke="url(#a)"/>)~"),
       true},
      {"opacity", svg_of(grid, R"~(<rect x="2" y="2" width="18" height="18" fill="red"/>)~"
                               R"~(<g opacity="0.6"><rect x="8" y="8" width="18" height="18" fill="blue"/>)~"
                               R"~(<rect x="12" y="12" width="18" height="18" fill="lime"/></g>)~"
                               R"~(<circle cx="8" cy="26" r="5" fill="yellow" stroke="black" stroke-width="3" opacity="0.5"/>)~"
                               R"~(<circle cx="26" cy="6" r="5" fill="black" fill-opacity="0.3" stroke="black" stroke-opacity="0.6" stroke-width="2"/>)~"),
       true},
      {"view box and aspect",
       svg_of(R"~(width="64" height="32" viewBox="0 0 10 10" preserveAspectRatio="xMaxYMid meet")~",
              R"~(<rect width="10" height="10" fill="#246"/><circle cx="5" cy="5" r="4" fill="#fff"/>)~"),
       true},
      {"aspect slice", svg_of(R"~(width="32" height="64" viewBox="0 0 10 10" preserveAspectRatio="xMinYMin slice")~",
                              R"~(<rect width="10" height="10" fill="#642"/><circle cx="5" cy="5" r="5" fill="#fff"/>)~"),
       false},
      {"aspect none", svg_of(R"~(width="64" height="32" viewBox="-5 -5 20 10" preserveAspectRatio="none")~",
                             R"~(<circle cx="5" cy="0" r="5" fill="#080"/>)~"),
       false},
      {"nested viewport", svg_of(grid, R"~(<svg x="4" y="4" width="24" height="12" viewBox="0 0 10 10"><circle cx="5" cy="5" r="7" fill="#a0a"/></svg>)~"
                                       R"~(<rect x="2" y="20" width="28" height="10" fill="#ccc"/>)~"),
       true},
      {"display and visibility",
       svg_of(grid, R"~(<g display="none"><rect width="32" height="32"/></g><g visibility="hidden">)~"
                    R"~(<rect width="16" height="16" fill="red"/><rect x="16" width="16" height="16" fill="blue" visibility="visible"/></g>)~"
                    R"~(<rect y="16" width="32" height="16" fill="green"/>)~"),
       false},
      {"colours and inheritance",
       svg_of(grid, R"~(<g fill="hsl(120, 50%, 40%)" stroke="currentColor" color="crimson" stroke-width="2">)~"
                    R"~(<rect x="2" y="2" width="12" height="12"/><rect x="18" y="2" width="12" height="12" fill="#1e90ff80"/>)~"
                    R"~(<rect x="2" y="18" width="12" height="12" color="#f80" fill="currentColor"/>)~"
                    R"~(<rect x="18" y="18" width="12" height="12" fill="bogus" stroke="inherit"/></g>)~"),
       false},
      {"lengths and units", svg_of(R"~(width="1in" height="48pt")~",
                                   R"~(<rect x="10%" y="10%" width="50%" height="2em" fill="#357"/><circle cx="60" cy="40" r="5mm" fill="#753"/>)~"),
       false},
      {"edge cases of the grammar",
       svg_of(grid, R"~(<path d="M2 2 L10 2 L10 10 L 20" fill="#48c"/><path d="M12 2h6v6h-6z m 8 0 h6 v6z" fill="#c84"/>)~"
                    R"~(<ellipse cx="6" cy="16" rx="4" fill="#8c4"/><rect x="12" y="12" width="8" height="8" rx="2" fill="#4c8"/>)~"
                    R"~(<g stroke="#000" stroke-linecap="round" stroke-width="3"><path d="M26 14 Z"/><path d="M26 20 L26 20"/></g>)~"
                    R"~(<g stroke="#000" stroke-linecap="square" stroke-width="3"><path d="M30 14 Z"/></g>)~"
                    R"~(<rect x="2" y="24" width="10" height="6" fill="#f00" opacity="50%" stroke-width="5%" stroke="#0f0"/>)~"
                    R"~(<path d="M14 24l4 6 4-6.5.5 1e0-1-1.5z" fill="#000"/>)~"),
       true},
      {"gradient stops out of order",
       svg_of(grid, R"~(<defs><linearGradient id="s"><stop offset="60%" stop-color="red"/><stop offset="0.2" stop-color="lime"/>)~"
                    R"~(<stop offset="0.8" stop-color="blue"/></linearGradient><linearGradient id="u" gradientUnits="userSpaceOnUse" x1="10%" x2="90%">)~"
                    R"~(<stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#fff"/></linearGradient></defs>)~"
                    R"~(<rect width="32" height="16" fill="url(#s)"/><rect y="16" width="32" height="16" fill="url(#u)" transform="rotate(5)"/>)~"),
       false},
      {"transforms on svg elements",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 32 32" transform="rotate(20)" opacity="0.7">)~"
       R"~(<rect x="8" y="8" width="16" height="16" fill="#e33"/><svg x="2" y="2" width="10" height="10" viewBox="0 0 5 5" transform="translate(20 0) rotate(10)">)~"
       R"~(<circle cx="2.5" cy="2.5" r="3" fill="#33e"/></svg></svg>)~",
       true},
      {"focal radius, root position and nested opacity",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" x="5" y="7" viewBox="0 0 32 32"><defs><radialGradient id="f" fr="0.2" fx="0.4">)~"
       R"~(<stop offset="0" stop-color="#fff"/><stop offset="1" stop-color="#08f"/></radialGradient></defs>)~"
       R"~(<rect width="20" height="20" fill="url(#f)"/><svg x="12" y="12" width="20" height="20" viewBox="0 0 10 10" preserveAspectRatio="xMidYMid slice" opacity="0.5">)~"
       R"~(<rect x="-5" y="2" width="20" height="6" fill="#f40"/></svg>)~"
       R"~(<line x1="2" y1="28" x2="30" y2="28" stroke="#000" stroke-width="2%" stroke-dasharray="10%"/></svg>)~",
       true},
      {"a line icon in the common form",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" )~"
       R"~(stroke-width="2" stroke-linecap="round" stroke-linejoin="round" color="#234"><circle cx="12" cy="12" r="3"/>)~"
       R"~(<path d="M19.4 15a1.65 1.65 0 00.33 1.82l.06.06a2 2 0 010 2.83 2 2 0 01-2.83 0l-.06-.06a1.65 1.65 0 00-1.82-.33 1.65 1.65 0 00-1 1.51V21a2 2 0 01-4 0v-.09A1.65 1.65 0 009 19.4a1.65 1.65 0 00-1.82.33l-.06.06a2 2 0 01-2.83-2.83l.06-.06A1.65 1.65 0 004.68 15a1.65 1.65 0 00-1.51-1H3a2 2 0 010-4h.09A1.65 1.65 0 004.6 9"/></svg>)~",
       true},
      {"crisp edges", svg_of(R"~(viewBox="0 0 300 300")~",
                             R"~(<circle cx="150" cy="150" r="120" fill="#000" shape-rendering="crispEdges"/>)~"),
       false},
  };
  for (const auto& c : cases) expect_alike(c.name, c.svg, c.save);
}

// Runs real icon files through the same comparison, which brings in combinations of features that
// the small cases above keep apart.
TEST(SvgDrawingAgainstLibrsvg, TheIconCorpusDrawsAlike) {
  int drawings = 0;
  for (const auto& entry : fs::directory_iterator(QUILLET_ICON_SEEDS)) {
    // The comparison is case-sensitive, so a file ending in ".SVG" is passed over.
    if (entry.path().extension() != ".svg") continue;
    // Binary mode hands the sanitizer the file's exact bytes.
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream read;
    read << file.rdbuf();
    // The prefix keeps a corpus file's picture from overwriting that of a feature case with the
    // same name.
    expect_alike("corpus-" + entry.path().stem().string(), read.str(), true);
    ++drawings;
  }
  // Without a minimum, a directory holding no drawings would let the test pass having compared
  // nothing. Drawings are counted whether or not they matched.
  EXPECT_GE(drawings, 3);
}
#endif

}  // namespace
}  // namespace quillet::icons::drawing_test
