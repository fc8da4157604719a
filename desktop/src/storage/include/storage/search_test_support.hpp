// Test support for the search and page-candidate tests: page rows written straight into the
// table (so modification times, states and search texts are exactly what a case needs), file
// references attached to pages, and the short forms of result lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/page.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::storage::test_support {

struct PageRow {
  std::string id;
  std::string title;
  std::string text;
  std::int64_t modified_at = 0;
  std::string state = "daily";
  std::int64_t revision = 1;
  std::int64_t position = -1;  // -1: after every other page
};

void put_page(NotesRoot& notes, const PageRow& row);
// A file_refs row for "/files/<name>" and the page_file_refs row linking it to the page.
// Answers the ref id.
std::string attach_file(NotesRoot& notes, std::string_view page_id, std::string_view name);

std::vector<std::string> ids_of(const SearchResults& results);
std::vector<std::string> ids_of(const PageCandidateList& list);

}  // namespace quillet::storage::test_support
