// The sanitizer against hostile and borderline drawings: each refusal with its text, and what
// an accepted drawing keeps when it is written anew.
#include "icons/svg_sanitizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet::icons {
namespace {

// The namespace is declared here, so the elements of a wrapped body are in it unless they carry a
// prefix of their own.
const std::string kOpen = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)~";

std::string wrap(const std::string& body) { return kOpen + body + "</svg>"; }

std::string repeat(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// `levels` counts the root: nested(32) puts 31 groups inside the svg element, and the innermost
// has depth 32.
std::string nested(int levels) {
  std::string text = kOpen;
  for (int i = 1; i < levels; ++i) text += "<g>";
  for (int i = 1; i < levels; ++i) text += "</g>";
  return text + "</svg>";
}

// An accepted row checks only that the drawing passes; what gets written is tested separately
// below.
struct Case {
  const char* what;
  std::string svg;
  std::string_view error;  // empty: accepted
};

TEST(SvgSanitizer, RefusesHostileInputWithItsText) {
  // Ten references inside one entity, the usual shape of an expansion bomb. It is refused by the
  // search for "<!DOCTYPE" in the raw bytes, so expat never sees it and the error is the DTD text
  // and not the general one.
  const std::string laughs = R"~(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)~"
                             R"~(<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>)~" +
                             wrap(R"~(<title>&lol2;</title>)~");
  // Each row should break one rule, or the first offence in document order hides the others. The
  // `use` row therefore tests the element list, and the same xlink attribute on a rect is needed
  // to reach the attribute check. The limits come in pairs: 2046 groups with the root and the
  // document node make 2048 nodes and pass, 2047 make 2049 and fail; depth 31 passes and 32 fails.
  // Rows for unbound prefixes, duplicate attributes and undefined entities rely on expat's own
  // errors.
  const Case cases[] = {
      {"script element", wrap("<script>alert(1)</script>"), kSvgElementText},
      {"event handler", wrap(R"~(<rect width="5" height="5" onload="alert(1)"/>)~"), kSvgAttributeText},
      {"external image", wrap(R"~(<image href="file:///etc/passwd" width="5" height="5"/>)~"), kSvgElementText},
      {"xlink href", R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)~"
                     R"~(<use xlink:href="#a"/></svg>)~", kSvgElementText},
      {"xlink href on a rect", R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)~"
                               R"~(<rect xlink:href="http://x/y" width="1" height="1"/></svg>)~", kSvgAttributeText},
      {"plain href", wrap(R"~(<linearGradient id="g" href="http://evil/g"/>)~"), kSvgAttributeText},
      {"foreignObject", wrap("<foreignObject><p>hi</p></foreignObject>"), kSvgElementText},
      {"style element", wrap("<style>rect{fill:url(http://x)}</style>"), kSvgElementText},
      {"style attribute", wrap(R"~(<rect style="fill:red" width="1" height="1"/>)~"), kSvgAttributeText},
      {"xml:space", wrap(R"~(<g xml:space="preserve"/>)~"), kSvgAttributeText},
      {"animation", wrap(R"~(<animate attributeName="x"/>)~"), kSvgElementText},
      {"text", wrap("<text>hi</text>"), kSvgElementText},
      {"filter", wrap(R"~(<filter id="f"/>)~"), kSvgElementText},
      {"foreign namespace", R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:h="http://www.w3.org/1999/xhtml">)~"
                            R"~(<h:g/></svg>)~", kSvgElementText},
      {"url to a file", wrap(R"~(<rect fill="url(evil.svg#g)" width="1" height="1"/>)~"), kSvgExternalReferenceText},
      {"upper-case URL", wrap(R"~(<linearGradient id="g"/><rect fill="URL(#g)"/>)~"), kSvgExternalReferenceText},
      {"url with fallback", wrap(R"~(<linearGradient id="g"/><rect fill="url(#g) red"/>)~"), kSvgExternalReferenceText},
      {"reference to nothing", wrap(R"~(<rect fill="url(#none)"/>)~"), kSvgBadReferenceText},
      {"reference to a rect", wrap(R"~(<rect id="r" fill="url(#r)"/>)~"), kSvgBadReferenceText},
      {"at sign by reference", wrap(R"~(<rect fill="&#64;import"/>)~"), kSvgEscapeText},
      {"backslash", wrap(R"~(<rect fill="\75rl(x)"/>)~"), kSvgEscapeText},
      {"DTD", laughs, kSvgDtdText},
      {"lower-case doctype", R"~(<!doctype svg>)~" + wrap(""), kSvgInvalidText},
      {"undefined entity", wrap("<title>&lol;</title>"), kSvgInvalidText},
      {"processing instruction", R"~(<?xml version="1.0"?><?xml-stylesheet href="x.css"?>)~" + wrap(""),
       kSvgProcessingInstructionText},
      {"not XML", "<svg", kSvgInvalidText},
      {"unbound prefix", R"~(<svg xmlns="http://www.w3.org/2000/svg"><a:g/></svg>)~", kSvgInvalidText},
      {"duplicate attribute", wrap(R"~(<rect x="1" x="2"/>)~"), kSvgInvalidText},
      {"html root", R"~(<html><svg/></html>)~", kUnknownIconFormatText},
      {"not UTF-8", wrap("<title>\xff</title>"), kSvgNotUtf8Text},
      {"too deep", nested(32), kSvgElementText},
      {"deepest allowed", nested(31), ""},
      {"value too long", wrap(R"~(<path d=")~" + std::string(65'537, 'M') + R"~("/>)~"), kSvgAttributeText},
      {"too many nodes", wrap(repeat("<g/>", 2'047)), kSvgInvalidText},
      {"most nodes allowed", wrap(repeat("<g/>", 2'046)), ""},
      {"declaration and xlink prefix", R"~(<?xml version="1.0" encoding="UTF-8"?>)~"
                                       R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)~"
                                       R"~(<linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient>)~"
                                       R"~(<rect width="5" height="5" fill="url(#g)"/></svg>)~", ""},
      {"gradient after its use", wrap(R"~(<rect fill="url(#g)"/><defs><radialGradient id="g"/></defs>)~"), ""},
  };
  for (const Case& c : cases) {
    const auto result = sanitize_svg_document(c.svg);
    if (c.error.empty()) {
      // The error may be read only when there is no value, hence the conditional in the message. A
      // failure here lets the remaining rows run.
      EXPECT_TRUE(result) << c.what << ": " << (result ? "" : result.error());
    } else {
      // Must be an ASSERT: the next line reads the error, which does not exist if the drawing was
      // accepted. It ends the test at that row.
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

TEST(SvgSanitizer, SizeLimitComesFirst) {
  // The padding alone fills the limit and the svg tags push it over. The drawing is otherwise well
  // formed, and its spaces are a single text node, so size is the only reason to refuse it.
  const auto result = sanitize_svg_document(wrap(std::string(kMaxSvgBytes, ' ')));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSvgTooLargeText);
}

// The input uses a prefix on each element, an XML declaration, a comment and title text, none of
// which may survive.
TEST(SvgSanitizer, WritesOnlyAllowedMarkupInTheSvgNamespace) {
  const auto result = sanitize_svg_document(
      R"~(<?xml version="1.0"?><!-- made by hand --><svg:svg xmlns:svg="http://www.w3.org/2000/svg" viewBox="0 0 4 4">)~"
      R"~(<svg:title>Icon &amp; "mark"</svg:title><svg:rect width="4" height="4" fill="#f00"/></svg:svg>)~");
  ASSERT_TRUE(result) << result.error();
  // The comparison is exact, so it also fixes the order of attributes, the namespace declaration
  // ahead of them, and that empty elements are written with a separate end tag.
  EXPECT_EQ(result->document, R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><title></title>)~"
                              R"~(<rect width="4" height="4" fill="#f00"></rect></svg>)~");
  EXPECT_TRUE(result->has_shape);
}

// Three ways to end without a visible shape: a shape under defs, a shape whose parent is hidden,
// and no shape at all. The spaces in " none " check that the value is trimmed.
TEST(SvgSanitizer, ShapesInDefsOrHiddenDrawNothing) {
  for (const std::string_view body : {"<defs><rect width=\"1\" height=\"1\"/></defs>",
                                 "<g display=\" none \"><circle r=\"3\"/></g>", "<title>only words</title>"}) {
    const auto result = sanitize_svg_document(wrap(std::string(body)));
    // These drawings are accepted; the lack of a shape is reported in has_shape and is not an
    // error of the sanitizer.
    ASSERT_TRUE(result) << body;
    EXPECT_FALSE(result->has_shape) << body;
  }
}

}  // namespace
}  // namespace quillet::icons
