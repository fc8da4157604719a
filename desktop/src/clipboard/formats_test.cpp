// The format rules: every refusal of a format or payload, the payload form, and the text of a
// list's text formats in the code page of its locale.
#include "clipboard/formats.hpp"

#include <gtest/gtest.h>

#include "clipboard/testing/utf16.hpp"
#include "platform/locale.hpp"

namespace quillet::clipboard_history {
namespace {

using test_support::utf16z;

// Exercises the format rules through three functions: check_clipboard_payload, which gives a
// payload form or a refusal, normalize_clipboard_formats, which finds the text of a list, and
// decode_clipboard_text, which takes bytes and a code page number. Refusals are compared by their
// exact message, so a changed text breaks these tests. The locale payloads come from lcid, which
// writes the low 16 bits of an id in little-endian order and then two zero bytes: 0x0409 becomes
// 09 04 00 00.
std::string lcid(std::uint32_t id) {
  return {static_cast<char>(id & 0xFF), static_cast<char>(id >> 8 & 0xFF), '\0', '\0'};
}

TEST(ClipboardFormats, RefusalsOfFormatsAndPayloads) {
  struct Case {
    const char* what;
    FormatList formats;
    const char* text;
  };
  // One byte over the limit of a single format and far below the 64 MiB total, so the per-format
  // message is the one expected.
  const std::string big(k32MiB + 1, 'x');
  // The nine equal PNG entries also repeat a name, yet the message about the whole content is
  // expected, so the count is judged before duplicates. In the total case two formats of exactly
  // 32 MiB are each allowed, and the single byte of the third passes the sum.
  const std::vector<Case> cases = {
      {"empty format", {{"PNG", ""}}, "剪贴板格式为空或超过 32 MiB"},
      {"format above 32 MiB", {{"PNG", big}}, "剪贴板格式为空或超过 32 MiB"},
      {"CF_TEXT without zero", {{"CF_TEXT", "abc"}}, "剪贴板格式缺少终止符"},
      {"odd unicode", {{"CF_UNICODETEXT", std::string("a\0\0", 3)}}, "剪贴板文字格式无效"},
      {"unicode without zero unit", {{"CF_UNICODETEXT", std::string("a\0b\0", 4)}}, "剪贴板文字缺少终止符"},
      {"short locale", {{"CF_LOCALE", "abc"}}, "不支持的剪贴板格式"},
      {"unknown name", {{"CF_BITMAP", "x"}}, "不支持的剪贴板格式"},
      {"no formats", {}, "剪贴板内容为空或超过 64 MiB"},
      {"nine formats", FormatList(9, ClipboardFormat{"PNG", "x"}), "剪贴板内容为空或超过 64 MiB"},
      {"above 64 MiB in total",
       {{"PNG", std::string(k32MiB, 'x')}, {"CF_DIB", std::string(k32MiB, 'x')}, {"CF_HDROP", "x"}},
       "剪贴板内容为空或超过 64 MiB"},
      {"same name twice", {{"CF_TEXT", std::string("a\0", 2)}, {"CF_TEXT", std::string("b\0", 2)}}, "剪贴板格式重复"},
  };
  for (const auto& c : cases) {
    auto result = check_clipboard_payload(c.formats);
    // Ends the test at once, because error() may be read only from a failed result.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.text) << c.what;
  }
}

TEST(ClipboardFormats, PayloadFormSortsByNameAndKeepsSignificantBytes) {
  const FormatList formats = {
      {"PNG", "png"},
      {"CF_UNICODETEXT", utf16z("hi") + "tail"},
      {"CF_TEXT", std::string("hi\0junk", 7)},
      {"CF_LOCALE", lcid(0x0409) + "more"},
  };
  const auto form = check_clipboard_payload(formats).value();
  // Text is kept up to and including its first terminator and a locale to its first four bytes,
  // while PNG stays whole: the seven bytes of "hi\0junk" become three.
  const PayloadForm expected = {
      {"CF_LOCALE", lcid(0x0409)},
      {"CF_TEXT", std::string("hi\0", 3)},
      {"CF_UNICODETEXT", utf16z("hi")},
      {"PNG", "png"},
  };
  EXPECT_EQ(form, expected);
}

TEST(ClipboardFormats, TextComesFromUnicodeThenTheAnsiTextInItsLocale) {
  // Unicode wins over whatever else the list holds.
  EXPECT_EQ(normalize_clipboard_formats({{"CF_TEXT", std::string("ansi\0", 5)}, {"CF_UNICODETEXT", utf16z("宽 😀")}})
                .value(),
            "宽 😀");
  // "中文" in GBK, with the Chinese (PRC) locale.
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  EXPECT_EQ(normalize_clipboard_formats({{"CF_TEXT", gbk + '\0'}, {"CF_LOCALE", lcid(0x0804)}}).value(), "中文");
  // Without a locale, code page 0: the system's (1252 here).
  EXPECT_EQ(normalize_clipboard_formats({{"CF_TEXT", std::string("caf\xE9\0", 5)}}).value(), "café");
  // A list without text, even an empty one, gives empty text here, although
  // check_clipboard_payload refuses the empty list.
  EXPECT_EQ(normalize_clipboard_formats({{"PNG", "x"}}).value(), "");
  EXPECT_EQ(normalize_clipboard_formats({}).value(), "");

  // An unknown locale is an error; it does not fall back to the system's code page.
  EXPECT_EQ(normalize_clipboard_formats({{"CF_TEXT", std::string("a\0", 2)}, {"CF_LOCALE", lcid(0x7777)}}).error(),
            "剪贴板语言格式无效");
  // The bytes 00 D8 are the unit 0xD800, a high surrogate, and the terminator follows where its
  // low half would be.
  const std::string lone_surrogate = std::string("\x00\xD8", 2) + std::string(2, '\0');
  EXPECT_EQ(normalize_clipboard_formats({{"CF_UNICODETEXT", lone_surrogate}}).error(), "剪贴板文字编码无效");
  const std::string too_long = std::string(k2MiB, 'a') + std::string(2, '\0');
  EXPECT_EQ(normalize_clipboard_formats({{"CF_UNICODETEXT", too_long}}).error(), "剪贴板文字超过 2 MiB");
  EXPECT_EQ(decode_clipboard_text(std::string(k2MiB + 1, 'a'), 0).error(), "剪贴板文字超过 2 MiB");
}

TEST(ClipboardFormats, InvalidBytesInACodePageAreReplaced) {
  // A lone GBK lead byte: Windows replaces it instead of failing.
  EXPECT_EQ(decode_clipboard_text("a\xD6", 936).value(), "a\xEF\xBF\xBD");
  // Replacement covers bad bytes only: an unknown code page number still fails.
  EXPECT_EQ(decode_clipboard_text("x", 99999).error(), "剪贴板文字编码无效");
}

}  // namespace
}  // namespace quillet::clipboard_history
