// The merge table: files, plain text, HTML and RTF across several entries, a single entry as
// stored, and every refusal; the byte layouts the merge writes.
#include "clipboard/merge.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/derived.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/fragments.hpp"
#include "clipboard/testing/utf16.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::clipboard_history {
namespace {

using test_support::utf16z;

FormatList text_entry(std::string_view text) { return {{"CF_UNICODETEXT", utf16z(text)}}; }

// `value()` throws when the formats are refused, so a bad payload fails the test rather than
// comparing as empty text.
std::string text_of(const FormatList& formats) { return normalize_clipboard_formats(formats).value(); }

std::vector<std::string> names_of(const FormatList& formats) {
  std::vector<std::string> names;
  for (const auto& format : formats) names.push_back(format.name);
  return names;
}

// The files really exist on disk because the merge checks the paths it is given; `FileLists`
// deletes one to see the refusal.
struct Files {
  Files() {
    for (int i = 0; i < 200; ++i) {
      paths.push_back((dir.path() / ("f" + std::to_string(i))).string());
      std::ofstream(paths.back()) << i;
    }
  }
  // `from + count` must not exceed the 200 paths, as the iterators are not checked.
  FormatList entry(std::size_t from, std::size_t count) const {
    return {build_file_drop_format(std::vector<std::string>(paths.begin() + from, paths.begin() + from + count))};
  }
  storage::test_support::TempDir dir;
  std::vector<std::string> paths;
};

TEST(Merge, TextsJoinFromTheLastChosenEntry) {
  const auto merged = merge_history_entries({text_entry("a"), text_entry("b")}, false).value();
  ASSERT_EQ(names_of(merged), (std::vector<std::string>{"CF_UNICODETEXT"}));
  EXPECT_EQ(text_of(merged), "b\r\na");
  EXPECT_EQ(text_of(merge_history_entries({text_entry("a"), text_entry("b")}, true).value()), "b\r\na");
  EXPECT_EQ(merge_history_entries({}, false).error(), "请选择历史记录");
  // A single entry that is not merged at all is still checked: this CF_TEXT has no terminating
  // null.
  EXPECT_EQ(merge_history_entries({{{"CF_TEXT", "x"}}}, false).error(), "剪贴板格式缺少终止符");
  // Each text takes k2MiB / 2 bytes in UTF-16, so the two alone fill the limit exactly. The CRLF
  // between them (4 bytes) and the terminating null (2) push the result 6 bytes over.
  const std::string half(k2MiB / 4, 'x');
  EXPECT_EQ(merge_history_entries({text_entry(half), text_entry(half)}, false).error(),
            "合并文字超过 2 MiB；未更改剪贴板");
}

TEST(Merge, OneEntryIsCopiedWholeExceptForPlainText) {
  const FormatList image = {{"CF_DIB", "dib"}, {"PNG", "png"}};
  EXPECT_EQ(merge_history_entries({image}, false).value(), image);
  // The same entry that is returned whole above fails here, because `plain` bypasses the
  // single-entry return and an image gives no text.
  EXPECT_EQ(merge_history_entries({image}, true).error(), "部分记录没有可用纯文本；未更改剪贴板");
  const FormatList rich = {{"CF_UNICODETEXT", utf16z("plain")}, {"HTML Format", build_cf_html("<b>plain</b>")}};
  EXPECT_EQ(merge_history_entries({rich}, true).value(), FormatList{build_unicode_text_format("plain")});
}

TEST(Merge, FileLists) {
  Files files;
  const auto two = merge_history_entries({files.entry(0, 100), files.entry(100, 100)}, false).value();
  const auto paths = derive_file_list(two).value();
  ASSERT_EQ(paths.size(), 200u);
  EXPECT_EQ(paths.front(), files.paths[100]);  // the last id's files first
  // The same 200 files twice make 400 paths. Repeats are not removed, so the limit of 256 applies
  // to all of them.
  EXPECT_EQ(merge_history_entries({files.entry(0, 200), files.entry(0, 200)}, false).error(),
            "合并最多支持 256 个文件；未更改剪贴板");
  EXPECT_EQ(text_of(merge_history_entries({files.entry(0, 2)}, true).value()), files.paths[0] + "\r\n" + files.paths[1]);
  EXPECT_EQ(merge_history_entries({files.entry(0, 1), text_entry("t")}, false).error(),
            "文件与其他内容无法合并；请分别选择");
  // With its first file gone, the single entry is refused, which shows that the path check runs
  // before the early return.
  std::filesystem::remove(files.paths[0]);
  EXPECT_EQ(merge_history_entries({files.entry(0, 2)}, false).error(), "文件不可用或不是普通文件；未复制任何文件");
}

TEST(Merge, HtmlPiecesWithEscapedTexts) {
  // Mixes a CRLF and a lone CR. The merged text must keep both as they are, while the HTML piece
  // turns each into one "<br>".
  const FormatList t = text_entry("1 < 2\r\n3\r4");
  const FormatList h = {{"CF_UNICODETEXT", utf16z("bold")}, {"HTML Format", build_cf_html("<b>bold</b>")}};
  const auto merged = merge_history_entries({t, h}, false).value();
  ASSERT_EQ(names_of(merged), (std::vector<std::string>{"CF_UNICODETEXT", "HTML Format"}));
  EXPECT_EQ(text_of(merged), "bold\r\n1 < 2\r\n3\r4");
  EXPECT_EQ(extract_html_fragment(merged[1].bytes).value(), "<b>bold</b><br>1 &lt; 2<br>3<br>4");

  // The fragment is three spaces, which counts as empty after trimming. The PNG beside it does not
  // stop the entry from being treated as HTML, so the refusal comes from the blank fragment.
  const FormatList blank = {{"HTML Format", build_cf_html("   ")}, {"PNG", "p"}};
  EXPECT_EQ(merge_history_entries({t, blank}, false).error(), "部分 HTML 内容为空，无法完整合并；未更改剪贴板");
  // A picture has neither HTML nor RTF to offer, so no common format is left for the two entries.
  EXPECT_EQ(merge_history_entries({t, {{"PNG", "p"}}}, false).error(),
            "所选类型无法完整合并；请分别选择或使用纯文本粘贴");
}

TEST(Merge, RichTextThroughTheConverter) {
  // The closing \par is part of this entry's text, which is why the merged text below ends with a
  // line break although the separator goes only between entries.
  const FormatList r1 = {{"Rich Text Format", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 first \\b bold\\b0\\par}"}};
  const FormatList r2 = {{"Rich Text Format", "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 second}"}};
  const FormatList t = text_entry("plain");
  const auto merged = merge_history_entries({r1, t, r2}, false).value();
  ASSERT_EQ(names_of(merged), (std::vector<std::string>{"CF_UNICODETEXT", "Rich Text Format"}));
  EXPECT_EQ(text_of(merged), "second\r\nplain\r\nfirst bold\r\n");
  // Reading the merged RTF back gives the same text as the joined plain texts once line endings
  // are normalized, so all three entries survived the converter.
  EXPECT_EQ(normalize_line_endings(rtf_to_plain_text({merged[1]}).value()), "second\nplain\nfirst bold\n");

  // The \* marks a destination that a reader skips when it does not know it, so this RTF reads as
  // blank although the entry has text.
  const FormatList unreadable = {{"CF_UNICODETEXT", utf16z("has text")}, {"Rich Text Format", "{\\rtf1 {\\*\\x y}}"}};
  EXPECT_EQ(merge_history_entries({unreadable, r1}, false).error(),
            "部分 RTF 内容无法读取，无法完整合并；未更改剪贴板");
}

TEST(Merge, ByteLayouts) {
  // The fragment has 8 bytes, so EndFragment is 137 + 8 = 145 and EndHTML is 169 + 8 = 177. The
  // terminating null brings the size to 178.
  const std::string html = build_cf_html("<i>x</i>");
  EXPECT_EQ(html.substr(0, 105),
            "Version:1.0\r\nStartHTML:0000000105\r\nEndHTML:0000000177\r\nStartFragment:0000000137\r\n"
            "EndFragment:0000000145\r\n");
  EXPECT_EQ(html.substr(105), std::string("<html><body><!--StartFragment--><i>x</i><!--EndFragment--></body></html>") +
                                  '\0');
  EXPECT_EQ(html.size(), 178u);
  // \x14 is 20, the offset of the path list. The explicit length 28 is needed because the literal
  // contains nulls, at which a plain string constructor would stop.
  EXPECT_EQ(build_file_drop_format({"/a"}).bytes,
            std::string("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0/\0a\0\0\0\0\0", 28));
  EXPECT_EQ(build_unicode_text_format("é").bytes, std::string("\xE9\0\0\0", 4));
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc\n"), "a\nb\nc\n");
  // An empty format list has no HTML, so the piece is built from the plain text. "&amp;" comes out
  // escaped only once.
  EXPECT_EQ(entry_html_piece({}, "a&b>c\r\nd").value(), "a&amp;b&gt;c<br>d");
}

}  // namespace
}  // namespace quillet::clipboard_history
