// The converter on RTF as common writers put it on the clipboard, the append property the
// merge relies on, the round trip through its own RTF, and its limits.
#include "clipboard/rich_edit.hpp"

#include <gtest/gtest.h>

#include "clipboard/formats.hpp"
#include "clipboard/merge.hpp"

namespace quillet::clipboard_history {
namespace {

// WordPad: a font table with a GBK font, \'hh in both code pages, \uN with its fallback.
constexpr std::string_view kWordPad =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\r\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
    "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Hello \\b bold\\b0  caf\\'e9\\par\r\n"
    "\\f1\\'d6\\'d0\\'ce\\'c4 \\f0\\u8364?\\tab x\\line y\\par\r\n}";

// Word: skipped tables and destinations, a field, list text, \uc2, a picture in both forms.
constexpr std::string_view kWord =
    "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2"
    "{\\*\\panose 02020603050405020304}Times New Roman;}{\\f13\\fbidi \\fnil\\fcharset134\\fprq2"
    "{\\*\\panose 02010600030101010101}SimSun{\\*\\falt \\'cb\\'ce\\'cc\\'e5};}}\r\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}{\\stylesheet{\\ql \\li0 Normal;}}"
    "{\\info{\\author Someone}}\r\n"
    "\\pard\\plain \\ltrpar\\f0\\fs24 {\\cf2 Red} {\\field{\\*\\fldinst {HYPERLINK \"https://x.example/\"}}"
    "{\\fldrslt {link}}}\\par\r\n{\\listtext\\f0 1.\\tab}Item\\par\r\n"
    "{\\uc2\\u20013\\'d6\\'d0\\u25991\\'ce\\'c4}\\~\\{\\}\\\\\\par\r\n"
    "{\\*\\shppict{\\pict\\pngblip\\picw10\\pich10 89504e47}}{\\nonshppict{\\pict\\wmetafile8 0100}}after}";

std::string read_text_of(std::string_view rtf) {
  auto host = start_rich_edit_host().value();
  EXPECT_TRUE(rich_edit_append(host, rtf, RichEditStream::rtf));
  auto text = rich_edit_read_text(host).value();
  drop_rich_edit_host(host);
  return text;
}

TEST(RichEdit, ReadsTheTextOfCommonWriters) {
  EXPECT_EQ(read_text_of(kWordPad), "Hello bold café\r\n中文 €\tx\ny\r\n");
  EXPECT_EQ(read_text_of(kWord), "Red link\r\n1.\tItem\r\n中文\xC2\xA0{}\\\r\n\xEF\xBF\xBC" "after");
  // \bin bytes belong to the picture, braces included.
  EXPECT_EQ(read_text_of("{\\rtf1 a{\\pict\\bin4 ab}c}b}"), "a\xEF\xBF\xBC" "b");
  // Missing closing braces end with the input; text after the document's group is not read.
  EXPECT_EQ(read_text_of("{\\rtf1 open {\\b group"), "open group");
  EXPECT_EQ(read_text_of("{\\rtf1 done} more"), "done");
  // A picture word after text in its group is no picture, also inside the colour table (a
  // picture taken from there would read back as text).
  EXPECT_EQ(read_text_of("{\\rtf1 {\\colortbl;{ic\\pict 00}}{x\\pict y}z}"), "xyz");
}

TEST(RichEdit, FontsAndFormattingRuns) {
  const auto doc = rich_text::read_rtf(kWordPad).value();
  ASSERT_EQ(doc.fonts.size(), 2u);
  EXPECT_EQ(doc.fonts[1].name, "宋体");
  ASSERT_GE(doc.runs.size(), 3u);
  EXPECT_FALSE(doc.runs[0].format.bold);
  EXPECT_TRUE(doc.runs[1].format.bold);
  EXPECT_EQ(doc.runs[1].text, u"bold");
  EXPECT_EQ(doc.runs[0].format.size, 22);
  const auto word = rich_text::read_rtf(kWord).value();
  ASSERT_EQ(word.colors.size(), 3u);
  EXPECT_EQ(word.runs[0].text, u"Red");
  EXPECT_EQ(word.colors[static_cast<std::size_t>(word.runs[0].format.color)], (rich_text::Color{255, 0, 0}));
}

// A long font table with repeated numbers, then 8-bit text in its last font: the first entry
// of a number holds, and every byte reads in that font's code page (a table searched per byte
// made such documents take seconds; clipboard_bench times it).
TEST(RichEdit, LongFontTablesKeepTheirFirstEntriesAndCodePages) {
  constexpr int kFonts = 4'000;
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  for (int i = 0; i < kFonts; ++i) rtf += "{\\f" + std::to_string(i) + "\\fcharset0 Face" + std::to_string(i) + ";}";
  rtf += "{\\f5\\fcharset204 Again;}{\\f" + std::to_string(kFonts) + "\\fcharset204 Cyrillic;}}";
  rtf += "\\f" + std::to_string(kFonts) + " ";
  constexpr std::size_t kBytes = 100'000;
  rtf.append(kBytes, '\xC0');  // U+0410 in code page 1251
  rtf += "\\f5 \\'e9}";       // U+00E9 in code page 1252: the first \f5 holds
  const auto doc = rich_text::read_rtf(rtf).value();
  ASSERT_EQ(doc.fonts.size(), static_cast<std::size_t>(kFonts) + 1);
  EXPECT_EQ(doc.fonts[5].name, "Face5");
  EXPECT_EQ(doc.fonts[kFonts].name, "Cyrillic");
  ASSERT_EQ(doc.runs.size(), 2u);
  EXPECT_EQ(doc.runs[0].format.font, kFonts);
  EXPECT_EQ(doc.runs[0].text, std::u16string(kBytes, u'\u0410'));
  EXPECT_EQ(doc.runs[1].format.font, 5);
  EXPECT_EQ(doc.runs[1].text, u"\u00E9");
}

TEST(RichEdit, AppendingAddsExactlyThePartsText) {
  auto main = start_rich_edit_host().value();
  const std::string intro = utf8_to_utf16le("Intro\r\n");
  ASSERT_TRUE(rich_edit_append(main, intro, RichEditStream::unicode_text));
  std::string expected = "Intro\r\n";
  for (const auto part : {kWordPad, kWord, kWordPad}) {
    const std::string before = rich_edit_read_text(main).value();
    ASSERT_TRUE(rich_edit_append(main, part, RichEditStream::rtf));
    EXPECT_EQ(normalize_line_endings(rich_edit_read_text(main).value()), normalize_line_endings(before + read_text_of(part)));
    expected += read_text_of(part);
  }
  EXPECT_EQ(rich_edit_read_text(main).value(), expected);

  // The streamed-out RTF reads back to the same text and runs, colours and fonts merged once.
  const std::string rtf = rich_edit_stream_out(main, RichEditStream::rtf).value();
  const auto again = rich_text::read_rtf(rtf).value();
  auto runs = main.document.runs;
  for (auto& run : runs) run.format.font = std::max(run.format.font, 0);  // unset is the first font
  EXPECT_EQ(again.runs, runs);
  EXPECT_EQ(again.fonts, main.document.fonts);
  EXPECT_EQ(again.colors, main.document.colors);
  EXPECT_EQ(read_text_of(rtf), expected);
  drop_rich_edit_host(main);
}

// Inputs on which a document once read back from its own RTF with another text.
TEST(RichEdit, ItsOwnRtfReadsBackToTheSameText) {
  const std::string_view inputs[] = {
      "{\\rtf1 \\u(0013 x \\u1 y}",                // \u without a number; a control character
      "{\\rtf1 a{cf\\pict\\bin3 a\x98}b}c}",          // a destination word after text
      "{\\rtf1 a{\\pict 0\\'}b}",                     // a short hex escape before a closing brace
      "{\\rtf1 {\\*{{\\pict 00}}\\pict 11} t{\\pict 22}}",  // a destination word after a group
      "{\\rtf1 {\\colortbl;{ue0\\pict 00}}x}",              // ... after text in a table
  };
  for (const auto input : inputs) {
    const auto document = rich_text::read_rtf(input).value();
    const auto again = rich_text::read_rtf(rich_text::write_rtf(document)).value();
    EXPECT_EQ(rich_text::plain_units(again), rich_text::plain_units(document)) << input;
  }
}

TEST(RichEdit, LimitsAndFailures) {
  auto host = start_rich_edit_host().value();
  EXPECT_EQ(rich_edit_append(host, "", RichEditStream::rtf).error(), "富文本为空或超出合并上限");
  EXPECT_EQ(rich_edit_append(host, std::string(33'554'433, 'x'), RichEditStream::unicode_text).error(),
            "富文本为空或超出合并上限");
  EXPECT_EQ(rich_edit_read_text(host).value(), "");
  EXPECT_EQ(rich_edit_append(host, "not rtf", RichEditStream::rtf).error(), "富文本无法完整合并；未更改剪贴板");
  std::string deep = "{\\rtf1 ";
  deep.append(100'000, '{');
  EXPECT_EQ(rich_edit_append(host, deep, RichEditStream::rtf).error(), "富文本无法完整合并；未更改剪贴板");

  // The text limit: 2,097,152 characters fit, one more does not, and the content stays.
  ASSERT_TRUE(rich_edit_append(host, std::string(4'194'302, 'a'), RichEditStream::unicode_text));
  EXPECT_EQ(rich_edit_append(host, "{\\rtf1 bc}", RichEditStream::rtf).error(), "富文本无法完整合并；未更改剪贴板");
  ASSERT_TRUE(rich_edit_append(host, "{\\rtf1 b}", RichEditStream::rtf));
  EXPECT_EQ(host.document.length, rich_text::kTextLimit);
  // Text out stops at 2 MiB of UTF-16, half of what the content holds.
  EXPECT_EQ(rich_edit_read_text(host).error(), "富文本合并超出资源上限；未更改剪贴板");
  drop_rich_edit_host(host);

  // More than 32 MiB of RTF out.
  auto big = start_rich_edit_host().value();
  const std::string picture = "{\\rtf1{\\pict " + std::string(20'000'000, 'f') + "}}";
  ASSERT_TRUE(rich_edit_append(big, picture, RichEditStream::rtf));
  ASSERT_TRUE(rich_edit_append(big, picture, RichEditStream::rtf));
  EXPECT_EQ(rich_edit_stream_out(big, RichEditStream::rtf).error(), "富文本合并超出资源上限；未更改剪贴板");
  drop_rich_edit_host(big);

  EXPECT_EQ(read_text_of("{\\rtf1 ok}"), "ok");
  auto lone = start_rich_edit_host().value();
  ASSERT_TRUE(rich_edit_append(lone, "{\\rtf1 \\u-10240?}", RichEditStream::rtf));
  EXPECT_EQ(rich_edit_read_text(lone).error(), "富文本文字编码无效");

  set_rich_edit_start_fault(RichEditStartFault::initialise);
  EXPECT_EQ(start_rich_edit_host().error(), "无法初始化富文本转换");
  set_rich_edit_start_fault(RichEditStartFault::create);
  EXPECT_EQ(start_rich_edit_host().error(), "无法创建富文本转换器");
  set_rich_edit_start_fault(RichEditStartFault::none);
}

}  // namespace
}  // namespace quillet::clipboard_history
