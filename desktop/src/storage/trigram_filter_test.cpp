// The filter never rules out a page that holds a keyword, at every signature width (short
// titles to texts that fill the widest signature), and a freed signature leaves nothing behind
// for the page that takes its place.
#include "storage/trigram_filter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quillet::storage::detail {
namespace {

std::string random_text(std::mt19937& random, std::size_t bytes) {
  static const char* words[] = {"harbor", "量子计算", "the", "lattice", "数据库", "zq0", "x", "caf\u00e9", "\u03c3\u03bf"};
  std::string text;
  while (text.size() < bytes) {
    text += words[random() % 9];
    // Random bytes as well, so that texts of any size hold many distinct triples.
    for (int i = static_cast<int>(random() % 4); i > 0; --i) text += static_cast<char>('a' + random() % 26);
    text += ' ';
  }
  return text;
}

TEST(TrigramFilter, EveryPieceOfAPageLetsItThroughAtEveryWidth) {
  std::mt19937 random(20261227);
  TrigramFilter filter;
  std::vector<std::string> texts;
  for (const std::size_t bytes : {3u, 40u, 300u, 2'000u, 9'000u, 40'000u, 200'000u}) texts.push_back(random_text(random, bytes));
  std::vector<SignatureSlot> slots;
  for (std::uint32_t ordinal = 0; ordinal < texts.size(); ++ordinal) {
    slots.push_back(filter.add_text(ordinal, {"title", texts[ordinal], "file.pdf"}));
  }
  EXPECT_NE(slots.front().width_class, slots.back().width_class);
  for (int check = 0; check < 2000; ++check) {
    const auto ordinal = static_cast<std::uint32_t>(random() % texts.size());
    const std::string& text = texts[ordinal];
    const std::size_t length = 3 + random() % 12;
    if (text.size() < length) continue;
    const std::string piece = text.substr(random() % (text.size() - length + 1), length);
    OrdinalSet found(texts.size(), false);
    filter.find_texts(triple_hashes(piece), found);
    ASSERT_TRUE(found.has(ordinal)) << "\"" << piece << "\" in page " << ordinal;
  }
  OrdinalSet file(texts.size(), false);
  filter.find_texts(triple_hashes("file.pdf"), file);
  for (std::uint32_t ordinal = 0; ordinal < texts.size(); ++ordinal) EXPECT_TRUE(file.has(ordinal)) << ordinal;
  // Triples never span two parts.
  OrdinalSet spanning(texts.size(), false);
  filter.find_texts(triple_hashes("titleharbor"), spanning);
  EXPECT_FALSE(spanning.has(1));
}

TEST(TrigramFilter, AFreedSignatureIsEmptyForTheNextPage) {
  TrigramFilter filter;
  const SignatureSlot first = filter.add_text(0, {"", "harbor lattice"});
  const std::uint32_t title = filter.add_title(0, "harbor");
  filter.remove_text(first);
  filter.remove_title(title);
  const SignatureSlot second = filter.add_text(1, {"", "river"});
  filter.add_title(1, "river");
  EXPECT_EQ(second.width_class, first.width_class);
  EXPECT_EQ(second.member, first.member);
  OrdinalSet texts(2, false);
  filter.find_texts(triple_hashes("harbor"), texts);
  OrdinalSet titles(2, false);
  filter.find_titles(triple_hashes("harbor"), titles);
  EXPECT_FALSE(texts.has(0) || texts.has(1) || titles.has(0) || titles.has(1));
  filter.find_texts(triple_hashes("river"), texts);
  EXPECT_TRUE(texts.has(1));
}

}  // namespace
}  // namespace quillet::storage::detail
