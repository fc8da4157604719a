// Rows and short forms for the search tests.
#include "storage/search_test_support.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"

namespace quillet::storage::test_support {

// Writes page and file rows straight into the tables through the test's own connection and reduces
// search results to page ids, so a test can compare order and membership in one expectation. A
// negative position appends after the highest one over all pages, whatever their state: with pages
// at 0 and 4 the next lands at 5, in an empty table at 0. State 'deleted' also fills deleted_from
// with 'daily'; other states leave it NULL.
void put_page(NotesRoot& notes, const PageRow& row) {
  auto insert = notes.db().prepare(
      "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, state, search_text,"
      " modified_at, deleted_from) VALUES (?1, 1, ?2, ?3, '{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\"}]}',"
      " CASE WHEN ?4 < 0 THEN (SELECT coalesce(max(position) + 1, 0) FROM pages) ELSE ?4 END, ?5, ?6, ?7,"
      " CASE WHEN ?5 = 'deleted' THEN 'daily' END)");
  // A failed ASSERT leaves only this helper, not the calling test, which runs on with the failure
  // recorded.
  ASSERT_TRUE(insert) << insert.error();
  ASSERT_TRUE(insert->bind(1, row.id));
  ASSERT_TRUE(insert->bind(2, row.revision));
  ASSERT_TRUE(insert->bind(3, row.title));
  ASSERT_TRUE(insert->bind(4, row.position));
  ASSERT_TRUE(insert->bind(5, row.state));
  ASSERT_TRUE(insert->bind(6, row.text));
  ASSERT_TRUE(insert->bind(7, row.modified_at));
  auto done = insert->run();
  ASSERT_TRUE(done) << done.error();
}

// The id is the hash of the path, so attaching one name to two pages shares a single file_refs
// row: the second insert hits the conflict and does nothing, and only the link is new.
std::string attach_file(NotesRoot& notes, std::string_view page_id, std::string_view name) {
  const std::string path = "/files/" + std::string(name);
  const std::string id = base::sha256_hex(path);
  auto insert = notes.db().prepare(
      "INSERT INTO file_refs (ref_id, path, path_key, name) VALUES (?1, ?2, ?2, ?3) ON CONFLICT DO NOTHING");
  EXPECT_TRUE(insert) << insert.error();
  EXPECT_TRUE(insert->bind(1, id));
  EXPECT_TRUE(insert->bind(2, path));
  EXPECT_TRUE(insert->bind(3, name));
  auto done = insert->run();
  EXPECT_TRUE(done) << done.error();
  auto link = notes.db().prepare("INSERT INTO page_file_refs (page_id, ref_id) VALUES (?1, ?2)");
  EXPECT_TRUE(link) << link.error();
  EXPECT_TRUE(link->bind(1, page_id));
  EXPECT_TRUE(link->bind(2, id));
  done = link->run();
  EXPECT_TRUE(done) << done.error();
  return id;
}

std::vector<std::string> ids_of(const SearchResults& results) {
  std::vector<std::string> ids;
  for (const auto& item : results.items) ids.push_back(item.page_id);
  return ids;
}

std::vector<std::string> ids_of(const PageCandidateList& list) {
  std::vector<std::string> ids;
  for (const auto& item : list.items) ids.push_back(item.page_id);
  return ids;
}

}  // namespace quillet::storage::test_support
