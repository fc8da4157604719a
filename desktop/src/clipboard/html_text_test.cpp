// The tokenizer on the WHATWG cases the text sink relies on, and the sink's text rules.
#include "clipboard/html_text.hpp"

#include <gtest/gtest.h>

namespace quillet::clipboard_history {
namespace {

std::string text(std::string_view html) { return html_to_preview_text(html).value(); }

TEST(HtmlText, TheSinksRules) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>a</p><p>b</p>", "a\nb"},
      {"<br>a", "a"},
      {"a<h4>b</h4><ul><li>c</li></ul>", "ab\nc"},
      {"a<h3>b</h3>c<td>d", "a\nb\nc\nd"},
      {"a<br/>b<BR >c<div\nclass=x>d", "a\nb\nc\nd"},
      {"<style>p{}</style><title>T</title>x<script>if (a<b) document.write('<p>')</script>y", "xy"},
      {"<script><!--<script>x</script>still script--></script>z", "z"},
      {"<style>a</style >b", "b"},
      {"  a   b\n\n c  ", "a   b\n\n c"},
      {"a\r\nb\rc", "a\nb\nc"},
      {"\xEF\xBB\xBF<b>x</b>", "x"},
      {"a<!-- <p> -->b<!DOCTYPE html><?php x ?>c", "abc"},
      {"1 < 2 & 3 > 2 <3", "1 < 2 & 3 > 2 <3"},
      {"a</ p>b", "ab"},
      {"<p title=\"a>b\" data-x='<br>'>x", "x"},
      {"<img src=x>a</>b</", "ab</"},
      {"<textarea><b>bold</b></textarea>", "bold"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.html), c.text) << c.html;
}

TEST(HtmlText, CharacterReferences) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&amp &copy 2024", "& © 2024"},        // legacy names without ";"
      {"&notit; &notin;", "¬it; ∉"},          // the longest name that matches
      {"&#65;&#x42;&#X43;&#100", "ABCd"},
      {"&#128;&#x9f;&#x81;", "€Ÿ\xC2\x81"},    // the C1 range as Windows-1252 where it has a meaning
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#; &#x; &unknown; & x", "&#; &#x; &unknown; & x"},
      {"&NotNestedGreaterGreater;&nbsp;x", "⪢̸\xC2\xA0x"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.html), c.text) << c.html;
}

TEST(HtmlText, TheBudgetCountsUtf16) {
  // 1,048,576 characters of two bytes each fill the budget exactly.
  EXPECT_EQ(html_to_preview_text(std::string(1'048'576, 'a')).value().size(), 1'048'576u);
  EXPECT_EQ(html_to_preview_text(std::string(1'048'577, 'a')).error(), "预览文字超过 2 MiB");
  // Characters above U+FFFF count four bytes.
  std::string emoji;
  for (int i = 0; i < 524'289; ++i) emoji += "😀";
  EXPECT_EQ(html_to_preview_text(emoji).error(), "预览文字超过 2 MiB");
  // Skipped text does not count.
  EXPECT_TRUE(html_to_preview_text("<script>" + std::string(3'000'000, 'a') + "</script>x"));
}

TEST(HtmlText, DeepAndMalformedInputEndsInLinearTime) {
  std::string nested;
  for (int i = 0; i < 100'000; ++i) nested += "<div><!--";
  EXPECT_TRUE(html_to_preview_text(nested));
  EXPECT_EQ(text(std::string(200'000, '<')), std::string(200'000, '<'));
}

}  // namespace
}  // namespace quillet::clipboard_history
