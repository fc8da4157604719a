// The search index, the triggers that tell it what changed, and its build in the background.
#include "storage/search_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/try.hpp"
#include "storage/index_content.hpp"

namespace quillet::storage::detail {

namespace {

// The log holds page ids whose row, file list or retirement changed; "" stands for "file names
// of any page". Keyed, so a page saved many times between two searches is one entry.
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
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_retired_insert AFTER INSERT ON main.retired_pages BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (new.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_retired_update AFTER UPDATE ON main.retired_pages BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (old.page_id);
  INSERT OR IGNORE INTO quillet_search_changes VALUES (new.page_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS quillet_search_retired_delete AFTER DELETE ON main.retired_pages BEGIN
  INSERT OR IGNORE INTO quillet_search_changes VALUES (old.page_id);
END;
)sql";

constexpr std::int64_t kTrackingObjects = 13;  // the log table and twelve triggers

constexpr std::string_view kCountTrackingSql =
    "SELECT count(*) FROM sqlite_temp_master WHERE name GLOB 'quillet_search_*'"
    " AND type IN ('table', 'trigger')";


// More changes than this at once are sorted into the orders together.
constexpr std::size_t kPlacedChanges = 32;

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

std::vector<Keyword> keywords_of(const std::vector<std::string>& texts) {
  std::vector<Keyword> keywords;
  for (const std::string& text : texts) keywords.push_back(Keyword{text, triple_hashes(text)});
  // The longest keyword first: it is the likeliest to rule a page out.
  std::stable_sort(keywords.begin(), keywords.end(),
                   [](const Keyword& a, const Keyword& b) { return a.text.size() > b.text.size(); });
  return keywords;
}

// A build on a connection of its own. `data_version` and `schema_version` are the owning
// connection's when the build started: another connection's commit after that may be missing
// from both the read and the change log, so it makes the read useless.
struct SearchIndex::Background {
  std::int64_t data_version = 0;
  std::int64_t schema_version = 0;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::atomic<bool> stop{false};
  std::optional<tl::expected<std::unique_ptr<IndexContent>, std::string>> result;
  std::thread thread;
};

SearchIndex::SearchIndex() : content_(std::make_unique<IndexContent>()) {}

SearchIndex::~SearchIndex() {
  if (background_) {
    background_->stop = true;
    background_->thread.join();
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

const IndexedPage* SearchIndex::find(std::string_view page_id) const {
  const std::uint32_t ordinal = content_->ordinals.find(content_->slots, page_id);
  return ordinal == PageIdTable::kNone ? nullptr : &content_->slots[ordinal];
}

OrdinalSet SearchIndex::may_hold_all(const std::vector<Keyword>& keywords) const {
  std::vector<std::uint32_t> hashes;
  for (const Keyword& keyword : keywords) hashes.insert(hashes.end(), keyword.triples.begin(), keyword.triples.end());
  if (hashes.empty()) return OrdinalSet(content_->slots.size(), true);
  OrdinalSet found(content_->slots.size(), false);
  content_->filter.find_texts(hashes, found);
  return found;
}

OrdinalSet SearchIndex::title_may_hold_any(const std::vector<Keyword>& keywords) const {
  OrdinalSet found(content_->slots.size(), false);
  for (const Keyword& keyword : keywords) {
    if (keyword.triples.empty()) return OrdinalSet(content_->slots.size(), true);
    content_->filter.find_titles(keyword.triples, found);
  }
  return found;
}

std::unique_ptr<ScanMemo>& SearchIndex::memo(std::size_t kind) { return memos_.at(kind); }

std::size_t SearchIndex::memory_bytes() const { return content_memory_bytes(*content_); }

void SearchIndex::changed() {
  ++generation_;
  for (auto& memo : memos_) memo.reset();
}

tl::expected<bool, std::string> SearchIndex::tracking_installed(sql::Connection& connection) {
  return QUILLET_TRY(connection.query_int64(kCountTrackingSql)).value_or(0) == kTrackingObjects;
}

tl::expected<void, std::string> SearchIndex::install_tracking(sql::Connection& connection) {
  return connection.execute(kTrackingSql);
}

tl::expected<void, std::string> SearchIndex::start_background_build(sql::Connection& connection) {
  // A rollback would take back the cleared log below.
  if (built_ || background_ || connection.in_transaction()) return {};
  const char* file = connection.handle() == nullptr ? nullptr : sqlite3_db_filename(connection.handle(), "main");
  // A database in memory has no file for a second connection.
  if (file == nullptr || *file == '\0') return {};
  std::string database_path = file;
  if (!QUILLET_TRY(tracking_installed(connection))) QUILLET_TRY(install_tracking(connection));
  // Cleared before the read starts, so every later change is logged.
  QUILLET_TRY(connection.execute("DELETE FROM temp.quillet_search_changes"));
  auto background = std::make_unique<Background>();
  background->data_version = QUILLET_TRY(connection.query_int64("PRAGMA main.data_version")).value_or(0);
  background->schema_version = QUILLET_TRY(connection.query_int64("PRAGMA main.schema_version")).value_or(0);
  Background* state = background.get();
  const auto build = [state, path = std::move(database_path)] {
    auto read = [&]() -> tl::expected<std::unique_ptr<IndexContent>, std::string> {
      auto reader = QUILLET_TRY(sql::Connection::open_read_only(path));
      // One snapshot for the page and file rows.
      QUILLET_TRY(reader.execute("BEGIN"));
      auto content = std::make_unique<IndexContent>();
      QUILLET_TRY(read_index_content(reader, *content, &state->stop));
      (void)reader.execute("COMMIT");
      return content;
    };
    auto result = read();
    const std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->done = true;
    state->finished.notify_all();
  };
  try {
    state->thread = std::thread(build);
  } catch (const std::system_error&) {
    // No thread to spare: the first search reads the index itself.
    return {};
  }
  background_ = std::move(background);
  return {};
}

tl::expected<bool, std::string> SearchIndex::adopt_background(sql::Connection& connection) {
  std::unique_ptr<Background> background = std::move(background_);
  {
    std::unique_lock lock(background->mutex);
    background->finished.wait(lock, [&] { return background->done; });
  }
  background->thread.join();
  if (!*background->result) return false;
  const std::int64_t data_version = QUILLET_TRY(connection.query_int64("PRAGMA main.data_version")).value_or(0);
  const std::int64_t schema_version = QUILLET_TRY(connection.query_int64("PRAGMA main.schema_version")).value_or(0);
  if (data_version != background->data_version || schema_version != background->schema_version ||
      !QUILLET_TRY(tracking_installed(connection))) {
    return false;
  }
  content_ = std::move(**background->result);
  data_version_ = data_version;
  schema_version_ = schema_version;
  built_ = true;
  ++full_builds_;
  changed();
  return true;
}

tl::expected<bool, std::string> SearchIndex::sync(sql::Connection& connection) {
  // An early search waits for the build under way rather than making a second one.
  if (background_ && !QUILLET_TRY(adopt_background(connection))) built_ = false;

  const std::int64_t data_version = QUILLET_TRY(connection.query_int64("PRAGMA main.data_version")).value_or(0);
  const std::int64_t schema_version = QUILLET_TRY(connection.query_int64("PRAGMA main.schema_version")).value_or(0);
  const bool tracking = QUILLET_TRY(tracking_installed(connection));
  const auto usable = [&] { return content_->irregular_pages == 0 && content_->unkeyed_rows == 0; };

  const bool stale = !built_ || !tracking || data_version != data_version_ || schema_version != schema_version_;
  if (stale) {
    built_ = false;
    changed();
    if (!tracking) QUILLET_TRY(install_tracking(connection));
    // The log is cleared before the read, so a change after the read is logged again.
    QUILLET_TRY(connection.execute("DELETE FROM temp.quillet_search_changes"));
    content_ = std::make_unique<IndexContent>();
    QUILLET_TRY(read_index_content(connection, *content_));
    data_version_ = data_version;
    schema_version_ = schema_version;
    built_ = true;
    ++full_builds_;
    return usable();
  }

  std::vector<std::string> changes;
  bool unkeyed = false;
  {
    auto select = QUILLET_TRY(connection.prepare("SELECT page_id FROM temp.quillet_search_changes"));
    while (QUILLET_TRY(select.step())) {
      if (select.column_type(0) != sql::ColumnType::text) unkeyed = true;
      else changes.push_back(select.column_text(0));
    }
  }
  if (unkeyed) {
    // A page without a text id: only a full read can place it.
    built_ = false;
    return sync(connection);
  }
  if (!changes.empty()) {
    QUILLET_TRY(connection.execute("DELETE FROM temp.quillet_search_changes"));
    built_ = false;  // until the changes are in
    changed();
    QUILLET_TRY(apply_changes(connection, std::move(changes)));
    built_ = true;
  }
  return usable();
}

tl::expected<void, std::string> SearchIndex::apply_changes(sql::Connection& connection,
                                                           std::vector<std::string> changes) {
  const bool sort_later = changes.size() > kPlacedChanges;
  bool all_files = false;
  for (const std::string& page_id : changes) {
    if (page_id.empty()) all_files = true;
    else QUILLET_TRY(reload_page(connection, *content_, page_id, sort_later));
  }
  if (all_files) QUILLET_TRY(reload_all_files(connection, *content_));
  if (sort_later) sort_orders(*content_);
  return {};
}

}  // namespace quillet::storage::detail
