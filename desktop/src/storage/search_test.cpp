// Page search: keywords, the filter (every keyword, in title, text or a file name, as plain
// substrings), the order, the 51/12-row paging, summaries, limits, and the check of a picked
// result. Every search runs both over the index and as the plain statement, which must agree.
#include "storage/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/search_test_support.hpp"

namespace quillet::storage {
namespace {

using test_support::attach_file;
using test_support::ids_of;
using test_support::NotesRoot;
using test_support::PageRow;
using test_support::put_page;
using Ids = std::vector<std::string>;

// The index's answer, checked against the statement's.
tl::expected<SearchResults, std::string> search(NotesRoot& notes, std::string_view query, bool archived = false,
                                                std::uint32_t offset = 0) {
  // The same arguments go to both searches, so the tests below check the statement's behaviour
  // along with the index's without naming it.
  auto indexed = notes.storage().run([&](OpenStore& store) { return search_notes(store, query, archived, offset); });
  auto plain =
      notes.storage().run([&](OpenStore& store) { return search_notes_reference(store, query, archived, offset); });
  // Success is compared first, because the values may be read only when both sides have one and
  // the errors only when neither has. For two refusals the texts must match too.
  EXPECT_EQ(indexed.has_value(), plain.has_value()) << query;
  if (indexed && plain) {
    EXPECT_EQ(write_search_results(*indexed), write_search_results(*plain)) << query;
  } else if (!indexed && !plain) {
    EXPECT_EQ(indexed.error(), plain.error()) << query;
  }
  // The index's answer is returned even after a mismatch, so the callers' own expectations apply
  // to the index.
  return indexed;
}

// A failed search yields an empty list but is also reported here, so a test that expects no hits
// cannot pass because of an error.
Ids found(NotesRoot& notes, std::string_view query, bool archived = false) {
  auto results = search(notes, query, archived);
  EXPECT_TRUE(results) << results.error();
  return results ? ids_of(*results) : Ids{};
}

TEST(SplitKeywords, ListedWhiteSpaceSplitsAndPiecesAreLowerCased) {
  const std::vector<std::string> separators = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680",
                                               "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
                                               "\u3000"};
  for (const std::string& separator : separators) {
    // The separator is doubled in the middle and repeated at the end, so empty pieces would show
    // up as additional keywords.
    auto keywords = split_keywords("Apple" + separator + separator + "PIE" + separator);
    ASSERT_TRUE(keywords);
    EXPECT_EQ(*keywords, (std::vector<std::string>{"apple", "pie"})) << separator;
  }
  // Not in the list: zero-width space and the next-line control's neighbours.
  for (const std::string joiner : {"\u200b", "\u0084", "\u180e", "_", "%"}) {
    auto keywords = split_keywords("a" + joiner + "b");
    ASSERT_TRUE(keywords);
    EXPECT_EQ(keywords->size(), 1u) << joiner;
  }
  // A query of white space alone is not an error and gives no keywords, not one empty keyword.
  EXPECT_EQ(split_keywords(" \t\u3000 ").value(), std::vector<std::string>{});
  // Full mappings: one character may become two; capital sigma ends a word as final sigma.
  EXPECT_EQ(split_keywords("\u0130STANBUL \u039f\u0394\u039f\u03a3").value(),
            (std::vector<std::string>{"i\u0307stanbul", "\u03bf\u03b4\u03bf\u03c2"}));
  // One bad byte refuses the whole text; the readable word before it is not returned.
  EXPECT_FALSE(split_keywords("bad \xff"));
}

TEST(SearchNotes, EveryKeywordMustMatchTitleTextOrFileName) {
  NotesRoot notes;
  put_page(notes, {"pie", "PIE", "we ate Apple crumble", 10});
  put_page(notes, {"apple-only", "Fruit", "apple apple", 20});
  put_page(notes, {"files", "Quarterly", "numbers", 30});
  attach_file(notes, "files", "Report.PDF");
  put_page(notes, {"greek", "\u039f\u0394\u039f\u03a3", "\u03a3\u039f\u03a6\u0399\u0391", 40});

  // The keywords may be spread over fields: "pie" is in the title and "apple" in the text of the
  // same page. The page with "apple" twice lacks the other word and stays out.
  EXPECT_EQ(found(notes, "apple pie"), (Ids{"pie"}));
  EXPECT_EQ(found(notes, "APPLE"), (Ids{"apple-only", "pie"}));
  EXPECT_EQ(found(notes, "report numbers"), (Ids{"files"}));
  // Both words exist in the store but on different pages, so there is no hit.
  EXPECT_EQ(found(notes, "report apple"), Ids{});
  // The first keyword ends in a final sigma and matches the capital title only because
  // lower-casing turns the title's last sigma into the same form. The second is just the start of
  // a word.
  EXPECT_EQ(found(notes, "\u03bf\u03b4\u03bf\u03c2 \u03c3\u03bf\u03c6"), (Ids{"greek"}));

  // A match only in a file name makes the file name the summary.
  auto results = search(notes, "report");
  ASSERT_TRUE(results);
  ASSERT_EQ(results->items.size(), 1u);
  EXPECT_EQ(results->items[0].summary, "Report.PDF");
  // A match only in the title makes the title the summary.
  results = search(notes, "pie");
  ASSERT_TRUE(results);
  EXPECT_EQ(results->items[0].summary, "PIE");
}

TEST(SearchNotes, PercentAndUnderscoreMatchOnlyThemselves) {
  NotesRoot notes;
  put_page(notes, {"percent", "", "rate 100% done", 1});
  put_page(notes, {"under", "", "file a_b here", 2});
  // The decoy for the wildcards: if % and _ kept their LIKE meaning, "100%" would match "1000",
  // "a_b" would match "axb" and "a%c" would match "abc".
  put_page(notes, {"plain", "", "rate 1000 axb done abc", 3});
  put_page(notes, {"quote", "It's", "a \"quoted\" \\ back", 4});

  EXPECT_EQ(found(notes, "%"), (Ids{"percent"}));
  EXPECT_EQ(found(notes, "100%"), (Ids{"percent"}));
  EXPECT_EQ(found(notes, "_"), (Ids{"under"}));
  EXPECT_EQ(found(notes, "a_b"), (Ids{"under"}));
  EXPECT_EQ(found(notes, "a%c"), Ids{});
  EXPECT_EQ(found(notes, "it's"), (Ids{"quote"}));
  EXPECT_EQ(found(notes, "\"quoted\" \\"), (Ids{"quote"}));
  EXPECT_EQ(found(notes, "'); DROP TABLE pages; --"), Ids{});
  // The quote and the statement text in the last query were treated as characters to look for, so
  // all four pages are still there.
  EXPECT_EQ(notes.value("SELECT count(*) FROM pages"), "4");
}

TEST(SearchNotes, TitleHitsFirstThenNewestThenDailyThenId) {
  NotesRoot notes;
  // The oldest page of all, so its first place can come only from the title hit.
  put_page(notes, {"old-title", "Harbor notes", "", 10});
  put_page(notes, {"new-text", "Other", "the harbor at dusk", 50});
  // Stored before tie-a although it sorts after it, so the order of insertion cannot produce the
  // expected result.
  put_page(notes, {"tie-b", "", "harbor", 30});
  put_page(notes, {"tie-a", "", "harbor", 30});
  put_page(notes, {"tie-archived", "", "harbor", 30, "archived"});
  put_page(notes, {"newest-archived", "", "harbor", 99, "archived"});
  // Newest and a title hit, so it would lead both lists if deleted pages were let in.
  put_page(notes, {"deleted", "harbor", "harbor", 100, "deleted"});

  EXPECT_EQ(found(notes, "harbor"), (Ids{"old-title", "new-text", "tie-a", "tie-b"}));
  // The flag adds archived pages to the daily ones and does not replace them. Time is compared
  // before the collection: 99 puts an archived page ahead of daily ones, and only at the shared
  // time 30 does daily come first.
  EXPECT_EQ(found(notes, "harbor", true),
            (Ids{"old-title", "newest-archived", "new-text", "tie-a", "tie-b", "tie-archived"}));
  // With several keywords a title holding any of them counts.
  EXPECT_EQ(found(notes, "dusk the"), (Ids{"new-text"}));
  // A blank query lists the newest pages, without title preference.
  EXPECT_EQ(found(notes, "  ", true),
            (Ids{"newest-archived", "new-text", "tie-a", "tie-b", "tie-archived", "old-title"}));
}

TEST(SearchNotes, PagesOfFiftyWithMoreAndTwelveForABlankQuery) {
  NotesRoot notes;
  // The times fall as the ids rise, so p100 is the newest match and p150, the 51st, is the oldest.
  for (int i = 0; i < 51; ++i) put_page(notes, {"p" + std::to_string(100 + i), "", "common word", 1000 - i});
  put_page(notes, {"other", "", "nothing", 5000});

  // Fifty of the 51 matches are returned, and the one left over is what sets "more".
  auto first = search(notes, "common");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->items.size(), 50u);
  EXPECT_TRUE(first->more);
  EXPECT_EQ(first->items.front().page_id, "p100");
  auto second = search(notes, "common", false, 50);
  ASSERT_TRUE(second);
  EXPECT_EQ(ids_of(*second), (Ids{"p150"}));
  EXPECT_FALSE(second->more);

  // The short list for a blank query does not report "more", although 40 of the 52 pages are left
  // out.
  auto blank = search(notes, "");
  ASSERT_TRUE(blank);
  ASSERT_EQ(blank->items.size(), 12u);
  EXPECT_FALSE(blank->more);
  EXPECT_EQ(blank->items[0].page_id, "other");
  EXPECT_EQ(blank->items[11].page_id, "p110");
  // "other" takes index 0 and p100 index 1, so offset 48 lands on p147 and four of the 52 pages
  // remain.
  auto later = search(notes, "", false, 48);
  ASSERT_TRUE(later);
  EXPECT_EQ(ids_of(*later), (Ids{"p147", "p148", "p149", "p150"}));

  auto hit = search(notes, "nothing");
  ASSERT_TRUE(hit);
  ASSERT_EQ(hit->items.size(), 1u);
  // Comparing the whole text also fixes the names and order of the fields.
  EXPECT_EQ(write_search_results(*hit),
            R"({"items":[{"pageId":"other","title":"","summary":"nothing","revision":1,"state":"daily"}],"more":false})");
}

TEST(SearchNotes, LimitsAndTheirTexts) {
  NotesRoot notes;
  put_page(notes, {"p", "", std::string(600, 'a'), 1});
  const auto text_of = [&](std::string_view query, std::uint32_t offset = 0) {
    auto results = search(notes, query, false, offset);
    return results ? std::string("ok") : results.error();
  };
  // Both limits are inclusive: 512 characters and an offset of 1,000,000 still pass. An offset
  // that is too large is refused with the same text as a query that is too long.
  EXPECT_EQ(text_of(std::string(512, 'a')), "ok");
  EXPECT_EQ(text_of(std::string(513, 'a')), "搜索内容过长");
  EXPECT_EQ(text_of("a", 1'000'000), "ok");
  EXPECT_EQ(text_of("a", 1'000'001), "搜索内容过长");
  std::string keywords;
  // Each turn adds one keyword and three separators. The 32 equal words are counted separately, so
  // the "a" appended below is the 33rd and goes over the limit.
  for (int i = 0; i < 32; ++i) keywords += "a\u3000\t ";
  EXPECT_EQ(text_of(keywords), "ok");
  EXPECT_EQ(text_of(keywords + "a"), "搜索关键词过多");
  // The length comes first.
  EXPECT_EQ(text_of(std::string(257, ' ') + std::string(256, 'a'), 0), "搜索内容过长");
}

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(SummarizeSearchText, CutsAroundTheFirstMatch) {
  // 200 characters, the only "x" at character 40.
  std::string text;
  // The alternating letters make a cut that is off by one visible, which a run of equal letters
  // would hide.
  for (int i = 0; i < 200; ++i) text += static_cast<char>(i % 2 == 0 ? 'a' : 'B');
  text[40] = 'X';
  // The summary starts 28 characters before the match, 40 - 28 = 12, and holds 150 characters.
  // Text is left out on both sides, so there are two ellipses.
  EXPECT_EQ(summarize_search_text(text, {"x"}), "…" + text.substr(12, 150) + "…");

  struct Case {
    std::string source;
    std::vector<std::string> keywords;
    std::string summary;
  };
  // The start is the match minus 28, but not below 0: a match at 29 cuts one character and at 28
  // none. In the last case the thirty capitals lower-case to 60 characters, so "key" is found at
  // 60 and the start is 32; applied to the 33 characters of the source, that leaves only "y".
  const std::vector<Case> cases = {
      {"short text", {"text"}, "short text"},
      {repeat("a", 151), {}, repeat("a", 150) + "…"},
      {repeat("a", 150), {"zzz"}, repeat("a", 150)},
      // Start 1 is the first cut that shows the ellipsis.
      {repeat("b", 29) + "key", {"key"}, "…" + repeat("b", 28) + "key"},
      {repeat("b", 28) + "key", {"key"}, repeat("b", 28) + "key"},
      // The earliest of several keywords counts.
      {repeat("c", 60) + "two" + repeat("c", 10) + "one", {"one", "two"}, "…" + repeat("c", 28) + "two" + repeat("c", 10) + "one"},
      // Characters, not bytes.
      {repeat("字", 30) + "钥匙", {"钥匙"}, "…" + repeat("字", 28) + "钥匙"},
      {repeat("字", 200), {}, repeat("字", 150) + "…"},
      // Counted in the lower-cased text and applied to the source as it is: each dotted
      // capital I lower-cases to two characters.
      {repeat("\u0130", 30) + "key", {"key"}, "…y"},
  };
  // The index in the message tells which case failed, since the table's rows have no names.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(summarize_search_text(cases[i].source, cases[i].keywords), cases[i].summary) << i;
  }
}

TEST(ResolveSearchTarget, ChecksStateAndRevisionAndListsFiles) {
  NotesRoot notes;
  ASSERT_TRUE(notes.save(test_support::text_page("p", 3, "Title", "body")));
  // Attached in reverse order of name; the result is a map from reference to name, so the order of
  // attaching does not matter.
  const std::string b = attach_file(notes, "p", "b.txt");
  const std::string a = attach_file(notes, "p", "a.txt");
  const auto resolve = [&](std::string_view id, std::string_view state, std::uint64_t revision) {
    return notes.storage().run(
        [&](OpenStore& store) { return resolve_search_target(store, id, state, revision); });
  };
  auto target = resolve("p", "daily", 3);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->page.title, "Title");
  EXPECT_EQ(target->page.revision, 3u);
  EXPECT_EQ(target->files, (std::map<std::string, std::string>{{a, "a.txt"}, {b, "b.txt"}}));

  // The page is at revision 3, so a result picked at revision 2 is out of date and is refused
  // instead of opening newer content.
  EXPECT_EQ(resolve("p", "daily", 2).error(), "页面已改变，请从更新后的结果重新打开");
  // "deleted" is refused as a value and not as a mismatch with the page, unlike "archived" below,
  // which is a valid state that this daily page does not have.
  EXPECT_EQ(resolve("p", "deleted", 3).error(), "无效搜索目标");
  EXPECT_EQ(resolve("p", "", 3).error(), "无效搜索目标");
  EXPECT_EQ(resolve("p", "archived", 3).error(), "页面归属已改变，请刷新列表");
  // An unknown id has no message of its own; the database's text for an empty result comes through
  // unchanged.
  EXPECT_EQ(resolve("missing", "daily", 1).error(), "Query returned no rows");
}

}  // namespace
}  // namespace quillet::storage
