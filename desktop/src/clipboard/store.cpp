// The history store: captures with recognition of stored content and trimming, lists, use
// marking, selection reads and the limit. Every value goes in as a bound parameter.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/sha256.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/store.hpp"

namespace quillet::clipboard_history {

namespace {

using storage::sql::Statement;
using storage::sql::Transaction;

constexpr std::string_view kSerialExhaustedText = "历史排序已达上限";
constexpr std::string_view kQueryRangeText = "历史查询超出范围";
constexpr std::string_view kSelectionText = "所选历史无效";
constexpr std::string_view kGoneFromListText = "所选历史已不在列表中；未更新排序";
constexpr std::string_view kPartlyGoneText = "部分所选历史已不存在；未更改剪贴板";
constexpr std::string_view kSelectionSizeText = "所选内容超过 64 MiB；请减少选择";
constexpr std::string_view kEntryGoneText = "历史记录已不存在";
constexpr std::string_view kLimitRangeText = "历史条数须为 100–5000";

// Equal to the highest limit set_history_limit accepts, so one call can list a full history.
// kMaxSelection has the same value, which lets all of it be selected.
constexpr std::uint32_t kMaxListCount = 5000;
// Compared with base::utf8_count, not with the byte size of the query.
constexpr std::size_t kMaxQueryChars = 256;
constexpr std::size_t kMaxSelection = 5000;

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::string_view as_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Shifts fix the byte order whatever the host uses: 258 becomes 02 01 followed by six zero bytes.
void append_u64_le(base::Sha256& hash, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(std::span<const std::uint8_t>(bytes, 8));
}

// The lengths keep neighbouring fields apart: without them name "ab" with bytes "c" would hash
// like name "a" with bytes "bc". The result is the raw 32-byte digest, stored as a blob. Changing
// what is hashed would stop new captures from matching stored rows.
std::string fingerprint_of(const PayloadForm& form) {
  base::Sha256 hash;
  for (const auto& [name, bytes] : form) {
    append_u64_le(hash, name.size());
    hash.update(name);
    append_u64_le(hash, bytes.size());
    hash.update(bytes);
  }
  const auto digest = hash.finish();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Duplicates are refused because the callers work per id: a repeated one would take two serials
// when marking and count its bytes twice when reading.
bool valid_selection(std::span<const std::int64_t> ids) {
  if (ids.empty() || ids.size() > kMaxSelection) return false;
  std::unordered_set<std::int64_t> seen;
  for (const auto id : ids) {
    if (!seen.insert(id).second) return false;
  }
  return true;
}

// Columns are read by position, so both SELECTs in list_history_entries must keep this order: id,
// preview, copied_at, used_at, sort_order, kind, files, width, height.
tl::expected<HistoryEntry, std::string> map_history_entry_row(const Statement& row) {
  HistoryEntry entry;
  entry.id = row.column_int64(0);
  entry.text = row.column_text(1);
  entry.copied_at = row.column_int64(2);
  // NULL leaves used_at unset, which keeps "not used yet" distinct from a use at time 0.
  if (!row.column_is_null(3)) entry.used_at = row.column_int64(3);
  entry.order = row.column_int64(4);
  entry.kind = row.column_text(5);
  const std::string_view files = row.column_text_view(6);
  if (files != "[]") entry.files = QUILLET_TRY(read_string_list_json(files));  // "[]" is every non-file entry
  // Dimensions are given only when both columns are set; one alone is ignored.
  if (!row.column_is_null(7) && !row.column_is_null(8)) {
    entry.dimensions = HistoryEntry::Dimensions{static_cast<std::uint32_t>(row.column_int64(7)),
                                                static_cast<std::uint32_t>(row.column_int64(8))};
  }
  entry.available = true;
  return entry;
}

ClipboardFormat map_history_format_row(const Statement& row) {
  // The blob is copied into its own string, because SQLite's column memory does not outlive the
  // next step.
  return {row.column_text(0), std::string(as_view(row.column_blob(1)))};
}

bool same_payload(const PayloadForm& a, const PayloadForm& b) { return a == b; }

}  // namespace

tl::expected<std::string, std::string> history_fingerprint(const FormatList& formats) {
  return fingerprint_of(QUILLET_TRY(check_clipboard_payload(formats)));
}

// Reads and writes in two statements, so callers hold a write transaction around it; otherwise two
// connections could be given the same serial. The value returned is the one just stored.
tl::expected<std::int64_t, std::string> next_history_serial(Connection& connection) {
  const std::int64_t serial = QUILLET_TRY(connection.query_int64("SELECT serial FROM config WHERE id = 1"))
                                  .value_or(0);
  // Adding 1 to the maximum would overflow a signed integer, so the capture or use is refused
  // instead.
  if (serial == std::numeric_limits<std::int64_t>::max()) return base::fail(kSerialExhaustedText);
  auto update = QUILLET_TRY(connection.prepare("UPDATE config SET serial = ?1 WHERE id = 1"));
  QUILLET_TRY(update.bind(1, serial + 1));
  QUILLET_TRY(update.run());
  return serial + 1;
}

// Keeps the max_entries rows with the highest sort_order. In SQLite LIMIT -1 means no limit, so
// the subquery yields everything after the offset: with 103 rows and a limit of 100, the three
// lowest are deleted. Opens no transaction of its own.
tl::expected<void, std::string> trim_history_to_limit(Connection& connection) {
  return connection.execute(
      "DELETE FROM entries WHERE id IN (SELECT id FROM entries ORDER BY sort_order DESC"
      " LIMIT -1 OFFSET (SELECT max_entries FROM config WHERE id = 1))");
}

// Stores a capture or, if the same payload is already there, moves the existing entry to the top.
// Returns the id of the entry in both cases.
tl::expected<std::int64_t, std::string> record_clipboard_capture(Connection& connection, const FormatList& formats,
                                                                 const HistoryCapture& capture, std::int64_t now) {
  // Checking and hashing come before the transaction, so an invalid payload fails without taking
  // the write lock.
  const PayloadForm form = QUILLET_TRY(check_clipboard_payload(formats));
  const std::string fingerprint = fingerprint_of(form);
  // Takes the write lock before the lookup, so no other connection can insert the same payload
  // between the search and the insert.
  auto transaction = QUILLET_TRY(Transaction::begin_immediate(connection));

  // Ids are collected first, so the SELECT is finished before read_history_formats runs its own
  // statements for each one.
  std::vector<std::int64_t> candidates;
  {
    auto select = QUILLET_TRY(connection.prepare("SELECT id FROM entries WHERE fingerprint = ?1"));
    QUILLET_TRY(select.bind_blob(1, as_bytes(fingerprint)));
    while (QUILLET_TRY(select.step())) candidates.push_back(select.column_int64(0));
  }
  std::optional<std::int64_t> existing;
  for (const auto id : candidates) {
    const FormatList stored = QUILLET_TRY(read_history_formats(connection, id));
    // The fingerprint only narrows the search; equality of the names and bytes decides. Stored
    // formats pass through the same check as the new ones, so like is compared with like.
    if (same_payload(QUILLET_TRY(check_clipboard_payload(stored)), form)) {
      existing = id;
      break;
    }
  }

  // Taken for repeats as well, since the serial is what puts an entry at the top of the list.
  const std::int64_t serial = QUILLET_TRY(next_history_serial(connection));
  // A negative time is stored as 0.
  const std::int64_t time = std::max<std::int64_t>(now, 0);
  std::int64_t id = 0;
  if (existing) {
    id = *existing;
    // A repeat keeps its id, use time, text and thumbnail; apart from the copy time and position,
    // nothing from the new capture is stored.
    auto update = QUILLET_TRY(connection.prepare("UPDATE entries SET copied_at = ?1, sort_order = ?2 WHERE id = ?3"));
    QUILLET_TRY(update.bind(1, time));
    QUILLET_TRY(update.bind(2, serial));
    QUILLET_TRY(update.bind(3, id));
    QUILLET_TRY(update.run());
  } else {
    const std::string files = string_list_to_json(capture.files);
    auto insert = QUILLET_TRY(connection.prepare(
        "INSERT INTO entries(fingerprint, text, copied_at, sort_order, kind, files, width, height)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    QUILLET_TRY(insert.bind_blob(1, as_bytes(fingerprint)));
    QUILLET_TRY(insert.bind(2, capture.text));
    QUILLET_TRY(insert.bind(3, time));
    QUILLET_TRY(insert.bind(4, serial));
    QUILLET_TRY(insert.bind(5, capture.kind));
    QUILLET_TRY(insert.bind(6, files));
    // Width and height are written together or both left NULL, matching how the row is read back.
    if (capture.dimensions) {
      QUILLET_TRY(insert.bind(7, static_cast<std::int64_t>(capture.dimensions->width)));
      QUILLET_TRY(insert.bind(8, static_cast<std::int64_t>(capture.dimensions->height)));
    } else {
      QUILLET_TRY(insert.bind_null(7));
      QUILLET_TRY(insert.bind_null(8));
    }
    QUILLET_TRY(insert.run());
    // Must be read before the thumbnail and format inserts, which can replace the connection's
    // last rowid.
    id = connection.last_insert_rowid();
    if (capture.thumbnail) {
      auto thumbnail = QUILLET_TRY(connection.prepare("INSERT INTO thumbnails(entry_id, png) VALUES (?1, ?2)"));
      QUILLET_TRY(thumbnail.bind(1, id));
      QUILLET_TRY(thumbnail.bind_blob(2, as_bytes(*capture.thumbnail)));
      QUILLET_TRY(thumbnail.run());
    }
    auto format = QUILLET_TRY(connection.prepare("INSERT INTO formats(entry_id, name, bytes) VALUES (?1, ?2, ?3)"));
    for (const auto& f : formats) {
      // One statement serves all formats; SQLite refuses new bindings on a statement that has run
      // until it is reset.
      format.reset();
      QUILLET_TRY(format.bind(1, id));
      QUILLET_TRY(format.bind(2, f.name));
      QUILLET_TRY(format.bind_blob(3, as_bytes(f.bytes)));
      QUILLET_TRY(format.run());
    }
  }
  // Runs inside the same transaction, so the table is not seen above its limit. The entry just
  // recorded has the newest serial and is therefore the last candidate for removal.
  QUILLET_TRY(trim_history_to_limit(connection));
  QUILLET_TRY(transaction.commit());
  return id;
}

tl::expected<HistoryList, std::string> list_history_entries(Connection& connection, std::string_view query,
                                                            std::uint32_t count) {
  // A count of 0 is an error, not a request for everything. An empty query passes and means no
  // filter.
  if (count == 0 || count > kMaxListCount || base::utf8_count(query) > kMaxQueryChars) {
    return base::fail(kQueryRangeText);
  }
  HistoryList list;
  {
    auto settings = QUILLET_TRY(read_history_limit(connection));
    // Limit and count describe the whole history, so with a query the count can exceed the number
    // of rows returned.
    list.limit = settings.limit;
    list.count = settings.count;
  }
  // The rows come from the list table, which holds each entry's first characters; the filter
  // answers what instr(lower(text), lower(?1)) > 0 would over the whole text: literal, ASCII
  // letters folded.
  auto select = QUILLET_TRY(connection.prepare(
      query.empty()
          ? "SELECT entry_id, preview, copied_at, used_at, sort_order, kind, files, width, height FROM entry_list"
            " ORDER BY sort_order DESC LIMIT ?2"
          : "SELECT l.entry_id, l.preview, l.copied_at, l.used_at, l.sort_order, l.kind, l.files, l.width, l.height"
            " FROM entry_list l JOIN entries e ON e.id = l.entry_id WHERE quillet_history_contains(e.text, ?1)"
            " ORDER BY l.sort_order DESC LIMIT ?2"));
  // Only the filtered query contains ?1. The row count is ?2 in both, so its binding below does
  // not depend on which one was prepared.
  if (!query.empty()) QUILLET_TRY(select.bind(1, query));
  QUILLET_TRY(select.bind(2, static_cast<std::int64_t>(count)));
  while (QUILLET_TRY(select.step())) list.entries.push_back(QUILLET_TRY(map_history_entry_row(select)));
  return list;
}

// Ids are handled in order and each takes a new serial, so the last one ends on top. From serial
// 10, ids 7 and 3 get 11 and 12, and 3 is listed first.
tl::expected<void, std::string> mark_history_entries_used(Connection& connection, std::span<const std::int64_t> ids,
                                                          std::int64_t now) {
  if (!valid_selection(ids)) return base::fail(kSelectionText);
  auto transaction = QUILLET_TRY(Transaction::begin_immediate(connection));
  const std::int64_t time = std::max<std::int64_t>(now, 0);
  for (const auto id : ids) {
    const std::int64_t serial = QUILLET_TRY(next_history_serial(connection));
    auto update = QUILLET_TRY(connection.prepare("UPDATE entries SET used_at = ?1, sort_order = ?2 WHERE id = ?3"));
    QUILLET_TRY(update.bind(1, time));
    QUILLET_TRY(update.bind(2, serial));
    QUILLET_TRY(update.bind(3, id));
    QUILLET_TRY(update.run());
    // Must directly follow this update, because the one inside next_history_serial also sets the
    // change count. A single missing id returns before the commit, so the ids before it are not
    // committed either.
    if (connection.changes() != 1) return base::fail(kGoneFromListText);
  }
  return transaction.commit();
}

// Returns the formats of each entry in the order of ids. Sizes are summed in SQL first, so a
// selection that is too large is refused before its blobs are loaded.
tl::expected<std::vector<FormatList>, std::string> sum_history_entry_bytes(Connection& connection,
                                                                            std::span<const std::int64_t> ids) {
  if (!valid_selection(ids)) return base::fail(kSelectionText);
  auto size = QUILLET_TRY(connection.prepare("SELECT COALESCE(SUM(length(bytes)), 0) FROM formats WHERE entry_id = ?1"));
  std::uint64_t total = 0;
  for (const auto id : ids) {
    size.reset();
    QUILLET_TRY(size.bind(1, id));
    // COALESCE turns the sum over no rows into 0, so an id that is gone shows up here as 0 bytes
    // and fails the whole selection.
    const std::int64_t bytes = QUILLET_TRY(size.step()) ? size.column_int64(0) : 0;
    if (bytes <= 0) return base::fail(kPartlyGoneText);
    // The addition cannot wrap: total is at most 64 MiB at this point and bytes at most 2^63 - 1.
    total = std::min<std::uint64_t>(total + static_cast<std::uint64_t>(bytes), std::numeric_limits<std::uint64_t>::max() / 2);
    // Exactly 64 MiB still passes.
    if (total > k64MiB) return base::fail(kSelectionSizeText);
  }
  std::vector<FormatList> lists;
  lists.reserve(ids.size());
  for (const auto id : ids) lists.push_back(QUILLET_TRY(read_history_formats(connection, id)));
  return lists;
}

tl::expected<FormatList, std::string> read_history_formats(Connection& connection, std::int64_t id) {
  // Separates an entry that is gone, which is an error, from one without format rows, which would
  // give an empty list.
  auto exists = QUILLET_TRY(connection.prepare("SELECT 1 FROM entries WHERE id = ?1"));
  QUILLET_TRY(exists.bind(1, id));
  if (!QUILLET_TRY(exists.step())) return base::fail(kEntryGoneText);
  // Sorted by name, so the result does not depend on the order in which the formats were inserted.
  auto select = QUILLET_TRY(connection.prepare("SELECT name, bytes FROM formats WHERE entry_id = ?1 ORDER BY name"));
  QUILLET_TRY(select.bind(1, id));
  FormatList formats;
  while (QUILLET_TRY(select.step())) formats.push_back(map_history_format_row(select));
  return formats;
}

tl::expected<std::optional<std::string>, std::string> read_history_thumbnail(Connection& connection, std::int64_t id) {
  auto select = QUILLET_TRY(connection.prepare("SELECT png FROM thumbnails WHERE entry_id = ?1"));
  QUILLET_TRY(select.bind(1, id));
  // No thumbnail is a normal answer. An unknown id gives the same empty optional, since the
  // entries table is not consulted.
  if (!QUILLET_TRY(select.step())) return std::optional<std::string>();
  return std::optional<std::string>(std::string(as_view(select.column_blob(0))));
}

tl::expected<Settings, std::string> read_history_limit(Connection& connection) {
  // One statement reads both numbers, so limit and count belong to the same state of the database.
  auto select = QUILLET_TRY(
      connection.prepare("SELECT max_entries, (SELECT count(*) FROM entries) FROM config WHERE id = 1"));
  if (!QUILLET_TRY(select.step())) return base::fail("Query returned no rows");
  return Settings{static_cast<std::uint32_t>(select.column_int64(0)), static_cast<std::uint32_t>(select.column_int64(1))};
}

// Lowering the limit takes two calls. With limit 1000 and 800 entries, asking for 500 first
// changes nothing and reports 300 removals; repeating it with those settings as confirmed applies
// it. If another entry has arrived meanwhile, the count no longer matches and the answer is again
// unapplied, now with 301.
tl::expected<ClipboardConfigureResult, std::string> set_history_limit(Connection& connection, std::uint32_t limit,
                                                                      const std::optional<Settings>& confirmed) {
  if (limit < 100 || limit > 5000) return base::fail(kLimitRangeText);
  auto transaction = QUILLET_TRY(Transaction::begin_immediate(connection));
  const Settings stored = QUILLET_TRY(read_history_limit(connection));
  // The comparison keeps the unsigned subtraction from wrapping when fewer entries are stored than
  // the new limit allows.
  const std::uint32_t remove_count = stored.count > limit ? stored.count - limit : 0;
  const bool confirmed_now = confirmed && confirmed->limit == stored.limit && confirmed->count == stored.count;
  // Raising or repeating the limit needs no confirmation. Lowering it does, even when nothing
  // would be removed.
  if (limit < stored.limit && !confirmed_now) {
    transaction.rollback();
    return ClipboardConfigureResult{stored, false, remove_count};
  }
  auto update = QUILLET_TRY(connection.prepare("UPDATE config SET max_entries = ?1 WHERE id = 1"));
  QUILLET_TRY(update.bind(1, static_cast<std::int64_t>(limit)));
  QUILLET_TRY(update.run());
  // Must follow the update, because the trim takes its limit from config.
  QUILLET_TRY(trim_history_to_limit(connection));
  // Read after the trim, so the caller gets the new limit and remaining count, which can serve as
  // confirmed in a later call.
  const Settings after = QUILLET_TRY(read_history_limit(connection));
  QUILLET_TRY(transaction.commit());
  return ClipboardConfigureResult{after, true, remove_count};
}

}  // namespace quillet::clipboard_history
