// The in-memory daily page index: the full read it is filled from, the rows the update hook
// notes, and the reload that brings those rows back in step with the database.
#include "storage/page_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <utility>

#include "base/utf8.hpp"
#include "storage/columns.hpp"
#include "storage/schema.hpp"

namespace quillet::storage {

namespace {

// The columns of the index read come first, at the indexes its error texts name; rowid and
// position (both from the index on state and position) only serve the cache.
constexpr std::string_view kDailySummariesSql =
    "SELECT page_id, title, substr(search_text, 1, 160), rowid, position FROM pages WHERE state = ?1"
    " ORDER BY position, page_id";
// One row as the index read would see it, and its state.
constexpr std::string_view kRowSql =
    "SELECT page_id, title, substr(search_text, 1, 160), position, state FROM pages WHERE rowid = ?1";
constexpr std::string_view kVersionsSql =
    "SELECT (SELECT data_version FROM pragma_data_version), (SELECT schema_version FROM pragma_schema_version)";

// Beyond this many written rows a full read is cheaper than reading each row back.
constexpr std::size_t kMinReloadLimit = 256;
constexpr std::size_t kReloadFraction = 8;

// The summary columns (0 to 2) of a row of either statement.
tl::expected<PageSummary, std::string> summary_of(const sql::Statement& row) {
  const auto [page_id, title, summary] = QUILLET_TRY(read_row<std::string_view, std::string_view, std::string_view>(
      row, {"page_id", "title", "substr(search_text, 1, 160)"}));
  // substr counts characters; the cut in C++ keeps the bound even for text that is not UTF-8.
  return PageSummary{std::string(page_id), std::string(title), std::string(base::utf8_cut_chars(summary, kSummaryChars))};
}

// ORDER BY position, page_id for integer positions and text ids (BINARY: bytes, then length).
template <class Entry>
bool in_daily_order(const Entry* a, const Entry* b) {
  if (a->position != b->position) return a->position < b->position;
  return a->summary.page_id < b->summary.page_id;
}

}  // namespace

tl::expected<std::vector<PageSummary>, std::string> read_daily_summaries(sql::Connection& connection) {
  auto select = QUILLET_TRY(connection.prepare(kDailySummariesSql));
  QUILLET_TRY(select.bind(1, kDailyState));
  std::vector<PageSummary> pages;
  while (QUILLET_TRY(select.step())) pages.push_back(QUILLET_TRY(summary_of(select)));
  return pages;
}

PageIndexCache::~PageIndexCache() { unhook(); }

void PageIndexCache::on_row_change(void* self, int /*operation*/, const char* database, const char* table,
                                   sqlite3_int64 rowid) noexcept {
  auto* cache = static_cast<PageIndexCache*>(self);
  if (!cache->built_ || cache->overflowed_) return;
  if (sqlite3_stricmp(database, "main") != 0 || sqlite3_stricmp(table, "pages") != 0) return;
  const std::size_t limit = std::max(kMinReloadLimit, cache->rows_.size() / kReloadFraction);
  if (cache->changed_.size() >= limit) {
    cache->overflowed_ = true;
    return;
  }
  try {
    cache->changed_.insert(rowid);
  } catch (const std::bad_alloc&) {
    cache->overflowed_ = true;
  }
}

void PageIndexCache::hook(sql::Connection& connection) {
  if (hooked_ == connection.handle()) return;
  unhook();
  built_ = false;
  sqlite3_update_hook(connection.handle(), &PageIndexCache::on_row_change, this);
  hooked_ = connection.handle();
}

void PageIndexCache::unhook() {
  if (hooked_ != nullptr) sqlite3_update_hook(hooked_, nullptr, nullptr);
  hooked_ = nullptr;
}

tl::expected<PageIndexCache::Versions, std::string> PageIndexCache::read_versions(sql::Connection& connection,
                                                                                  sql::StatementCache& statements) {
  auto select = QUILLET_TRY(statements.prepare(connection, kVersionsSql));
  if (!QUILLET_TRY(select->step())) return base::fail(kNoRowsText);
  return Versions{select->column_int64(0), select->column_int64(1)};
}

void PageIndexCache::clear() {
  rows_.clear();
  rowid_of_.clear();
  order_.clear();
  order_stale_ = false;
  changed_.clear();
  overflowed_ = false;
}

void PageIndexCache::erase_row(std::int64_t rowid) {
  auto found = rows_.find(rowid);
  if (found == rows_.end()) return;
  rowid_of_.erase(found->second.summary.page_id);
  rows_.erase(found);
  order_stale_ = true;
}

void PageIndexCache::put_row(std::int64_t rowid, Entry entry) {
  // Page ids are unique: another row cached under this id is gone (a REPLACE deletes the row
  // it conflicts with without telling the hook).
  if (auto other = rowid_of_.find(entry.summary.page_id); other != rowid_of_.end() && other->second != rowid) {
    erase_row(other->second);
  }
  auto found = rows_.find(rowid);
  if (found == rows_.end()) {
    rowid_of_.emplace(entry.summary.page_id, rowid);
    rows_.emplace(rowid, std::move(entry));
    order_stale_ = true;
    return;
  }
  Entry& cached = found->second;
  if (cached.position != entry.position || cached.summary.page_id != entry.summary.page_id) {
    rowid_of_.erase(cached.summary.page_id);
    rowid_of_.emplace(entry.summary.page_id, rowid);
    order_stale_ = true;
  }
  cached = std::move(entry);
}

tl::expected<std::vector<PageSummary>, std::string> PageIndexCache::fill(sql::Connection& connection,
                                                                         sql::StatementCache& statements) {
  built_ = false;
  clear();
  ++counts_.full_reads;
  // Read before the rows: a commit elsewhere in between then shows as a change next time.
  auto versions = read_versions(connection, statements);

  std::vector<PageSummary> pages;
  bool keep = versions.has_value() && !connection.in_transaction();
  {
    auto select = QUILLET_TRY(statements.prepare(connection, kDailySummariesSql));
    sql::Statement& rows = *select;
    QUILLET_TRY(rows.bind(1, kDailyState));
    for (;;) {
      auto row = rows.step();
      if (!row) {
        clear();
        return tl::unexpected(std::move(row.error()));
      }
      if (!*row) break;
      auto summary = summary_of(rows);
      if (!summary) {
        clear();
        return tl::unexpected(std::move(summary.error()));
      }
      if (keep && rows.column_type(4) == sql::ColumnType::integer) {
        const std::int64_t rowid = rows.column_int64(3);
        rowid_of_.emplace(summary->page_id, rowid);
        auto placed = rows_.emplace(rowid, Entry{rows.column_int64(4), *summary});
        order_.push_back(&placed.first->second);
      } else {
        // The cache orders by integer positions only; other values sort as SQLite says.
        keep = false;
      }
      pages.push_back(std::move(*summary));
    }
  }
  if (keep) {
    versions_ = *versions;
    built_ = true;
  } else {
    clear();
  }
  return pages;
}

tl::expected<bool, std::string> PageIndexCache::reload_changed(sql::Connection& connection,
                                                              sql::StatementCache& statements) {
  if (changed_.empty()) return true;
  // Inside a transaction the rows may still be rolled back: they stay noted, so the first read
  // after it ends reads them again.
  const bool settled = !connection.in_transaction();
  auto select = QUILLET_TRY(statements.prepare(connection, kRowSql));
  sql::Statement& row = *select;
  for (const std::int64_t rowid : changed_) {
    ++counts_.row_reloads;
    row.reset();
    QUILLET_TRY(row.bind(1, rowid));
    const bool found = QUILLET_TRY(row.step());
    const bool daily = found && row.column_type(4) == sql::ColumnType::text && row.column_text_view(4) == kDailyState;
    if (!daily) {
      erase_row(rowid);
      // A row that left the daily pages may carry the id of one cached under another rowid.
      if (found && row.column_type(0) == sql::ColumnType::text) {
        if (auto other = rowid_of_.find(std::string(row.column_text_view(0))); other != rowid_of_.end()) {
          erase_row(other->second);
        }
      }
      continue;
    }
    auto summary = summary_of(row);
    if (!summary || row.column_type(3) != sql::ColumnType::integer) return false;
    put_row(rowid, Entry{row.column_int64(3), std::move(*summary)});
  }
  if (settled) changed_.clear();
  return true;
}

std::vector<PageSummary> PageIndexCache::answer() {
  if (order_stale_) {
    order_.clear();
    order_.reserve(rows_.size());
    for (const auto& [rowid, entry] : rows_) order_.push_back(&entry);
    std::sort(order_.begin(), order_.end(), in_daily_order<Entry>);
    order_stale_ = false;
  }
  std::vector<PageSummary> pages;
  pages.reserve(order_.size());
  for (const Entry* entry : order_) pages.push_back(entry->summary);
  return pages;
}

tl::expected<std::vector<PageSummary>, std::string> PageIndexCache::daily_summaries(sql::Connection& connection,
                                                                                  sql::StatementCache& statements) {
  hook(connection);
  if (built_ && overflowed_) built_ = false;
  if (built_) {
    auto versions = read_versions(connection, statements);
    if (!versions || versions->data != versions_.data || versions->schema != versions_.schema) built_ = false;
  }
  if (built_) {
    auto reloaded = reload_changed(connection, statements);
    if (!reloaded || !*reloaded) built_ = false;
  }
  if (!built_) return fill(connection, statements);
  return answer();
}

}  // namespace quillet::storage
