// The organization lists: page size and `more`, the query's ASCII-only folding across title and
// search text, the orders of the collections, summaries and thumbnails, and the argument limits.
#include "organization/lists.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test_pages.hpp"

namespace quillet::organizer {
namespace {

using test_support::kT0;
using test_support::OrganizedNotes;
using Strings = std::vector<std::string>;

tl::expected<OrganizationList, std::string> list(OrganizedNotes& org, std::string_view state, std::string_view query,
                                                 std::uint32_t offset = 0) {
  return org.with_store([&](storage::OpenStore& store) { return list_organization_pages(store, state, query, offset); });
}

// Reduces a list to its page ids, so that membership and order are checked by one comparison.
Strings ids(const OrganizationList& list) {
  Strings out;
  for (const auto& item : list.items) out.push_back(item.page_id);
  return out;
}

TEST(OrganizationList, FiftyAtATimeWithMoreOnlyWhenAFurtherRowExists) {
  OrganizedNotes org;
  // Gives p100 to p150 at positions 0 to 50, one page more than a list holds.
  for (int i = 0; i < 51; ++i) org.add("p" + std::to_string(100 + i), i);
  struct Case {
    std::uint32_t offset;
    std::size_t count;
    bool more;
  };
  // Offset 0 leaves 51 rows, so a further one exists. Offset 1 leaves exactly 50, the boundary
  // where `more` must stay false. Offsets at or past the end give an empty list, not an error.
  for (const auto c : {Case{0, 50, true}, Case{1, 50, false}, Case{50, 1, false}, Case{51, 0, false}, Case{900, 0, false}}) {
    auto page = list(org, "daily", "", c.offset);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->items.size(), c.count) << c.offset;
    EXPECT_EQ(page->more, c.more) << c.offset;
  }
  EXPECT_EQ(list(org, "daily", "", 1)->items.front().page_id, "p101");
}

TEST(OrganizationList, QueryFoldsOnlyAsciiAcrossTitleAndSearchText) {
  OrganizedNotes org;
  // The title here is "T plain", the id after a "T ", which is why the query "t plain" finds this
  // page by its title.
  org.add("plain", 0, "daily", 1, std::nullopt, std::nullopt, std::nullopt, "hello world");
  org.add("accent", 1, "daily", 1, std::nullopt, std::nullopt, std::nullopt, "café");
  struct Case {
    std::string query;
    Strings found;
  };
  // "CAFÉ" finds nothing because the SQL lower() leaves the accented letter as it is, while "CAF"
  // is folded and matches. Title and search text are joined by a line feed, so "plain\nhello"
  // matches across the join and "plainhello" does not. The empty query matches both pages.
  for (const auto& c : {Case{"HELLO", {"plain"}}, Case{"t plain", {"plain"}}, Case{"CAFÉ", {}}, Case{"CAF", {"accent"}},
                        Case{"plain\nhello", {"plain"}}, Case{"plainhello", {}}, Case{"", {"plain", "accent"}}}) {
    auto found = list(org, "daily", c.query);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(ids(*found), c.found) << c.query;
  }
}

TEST(OrganizationList, ArchivedAndDeletedAreNewestFirstWithUndatedLast) {
  OrganizedNotes org;
  // This page holds the first position yet must come last, which shows that position plays no part
  // in the dated order.
  org.add("a-undated", 0, "archived");
  org.add("a-old", 1, "archived", 1, kT0 - 100);
  org.add("a-new", 2, "archived", 1, kT0);
  org.add("d-b", 0, "deleted", 1, kT0 + 50, kT0, "archived");
  // Shares its deletion time with d-b, so the page id decides and d-a comes first although it was
  // added later.
  org.add("d-a", 1, "deleted", 1, std::nullopt, kT0, "daily");
  // Has the latest archival time of the three but the earliest deletion time. It comes last only
  // if deletion time takes precedence in the sort.
  org.add("d-older", 1, "deleted", 1, kT0 + 99, kT0 - 1, "archived");
  EXPECT_EQ(ids(*list(org, "archived", "")), (Strings{"a-new", "a-old", "a-undated"}));
  auto deleted = list(org, "deleted", "");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(ids(*deleted), (Strings{"d-a", "d-b", "d-older"}));
  EXPECT_EQ(deleted->items[0].date, kT0);
  EXPECT_EQ(deleted->items[0].from, std::optional<std::string>("daily"));
  EXPECT_EQ(deleted->items[1].date, kT0);  // the deletion time, not the archive time
  EXPECT_EQ(list(org, "archived", "")->items[2].date, std::nullopt);
}

TEST(OrganizationList, ItemsCarrySummaryRevisionAndTheLowestAssetAsThumbnail) {
  OrganizedNotes org;
  std::string text;
  // Each of these characters takes three bytes in UTF-8, so the text has 200 characters and 600
  // bytes.
  for (int i = 0; i < 200; ++i) text += "字";
  org.add("p", 0, "daily", 7, std::nullopt, std::nullopt, std::nullopt, text);
  org.add("bare", 1);
  const std::string low(64, 'a');
  const std::string high(64, 'b');
  // The higher id is inserted first, so a query that returned the first reference added would give
  // the wrong thumbnail.
  for (const auto& id : {high, low}) {
    org.notes.exec("INSERT INTO assets(asset_id, mime, bytes) VALUES('" + id + "', 'image/png', 1)");
    org.notes.exec("INSERT INTO page_asset_refs VALUES('p', '" + id + "')");
  }
  auto found = list(org, "daily", "");
  ASSERT_TRUE(found) << found.error();
  const OrganizationItem& item = found->items[0];
  EXPECT_EQ(item.title, "T p");
  // The SQL substr counts characters: 160 of them are 480 bytes here. A cut by bytes would give a
  // shorter summary.
  EXPECT_EQ(item.summary, text.substr(0, 160 * 3));
  EXPECT_EQ(item.revision, 7u);
  EXPECT_EQ(item.thumbnail, low);
  EXPECT_EQ(item.date, std::nullopt);
  // The second page has no asset reference, so its subquery yields NULL and the thumbnail stays
  // unset.
  EXPECT_EQ(found->items[1].thumbnail, std::nullopt);
}

TEST(OrganizationList, RefusesBadStatesLongQueriesAndFarOffsets) {
  OrganizedNotes org;
  std::string chinese;
  // 171 characters of three bytes make 513 bytes, one over the limit, although the character count
  // is far below it.
  for (int i = 0; i < 171; ++i) chinese += "字";
  struct Case {
    std::string state, query;
    std::uint32_t offset;
    bool accepted;
  };
  // The query and offset limits are tested on both sides: 512 bytes pass and 513 fail, 1,000,000
  // passes and 1,000,001 fails. The accepted offset lies far beyond the stored rows, which is
  // still a valid request. "Daily" fails because states are compared with case.
  for (const auto& c : {Case{"Daily", "", 0, false}, Case{"", "", 0, false}, Case{"daily", std::string(512, 'q'), 0, true},
                        Case{"daily", std::string(513, 'q'), 0, false}, Case{"daily", chinese, 0, false},
                        Case{"deleted", "", 1'000'000, true}, Case{"deleted", "", 1'000'001, false}}) {
    auto found = list(org, c.state, c.query, c.offset);
    EXPECT_EQ(found.has_value(), c.accepted) << c.state << " " << c.query.size() << " " << c.offset;
    if (!c.accepted) {
      EXPECT_EQ(found.error(), kInvalidListText);
    }
  }
  // The daily list can be listed but not read through the read-only check, so the same state name
  // gets a different answer here.
  EXPECT_EQ(check_read_only_state("daily").error(), kReadOnlyStatesText);
  EXPECT_TRUE(check_read_only_state("archived"));
}

}  // namespace
}  // namespace quillet::organizer
