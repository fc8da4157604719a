// Organization changes against a real notes database: the empty page that replaces the last
// daily page and its undo, the undo window and its records, the current page after a move,
// where restored pages go, reorders, and refusals that leave the database untouched.
#include "organization/changes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "json/codec.hpp"
#include "storage/columns.hpp"
#include "test_pages.hpp"
#include "storage/reads.hpp"

namespace quillet::organizer {
namespace {

using test_support::kT0;
using test_support::move;
using test_support::OrganizedNotes;
using Strings = std::vector<std::string>;

// Runs moves, reorders and undos through apply_organization_change and compares the outcome with
// the rows left in the database. Each test fills its own OrganizedNotes with pages, applies
// changes at times given relative to kT0, and passes the returned token on when it tests an undo.
// Expected rows read as state, position, revision, archive time, deletion time and the state
// deleted from. Refusals and failed writes are checked by comparing the database before and after,
// and the last test exercises is_blank_document by itself.
std::string moved(const OrganizationOutcome& outcome) {
  return outcome.page ? json::to_json(*outcome.page) : "null";
}

// The index lists the daily pages in their order, so this shows both which pages are daily and how
// they are sorted.
Strings daily_ids(const OrganizationOutcome& outcome) {
  Strings ids;
  for (const auto& page : outcome.index.pages) ids.push_back(page.page_id);
  return ids;
}

TEST(OrganizationChange, ArchivingTheLastDailyPageCreatesAnEmptyOneAndItsUndoRemovesIt) {
  OrganizedNotes org;
  org.add("only", 4);
  org.set_current("only");

  auto archived = org.apply(move("only", 1, "daily", "archived", "fresh"));
  ASSERT_TRUE(archived) << archived.error();
  // The token joins the time of the move and a counter, which is at 1 for the first undoable move
  // in a store.
  EXPECT_EQ(archived->undo, std::optional<std::string>(std::to_string(kT0) + "-1"));
  // The new page is reported first, then the moved one.
  EXPECT_EQ(archived->changed_ids, (Strings{"fresh", "only"}));
  EXPECT_EQ(moved(*archived), R"({"pageId":"only","revision":2,"state":"archived","title":"T only"})");
  EXPECT_EQ(archived->open, std::nullopt);
  EXPECT_EQ(daily_ids(*archived), Strings{"fresh"});
  EXPECT_EQ(archived->index.settings.current_page, "fresh");
  // The new page starts at revision 1 with no title, at position 5, one after the 4 that the
  // archived page held.
  EXPECT_EQ(org.notes.value("SELECT revision || ' ' || title || '|' || position || ' ' || document_json FROM pages"
                            " WHERE page_id='fresh'"),
            R"(1 |5 {"type":"doc","content":[{"type":"paragraph"}]})");
  EXPECT_EQ(org.row("only"), "archived 4 2 " + std::to_string(kT0) + " NULL NULL");

  // Asset references on the empty page do not count as an edit, so the undo still has to remove
  // the page.
  org.notes.exec("INSERT INTO page_asset_refs SELECT 'fresh', asset_id FROM assets");
  // Exactly 8000 ms after the move is the last moment at which the undo works.
  auto undone = org.apply(change::Undo{*archived->undo}, kT0 + 8000);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->changed_ids, (Strings{"fresh", "only"}));
  EXPECT_EQ(undone->undo, std::nullopt);
  EXPECT_EQ(moved(*undone), "null");
  EXPECT_EQ(daily_ids(*undone), Strings{"only"});
  EXPECT_EQ(undone->index.settings.current_page, "only");
  // Position 4 is back and the archive time is gone, but the revision has gone on to 3.
  EXPECT_EQ(org.row("only"), "daily 4 3 NULL NULL NULL");
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM pages WHERE page_id='fresh'"), "0");
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM retired_pages WHERE page_id='fresh'"), "1");

  // The token is spent.
  EXPECT_EQ(org.apply(change::Undo{*archived->undo}, kT0 + 8000).error(), kUndoExpiredText);
  // And the retired id can never name an empty page again.
  org.set_current("only");
  // Revision 3 is what the undo left. The page is again the only daily one, so the move needs a
  // replacement page and runs into the retired id.
  EXPECT_EQ(org.apply(move("only", 3, "daily", "deleted", "fresh")).error(), kBlankRetiredText);
}

TEST(OrganizationChange, AnEmptyPageTheUserTouchedSurvivesTheUndo) {
  // Each edit breaks one condition of the removal: the empty title, the revision limit of 2, and
  // the blank document, which is judged after parsing since its row still passes the query.
  for (const std::string edit : {"UPDATE pages SET title='Note' WHERE page_id='fresh'",
                                 "UPDATE pages SET revision=3 WHERE page_id='fresh'",
                                 "UPDATE pages SET document_json='{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\","
                                 "\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}]}' WHERE page_id='fresh'"}) {
    OrganizedNotes org;
    org.add("only", 0);
    auto deleted = org.apply(move("only", 1, "daily", "deleted", "fresh"));
    ASSERT_TRUE(deleted) << deleted.error();
    org.notes.exec(edit);
    auto undone = org.apply(change::Undo{*deleted->undo}, kT0 + 1);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(undone->changed_ids, Strings{"only"}) << edit;
    // The new page was inserted at 1 and moves to 2 when the undo makes room at 0, so the returned
    // page comes first.
    EXPECT_EQ(daily_ids(*undone), (Strings{"only", "fresh"})) << edit;
  }
}

TEST(OrganizationChange, UndoWorksForEightSecondsAndOnlyWhileThePageStaysAsTheMoveLeftIt) {
  struct Case {
    std::int64_t after;
    bool restored_meanwhile;
    std::string_view error;  // empty: the undo works
  };
  // The window's last millisecond, the first one past it, and an undo well inside the window whose
  // page has changed in the meantime.
  for (const Case c : {Case{8000, false, ""}, Case{8001, false, kUndoExpiredText}, Case{10, true, kUndoChangedText}}) {
    OrganizedNotes org;
    org.add("a", 0);
    org.add("b", 1);
    auto deleted = org.apply(move("b", 1, "daily", "deleted"));
    ASSERT_TRUE(deleted) << deleted.error();
    if (c.restored_meanwhile) {
      // The restore takes the page to daily at revision 3, while the undo record expects deleted
      // at revision 2.
      ASSERT_TRUE(org.apply(move("b", 2, "deleted", "restore"), kT0 + 5));
    }
    auto undone = org.apply(change::Undo{*deleted->undo}, kT0 + c.after);
    if (c.error.empty()) {
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_EQ(org.row("b"), "daily 1 3 NULL NULL NULL");
    } else {
      EXPECT_EQ(undone.error(), c.error) << c.after;
    }
  }
}

TEST(OrganizationChange, UndoPutsADailyPageBackAtItsOldPosition) {
  OrganizedNotes org;
  for (int i = 0; i < 3; ++i) org.add(std::string(1, static_cast<char>('a' + i)), i);
  auto archived = org.apply(move("b", 1, "daily", "archived"));
  ASSERT_TRUE(archived) << archived.error();
  // With b archived, a reorder takes just the two others and gives c position 0 and a position 1.
  ASSERT_TRUE(org.apply(change::Reorder{{"c", "a"}}, kT0 + 1));
  auto undone = org.apply(change::Undo{*archived->undo}, kT0 + 2);
  ASSERT_TRUE(undone) << undone.error();
  // Position 1 again: the pages from there on move up by one.
  EXPECT_EQ(daily_ids(*undone), (Strings{"c", "b", "a"}));
}

TEST(OrganizationChange, DeletingTheCurrentPageMakesTheNextCurrentOrThePreviousAtTheEnd) {
  struct Case {
    std::string current, moved, expected;
  };
  // In turn: the current page has a successor, the current page is last, and the deleted page is
  // not the current one.
  for (const auto& c : {Case{"b", "b", "c"}, Case{"c", "c", "b"}, Case{"a", "b", "a"}}) {
    OrganizedNotes org;
    org.add("a", 0);
    org.add("b", 1);
    org.add("c", 2);
    org.set_current(c.current);
    auto deleted = org.apply(move(c.moved, 1, "daily", "deleted"));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->index.settings.current_page, c.expected) << c.moved;
    EXPECT_EQ(org.stored_current(), c.expected);
    // Pages a, b and c sit at 0, 1 and 2, so the letter gives the position. A deletion leaves that
    // position in the row.
    EXPECT_EQ(org.row(c.moved), "deleted " + std::to_string(c.moved[0] - 'a') + " 2 NULL " + std::to_string(kT0) + " daily");
    // The undo brings back the current page it changed, and only that.
    ASSERT_TRUE(org.apply(change::Undo{*deleted->undo}, kT0 + 1));
    EXPECT_EQ(org.stored_current(), c.current);
  }
}

// The silent flag affects the current page and the page to open; the placement in the list is the
// same either way.
TEST(OrganizationChange, APageBackFromTheArchiveGoesToTheEndAndOpensUnlessSilent) {
  for (const bool silent : {false, true}) {
    OrganizedNotes org;
    org.add("a", 3);
    org.add("b", 9);
    // Revision 5 and an archive time in the past, so that the row below shows the one going up and
    // the other being kept.
    org.add("old", 1, "archived", 5, kT0 - 50);
    org.set_current("a");
    auto back = org.apply(move("old", 5, "archived", "daily"), kT0, silent);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->undo, std::nullopt);
    EXPECT_EQ(back->open, silent ? std::nullopt : std::optional<std::string>("old"));
    EXPECT_EQ(back->index.settings.current_page, silent ? "a" : "old");
    EXPECT_EQ(daily_ids(*back), (Strings{"a", "b", "old"}));
    // Position 10 is one past the highest daily position, 9. The old position 1 is not used again.
    EXPECT_EQ(org.row("old"), "daily 10 6 " + std::to_string(kT0 - 50) + " NULL NULL");
    EXPECT_EQ(moved(*back), R"({"pageId":"old","revision":6,"state":"daily","title":"T old"})");
  }
}

TEST(OrganizationChange, RestoreReturnsAPageWhereItWasDeletedFromWithItsArchiveTime) {
  OrganizedNotes org;
  org.add("d", 0);
  // Three deleted pages: one from the archive with its archive time, one from the daily list, and
  // one that does not say where it came from.
  org.add("was-archived", 2, "deleted", 3, kT0 - 900, kT0 - 10, "archived");
  org.add("was-daily", 5, "deleted", 3, std::nullopt, kT0 - 10, "daily");
  org.add("unknown", 6, "deleted", 3, std::nullopt, kT0 - 10);

  auto archived = org.apply(move("was-archived", 3, "deleted", "restore"));
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ(archived->undo, std::nullopt);
  // A page going back to the archive keeps position 2, since a new position is given only on entry
  // to the daily list.
  EXPECT_EQ(org.row("was-archived"), "archived 2 4 " + std::to_string(kT0 - 900) + " NULL NULL");
  auto daily = org.apply(move("was-daily", 3, "deleted", "restore"));
  ASSERT_TRUE(daily) << daily.error();
  EXPECT_EQ(daily->open, std::nullopt);  // only a page from the archive is opened
  // Here d at 0 is the one daily page, so the restored page gets 1 instead of its old 5.
  EXPECT_EQ(org.row("was-daily"), "daily 1 4 NULL NULL NULL");
  EXPECT_EQ(org.apply(move("unknown", 3, "deleted", "restore")).error(), kNoOriginText);

  // Archiving from the daily list always stamps the time anew.
  org.add("stale", 7, "daily", 1, kT0 - 5000);
  ASSERT_TRUE(org.apply(move("stale", 1, "daily", "archived"), kT0 + 7));
  EXPECT_EQ(org.row("stale"), "archived 7 2 " + std::to_string(kT0 + 7) + " NULL NULL");
}

TEST(OrganizationChange, ReorderTakesExactlyTheDailyIdsOnce) {
  OrganizedNotes org;
  org.add("a", 0);
  org.add("b", 5);
  org.add("c", 9);
  org.add("arch", 1, "archived");
  const std::string before = org.notes.dump();
  // A repeated id, a missing one, an archived page among the daily ones, and an unknown id in
  // place of c.
  for (const Strings& ids : {Strings{"a", "b", "b", "c"}, Strings{"a", "b"}, Strings{"a", "b", "c", "arch"},
                             Strings{"a", "b", "x"}}) {
    EXPECT_EQ(org.apply(change::Reorder{ids}).error(), kReorderStaleText);
  }
  EXPECT_EQ(org.notes.dump(), before);

  auto reordered = org.apply(change::Reorder{{"c", "a", "b"}});
  ASSERT_TRUE(reordered) << reordered.error();
  EXPECT_EQ(daily_ids(*reordered), (Strings{"c", "a", "b"}));
  // A reorder changes positions but no revisions, as the rows below show, and so reports no
  // changed pages.
  EXPECT_TRUE(reordered->changed_ids.empty());
  EXPECT_EQ(reordered->undo, std::nullopt);
  EXPECT_EQ(org.row("c"), "daily 0 1 NULL NULL NULL");
  EXPECT_EQ(org.row("b"), "daily 2 1 NULL NULL NULL");
}

TEST(OrganizationChange, RefusedMovesLeaveTheDatabaseAsItWas) {
  OrganizedNotes org;
  org.add("a", 0, "daily", 4);
  org.add("b", 1);
  org.add("gone", 2, "deleted", 1, std::nullopt, kT0, "daily");
  // The raw bytes of the database file are compared here, which is stricter than comparing its
  // rows.
  const std::string before = org.notes.file_bytes_of_database();
  struct Case {
    Change change;
    std::string_view error;
  };
  // The first six fail on the request alone: a pair of states that is not allowed, or a
  // replacement id that is too long, has an underscore or is empty. The next two are well formed
  // but disagree with the stored revision or state. The last names a token that was never given
  // out.
  for (const auto& c : {Case{move("a", 4, "daily", "restore"), kInvalidMoveText},
                        Case{move("a", 4, "archived", "archived"), kInvalidMoveText},
                        Case{move("gone", 1, "deleted", "daily"), kInvalidMoveText},
                        Case{move("a", 4, "daily", "deleted", std::string(65, 'x')), kInvalidMoveText},
                        Case{move("a", 4, "daily", "deleted", "has_underscore"), kInvalidMoveText},
                        Case{move("a", 4, "daily", "deleted", ""), kInvalidMoveText},
                        Case{move("a", 3, "daily", "deleted"), kPageChangedText},
                        Case{move("a", 4, "archived", "daily"), kPageChangedText},
                        Case{change::Undo{"1-1"}, kUndoExpiredText}}) {
    EXPECT_EQ(org.apply(c.change).error(), c.error);
  }
  // A page that does not exist fails with the storage layer's own text, not with one of the
  // organizer's refusals.
  EXPECT_EQ(org.apply(move("none", 1, "daily", "deleted")).error(), storage::kNoRowsText);
  EXPECT_EQ(org.notes.file_bytes_of_database(), before);
}

TEST(OrganizationChange, AFailedWriteRollsEverythingBackAndKeepsTheUndoRecords) {
  OrganizedNotes org;
  org.add("only", 0);
  auto deleted = org.apply(move("only", 1, "daily", "deleted", "fresh"));
  ASSERT_TRUE(deleted) << deleted.error();
  const std::string before = org.notes.dump();
  // The flag makes a change fail after its writes and before its commit, so the comparison below
  // shows a real rollback.
  ASSERT_TRUE(org.with_store([](storage::OpenStore& store) -> tl::expected<void, std::string> {
    store.organization.injected_write_failure = true;
    return {};
  }));
  EXPECT_EQ(org.apply(change::Undo{*deleted->undo}, kT0 + 1).error(), kChangeNotSavedText);
  // The page is the only daily one, so this failed move had also inserted a replacement, which
  // must be gone as well.
  EXPECT_EQ(org.apply(move("fresh", 1, "daily", "archived", "fresh-2"), kT0 + 1).error(), kChangeNotSavedText);
  EXPECT_EQ(org.notes.dump(), before);
  ASSERT_TRUE(org.with_store([](storage::OpenStore& store) -> tl::expected<void, std::string> {
    store.organization.injected_write_failure = false;
    return {};
  }));
  // The failed undo did not spend its token, so the same one works once writes succeed again.
  EXPECT_TRUE(org.apply(change::Undo{*deleted->undo}, kT0 + 2));
}

TEST(OrganizationChange, KeepsAtMostSixtyFourUndoRecordsDroppingTheSmallestToken) {
  OrganizedNotes org;
  // This page stays daily throughout, so no deletion in the loop has to create a replacement page.
  org.add("keep", 0);
  std::vector<std::string> tokens;
  // The moves share one time, so the tokens differ only in their counters, 1 to 65, and none
  // expires during the loop.
  for (int i = 0; i < 65; ++i) {
    const std::string id = "p" + std::to_string(i);
    org.add(id, i + 1);
    auto deleted = org.apply(move(id, 1, "daily", "deleted"));
    ASSERT_TRUE(deleted) << deleted.error();
    tokens.push_back(*deleted->undo);
  }
  std::size_t kept = 0;
  ASSERT_TRUE(org.with_store([&](storage::OpenStore& store) -> tl::expected<void, std::string> {
    kept = store.organization.undo_records.size();
    return {};
  }));
  EXPECT_EQ(kept, kMaxUndoRecords);
  // The token ending in -1 sorts before the others as text, because it is a prefix of -10 and its
  // like. It is the one dropped when the 65th record comes in.
  EXPECT_EQ(org.apply(change::Undo{tokens[0]}).error(), kUndoExpiredText);
  EXPECT_TRUE(org.apply(change::Undo{tokens[64]}));
}

// The accepted cases include a missing or different document type and a paragraph content of 7,
// which is no array and so counts as empty. The refused ones have text, another or no block type,
// two paragraphs, or content that is not an array.
TEST(BlankDocument, IsOneParagraphWithoutContent) {
  for (const auto& [text, blank] : std::vector<std::pair<std::string, bool>>{
           {R"({"type":"doc","content":[{"type":"paragraph"}]})", true},
           {R"({"content":[{"type":"paragraph","content":[]}]})", true},
           {R"({"type":"other","content":[{"type":"paragraph","content":7}]})", true},
           {R"({"content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]})", false},
           {R"({"content":[{"type":"heading"}]})", false},
           {R"({"content":[{}]})", false},
           {R"({"content":[{"type":"paragraph"},{"type":"paragraph"}]})", false},
           {R"({"content":{}})", false},
       }) {
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(is_blank_document(*parsed), blank) << text;
  }
}

}  // namespace
}  // namespace quillet::organizer
