// The search index: every stored page's lower-cased title, text and file names in memory, with
// a filter of byte-triple signatures, so that a search neither lower-cases the whole store nor
// reads every text on each keystroke. It is derived data only: built from the database (in the
// background after start-up, or on first use), and brought up to date before each search from
// a per-connection change log that temporary triggers fill (inside the writing transaction, so
// a rollback takes its log entries back too). A commit by another connection or a schema
// change rebuilds it whole. Rows the search statement could not read either (text that is not
// UTF-8, columns of other types) make it step aside for that statement, and so does a search
// inside an open transaction. Callers may keep the ordered hits of their last query with it
// while it stays unchanged, so that later pages of a result do not scan again.
#pragma once

#include <string.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "storage/sqlite.hpp"
#include "storage/trigram_filter.hpp"

namespace quillet::storage::detail {

struct IndexedFile {
  std::string ref_id;
  std::string name;
  std::string lower_name;

  friend bool operator==(const IndexedFile&, const IndexedFile&) = default;
};

// Whether `needle` occurs in `haystack`, as bytes.
inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  // memmem's set-up costs more than a short text takes to scan.
  if (haystack.size() < 256) return haystack.find(needle) != std::string_view::npos;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// A lower-cased keyword with the hashes of its byte triples (none below three bytes).
struct Keyword {
  std::string text;
  std::vector<std::uint32_t> triples;
};
std::vector<Keyword> keywords_of(const std::vector<std::string>& texts);

struct IndexedPage {
  std::string page_id;
  std::string title;
  std::string lower_title;
  std::string lower_text;
  std::vector<IndexedFile> files;  // ascending ref id
  std::uint64_t revision = 0;
  std::int64_t modified_at = 0;
  std::int64_t position = 0;
  std::uint32_t ordinal = 0;  // the page's place in the filter's sets
  SignatureSlot text_signature;
  std::uint32_t title_signature = 0;
  bool archived = false;
  bool deleted = false;
  // Set when the statement would not read the row, or one of its file rows, the same way.
  bool row_irregular = false;
  bool files_irregular = false;
};

// What a caller keeps with the index between its calls (the ordered hits of its last query).
struct ScanMemo {
  virtual ~ScanMemo() = default;
};

// A complete index as read from one connection.
struct IndexContent {
  std::deque<IndexedPage> slots;  // stable addresses; freed slots are reused
  std::vector<std::uint32_t> free_slots;
  std::unordered_map<std::string_view, std::uint32_t> ordinals;  // keys view the slots' ids
  TrigramFilter filter;
  std::vector<const IndexedPage*> recent;       // daily and archived, newest first
  std::vector<const IndexedPage*> by_position;  // daily and archived
  std::vector<const IndexedPage*> deleted;      // by position
  std::size_t irregular_pages = 0;              // daily or archived
  std::size_t irregular_deleted = 0;
  std::size_t unkeyed_rows = 0;  // pages without a text id
};

class SearchIndex {
 public:
  SearchIndex();
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // Brings the index in step with the database, waiting for a build running in the background.
  // Answers false when a daily or archived page is a row only the statement can judge (the
  // caller then runs the statement); database failures as their text.
  tl::expected<bool, std::string> sync(sql::Connection& connection);
  // After a sync: whether the deleted pages can be judged here too.
  bool deleted_pages_regular() const { return content_->irregular_deleted == 0; }

  // Reads the whole index on a connection and a thread of its own; the next sync takes it in.
  // Changes made meanwhile through `connection` are logged. Nothing when already built.
  tl::expected<void, std::string> start_background_build(sql::Connection& connection);

  // Daily and archived pages, newest first, then daily before archived, then by page id.
  const std::vector<const IndexedPage*>& ordered() const { return content_->recent; }
  // Daily and archived pages, daily before archived, then by position, then by page id.
  const std::vector<const IndexedPage*>& by_position() const { return content_->by_position; }
  // Deleted pages by position, then by page id.
  const std::vector<const IndexedPage*>& deleted_by_position() const { return content_->deleted; }
  const IndexedPage* find(std::string_view page_id) const;

  // Pages whose title, text or file names may hold every keyword.
  OrdinalSet may_hold_all(const std::vector<Keyword>& keywords) const;
  // Pages whose title may hold one of the keywords.
  OrdinalSet title_may_hold_any(const std::vector<Keyword>& keywords) const;

  // Changes whenever the indexed pages change.
  std::uint64_t generation() const { return generation_; }
  // The memo of one kind of caller; dropped when the index changes.
  std::unique_ptr<ScanMemo>& memo(std::size_t kind);

  // Bytes held, by the allocator's count of what was asked for.
  std::size_t memory_bytes() const;
  // The next sync reads everything again (benchmarks of the first search).
  void invalidate() { built_ = false; }
  // For tests: how often the index was built from scratch.
  std::uint64_t full_builds() const { return full_builds_; }

 private:
  struct Background;

  tl::expected<void, std::string> install_tracking(sql::Connection& connection);
  tl::expected<bool, std::string> tracking_installed(sql::Connection& connection);
  tl::expected<bool, std::string> adopt_background(sql::Connection& connection);
  tl::expected<void, std::string> apply_changes(sql::Connection& connection, std::vector<std::string> changed);
  void changed();

  std::unique_ptr<IndexContent> content_;
  std::unique_ptr<Background> background_;
  std::array<std::unique_ptr<ScanMemo>, 2> memos_;
  bool built_ = false;
  std::int64_t data_version_ = 0;
  std::int64_t schema_version_ = 0;
  std::uint64_t full_builds_ = 0;
  std::uint64_t generation_ = 0;
};

// The index that belongs to this connection: made on first use, destroyed when the connection
// closes. nullptr when it cannot be attached (the caller runs the statement).
SearchIndex* search_index_for(sql::Connection& connection);

}  // namespace quillet::storage::detail
