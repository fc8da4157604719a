// Reading pages into the search index and keeping its filter and orders in step.
#include "storage/index_content.hpp"

#include <algorithm>
#include <utility>

#include "base/try.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage::detail {

namespace {

constexpr std::string_view kPageColumns =
    "SELECT page_id, title, search_text, revision, state, modified_at, position FROM pages";

constexpr std::string_view kFileColumns =
    "SELECT r.page_id, f.ref_id, f.name FROM page_file_refs AS r JOIN file_refs AS f ON f.ref_id = r.ref_id";

constexpr std::size_t kStopCheckRows = 256;

bool is_text(const sql::Statement& row, int index) { return row.column_type(index) == sql::ColumnType::text; }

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
  if (!is_text(row, 1) || !is_text(row, 2) || row.column_type(3) != sql::ColumnType::integer ||
      row.column_int64(3) < 0 || row.column_type(5) != sql::ColumnType::integer ||
      row.column_type(6) != sql::ColumnType::integer) {
    page.row_irregular = true;
    return page;
  }
  page.title = row.column_text(1);
  auto lower_title = unicode_lower(page.title);
  auto lower_text = unicode_lower(row.column_text_view(2));
  if (!lower_title || !lower_text) {
    page.row_irregular = true;
    return page;
  }
  page.lower_title = std::move(*lower_title);
  page.lower_text = std::move(*lower_text);
  // Lower-casing grows its answer as it goes; the index keeps only what the text needs.
  page.lower_title.shrink_to_fit();
  page.lower_text.shrink_to_fit();
  page.title.shrink_to_fit();
  page.revision = static_cast<std::uint64_t>(row.column_int64(3));
  page.modified_at = row.column_int64(5);
  page.position = row.column_int64(6);
  return page;
}

// Reads one file row of kFileColumns into `files`; false when only the statement can judge it.
bool add_file_row(std::vector<IndexedFile>& files, const sql::Statement& row) {
  if (!is_text(row, 1) || !is_text(row, 2)) return false;
  IndexedFile file{row.column_text(1), row.column_text(2), {}};
  auto lower = unicode_lower(file.name);
  if (!lower) return false;
  file.lower_name = std::move(*lower);
  files.push_back(std::move(file));
  return true;
}

bool recent_before(const IndexedPage* a, const IndexedPage* b) {
  if (a->modified_at != b->modified_at) return a->modified_at > b->modified_at;
  if (a->archived != b->archived) return !a->archived;
  return a->page_id < b->page_id;
}

bool position_before(const IndexedPage* a, const IndexedPage* b) {
  if (a->archived != b->archived) return !a->archived;
  if (a->position != b->position) return a->position < b->position;
  return a->page_id < b->page_id;
}

bool deleted_before(const IndexedPage* a, const IndexedPage* b) {
  if (a->position != b->position) return a->position < b->position;
  return a->page_id < b->page_id;
}

void sign(IndexContent& content, IndexedPage& page) {
  std::vector<std::string_view> parts{page.lower_title, page.lower_text};
  for (const IndexedFile& file : page.files) parts.push_back(file.lower_name);
  page.text_signature = content.filter.add_text(page.ordinal, parts);
}

void count_irregular(IndexContent& content, const IndexedPage& page, int by) {
  if (!page.row_irregular && !page.files_irregular) return;
  std::size_t& count = page.deleted ? content.irregular_deleted : content.irregular_pages;
  count = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(count) + by);
}

template <class Before>
void place(std::vector<const IndexedPage*>& order, const IndexedPage* page, Before before) {
  order.insert(std::upper_bound(order.begin(), order.end(), page, before), page);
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
  }
  IndexedPage& placed = content.slots[ordinal];
  placed.ordinal = ordinal;
  content.ordinals.emplace(placed.page_id, ordinal);
  sign(content, placed);
  placed.title_signature = content.filter.add_title(ordinal, placed.lower_title);
  count_irregular(content, placed, 1);
  if (!sort_later) {
    if (placed.deleted) {
      place(content.deleted, &placed, deleted_before);
    } else {
      place(content.recent, &placed, recent_before);
      place(content.by_position, &placed, position_before);
    }
  }
  return placed;
}

void erase_page(IndexContent& content, std::string_view page_id, bool sort_later) {
  auto found = content.ordinals.find(page_id);
  if (found == content.ordinals.end()) return;
  const std::uint32_t ordinal = found->second;
  content.ordinals.erase(found);
  IndexedPage& page = content.slots[ordinal];
  if (!sort_later) {
    const auto drop = [&](std::vector<const IndexedPage*>& order) {
      order.erase(std::remove(order.begin(), order.end(), &page), order.end());
    };
    if (page.deleted) drop(content.deleted);
    else {
      drop(content.recent);
      drop(content.by_position);
    }
  }
  count_irregular(content, page, -1);
  content.filter.remove_text(page.text_signature);
  content.filter.remove_title(page.title_signature);
  page = IndexedPage{};
  content.free_slots.push_back(ordinal);
}

tl::expected<std::vector<IndexedFile>, std::string> page_files(sql::Connection& connection, const std::string& page_id,
                                                              bool& irregular) {
  auto select = QUILLET_TRY(connection.prepare(std::string(kFileColumns) + " WHERE r.page_id = ?1 ORDER BY f.ref_id"));
  QUILLET_TRY(select.bind(1, page_id));
  std::vector<IndexedFile> files;
  irregular = false;
  while (QUILLET_TRY(select.step())) irregular = !add_file_row(files, select) || irregular;
  return files;
}

}  // namespace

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
    if (++rows % kStopCheckRows == 0 && stopped()) return tl::unexpected(std::string("interrupted"));
    if (!is_text(select, 0)) {
      ++content.unkeyed_rows;
      continue;
    }
    IndexedPage page = page_of_row(select);
    if (content.ordinals.contains(page.page_id)) continue;
    if (auto found = files.find(page.page_id); found != files.end()) page.files = std::move(found->second);
    page.files_irregular = files_irregular.contains(page.page_id);
    insert_page(content, std::move(page), true);
  }
  sort_orders(content);
  return {};
}

tl::expected<void, std::string> reload_page(sql::Connection& connection, IndexContent& content,
                                            const std::string& page_id, bool sort_later) {
  erase_page(content, page_id, sort_later);
  auto select = QUILLET_TRY(connection.prepare(std::string(kPageColumns) + " WHERE page_id = ?1"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step()) || !searchable_state(select)) return {};
  IndexedPage page = page_of_row(select);
  page.files = QUILLET_TRY(page_files(connection, page_id, page.files_irregular));
  insert_page(content, std::move(page), sort_later);
  return {};
}

tl::expected<void, std::string> reload_all_files(sql::Connection& connection, IndexContent& content) {
  std::unordered_map<std::uint32_t, std::vector<IndexedFile>> files;
  std::unordered_map<std::uint32_t, bool> irregular;
  {
    auto select = QUILLET_TRY(connection.prepare(std::string(kFileColumns) + " ORDER BY r.page_id, f.ref_id"));
    while (QUILLET_TRY(select.step())) {
      if (!is_text(select, 0)) continue;
      auto found = content.ordinals.find(select.column_text_view(0));
      if (found == content.ordinals.end()) continue;
      if (!add_file_row(files[found->second], select)) irregular[found->second] = true;
    }
  }
  for (const auto& [id, ordinal] : content.ordinals) {
    IndexedPage& page = content.slots[ordinal];
    std::vector<IndexedFile> now;
    if (auto found = files.find(page.ordinal); found != files.end()) now = std::move(found->second);
    const bool now_irregular = irregular.contains(page.ordinal);
    if (now == page.files && now_irregular == page.files_irregular) continue;
    count_irregular(content, page, -1);
    page.files = std::move(now);
    page.files_irregular = now_irregular;
    count_irregular(content, page, 1);
    content.filter.remove_text(page.text_signature);
    sign(content, page);
  }
  return {};
}

void sort_orders(IndexContent& content) {
  content.recent.clear();
  content.by_position.clear();
  content.deleted.clear();
  for (const auto& [id, ordinal] : content.ordinals) {
    const IndexedPage* page = &content.slots[ordinal];
    if (page->deleted) content.deleted.push_back(page);
    else content.recent.push_back(page);
  }
  content.by_position = content.recent;
  std::sort(content.recent.begin(), content.recent.end(), recent_before);
  std::sort(content.by_position.begin(), content.by_position.end(), position_before);
  std::sort(content.deleted.begin(), content.deleted.end(), deleted_before);
}

std::size_t content_memory_bytes(const IndexContent& content) {
  // Heap blocks are counted at their capacity; the map's nodes at their size.
  std::size_t bytes = content.filter.memory_bytes();
  const auto heap = [](const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; };
  for (const IndexedPage& page : content.slots) {
    bytes += sizeof(IndexedPage) + heap(page.page_id) + heap(page.title) + heap(page.lower_title) + heap(page.lower_text);
    bytes += page.files.capacity() * sizeof(IndexedFile);
    for (const IndexedFile& file : page.files) bytes += heap(file.ref_id) + heap(file.name) + heap(file.lower_name);
  }
  bytes += content.ordinals.size() * (sizeof(void*) + sizeof(std::string_view) + sizeof(std::uint64_t));
  bytes += content.ordinals.bucket_count() * sizeof(void*);
  bytes += (content.recent.capacity() + content.by_position.capacity() + content.deleted.capacity()) * sizeof(void*);
  return bytes;
}

}  // namespace quillet::storage::detail
