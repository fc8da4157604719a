// The daily page index kept in memory: each daily page's id, title, summary and position, so
// that the index read does not walk every page's document (stored before the search text) on
// each call. It is derived data only. The connection's update hook notes every row of `pages`
// this process writes, whatever statement writes it; the next read reloads those rows from the
// database, so a rolled-back write is simply read back as it was. A commit by another
// connection, a schema change (VACUUM among them: it may renumber rows) or `invalidate` makes
// the next read a full read. Whenever the cache cannot answer exactly as the query would (a
// row the query would refuse, a position that is not an integer, a fill inside an open
// transaction), the query answers and the cache stays out of it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "records/page.hpp"
#include "storage/sqlite.hpp"
#include "storage/statement_cache.hpp"

namespace quillet::storage {

// Summaries hold the first 160 characters of the search text.
inline constexpr std::size_t kSummaryChars = 160;

// Every daily page as a summary, in daily order (position, then page id), straight from the
// database. A row whose columns cannot be read ends the read with the column's text.
tl::expected<std::vector<PageSummary>, std::string> read_daily_summaries(sql::Connection& connection);

class PageIndexCache {
 public:
  PageIndexCache() = default;
  // The update hook points at this object: it never moves.
  PageIndexCache(const PageIndexCache&) = delete;
  PageIndexCache& operator=(const PageIndexCache&) = delete;
  ~PageIndexCache();

  // The answer of `read_daily_summaries`, from memory where nothing it depends on changed.
  tl::expected<std::vector<PageSummary>, std::string> daily_summaries(sql::Connection& connection,
                                                                      sql::StatementCache& statements);

  // The next read reads every daily page again.
  void invalidate() { built_ = false; }

  // Counters for tests and benchmarks.
  struct Counts {
    std::uint64_t full_reads = 0;   // reads answered by the query
    std::uint64_t row_reloads = 0;  // rows read back after a write
  };
  const Counts& counts() const { return counts_; }

 private:
  struct Entry {
    std::int64_t position = 0;
    PageSummary summary;
  };
  struct Versions {
    std::int64_t data = 0;
    std::int64_t schema = 0;
  };

  // The update hook (rowid as SQLite's 64-bit integer type).
  static void on_row_change(void* self, int operation, const char* database, const char* table,
                            long long rowid) noexcept;
  void hook(sql::Connection& connection);
  void unhook();
  tl::expected<Versions, std::string> read_versions(sql::Connection& connection, sql::StatementCache& statements);
  // The full read; keeps its rows when they can answer later reads.
  tl::expected<std::vector<PageSummary>, std::string> fill(sql::Connection& connection,
                                                           sql::StatementCache& statements);
  // Reads back the noted rows; false when one of them leaves the cache unable to answer.
  tl::expected<bool, std::string> reload_changed(sql::Connection& connection, sql::StatementCache& statements);
  void erase_row(std::int64_t rowid);
  void put_row(std::int64_t rowid, Entry entry);
  std::vector<PageSummary> answer();
  void clear();

  sqlite3* hooked_ = nullptr;
  bool built_ = false;
  Versions versions_;
  // Rows of `pages` written since the last reload; `overflowed` when too many to reload.
  std::unordered_set<std::int64_t> changed_;
  bool overflowed_ = false;

  std::unordered_map<std::int64_t, Entry> rows_;  // daily rows by rowid
  std::unordered_map<std::string, std::int64_t> rowid_of_;
  std::vector<const Entry*> order_;
  bool order_stale_ = false;
  Counts counts_;
};

}  // namespace quillet::storage
