// The search index and the triggers that tell it what changed.
#include "storage/search_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/utf8.hpp"
#include "base/try.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage::detail {

namespace {

// The log holds page ids whose row or file list changed; "" stands for "file names of any
// page". Keyed, so a page saved many times between two searches is one entry.
constexpr std::string_view kTrackingSql = R"sql(
CREATE TEMP TABLE IF NOT EXISTS quillet_search_changes (page_id TEXT PRIMARY KEY);
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_page_insert AFTER INSERT ON main.pages BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (new.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_page_update
AFTER UPDATE OF page_id, title, search_text, revision, state, modified_at, position ON main.pages BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (old.page_id);
  INSERT OR IGNORE INTO quillet_search_changes VALUES (new.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_page_delete AFTER DELETE ON main.pages BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (old.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_page_file_insert AFTER INSERT ON main.page_file_refs BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (new.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_page_file_update AFTER UPDATE ON main.page_file_refs BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (old.page_id);
  INSERT OR IGNORE INTO quillet_search_changes VALUES (new.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_page_file_delete AFTER DELETE ON main.page_file_refs BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (old.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_file_insert AFTER INSERT ON main.file_refs BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES ('');
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_file_update AFTER UPDATE ON main.file_refs BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES ('');
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_file_delete AFTER DELETE ON main.file_refs BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES ('');
END;
)sql";

constexpr std::int64_t kTrackingObjects = 10;  // the log table and nine triggers

constexpr std::string_view kCountTrackingSql =
    "SELECT count(*) FROM sqlite_temp_master WHERE name GLOB 'quillet_search_*'"
    " AND type IN ('table', 'trigger')";

constexpr std::string_view kPageColumns = "SELECT page_id, title, search_text, revision, state, modified_at, position FROM pages";

constexpr std::string_view kFileColumns =
    "SELECT r.page_id, f.ref_id, f.name FROM page_file_refs AS r JOIN file_refs AS f ON f.ref_id = r.ref_id";

bool is_text(const sql::Statement& row, int index) { return row.column_type(index) == sql::ColumnType::text; }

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
  page.text_triples.add_text(page.lower_text);
  page.revision = static_cast<std::uint64_t>(row.column_int64(3));
  page.modified_at = row.column_int64(5);
  page.position = row.column_int64(6);
  return page;
}

// Reads one file row of kFileColumns into `page`.
void add_file_row(IndexedPage& page, const sql::Statement& row) {
  if (!is_text(row, 1) || !is_text(row, 2)) {
    page.files_irregular = true;
    return;
  }
  IndexedFile file{row.column_text(1), row.column_text(2), {}};
  auto lower = unicode_lower(file.name);
  if (!lower) {
    page.files_irregular = true;
    return;
  }
  file.lower_name = std::move(*lower);
  page.files.push_back(std::move(file));
}

bool searchable_state(const sql::Statement& row) {
  if (!is_text(row, 4)) return false;
  const std::string_view state = row.column_text_view(4);
  return state == "daily" || state == "archived" || state == "deleted";
}

// ---- the per-connection registry ----

struct Attached {
  sqlite3* db = nullptr;
  SearchIndex index;
};

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a connection may close while statics are being torn down.
std::unordered_map<sqlite3*, Attached*>& registry() {
  static auto* map = new std::unordered_map<sqlite3*, Attached*>();
  return *map;
}

void detach(void* data) {
  auto* attached = static_cast<Attached*>(data);
  {
    const std::lock_guard lock(registry_mutex());
    auto found = registry().find(attached->db);
    if (found != registry().end() && found->second == attached) registry().erase(found);
  }
  delete attached;
}

void owner_function(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

}  // namespace

std::vector<std::uint16_t> ByteTripleSet::slots_of(std::string_view text) {
  std::vector<std::uint16_t> slots;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 2; i < text.size(); ++i) slots.push_back(slot(bytes[i - 2], bytes[i - 1], bytes[i]));
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  return slots;
}

void ByteTripleSet::add_text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 2; i < text.size(); ++i) {
    const std::uint16_t s = slot(bytes[i - 2], bytes[i - 1], bytes[i]);
    bits_[s >> 6] |= std::uint64_t(1) << (s & 63);
  }
}

SearchIndex* search_index_for(sql::Connection& connection) {
  sqlite3* db = connection.handle();
  if (db == nullptr) return nullptr;
  {
    const std::lock_guard lock(registry_mutex());
    if (auto found = registry().find(db); found != registry().end()) return &found->second->index;
  }
  auto* attached = new Attached{db, {}};
  {
    const std::lock_guard lock(registry_mutex());
    registry().emplace(db, attached);
  }
  // The function's destructor runs when the connection closes, and takes the index with it.
  const int rc = sqlite3_create_function_v2(db, "quillet_search_index_owner", 0, SQLITE_UTF8, attached,
                                            &owner_function, nullptr, nullptr, &detach);
  // On failure SQLite has called the destructor already.
  if (rc != SQLITE_OK) return nullptr;
  return &attached->index;
}

tl::expected<bool, std::string> SearchIndex::tracking_installed(sql::Connection& connection) {
  return QUILLET_TRY(connection.query_int64(kCountTrackingSql)).value_or(0) == kTrackingObjects;
}

tl::expected<void, std::string> SearchIndex::install_tracking(sql::Connection& connection) {
  return connection.execute(kTrackingSql);
}

tl::expected<bool, std::string> SearchIndex::sync(sql::Connection& connection) {
  const std::int64_t data_version = QUILLET_TRY(connection.query_int64("PRAGMA main.data_version")).value_or(0);
  const std::int64_t schema_version = QUILLET_TRY(connection.query_int64("PRAGMA main.schema_version")).value_or(0);
  const bool tracking = QUILLET_TRY(tracking_installed(connection));

  const bool stale = !built_ || !tracking || data_version != data_version_ || schema_version != schema_version_;
  if (stale) {
    built_ = false;
    if (!tracking) QUILLET_TRY(install_tracking(connection));
    // The log is cleared before the read, so a change after the read is logged again.
    QUILLET_TRY(connection.execute("DELETE FROM temp.quillet_search_changes"));
    QUILLET_TRY(rebuild(connection));
    data_version_ = data_version;
    schema_version_ = schema_version;
    built_ = true;
    ++full_builds_;
    return irregular_pages_ == 0 && unkeyed_rows_ == 0;
  }

  std::vector<std::string> changed;
  bool unkeyed = false;
  {
    auto select = QUILLET_TRY(connection.prepare("SELECT page_id FROM temp.quillet_search_changes"));
    while (QUILLET_TRY(select.step())) {
      if (!is_text(select, 0)) unkeyed = true;
      else changed.push_back(select.column_text(0));
    }
  }
  if (unkeyed) {
    // A page without a text id: only a full read can place it.
    built_ = false;
    return sync(connection);
  }
  if (!changed.empty()) {
    QUILLET_TRY(connection.execute("DELETE FROM temp.quillet_search_changes"));
    built_ = false;  // until the changes are in
    QUILLET_TRY(apply_changes(connection, std::move(changed)));
    built_ = true;
  }
  return irregular_pages_ == 0 && unkeyed_rows_ == 0;
}

tl::expected<void, std::string> SearchIndex::rebuild(sql::Connection& connection) {
  pages_.clear();
  order_.clear();
  unkeyed_rows_ = 0;
  {
    auto select = QUILLET_TRY(connection.prepare(std::string(kPageColumns) + " WHERE state IN ('daily', 'archived', 'deleted')"));
    while (QUILLET_TRY(select.step())) {
      if (!is_text(select, 0)) {
        ++unkeyed_rows_;
        continue;
      }
      IndexedPage page = page_of_row(select);
      std::string key = page.page_id;
      pages_.insert_or_assign(std::move(key), std::move(page));
    }
  }
  QUILLET_TRY(reload_all_files(connection));
  refresh();
  return {};
}

tl::expected<void, std::string> SearchIndex::apply_changes(sql::Connection& connection,
                                                           std::vector<std::string> changed) {
  bool all_files = false;
  for (const std::string& page_id : changed) {
    if (page_id.empty()) {
      all_files = true;
      continue;
    }
    pages_.erase(page_id);
    QUILLET_TRY(reload_page(connection, page_id));
  }
  if (all_files) QUILLET_TRY(reload_all_files(connection));
  refresh();
  return {};
}

tl::expected<void, std::string> SearchIndex::reload_page(sql::Connection& connection, const std::string& page_id) {
  auto select = QUILLET_TRY(connection.prepare(std::string(kPageColumns) + " WHERE page_id = ?1"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step()) || !searchable_state(select)) return {};
  IndexedPage page = page_of_row(select);
  QUILLET_TRY(reload_page_files(connection, page));
  pages_.insert_or_assign(page_id, std::move(page));
  return {};
}

tl::expected<void, std::string> SearchIndex::reload_page_files(sql::Connection& connection, IndexedPage& page) {
  auto select = QUILLET_TRY(connection.prepare(std::string(kFileColumns) + " WHERE r.page_id = ?1 ORDER BY f.ref_id"));
  QUILLET_TRY(select.bind(1, page.page_id));
  page.files.clear();
  page.files_irregular = false;
  while (QUILLET_TRY(select.step())) add_file_row(page, select);
  return {};
}

tl::expected<void, std::string> SearchIndex::reload_all_files(sql::Connection& connection) {
  for (auto& [id, page] : pages_) {
    page.files.clear();
    page.files_irregular = false;
  }
  auto select = QUILLET_TRY(connection.prepare(std::string(kFileColumns) + " ORDER BY r.page_id, f.ref_id"));
  while (QUILLET_TRY(select.step())) {
    if (!is_text(select, 0)) continue;
    auto found = pages_.find(std::string(select.column_text_view(0)));
    if (found != pages_.end()) add_file_row(found->second, select);
  }
  return {};
}

void SearchIndex::refresh() {
  irregular_pages_ = 0;
  irregular_deleted_ = 0;
  order_.clear();
  deleted_order_.clear();
  order_.reserve(pages_.size());
  for (const auto& [id, page] : pages_) {
    const bool irregular = page.row_irregular || page.files_irregular;
    if (page.deleted) {
      irregular_deleted_ += irregular ? 1 : 0;
      deleted_order_.push_back(&page);
    } else {
      irregular_pages_ += irregular ? 1 : 0;
      order_.push_back(&page);
    }
  }
  std::sort(order_.begin(), order_.end(), [](const IndexedPage* a, const IndexedPage* b) {
    if (a->modified_at != b->modified_at) return a->modified_at > b->modified_at;
    if (a->archived != b->archived) return !a->archived;
    return a->page_id < b->page_id;
  });
  position_order_ = order_;
  std::sort(position_order_.begin(), position_order_.end(), [](const IndexedPage* a, const IndexedPage* b) {
    if (a->archived != b->archived) return !a->archived;
    if (a->position != b->position) return a->position < b->position;
    return a->page_id < b->page_id;
  });
  std::sort(deleted_order_.begin(), deleted_order_.end(), [](const IndexedPage* a, const IndexedPage* b) {
    if (a->position != b->position) return a->position < b->position;
    return a->page_id < b->page_id;
  });
}

}  // namespace quillet::storage::detail
