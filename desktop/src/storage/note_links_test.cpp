// Note links: the page-candidate query (stored pages merged with overlays, scopes, retired
// ids, the source left out, order, paging, summaries, the checks), link metadata, and the
// idempotent creation and confirmation of a link's target page.
#include "storage/note_links.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "storage/search_test_support.hpp"

namespace quillet::storage {
namespace {

using test_support::attach_file;
using test_support::ids_of;
using test_support::NotesRoot;
using test_support::put_page;
using Ids = std::vector<std::string>;

// An overlay stands for a page's open state, which may differ from its stored row or have no row
// at all. The file list is empty unless given, which for a stored daily page means no files rather
// than its stored ones.
Overlay overlay(std::string id, std::string title, std::string text, std::uint64_t revision,
                std::vector<std::string> files = {}) {
  return Overlay{std::move(id), std::move(title), std::move(text), revision, std::move(files)};
}

// The source argument picks the form of the query: nullopt runs the agent form, while a value,
// even one naming no stored page, runs the note-link form, which does not search file names and
// cuts summaries around the match.
tl::expected<PageCandidateList, std::string> candidates(NotesRoot& notes, std::string_view query,
                                                        std::string_view scope, const std::vector<Overlay>& live = {},
                                                        std::optional<std::string_view> source = std::nullopt,
                                                        std::uint32_t offset = 0, std::uint32_t limit = 50) {
  return notes.storage().run([&](OpenStore& store) {
    return query_page_candidates(store, query, scope, offset, limit, live, source);
  });
}

// Asks for the first 50 candidates only. A failed query records a test failure and gives an empty
// list, so a test that expects no hits cannot pass because of an error.
Ids candidate_ids(NotesRoot& notes, std::string_view query, std::string_view scope,
                  const std::vector<Overlay>& live = {}, std::optional<std::string_view> source = std::nullopt) {
  auto list = candidates(notes, query, scope, live, source);
  EXPECT_TRUE(list) << list.error();
  return list ? ids_of(*list) : Ids{};
}

// Stored: daily d1 (position 0), d2 (1), archived a1 (2), deleted x1 (3).
void put_collections(NotesRoot& notes) {
  put_page(notes, {"d1", "First daily", "apple text", 0, "daily", 3, 0});
  put_page(notes, {"d2", "Second daily", "banana text", 0, "daily", 4, 1});
  put_page(notes, {"a1", "Archived apple", "cherry text", 0, "archived", 5, 2});
  put_page(notes, {"x1", "Deleted apple", "apple", 0, "deleted", 6, 3});
}

// Each overlay covers one case: an id with no row, a stored daily page, an archived page, a
// retired id and a deleted page. Only the first two add to or change the answer.
TEST(PageCandidates, MergesOverlaysScopesAndRetiredIds) {
  NotesRoot notes;
  put_collections(notes);
  notes.exec("INSERT INTO retired_pages (page_id) VALUES ('retired')");
  const std::vector<Overlay> live = {
      overlay("new", "Unsaved", "fresh", 1),
      overlay("d2", "Renamed daily", "mango", 9),
      overlay("a1", "Overlay title ignored", "ignored", 7),
      overlay("retired", "Gone", "gone", 2),
      overlay("x1", "Deleted overlay", "ignored", 8),
  };
  // Stored daily pages come first by position, then the overlay without a row, then the archived
  // page. The retired id and the deleted page's overlay both drop out.
  EXPECT_EQ(candidate_ids(notes, "", "all", live), (Ids{"d1", "d2", "new", "a1"}));
  EXPECT_EQ(candidate_ids(notes, "", "daily", live), (Ids{"d1", "d2", "new"}));
  EXPECT_EQ(candidate_ids(notes, "", "archived", live), (Ids{"a1"}));
  // Deleted pages only with their own scope, where overlays never appear.
  EXPECT_EQ(candidate_ids(notes, "", "deleted", live), (Ids{"x1"}));

  // A daily page takes its overlay's title, text and revision; an archived one keeps its own.
  auto list = candidates(notes, "renamed", "all", live);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->items[0].page_id, "d2");
  EXPECT_EQ(list->items[0].title, "Renamed daily");
  EXPECT_EQ(list->items[0].revision, 9u);
  EXPECT_EQ(list->items[0].summary, "mango");
  // The stored text of d2 still says banana, but its overlay replaced that with mango, so the
  // stored text must no longer match.
  EXPECT_EQ(candidate_ids(notes, "banana", "all", live), Ids{});
  // Only the overlay titles of a1 and x1 hold this word, and neither overlay may take part in the
  // search.
  EXPECT_EQ(candidate_ids(notes, "overlay", "all", live), Ids{});
  list = candidates(notes, "archived", "all", live);
  ASSERT_TRUE(list);
  // Pins the exact JSON, key order included. Revision 5 is the stored one, not the overlay's 7,
  // and nextOffset is null because nothing follows.
  EXPECT_EQ(write_page_candidate_list(*list),
            R"({"items":[{"pageId":"a1","title":"Archived apple","summary":"cherry text","revision":5,)"
            R"("state":"archived"}],"more":false,"nextOffset":null})");

  // Overlay revisions are kept whole; a repeated overlay counts once (the first).
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The largest 64-bit value does not fit a signed SQLite integer or a double exactly, so a detour
  // through either would change it. The second overlay's revision 1 would show if the later
  // duplicate won.
  list = candidates(notes, "unsaved", "daily", {overlay("new", "Unsaved", "", largest), overlay("new", "Unsaved", "", 1)});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->items[0].revision, largest);
  EXPECT_EQ(list->items[0].state, "daily");
}

TEST(PageCandidates, NoteLinkFormLeavesOutTheSourceAndDeletedPages) {
  NotesRoot notes;
  put_collections(notes);
  // The flag adds archived pages to the daily ones; deleted pages stay out either way.
  const auto query = [&](std::string_view source, std::string_view text, bool archived) {
    auto list =
        notes.storage().run([&](OpenStore& store) { return note_link_query(store, source, text, archived, 0, {}); });
    EXPECT_TRUE(list) << list.error();
    return list ? ids_of(*list) : Ids{};
  };
  // Three stored pages mention apple: d1 is left out as the source and x1 as deleted, which leaves
  // a1.
  EXPECT_EQ(query("d1", "apple", true), (Ids{"a1"}));
  EXPECT_EQ(query("d1", "", false), (Ids{"d2"}));
  // No page has the id zz, so nothing is left out as the source, and d1 matches through its text.
  EXPECT_EQ(query("zz", "apple", false), (Ids{"d1"}));
  // The archived page comes first here because it matches in its title, while d1 matches only in
  // its text.
  EXPECT_EQ(query("zz", "apple", true), (Ids{"a1", "d1"}));
}

TEST(PageCandidates, FileNamesMatchOnlyInTheAgentForm) {
  NotesRoot notes;
  put_page(notes, {"stored", "", "text", 0});
  attach_file(notes, "stored", "Budget.xlsx");
  const std::string open_ref = attach_file(notes, "stored", "Plan.docx");
  // With its stored reference gone, Plan.docx belongs to no stored page, so a hit on it can come
  // only from the overlay that lists the reference.
  notes.exec("DELETE FROM page_file_refs WHERE ref_id = '" + open_ref + "'");
  const std::vector<Overlay> live = {overlay("open", "", "unsaved", 1, {open_ref})};

  EXPECT_EQ(candidate_ids(notes, "budget", "all", live), (Ids{"stored"}));
  EXPECT_EQ(candidate_ids(notes, "plan", "all", live), (Ids{"open"}));
  // The same search found the page in the agent form; giving a source is enough to turn file name
  // matching off.
  EXPECT_EQ(candidate_ids(notes, "budget", "all", live, "source"), Ids{});
  EXPECT_EQ(candidate_ids(notes, "plan", "all", live, "source"), Ids{});
  // An open daily page's file list replaces its stored one.
  EXPECT_EQ(candidate_ids(notes, "budget", "all", {overlay("stored", "", "text", 2, {})}), Ids{});
  // The overlay lists a reference that the stored page no longer has, so the name is looked up
  // from the overlay's own list.
  EXPECT_EQ(candidate_ids(notes, "plan", "all", {overlay("stored", "", "text", 2, {open_ref})}), (Ids{"stored"}));
}

TEST(PageCandidates, OrderPagingAndSummaries) {
  NotesRoot notes;
  // Positions run against the ids: p100 stands at 100 and p150 at 50, so an order by id would show
  // up as p100 first.
  for (int i = 0; i < 51; ++i) {
    put_page(notes, {"p" + std::to_string(100 + i), "", std::string(40, 'w') + " common", 0, "daily", 1, 100 - i});
  }
  // Position 500 puts this page behind the other daily pages, so only its title hit can bring it
  // to the front.
  put_page(notes, {"titled", "Common title", "", 0, "daily", 1, 500});
  // Position -5 is the lowest of all, yet the page must come last: state is compared before
  // position.
  put_page(notes, {"archived", "", "common", 0, "archived", 1, -5});

  auto first = candidates(notes, "common", "all", {}, "src", 0, 50);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->items.size(), 50u);
  // There are 53 hits: titled, 51 numbered pages and archived. The first 50 are titled and p150
  // down to p102, so three remain.
  EXPECT_TRUE(first->more);
  EXPECT_EQ(first->next_offset, 50u);
  // Title hits, then daily pages by position, then the rest.
  EXPECT_EQ(first->items[0].page_id, "titled");
  EXPECT_EQ(first->items[1].page_id, "p150");
  // Cut around the match in the note-link form.
  EXPECT_EQ(first->items[1].summary, "…" + std::string(27, 'w') + " common");
  auto second = candidates(notes, "common", "all", {}, "src", 50, 50);
  ASSERT_TRUE(second);
  // Continuing at offset 50 picks up right after p102, with no page repeated or skipped.
  EXPECT_EQ(ids_of(*second), (Ids{"p101", "p100", "archived"}));
  EXPECT_FALSE(second->more);
  EXPECT_EQ(second->next_offset, std::nullopt);

  // The agent form: the first 160 characters, no ellipsis.
  put_page(notes, {"long", "Long", std::string(200, 'z'), 0});
  // The lower-case query finds the title "Long", so matching ignores case here.
  auto agent = candidates(notes, "long", "daily", {}, std::nullopt, 0, 1);
  ASSERT_TRUE(agent);
  ASSERT_EQ(agent->items.size(), 1u);
  EXPECT_EQ(agent->items[0].summary, std::string(160, 'z'));
  // Limit 1 with more rows behind it.
  agent = candidates(notes, "common", "daily", {}, std::nullopt, 0, 1);
  // The daily scope leaves 52 hits, so a limit of 1 must report more and continue at offset 0 + 1.
  ASSERT_TRUE(agent);
  EXPECT_TRUE(agent->more);
  EXPECT_EQ(agent->next_offset, 1u);
}

TEST(PageCandidates, BadQueriesAndPaging) {
  NotesRoot notes;
  put_page(notes, {"p", "", "text", 0});
  std::string many;
  // The 33 words take only 66 characters, well below the length limit, so this query is refused
  // for its number of words alone.
  for (int i = 0; i < 33; ++i) many += "k ";
  struct Case {
    std::string query;
    std::string scope;
    std::uint32_t offset;
    std::uint32_t limit;
  };
  // Each row breaks a single rule: query length, word count, offset, an unknown scope, a scope in
  // the wrong case, and a limit below or above its range.
  const std::vector<Case> bad = {{std::string(513, 'a'), "all", 0, 10}, {many, "all", 0, 10},
                                 {"", "all", 1'000'001, 10},             {"", "trash", 0, 10},
                                 {"", "All", 0, 10},                     {"", "all", 0, 0},
                                 {"", "all", 0, 101}};
  for (const Case& c : bad) {
    auto list = notes.storage().run([&](OpenStore& store) {
      return query_page_candidates(store, c.query, c.scope, c.offset, c.limit, {}, std::nullopt);
    });
    ASSERT_FALSE(list) << c.scope << " " << c.limit;
    EXPECT_EQ(list.error(), "Invalid query or pagination");
  }
  // The bounds themselves are accepted: 512 characters, offset 1,000,000, and limits 100 and 1. An
  // offset far past the last row is an empty answer, not an error.
  for (const Case& good : std::vector<Case>{{std::string(512, 'a'), "all", 1'000'000, 100}, {"", "deleted", 0, 1}}) {
    EXPECT_TRUE(notes.storage().run([&](OpenStore& store) {
      return query_page_candidates(store, good.query, good.scope, good.offset, good.limit, {}, std::nullopt);
    }));
  }
  // Texts of every kind are parameters.
  EXPECT_EQ(candidate_ids(notes, "'); DROP TABLE pages; -- %", "all", {overlay("o'", "\"", "%_", 1)}, "'"), Ids{});
  // The one stored page is still there, which it would not be if the query text had been run as
  // SQL.
  EXPECT_EQ(notes.value("SELECT count(*) FROM pages"), "1");
}

TEST(NoteLinkMetadata, AnswersStoredPagesInAnyState) {
  NotesRoot notes;
  put_collections(notes);
  // The result is sorted by id before it is compared, so these checks rely on no order from the
  // call itself.
  const auto metadata = [&](const std::vector<std::string>& ids) {
    auto found = notes.storage().run([&](OpenStore& store) { return note_link_metadata(store, ids); });
    EXPECT_TRUE(found) << found.error();
    auto list = found.value_or(std::vector<NoteLinkMeta>{});
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.page_id < b.page_id; });
    return list;
  };
  EXPECT_TRUE(metadata({"unknown"}).empty());
  EXPECT_TRUE(metadata({}).empty());
  // Six ids give three answers: the repeated d1 counts once, and the unknown id and the SQL-like
  // text match nothing. The deleted page is answered too, unlike in the "all" scope of the
  // candidate query.
  const auto found = metadata({"x1", "d1", "unknown", "a1", "d1", "' OR 1=1 --"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (NoteLinkMeta{"a1", "Archived apple", "archived", 5}));
  EXPECT_EQ(found[1], (NoteLinkMeta{"d1", "First daily", "daily", 3}));
  EXPECT_EQ(found[2], (NoteLinkMeta{"x1", "Deleted apple", "deleted", 6}));
  EXPECT_EQ(json::to_json(found[0]), R"({"pageId":"a1","title":"Archived apple","state":"archived","revision":5})");
}

// ---- creation and confirmation ----

json::Value link_node(std::string_view target, std::string_view block) {
  // Both attributes count: a link is recognised by its target and its block id together, as the
  // tests with a wrong block or target show.
  return json::Object{{"type", "noteLink"}, {"attrs", json::Object{{"targetPageId", target}, {"blockId", block}}}};
}

// Only the revision and the target vary, so two pages built with the same target differ in nothing
// but their revision.
Page linked_source(std::uint64_t revision, std::string_view target = "target-1") {
  // The link stands inside a list item, below the top level.
  json::Value item = json::Object{
      {"type", "listItem"}, {"content", json::Array{test_support::paragraph("item"), link_node(target, "block-1")}}};
  return test_support::make_page(
      "source", revision, "Source",
      test_support::doc({test_support::paragraph("see"), json::Object{{"type", "bulletList"}, {"content", json::Array{item}}}}));
}

// Every test starts from a stored source at revision 4 whose text has no link yet. The new version
// with the link is therefore revision 5 on base 4.
class NoteLinkCreation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(notes_.save(test_support::text_page("source", 4, "Source", "see"))); }

  // The page is the source's new version, and base is the revision the caller believes is stored.
  // The test clock supplies the time, so timestamps can be checked exactly.
  tl::expected<void, std::string> create(const Page& page, std::string_view target, std::string_view block,
                                         std::uint64_t base) {
    return notes_.storage().run([&](OpenStore& store) {
      return create_note_link_target(store, page, target, block, base, notes_.clock());
    });
  }
  tl::expected<bool, std::string> confirm(const Page& page, std::string_view target, std::string_view block) {
    return notes_.storage().run([&](OpenStore& store) { return confirm_note_link(store, page, target, block); });
  }

  NotesRoot notes_;
};

TEST_F(NoteLinkCreation, CreatesTheTargetOnceAndConfirmsIt) {
  const Page page = linked_source(5);
  // Before the create, the answer is a plain false and not an error: the stored source is still
  // revision 4 and the target does not exist.
  EXPECT_EQ(confirm(page, "target-1", "block-1").value(), false);

  notes_.clock().advance(std::chrono::seconds(1));
  ASSERT_TRUE(create(page, "target-1", "block-1", 4));
  // The create also saves the source, so the link and its target page arrive together.
  EXPECT_EQ(notes_.value("SELECT revision || ' ' || title FROM pages WHERE page_id = 'source'"), "5 Source");
  // The target starts at revision 1 with one empty paragraph; the brackets make its empty title
  // visible. The time is the clock's value after the one-second step, in milliseconds.
  EXPECT_EQ(notes_.value("SELECT schema_version || ' ' || revision || ' ' || state || ' [' || title || '] ' ||"
                         " document_json || ' ' || modified_at FROM pages WHERE page_id = 'target-1'"),
            R"(1 1 daily [] {"content":[{"type":"paragraph"}],"type":"doc"} )" +
                std::to_string(1'700'000'001'000));
  // The new page goes behind every existing one, with a strictly greater position.
  EXPECT_EQ(notes_.value("SELECT position > (SELECT max(position) FROM pages WHERE page_id <> 'target-1')"
                         " FROM pages WHERE page_id = 'target-1'"),
            "1");
  EXPECT_EQ(confirm(page, "target-1", "block-1").value(), true);

  // Repeating the create (a lost answer) writes nothing.
  const std::string before = notes_.file_bytes_of_database() + notes_.dump();
  // The clock moves on so that a repeated write would leave a different modified_at and show in
  // the comparison.
  notes_.clock().advance(std::chrono::seconds(1));
  // The base is still 4 although the source is now stored at 5. The call succeeds because the
  // stored page already equals the one sent and its target exists.
  ASSERT_TRUE(create(page, "target-1", "block-1", 4));
  EXPECT_EQ(notes_.file_bytes_of_database() + notes_.dump(), before);

  // Confirmation needs every part: the same content, the link node, the target.
  Page other_title = page;
  other_title.title = "Changed";
  EXPECT_EQ(confirm(other_title, "target-1", "block-1").value(), false);
  // The content is the same, but revision 6 is not the stored 5, so the revision is part of the
  // comparison.
  EXPECT_EQ(confirm(linked_source(6), "target-1", "block-1").value(), false);
  EXPECT_EQ(confirm(page, "target-1", "block-2").value(), false);
  EXPECT_EQ(confirm(page, "target-2", "block-1").value(), false);
  // Archiving changes nothing in the page's content, yet the link is no longer confirmed: the
  // source must be a daily page.
  notes_.exec("UPDATE pages SET state = 'archived' WHERE page_id = 'source'");
  EXPECT_EQ(confirm(page, "target-1", "block-1").value(), false);
}

TEST_F(NoteLinkCreation, RefusalsLeaveBothPagesAsTheyWere) {
  const std::string before = notes_.dump();
  struct Case {
    Page page;
    std::string target;
    std::string block;
    std::uint64_t base;
    std::string text;
  };
  // The first five rows are refused for the link: a page linking to itself, no link node, another
  // block id, a bad character in the id, and an id of 65 characters. The next two have a base of 5
  // or 3 where 4 is stored. In the last, base + 1 would wrap round to 0, so it gets its own
  // message.
  const std::vector<Case> cases = {
      {linked_source(5, "source"), "source", "block-1", 4, "无效便笺链接"},
      {test_support::text_page("source", 5, "Source", "no link"), "target-1", "block-1", 4, "无效便笺链接"},
      {linked_source(5), "target-1", "other-block", 4, "无效便笺链接"},
      {linked_source(5, "bad id!"), "bad id!", "block-1", 4, "无效便笺链接"},
      {linked_source(5, std::string(65, 't')), std::string(65, 't'), "block-1", 4, "无效便笺链接"},
      {linked_source(6), "target-1", "block-1", 5, "来源页版本已改变"},
      {linked_source(4), "target-1", "block-1", 3, "来源页版本已改变"},
      {linked_source(1), "target-1", "block-1", std::numeric_limits<std::uint64_t>::max(), "无效版本"},
  };
  for (const Case& c : cases) {
    auto created = create(c.page, c.target, c.block, c.base);
    ASSERT_FALSE(created) << c.text;
    EXPECT_EQ(created.error(), c.text);
  }
  // Revision 1 on base 0 would suit a brand-new page, but the create never brings a missing source
  // into being.
  Page missing = linked_source(1);
  missing.page_id = "missing";
  EXPECT_EQ(create(missing, "target-1", "block-1", 0).error(), "来源页不存在");

  notes_.exec("INSERT INTO retired_pages (page_id) VALUES ('target-1')");
  // These arguments succeed in the test above, so the retired id is the only reason for the
  // refusal.
  EXPECT_EQ(create(linked_source(5), "target-1", "block-1", 4).error(), "目标已被清理");
  // The test's own row is taken out again, so the final comparison shows only what the refused
  // calls did: no target was added and the source is still at revision 4.
  notes_.exec("DELETE FROM retired_pages");
  EXPECT_EQ(notes_.dump(), before);
}

}  // namespace
}  // namespace quillet::storage
