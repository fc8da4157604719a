// Test support for page saves and reads: an open notes store in a temporary data root with a
// manual clock, documents built from a few node kinds, asset and file-reference fixtures, and
// snapshots of every page row and of the database files for "nothing changed" checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "json/value.hpp"
#include "records/page.hpp"
#include "storage/save.hpp"
#include "storage/storage.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::storage::test_support {

// Documents.
json::Value parse_json(std::string_view text);
json::Value paragraph(std::string_view text);  // empty text: an empty paragraph
json::Value image_node(std::string_view asset_id);
json::Value file_node(std::string_view ref_id);
json::Value doc(std::vector<json::Value> blocks);
Page make_page(std::string_view page_id, std::uint64_t revision, std::string_view title, json::Value document);
// A page of one paragraph.
Page text_page(std::string_view page_id, std::uint64_t revision, std::string_view title, std::string_view text);

class NotesRoot {
 public:
  NotesRoot();

  const std::filesystem::path& root() const { return root_; }
  base::ManualClock& clock() { return clock_; }
  Storage& storage() { return storage_; }
  sql::Connection& db();

  tl::expected<SaveReceipt, std::string> save(const Page& page, const std::optional<NoteLinkTarget>& link = {},
                                              std::string_view request_id = "request-1");

  // An asset of these bytes: its file under assets/ and its row. Answers the id.
  std::string add_asset(std::string_view bytes);
  // A registered file reference. Answers its id.
  std::string add_file_ref(std::string_view path);
  void exec(std::string_view sql);
  // One column of one row, as text ("NULL" for null).
  std::string value(std::string_view sql);

  // Every row of the tables a save or a settings write touches, as text.
  std::string dump();
  // The bytes of the database file and its write-ahead log.
  std::string file_bytes_of_database() const;

 private:
  TempDir dir_;
  base::ManualClock clock_;
  std::filesystem::path root_;
  Storage storage_;
};

// Runs `operation` on the root's store and answers what it answers.
template <class F>
auto run(NotesRoot& notes, F operation) {
  return notes.storage().run(operation);
}

}  // namespace quillet::storage::test_support
