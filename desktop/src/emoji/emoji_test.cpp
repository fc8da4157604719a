// The emoji table against the cases that must hold whatever the Unicode version.
#include "emoji/emoji.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace quillet::emoji {
namespace {

// Tests the lookup by example and then the two table properties it relies on. is_emoji first
// rejects empty or overlong text and then runs a binary search for the whole text, so a sequence
// with anything before or after it must fail, even when the addition is another emoji.
TEST(EmojiTable, AcceptsWholeEmojiSequencesOnly) {
  struct Case {
    const char* what;
    std::string text;
    bool emoji;
  };
  const Case cases[] = {
      {"red heart without the variation selector", "\u2764", true},
      {"red heart with U+FE0F", "\u2764\uFE0F", true},
      {"thumbs-up, medium skin tone", "\U0001F44D\U0001F3FD", true},
      {"keycap number sign", "#\uFE0F\u20E3", true},
      {"keycap number sign, unqualified", "#\u20E3", true},
      {"family: ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467", true},
      {"flag", "\U0001F1E8\U0001F1F3", true},
      {"lone skin-tone modifier", "\U0001F3FB", false},
      {"lone hair-style component", "\U0001F9B0", false},
      {"keycap base alone", "#", false},
      {"two red hearts", "\u2764\u2764", false},
      {"emoji with a blank after it", "\u2764 ", false},
      {"emoji inside text", "a\u2764", false},
      {"empty", "", false},
      {"plain letter", "a", false},
      {"heart followed by the text selector", "\u2764\uFE0E", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_emoji(c.text), c.emoji) << c.what;
}

// An unsorted table would make the binary search miss entries that are present, and a declared
// length that is too small would reject the longest ones before the search.
TEST(EmojiTable, IsSortedAndItsLongestSequenceIsDeclared) {
  const auto table = emoji_sequences();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  // Lengths are in UTF-8 bytes, not characters, to match the size check in is_emoji.
  const auto longest = std::max_element(table.begin(), table.end(),
                                        [](auto a, auto b) { return a.size() < b.size(); });
  EXPECT_EQ(longest->size(), kLongestSequence);
  EXPECT_TRUE(is_emoji(*longest));
}

}  // namespace
}  // namespace quillet::emoji
