#include "base/utf8.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// "a" (1 byte), "é" (2), "中" (3), "😀" (4): boundaries after 1, 3, 6, 10 bytes.
const std::string kMixed = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";

TEST(Utf8, CutsNeverSplitASequence) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string by_chars;
    std::string by_bytes;
  };
  const Case cases[] = {
      {kMixed, 0, "", ""},
      {kMixed, 1, "a", "a"},
      {kMixed, 2, "a\xC3\xA9", "a"},
      {kMixed, 3, "a\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9"},
      {kMixed, 4, kMixed, "a\xC3\xA9"},
      {kMixed, 5, kMixed, "a\xC3\xA9"},
      {kMixed, 6, kMixed, "a\xC3\xA9\xE4\xB8\xAD"},
      {kMixed, 9, kMixed, "a\xC3\xA9\xE4\xB8\xAD"},
      {kMixed, 10, kMixed, kMixed},
      {kMixed, 99, kMixed, kMixed},
      {"", 3, "", ""},
      // Invalid input: a lone continuation byte and a truncated 3-byte sequence each count
      // as one character, and a cut keeps the valid sequence after them whole.
      {"\x80" "b", 1, "\x80", "\x80"},
      {"\xE4\xB8" "b\xC3\xA9", 1, "\xE4\xB8", ""},
      {"\xE4\xB8" "b\xC3\xA9", 2, "\xE4\xB8" "b", "\xE4\xB8"},
      {"\xE4\xB8" "b\xC3\xA9", 4, "\xE4\xB8" "b\xC3\xA9", "\xE4\xB8" "b"},
      {"\xFF\xF0\x9F\x98\x80", 2, "\xFF\xF0\x9F\x98\x80", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " limit " + std::to_string(c.limit));
    EXPECT_EQ(base::utf8_cut_chars(c.text, c.limit), c.by_chars);
    EXPECT_EQ(base::utf8_cut_bytes(c.text, c.limit), c.by_bytes);
  }
}

TEST(Utf8, ValidityCountAndLossyRepair) {
  struct Case {
    std::string bytes;
    std::string repaired;
    std::size_t chars;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", "", 0},
      {kMixed, kMixed, 4},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1},  // U+10FFFF, the last code point
      {"\xEF\xBF\xBD", r, 1},
      // Overlong forms: the lead byte itself can start nothing, or its follower is out of range.
      {"\xC0\xAF", r + r, 2},
      {"\xC1\xBF", r + r, 2},
      {"\xE0\x80\xAF", r + r + r, 3},
      {"\xF0\x80\x80\xAF", r + r + r + r, 4},
      // Surrogates encoded in UTF-8 (U+D800, U+DFFF).
      {"\xED\xA0\x80", r + r + r, 3},
      {"\xED\xBF\xBF" "x", r + r + r + "x", 4},
      // Beyond U+10FFFF and bytes that never occur.
      {"\xF4\x90\x80\x80", r + r + r + r, 4},
      {"\xF5\xFE\xFF", r + r + r, 3},
      // Truncated sequences: one U+FFFD per maximal subpart, the next byte read afresh.
      {"\xE4\xB8", r, 1},
      {"\xF0\x9F\x98", r, 1},
      {"\xF0\x9F\x98" "a", r + "a", 2},
      {"\xE4\xB8\xE4\xB8\xAD", r + "\xE4\xB8\xAD", 2},
      {"\xC3" "\xC3\xA9", r + "\xC3\xA9", 2},
      {"a\x80\x80" "b", "a" + r + r + "b", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(base::is_valid_utf8(c.bytes), c.bytes == c.repaired);
    EXPECT_EQ(base::utf8_lossy(c.bytes), c.repaired);
    EXPECT_TRUE(base::is_valid_utf8(base::utf8_lossy(c.bytes)));
    EXPECT_EQ(base::utf8_count(c.bytes), c.chars);
    EXPECT_EQ(base::utf8_count(c.repaired), c.chars);
  }
}

TEST(Utf8, Utf16LengthsAndOffsets) {
  // UTF-16 units: a=1, é=1, 中=1, 😀=2 (a surrogate pair).
  EXPECT_EQ(base::utf16_length(kMixed), 5u);
  EXPECT_EQ(base::utf16_length(""), 0u);
  EXPECT_EQ(base::utf16_length("\xF0\x9F\x98"), 1u);  // read as one U+FFFD

  struct Case {
    std::size_t units;
    std::optional<std::size_t> byte;
  };
  const Case cases[] = {
      {0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, std::nullopt}, {5, 10}, {6, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(base::utf16_to_byte_offset(kMixed, c.units), c.byte);
  }
}

}  // namespace
