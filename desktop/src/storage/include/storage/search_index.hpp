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


#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/bytes.hpp"
#include "storage/sqlite.hpp"
#include "storage/trigram_filter.hpp"

namespace quillet::storage::detail {

// A referenced file's name, in the order of the files' ref ids.
struct IndexedFile {
  std::string name;
  std::string lower_name;

  friend bool operator==(const IndexedFile&, const IndexedFile&) = default;
};

// Whether `needle` occurs in `haystack`, as bytes.
inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  // memmem's set-up costs more than a short text takes to scan.
  if (haystack.size() < 256) return haystack.find(needle) != std::string_view::npos;
  return platform::contains_bytes(haystack, needle);
}

// A lower-cased keyword with the hashes of its byte triples (none below three bytes).
struct Keyword {
  std::string text;
  std::vector<std::uint32_t> triples;
};
std::vector<Keyword> keywords_of(const std::vector<std::string>& texts);

// A page as the index holds it: no more than a search needs, so that the index stays a small
// step above the text it holds (titles and texts as stored are read from the database).
struct IndexedPage {
  std::string page_id;
  std::unique_ptr<char[]> lowered;  // the lower-cased title, then the lower-cased text
  std::unique_ptr<std::vector<IndexedFile>> file_list;  // none without files; ascending ref id
  std::uint64_t revision = 0;
  std::int64_t modified_at = 0;
  std::int64_t position = 0;
  SignatureSlot text_signature;
  std::uint32_t title_signature = 0;
  std::uint32_t title_size = 0;
  std::uint32_t lowered_size = 0;
  std::uint32_t ordinal = 0;  // the page's place in the filter's sets and in the orders
  bool in_use = false;        // false for a freed slot
  bool archived = false;
  bool deleted = false;
  // Set when the statement would not read the row, or one of its file rows, the same way.
  bool row_irregular = false;
  bool files_irregular = false;

  // A match never spans the two: each is searched on its own.
  std::string_view lower_title() const { return {lowered.get(), title_size}; }
  std::string_view lower_text() const { return {lowered.get() + title_size, lowered_size - title_size}; }
  const std::vector<IndexedFile>& files() const;
};

// Page ids to ordinals, by open addressing over the ordinals; the ids are the pages' own.
class PageIdTable {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t(0);

  std::uint32_t find(const std::deque<IndexedPage>& slots, std::string_view page_id) const;
  // `ordinal`'s id must not be in the table yet.
  void insert(const std::deque<IndexedPage>& slots, std::uint32_t ordinal);
  void erase(const std::deque<IndexedPage>& slots, std::string_view page_id);
  std::size_t memory_bytes() const { return cells_.capacity() * sizeof(std::uint32_t); }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kErased = 1;  // cells hold ordinal + 2
  std::size_t cell_of(const std::deque<IndexedPage>& slots, std::string_view page_id) const;
  void rehash(const std::deque<IndexedPage>& slots, std::size_t cells);

  std::vector<std::uint32_t> cells_;
  std::size_t used_ = 0;
  std::size_t erased_ = 0;
};

// What a caller keeps with the index between its calls (the ordered hits of its last query).
struct ScanMemo {
  virtual ~ScanMemo() = default;
};

// A complete index as read from one connection. Orders hold ordinals, so that a scan reads
// them and the filter's sets in sequence and touches a page only where the filter lets it by.
struct IndexContent {
  std::deque<IndexedPage> slots;  // by ordinal; stable addresses; freed slots are reused
  std::vector<std::uint32_t> free_slots;
  PageIdTable ordinals;
  TrigramFilter filter;
  std::vector<std::uint32_t> recent;       // daily and archived, newest first
  std::vector<std::uint32_t> by_position;  // daily and archived
  std::vector<std::uint32_t> deleted;      // by position
  OrdinalSet archived;                     // of the ordinals in use
  std::size_t irregular_pages = 0;         // daily or archived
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

  // Ordinals of daily and archived pages, newest first, then daily before archived, then by id.
  const std::vector<std::uint32_t>& ordered() const { return content_->recent; }
  // Ordinals of daily and archived pages, daily before archived, then by position, then by id.
  const std::vector<std::uint32_t>& by_position() const { return content_->by_position; }
  // Ordinals of deleted pages by position, then by page id.
  const std::vector<std::uint32_t>& deleted_by_position() const { return content_->deleted; }
  const IndexedPage& page(std::uint32_t ordinal) const { return content_->slots[ordinal]; }
  // Every ordinal is below this.
  std::size_t ordinal_count() const { return content_->slots.size(); }
  // Of the daily and archived ordinals, the archived ones.
  bool is_archived(std::uint32_t ordinal) const { return content_->archived.has(ordinal); }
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
