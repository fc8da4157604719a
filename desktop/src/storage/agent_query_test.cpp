// Agent page reads: one page within its group (deleted or not) with where a deleted page came
// from, and the agent's candidate query over every scope.
#include "storage/agent_query.hpp"

#include <gtest/gtest.h>

#include "storage/search_test_support.hpp"

namespace quillet::storage {
namespace {

using test_support::NotesRoot;

tl::expected<std::optional<AgentDocument>, std::string> read(NotesRoot& notes, std::string_view id, bool deleted) {
  return notes.storage().run([&](OpenStore& store) { return read_page_for_agent(store, id, deleted); });
}

// Moves one page through deleted and archived by editing its row, and asks for it with both values
// of the flag.
TEST(ReadPageForAgent, AnswersThePageOnlyInItsGroup) {
  NotesRoot notes;
  ASSERT_TRUE(notes.save(test_support::text_page("daily", 2, "Daily", "text")));
  ASSERT_TRUE(notes.save(test_support::text_page("gone", 3, "Gone", "old text")));
  // The page was saved as daily but its origin is set to 'archived', so the later check on `from`
  // shows that the column is what gets reported, not the state the page was saved in.
  notes.exec("UPDATE pages SET state = 'deleted', deleted_at = 5, deleted_from = 'archived' WHERE page_id = 'gone'");

  auto daily = read(notes, "daily", false);
  ASSERT_TRUE(daily) << daily.error();
  ASSERT_TRUE(daily->has_value());
  EXPECT_EQ((*daily)->page, test_support::text_page("daily", 2, "Daily", "text"));
  EXPECT_EQ((*daily)->state, "daily");
  EXPECT_EQ((*daily)->from, std::nullopt);
  // The key "from" is written as null for a page that was not deleted, rather than being left out.
  EXPECT_EQ(write_agent_document(**daily),
            R"({"page":{"pageId":"daily","schemaVersion":1,"revision":2,"title":"Daily","document":)"
            R"({"content":[{"content":[{"text":"text","type":"text"}],"type":"paragraph"}],"type":"doc"}},)"
            R"("state":"daily","from":null})");

  // value() throws on an error, so these lines also show that a page in the wrong group is an
  // ordinary empty answer and not a failure.
  EXPECT_EQ(read(notes, "daily", true).value(), std::nullopt);
  EXPECT_EQ(read(notes, "gone", false).value(), std::nullopt);
  auto gone = read(notes, "gone", true);
  ASSERT_TRUE(gone && gone->has_value());
  EXPECT_EQ((*gone)->state, "deleted");
  EXPECT_EQ((*gone)->from, "archived");
  EXPECT_EQ((*gone)->page.title, "Gone");
  EXPECT_EQ(read(notes, "missing", false).value(), std::nullopt);

  // Archived pages belong to the same group as daily ones, so the flag is false here.
  notes.exec("UPDATE pages SET state = 'archived', deleted_at = NULL, deleted_from = NULL WHERE page_id = 'gone'");
  auto archived = read(notes, "gone", false);
  ASSERT_TRUE(archived && archived->has_value());
  EXPECT_EQ((*archived)->state, "archived");
}

TEST(QueryAgentPages, EveryScopeWithFileNamesAndNoSource) {
  NotesRoot notes;
  test_support::put_page(notes, {"d", "Daily", "shared words", 0, "daily", 1, 0});
  test_support::put_page(notes, {"x", "Deleted", "shared words", 0, "deleted", 1, 1});
  const std::string ref = test_support::attach_file(notes, "d", "Invoice.pdf");
  // Page d loses its recorded link to Invoice.pdf, which leaves the open overlay, listing the same
  // file in its refs, as the one possible match for "invoice".
  notes.exec("DELETE FROM page_file_refs");
  // The overlay's page has no row in the store, so a hit on "open" can come from this live text or
  // its file list alone.
  const std::vector<Overlay> live = {Overlay{"open", "Open", "unsaved shared", 4, {ref}}};
  const auto query = [&](std::string_view text, std::string_view scope) {
    auto list = notes.storage().run(
        [&](OpenStore& store) { return query_agent_pages(store, text, scope, 0, 10, live); });
    // EXPECT is used because ASSERT cannot return from a lambda that yields a value; a failed
    // query is recorded and then compared as an empty list.
    EXPECT_TRUE(list) << list.error();
    return list ? test_support::ids_of(*list) : std::vector<std::string>{};
  };
  // Both stored pages and the overlay contain "shared". The deleted scope leaves out the overlay,
  // and "all" on the next line leaves out the deleted page, so "all" does not reach into the
  // trash.
  EXPECT_EQ(query("shared", "deleted"), std::vector<std::string>{"x"});
  EXPECT_EQ(query("shared", "all"), (std::vector<std::string>{"d", "open"}));
  EXPECT_EQ(query("invoice", "all"), std::vector<std::string>{"open"});
  EXPECT_EQ(query("invoice", "deleted"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillet::storage
