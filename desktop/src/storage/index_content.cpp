// Reading pages into the search index and keeping its filter and orders in step.
#include "storage/index_content.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/try.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage::detail {

namespace {

// Turns rows of the pages table and their file references into in-memory pages, held in slots
// numbered by ordinal, and keeps everything derived from them in step. A full read collects the
// file names, inserts each page and then sorts the orders once, while a single page is reloaded by
// erasing its old entry and inserting the row as it now stands. The id table, the trigram filter,
// the archived set and the three orders all refer to a page by its ordinal, so a slot is emptied
// last, after they have let go of it.
constexpr std::string_view kPageColumns =
    "SELECT page_id, title, search_text, revision, state, modified_at, position FROM pages";

// The readers below take columns by number, in this list and the one above: moving a column here
// means changing those numbers too, for instance 4 for state or 2 for a file's name.
constexpr std::string_view kFileColumns =
    "SELECT r.page_id, f.ref_id, f.name FROM page_file_refs AS r JOIN file_refs AS f ON f.ref_id = r.ref_id";

// The stop flag is looked at on every 256th page row, so a read of 255 rows or fewer runs to its
// end whatever the flag says.
constexpr std::size_t kStopCheckRows = 256;

bool is_text(const sql::Statement& row, int index) { return row.column_type(index) == sql::ColumnType::text; }

// Needed by the single-page reload, whose select by id takes a row in any state; the full read
// filters the states in its SQL.
bool searchable_state(const sql::Statement& row) {
  if (!is_text(row, 4)) return false;
  const std::string_view state = row.column_text_view(4);
  return state == "daily" || state == "archived" || state == "deleted";
}

// A row as the index keeps it, marked irregular when the statement would not read it the same way.
IndexedPage page_of_row(const sql::Statement& row) {
  IndexedPage page;
  page.page_id = row.column_text(0);
  page.archived = row.column_text_view(4) == "archived";
  page.deleted = row.column_text_view(4) == "deleted";
  // SQLite can store any type in an ordinary column, so types are checked per row. A negative
  // revision counts as irregular because the field is unsigned. An irregular page keeps its id and
  // state flags but no texts, and still enters the index, where it is counted.
  if (!is_text(row, 1) || !is_text(row, 2) || row.column_type(3) != sql::ColumnType::integer ||
      row.column_int64(3) < 0 || row.column_type(5) != sql::ColumnType::integer ||
      row.column_type(6) != sql::ColumnType::integer) {
    page.row_irregular = true;
    return page;
  }
  auto lower_title = unicode_lower(row.column_text_view(1));
  auto lower_text = unicode_lower(row.column_text_view(2));
  if (!lower_title || !lower_text) {
    page.row_irregular = true;
    return page;
  }
  // Title and text share one block with the title first: a lowered title of 5 bytes and a text of
  // 20 give title_size 5 and lowered_size 25. The sizes are those after lower-casing, which can
  // change a text's length.
  page.title_size = static_cast<std::uint32_t>(lower_title->size());
  page.lowered_size = static_cast<std::uint32_t>(lower_title->size() + lower_text->size());
  page.lowered = std::make_unique_for_overwrite<char[]>(page.lowered_size);
  std::copy(lower_title->begin(), lower_title->end(), page.lowered.get());
  std::copy(lower_text->begin(), lower_text->end(), page.lowered.get() + page.title_size);
  page.revision = static_cast<std::uint64_t>(row.column_int64(3));
  page.modified_at = row.column_int64(5);
  page.position = row.column_int64(6);
  return page;
}

// Reads one file row of kFileColumns into `files`; false when only the statement can judge it.
bool add_file_row(std::vector<IndexedFile>& files, const sql::Statement& row) {
  // A refused row adds nothing to `files`; the caller marks the page's files irregular and goes on
  // with the other rows.
  if (!is_text(row, 1) || !is_text(row, 2)) return false;
  IndexedFile file{row.column_text(2), {}};
  auto lower = unicode_lower(file.name);
  if (!lower) return false;
  file.lower_name = std::move(*lower);
  files.push_back(std::move(file));
  return true;
}

// Newest first; at equal times an unarchived page precedes an archived one, then the smaller id
// wins. Ids are unique in the index, so no two pages tie and each has exactly one place.
bool recent_before(const IndexedPage& a, const IndexedPage& b) {
  if (a.modified_at != b.modified_at) return a.modified_at > b.modified_at;
  if (a.archived != b.archived) return !a.archived;
  return a.page_id < b.page_id;
}

// All unarchived pages come before the archived ones, whatever their positions: an unarchived page
// at position 9 precedes an archived one at 2.
bool position_before(const IndexedPage& a, const IndexedPage& b) {
  if (a.archived != b.archived) return !a.archived;
  if (a.position != b.position) return a.position < b.position;
  return a.page_id < b.page_id;
}

// Archived is not compared, since a row's single state cannot be both deleted and archived.
bool deleted_before(const IndexedPage& a, const IndexedPage& b) {
  if (a.position != b.position) return a.position < b.position;
  return a.page_id < b.page_id;
}

// An order of ordinals by a comparison of their pages.
template <class Before>
auto by(const IndexContent& content, Before before) {
  return [&content, before](std::uint32_t a, std::uint32_t b) { return before(content.slots[a], content.slots[b]); };
}

// Needs the page's ordinal and files already set. It overwrites text_signature, so a page signed
// before must have its old signature removed from the filter first, or that member would stay
// there with nothing pointing to it.
void sign(IndexContent& content, IndexedPage& page) {
  std::vector<std::string_view> parts{page.lower_title(), page.lower_text()};
  for (const IndexedFile& file : page.files()) parts.push_back(file.lower_name);
  page.text_signature = content.filter.add_text(page.ordinal, parts);
}

// A page counts once even when both its row and its files are irregular. Call it with -1 before
// the flags or the deleted state change and with 1 afterwards, so that the same counter is lowered
// that was raised.
void count_irregular(IndexContent& content, const IndexedPage& page, int by) {
  if (!page.row_irregular && !page.files_irregular) return;
  std::size_t& count = page.deleted ? content.irregular_deleted : content.irregular_pages;
  count = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(count) + by);
}

// The order must already be sorted by the same comparison, and the page's sort fields must be in
// its slot, because the comparison reads them through the ordinal.
template <class Order>
void place(std::vector<std::uint32_t>& order, std::uint32_t ordinal, Order before) {
  order.insert(std::upper_bound(order.begin(), order.end(), ordinal, before), ordinal);
}

// No files is kept as a null pointer, which files() answers as an empty list.
void set_files(IndexedPage& page, std::vector<IndexedFile> files) {
  page.file_list = files.empty() ? nullptr : std::make_unique<std::vector<IndexedFile>>(std::move(files));
}

// Files already on the page; the signature is made here.
IndexedPage& insert_page(IndexContent& content, IndexedPage page, bool sort_later) {
  std::uint32_t ordinal;
  if (!content.free_slots.empty()) {
    ordinal = content.free_slots.back();
    content.free_slots.pop_back();
    content.slots[ordinal] = std::move(page);
  } else {
    ordinal = static_cast<std::uint32_t>(content.slots.size());
    content.slots.push_back(std::move(page));
    // Must precede the add below, which writes its word without a bounds check. A reused slot
    // needs no growth, as its ordinal had room before.
    content.archived.grow(content.slots.size());
  }
  IndexedPage& placed = content.slots[ordinal];
  placed.ordinal = ordinal;
  placed.in_use = true;
  // The table hashes the id found in the slot, so the page has to be in place by now.
  content.ordinals.insert(content.slots, ordinal);
  if (placed.archived) content.archived.add(ordinal);
  sign(content, placed);
  placed.title_signature = content.filter.add_title(ordinal, placed.lower_title());
  count_irregular(content, placed, 1);
  // With sort_later the orders are left stale, and sort_orders must run before they are used or
  // before a call without sort_later.
  if (!sort_later) {
    if (placed.deleted) {
      place(content.deleted, ordinal, by(content, deleted_before));
    } else {
      place(content.recent, ordinal, by(content, recent_before));
      place(content.by_position, ordinal, by(content, position_before));
    }
  }
  return placed;
}

// An id that is not in the index is left alone.
void erase_page(IndexContent& content, std::string_view page_id, bool sort_later) {
  const std::uint32_t ordinal = content.ordinals.find(content.slots, page_id);
  if (ordinal == PageIdTable::kNone) return;
  // Done while the slot still holds its id, because the table compares ids through the slots.
  content.ordinals.erase(content.slots, page_id);
  IndexedPage& page = content.slots[ordinal];
  if (!sort_later) {
    const auto drop = [&](std::vector<std::uint32_t>& order) {
      // Searches for the ordinal itself, which must be present: erasing at end() is undefined.
      order.erase(std::find(order.begin(), order.end(), ordinal));
    };
    if (page.deleted) drop(content.deleted);
    else {
      drop(content.recent);
      drop(content.by_position);
    }
  }
  // Reads the irregular and deleted flags, so it comes before the slot is cleared.
  count_irregular(content, page, -1);
  content.filter.remove_text(page.text_signature);
  content.filter.remove_title(page.title_signature);
  content.archived.remove(ordinal);
  // Releases the texts and files; the empty slot stays in the deque so that other ordinals keep
  // their meaning, and the next insert reuses it.
  page = IndexedPage{};
  content.free_slots.push_back(ordinal);
}

tl::expected<std::vector<IndexedFile>, std::string> page_files(sql::Connection& connection, const std::string& page_id,
                                                              bool& irregular) {
  auto select = QUILLET_TRY(connection.prepare(std::string(kFileColumns) + " WHERE r.page_id = ?1 ORDER BY f.ref_id"));
  QUILLET_TRY(select.bind(1, page_id));
  std::vector<IndexedFile> files;
  // In the loop the row is added before the flag is tested, so the good rows after an irregular
  // one are still kept.
  irregular = false;
  while (QUILLET_TRY(select.step())) irregular = !add_file_row(files, select) || irregular;
  return files;
}

}  // namespace

// Answers the cell holding the id or, when it is absent, the cell where it would go: the first
// erased one passed, else the empty one that ended the probe. An erased cell cannot be answered at
// once, since the id may sit further along. Needs a table that is not empty, with a power of two
// of cells for the mask.
std::size_t PageIdTable::cell_of(const std::deque<IndexedPage>& slots, std::string_view page_id) const {
  const std::size_t mask = cells_.size() - 1;
  std::size_t erased = cells_.size();
  for (std::size_t cell = std::hash<std::string_view>{}(page_id) & mask;; cell = (cell + 1) & mask) {
    const std::uint32_t held = cells_[cell];
    if (held == kEmpty) return erased != cells_.size() ? erased : cell;
    if (held == kErased) {
      if (erased == cells_.size()) erased = cell;
    } else if (slots[held - 2].page_id == page_id) {
      return cell;
    }
  }
}

std::uint32_t PageIdTable::find(const std::deque<IndexedPage>& slots, std::string_view page_id) const {
  if (cells_.empty()) return kNone;
  const std::size_t mask = cells_.size() - 1;
  for (std::size_t cell = std::hash<std::string_view>{}(page_id) & mask;; cell = (cell + 1) & mask) {
    const std::uint32_t held = cells_[cell];
    if (held == kEmpty) return kNone;
    // Cells hold the ordinal plus 2, which leaves the values below 2 for empty and erased: ordinal
    // 0 is stored as 2.
    if (held != kErased && slots[held - 2].page_id == page_id) return held - 2;
  }
}

// The id must not be in the table yet, as used_ goes up without a check. The first insert makes 16
// cells; the ninth finds (8 + 0 + 1) * 2 = 18 > 16 and grows to bit_ceil(27) = 32. With 3 used and
// 5 erased the sum is the same, but bit_ceil(12) keeps 16 cells and the rehash merely clears the
// erased ones.
void PageIdTable::insert(const std::deque<IndexedPage>& slots, std::uint32_t ordinal) {
  // At most half the cells taken, erased ones included, so every probe ends.
  if ((used_ + erased_ + 1) * 2 > cells_.size()) rehash(slots, std::max<std::size_t>(16, std::bit_ceil((used_ + 1) * 3)));
  const std::size_t cell = cell_of(slots, slots[ordinal].page_id);
  if (cells_[cell] == kErased) --erased_;
  cells_[cell] = ordinal + 2;
  ++used_;
}

void PageIdTable::erase(const std::deque<IndexedPage>& slots, std::string_view page_id) {
  if (cells_.empty()) return;
  const std::size_t cell = cell_of(slots, page_id);
  if (cells_[cell] < 2) return;
  // Marked erased, not empty: an empty cell would end the probe for ids that were pushed past this
  // one.
  cells_[cell] = kErased;
  --used_;
  ++erased_;
}

// The live ids are distinct, so each goes into the first empty cell without comparing. Their slots
// must still hold those ids, and `cells` must be a power of two above their number.
void PageIdTable::rehash(const std::deque<IndexedPage>& slots, std::size_t cells) {
  std::vector<std::uint32_t> held;
  for (const std::uint32_t cell : cells_) {
    if (cell >= 2) held.push_back(cell);
  }
  cells_.assign(cells, kEmpty);
  erased_ = 0;
  const std::size_t mask = cells - 1;
  for (const std::uint32_t value : held) {
    std::size_t cell = std::hash<std::string_view>{}(slots[value - 2].page_id) & mask;
    while (cells_[cell] != kEmpty) cell = (cell + 1) & mask;
    cells_[cell] = value;
  }
}

const std::vector<IndexedFile>& IndexedPage::files() const {
  static const std::vector<IndexedFile> none;
  return file_list ? *file_list : none;
}

// Meant for empty content, since an id already there is skipped. A null `stop` means the read
// cannot be interrupted. After an error the content holds the pages read so far, with its orders
// unsorted.
tl::expected<void, std::string> read_index_content(sql::Connection& connection, IndexContent& content,
                                                   const std::atomic<bool>* stop) {
  const auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  // File names first, so each page is signed once.
  std::unordered_map<std::string, std::vector<IndexedFile>> files;
  std::unordered_map<std::string, bool> files_irregular;
  {
    auto select = QUILLET_TRY(connection.prepare(std::string(kFileColumns) + " ORDER BY r.page_id, f.ref_id"));
    while (QUILLET_TRY(select.step())) {
      if (!is_text(select, 0)) continue;
      std::string page_id(select.column_text_view(0));
      if (!add_file_row(files[page_id], select)) files_irregular[page_id] = true;
    }
  }
  auto select = QUILLET_TRY(connection.prepare(std::string(kPageColumns) + " WHERE state IN ('daily', 'archived', 'deleted')"));
  std::size_t rows = 0;
  while (QUILLET_TRY(select.step())) {
    if (++rows % kStopCheckRows == 0 && stopped()) return base::fail("interrupted");
    if (!is_text(select, 0)) {
      ++content.unkeyed_rows;
      continue;
    }
    IndexedPage page = page_of_row(select);
    if (content.ordinals.find(content.slots, page.page_id) != PageIdTable::kNone) continue;
    if (auto found = files.find(page.page_id); found != files.end()) set_files(page, std::move(found->second));
    // Set before the insert, which counts irregular pages by this flag.
    page.files_irregular = files_irregular.contains(page.page_id);
    // Sorting once at the end spares shifting two orders for every page read.
    insert_page(content, std::move(page), true);
  }
  sort_orders(content);
  return {};
}

// Also serves a page that is new, removed or moved to another state: without a searchable row it
// stays out and the call succeeds. The old entry goes first, so after an error the page is out of
// the index. `page_id` must not refer to the id inside the slot, which the erase clears.
tl::expected<void, std::string> reload_page(sql::Connection& connection, IndexContent& content,
                                            const std::string& page_id, bool sort_later) {
  erase_page(content, page_id, sort_later);
  auto select = QUILLET_TRY(connection.prepare(std::string(kPageColumns) + " WHERE page_id = ?1"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step()) || !searchable_state(select)) return {};
  IndexedPage page = page_of_row(select);
  set_files(page, QUILLET_TRY(page_files(connection, page_id, page.files_irregular)));
  insert_page(content, std::move(page), sort_later);
  return {};
}

// Both maps are filled before any page is touched, so a database error leaves the content as it
// was.
tl::expected<void, std::string> reload_all_files(sql::Connection& connection, IndexContent& content) {
  std::unordered_map<std::uint32_t, std::vector<IndexedFile>> files;
  std::unordered_map<std::uint32_t, bool> irregular;
  {
    auto select = QUILLET_TRY(connection.prepare(std::string(kFileColumns) + " ORDER BY r.page_id, f.ref_id"));
    while (QUILLET_TRY(select.step())) {
      if (!is_text(select, 0)) continue;
      const std::uint32_t ordinal = content.ordinals.find(content.slots, select.column_text_view(0));
      if (ordinal == PageIdTable::kNone) continue;
      if (!add_file_row(files[ordinal], select)) irregular[ordinal] = true;
    }
  }
  for (IndexedPage& page : content.slots) {
    if (!page.in_use) continue;
    std::vector<IndexedFile> now;
    if (auto found = files.find(page.ordinal); found != files.end()) now = std::move(found->second);
    const bool now_irregular = irregular.contains(page.ordinal);
    // Spares signing unchanged pages again. The comparison relies on every file read being ordered
    // by ref_id; another order would make equal lists look different.
    if (now == page.files() && now_irregular == page.files_irregular) continue;
    count_irregular(content, page, -1);
    set_files(page, std::move(now));
    page.files_irregular = now_irregular;
    count_irregular(content, page, 1);
    // The title signature stays, as file names are part of the text signature alone.
    content.filter.remove_text(page.text_signature);
    sign(content, page);
  }
  return {};
}

void sort_orders(IndexContent& content) {
  content.recent.clear();
  content.by_position.clear();
  content.deleted.clear();
  for (const IndexedPage& page : content.slots) {
    if (!page.in_use) continue;
    if (page.deleted) content.deleted.push_back(page.ordinal);
    else content.recent.push_back(page.ordinal);
  }
  // Both orders hold the same pages, the ones not deleted, and differ in their sorting.
  content.by_position = content.recent;
  std::sort(content.recent.begin(), content.recent.end(), by(content, recent_before));
  std::sort(content.by_position.begin(), content.by_position.end(), by(content, position_before));
  std::sort(content.deleted.begin(), content.deleted.end(), by(content, deleted_before));
  // Sorted whole after a full read: no room kept for growth that may never come.
  content.recent.shrink_to_fit();
  content.by_position.shrink_to_fit();
  content.deleted.shrink_to_fit();
  content.filter.shrink_to_fit();
}

std::size_t content_memory_bytes(const IndexContent& content) {
  // Heap blocks at their capacity (strings past their inline room), the map's nodes at their size.
  std::size_t bytes = content.filter.memory_bytes();
  // A capacity of 15 or less counts as inline and adds nothing; one of 30 adds 31, with the
  // closing NUL.
  const auto heap = [](const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; };
  for (const IndexedPage& page : content.slots) {
    // Freed slots are counted too, since they keep their place in the deque.
    bytes += sizeof(IndexedPage) + heap(page.page_id) + page.lowered_size;
    if (page.file_list) {
      bytes += sizeof(std::vector<IndexedFile>) + page.file_list->capacity() * sizeof(IndexedFile);
      for (const IndexedFile& file : *page.file_list) bytes += heap(file.name) + heap(file.lower_name);
    }
  }
  bytes += content.ordinals.memory_bytes() + content.archived.memory_bytes();
  bytes += (content.recent.capacity() + content.by_position.capacity() + content.deleted.capacity() +
            content.free_slots.capacity()) * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace quillet::storage::detail
