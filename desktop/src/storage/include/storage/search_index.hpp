// The search index: every stored page's lower-cased title, text and file names in
// memory, so that a search does not lower-case the whole store on every keystroke. It is
// derived data only: built from the database on first use, and brought up to date before each
// search from a per-connection change log that temporary triggers fill (inside the writing
// transaction, so a rollback takes its log entries back too). A commit by another connection
// or a schema change rebuilds it whole. Rows the search statement could not read either
// (text that is not UTF-8, columns of other types) make it step aside for that statement, and
// so does a search inside an open transaction.
#pragma once

#include <string.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "storage/sqlite.hpp"

namespace quillet::storage::detail {

struct IndexedFile {
  std::string ref_id;
  std::string name;
  std::string lower_name;
};

// A set of hashed byte triples of a text: a keyword of three bytes or more can occur in the
// text only when every triple of adjacent bytes of the keyword is in the set, which lets a
// search pass over most pages without reading their text.
class ByteTripleSet {
 public:
  static constexpr std::size_t kSlots = 8192;

  static std::uint16_t slot(unsigned char a, unsigned char b, unsigned char c) {
    const std::uint32_t triple = (std::uint32_t(a) << 16) | (std::uint32_t(b) << 8) | c;
    return static_cast<std::uint16_t>((triple * 2654435761u) >> 19);
  }
  // The slots of every triple of `text`, sorted and without repeats (none below three bytes).
  static std::vector<std::uint16_t> slots_of(std::string_view text);

  void add_text(std::string_view text);
  bool has_all(const std::vector<std::uint16_t>& slots) const {
    for (const std::uint16_t slot : slots) {
      if ((bits_[slot >> 6] & (std::uint64_t(1) << (slot & 63))) == 0) return false;
    }
    return true;
  }

 private:
  std::array<std::uint64_t, kSlots / 64> bits_{};
};

// Whether `needle` occurs in `haystack`, as bytes.
inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  // memmem's set-up costs more than a short text takes to scan.
  if (haystack.size() < 256) return haystack.find(needle) != std::string_view::npos;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// A lower-cased keyword with the triple slots that rule texts out before a scan.
struct Keyword {
  std::string text;
  std::vector<std::uint16_t> triples;
};

struct IndexedPage {
  std::string page_id;
  std::string title;
  std::string lower_title;
  std::string lower_text;
  ByteTripleSet text_triples;  // of lower_text
  std::uint64_t revision = 0;
  bool archived = false;
  bool deleted = false;
  std::int64_t modified_at = 0;
  std::int64_t position = 0;
  std::vector<IndexedFile> files;  // ascending ref id
  // Set when the statement would not read the row, or one of its file rows, the same way.
  bool row_irregular = false;
  bool files_irregular = false;
};

class SearchIndex {
 public:
  // Brings the index in step with the database. Answers false when a daily or archived page is
  // a row only the statement can judge (the caller then runs the statement); database failures
  // as their text.
  tl::expected<bool, std::string> sync(sql::Connection& connection);
  // After a sync: whether the deleted pages can be judged here too.
  bool deleted_pages_regular() const { return irregular_deleted_ == 0; }

  // Daily and archived pages, newest first, then daily before archived, then by page id.
  const std::vector<const IndexedPage*>& ordered() const { return order_; }
  // Daily and archived pages, daily before archived, then by position, then by page id.
  const std::vector<const IndexedPage*>& by_position() const { return position_order_; }
  // Deleted pages by position, then by page id.
  const std::vector<const IndexedPage*>& deleted_by_position() const { return deleted_order_; }
  const IndexedPage* find(const std::string& page_id) const {
    auto found = pages_.find(page_id);
    return found == pages_.end() ? nullptr : &found->second;
  }

  // The next sync reads everything again (benchmarks of the first search).
  void invalidate() { built_ = false; }
  // For tests: how often the index was built from scratch.
  std::uint64_t full_builds() const { return full_builds_; }

 private:
  tl::expected<void, std::string> install_tracking(sql::Connection& connection);
  tl::expected<bool, std::string> tracking_installed(sql::Connection& connection);
  tl::expected<void, std::string> rebuild(sql::Connection& connection);
  tl::expected<void, std::string> apply_changes(sql::Connection& connection, std::vector<std::string> changed);
  tl::expected<void, std::string> reload_page(sql::Connection& connection, const std::string& page_id);
  tl::expected<void, std::string> reload_page_files(sql::Connection& connection, IndexedPage& page);
  tl::expected<void, std::string> reload_all_files(sql::Connection& connection);
  // Order and irregular count after a change.
  void refresh();

  std::unordered_map<std::string, IndexedPage> pages_;
  std::vector<const IndexedPage*> order_;
  std::vector<const IndexedPage*> position_order_;
  std::vector<const IndexedPage*> deleted_order_;
  std::size_t irregular_pages_ = 0;  // daily or archived
  std::size_t irregular_deleted_ = 0;
  std::size_t unkeyed_rows_ = 0;  // pages without a text id, seen by the last full build
  bool built_ = false;
  std::int64_t data_version_ = 0;
  std::int64_t schema_version_ = 0;
  std::uint64_t full_builds_ = 0;
};

// The index that belongs to this connection: made on first use, destroyed when the connection
// closes. nullptr when it cannot be attached (the caller runs the statement).
SearchIndex* search_index_for(sql::Connection& connection);

}  // namespace quillet::storage::detail
