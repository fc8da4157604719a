// Fixtures for the page save and read tests.
#include "storage/page_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/sha256.hpp"
#include "json/codec.hpp"

namespace quillet::storage::test_support {

namespace fs = std::filesystem;

// A parse failure is recorded and a default value returned, so the calling test runs on and still
// reports where the text was wrong. The message is built only on failure, when error() exists.
json::Value parse_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error() << "\n" << text;
  return value ? std::move(*value) : json::Value();
}

json::Value paragraph(std::string_view text) {
  json::Object node{{"type", "paragraph"}};
  // Empty text leaves out the content key altogether; it does not add a text node with an empty
  // string.
  if (!text.empty()) {
    node.insert_or_assign("content", json::Array{json::Object{{"type", "text"}, {"text", text}}});
  }
  return node;
}

json::Value image_node(std::string_view asset_id) {
  return json::Object{{"type", "image"}, {"attrs", json::Object{{"assetId", asset_id}}}};
}

json::Value file_node(std::string_view ref_id) {
  return json::Object{{"type", "file"}, {"attrs", json::Object{{"refId", ref_id}}}};
}

json::Value doc(std::vector<json::Value> blocks) {
  return json::Object{{"type", "doc"}, {"content", json::Array(std::move(blocks))}};
}

// The schema version is fixed at 1; tests that need another one change the stored row with SQL.
Page make_page(std::string_view page_id, std::uint64_t revision, std::string_view title, json::Value document) {
  return Page{std::string(page_id), 1, revision, std::string(title), std::move(document)};
}

Page text_page(std::string_view page_id, std::uint64_t revision, std::string_view title, std::string_view text) {
  return make_page(page_id, revision, title, doc({paragraph(text)}));
}

// storage_ is opened on root_, and root_ is built from dir_, so the class must declare them in
// that order. EXPECT is used because the fatal ASSERT macros return and cannot stand in a
// constructor.
NotesRoot::NotesRoot() : root_(dir_.path() / "root"), storage_(open_notes_database(root_, {}, clock_)) {
  EXPECT_EQ(storage_.unavailable_text(), std::nullopt);
}

// The address is carried out of run(), so the reference holds only as long as storage_ keeps this
// store open. Statements made through it bypass save_page, which lets tests write rows the writer
// would not produce.
sql::Connection& NotesRoot::db() {
  auto connection = storage_.run(
      [](OpenStore& store) -> tl::expected<sql::Connection*, std::string> { return &store.connection; });
  EXPECT_TRUE(connection) << connection.error();
  return **connection;
}

tl::expected<SaveReceipt, std::string> NotesRoot::save(const Page& page, const std::optional<NoteLinkTarget>& link,
                                                       std::string_view request_id) {
  return storage_.run([&](OpenStore& store) { return save_page(store, request_id, page, link, clock_); });
}

std::string NotesRoot::add_asset(std::string_view bytes) {
  const std::string id = base::sha256_hex(bytes);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its row is inserted. The hash of the bytes is both the file name and the
  // asset_id, so different assets need different bytes.
  std::ofstream(root_ / "assets" / id, std::ios::binary) << bytes;
  auto insert = db().prepare("INSERT INTO assets (asset_id, mime, bytes) VALUES (?1, 'image/png', ?2)");
  EXPECT_TRUE(insert) << insert.error();
  EXPECT_TRUE(insert->bind(1, id));
  EXPECT_TRUE(insert->bind(2, static_cast<std::int64_t>(bytes.size())));
  auto done = insert->run();
  EXPECT_TRUE(done) << done.error();
  return id;
}

std::string NotesRoot::add_file_ref(std::string_view path) {
  const std::string id = base::sha256_hex(path);
  auto insert = db().prepare("INSERT INTO file_refs (ref_id, path, path_key, name) VALUES (?1, ?2, ?2, 'f')");
  EXPECT_TRUE(insert) << insert.error();
  EXPECT_TRUE(insert->bind(1, id));
  // The statement uses ?2 twice, so this one bind fills both path and path_key.
  EXPECT_TRUE(insert->bind(2, path));
  auto done = insert->run();
  EXPECT_TRUE(done) << done.error();
  return id;
}

void NotesRoot::exec(std::string_view sql) { test_support::exec(db(), sql); }

// Reads only the first column of the first row. NULL comes back as the word NULL, and a statement
// that fails or finds no row records a failure and gives the empty text.
std::string NotesRoot::value(std::string_view sql) {
  auto select = db().prepare(sql);
  EXPECT_TRUE(select) << select.error() << "\n" << sql;
  if (!select) return {};
  auto row = select->step();
  EXPECT_TRUE(row && *row) << sql;
  if (!row || !*row) return {};
  return select->column_is_null(0) ? "NULL" : select->column_text(0);
}

std::string NotesRoot::dump() {
  std::ostringstream out;
  for (std::string_view table :
       {"pages", "page_asset_refs", "page_file_refs", "retired_pages", "assets", "file_refs", "settings"}) {
    auto select = db().prepare("SELECT * FROM " + std::string(table));
    EXPECT_TRUE(select) << select.error();
    std::vector<std::string> rows;
    while (select && *select->step()) {
      std::string row;
      for (int i = 0; i < select->column_count(); ++i) {
        row += (i ? " | " : "  ") + (select->column_is_null(i) ? std::string("NULL") : select->column_text(i));
      }
      rows.push_back(std::move(row));
    }
    // The select has no ORDER BY, so SQLite promises no row order. Sorting makes two dumps equal
    // whenever the tables hold the same rows.
    std::sort(rows.begin(), rows.end());
    out << table << "\n";
    for (const auto& row : rows) out << row << "\n";
  }
  return out.str();
}

// In WAL mode a commit can sit in the -wal file while the main file stays unchanged, so a
// comparison needs both. A file that cannot be read counts as empty.
std::string NotesRoot::file_bytes_of_database() const {
  return test_support::file_bytes(root_ / "quillet.db").value_or("") + "\n--wal--\n" +
         test_support::file_bytes(root_ / "quillet.db-wal").value_or("");
}

}  // namespace quillet::storage::test_support
