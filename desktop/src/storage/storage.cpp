// Opening the notes storage (lock, integrity and version checks, connection settings, schema
// upgrade, start-up validation and maintenance) and the failure notes it leaves in logs/.
#include "storage/storage.hpp"

#include <algorithm>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "storage/reads.hpp"
#include "storage/schema.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStartupFailureLine = "Storage startup validation failed; existing data retained.\n";
constexpr std::string_view kMaintenanceFailureLine = "Maintenance incomplete; retry on next start.\n";
constexpr int kBusyTimeoutMillis = 1500;

// Log notes are best effort: a failure to write one never changes an answer.
void write_log(const fs::path& data_root, std::string_view file_name, std::string_view text) {
  (void)platform::write_file_atomic(data_root / "logs" / file_name, text);
}

// The start-up validation: the caller's hook, or the notes' own page index read.
tl::expected<Settings, std::string> load_index(const OpenHooks& hooks, OpenStore& store) {
  return hooks.load_page_index ? hooks.load_page_index(store) : load_startup_settings(store);
}

// The connection settings shared with the clipboard history database. Foreign keys must be on
// before the upgrade (the pragma is a no-op inside a transaction).
constexpr std::string_view kConnectionSettings =
    "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = 256;";

// Whether the write-ahead log holds frames not yet copied into the database file, as a writer
// that ended without closing leaves it. An unreadable status counts as pending.
bool has_pending_wal(const std::string& database_path) {
  const auto status = platform::status_follow(database_path + "-wal");
  return !status || (status->exists() && status->size > 0);
}

// Steps up to the start-up validation; the lock and connection close with the store on failure.
tl::expected<std::unique_ptr<OpenStore>, std::string> open_store(const fs::path& data_root, const OpenHooks& hooks) {
  QUILLET_TRY(platform::create_folders(data_root));

  auto lock = platform::LockFile::acquire(data_root / "writer.lock");
  if (!lock) return base::fail(kDataRootInUseText);

  auto store = std::make_unique<OpenStore>();
  store->writer_lock = std::move(*lock);
  store->data_root = data_root;

  // SQLite takes the name as UTF-8 on every system.
  const std::optional<std::string> utf8_path = platform::path_utf8(data_root / "quillet.db");
  if (!utf8_path) return base::fail("unable to open database file: the path is not valid UTF-8");
  const std::string& database_path = *utf8_path;
  // Noted before the open: the last connection's close would copy a pending log into the file
  // and delete the log, so a refused store must not checkpoint. Without a pending log the close
  // keeps its default, which also removes the empty -wal and -shm files it made.
  const bool pending_wal = has_pending_wal(database_path);
  // The notes are the user's alone, whatever the umask or an older version left; SQLite gives
  // its -wal and -shm files the database file's mode.
  QUILLET_TRY(platform::prepare_private_file(database_path));
  store->connection = QUILLET_TRY(sql::Connection::open(database_path));
  sql::Connection& db = store->connection;
  // The option is known to every SQLite this builds against; refusing over it would only close
  // with the checkpoint it is there to prevent.
  if (pending_wal) (void)db.set_checkpoint_on_close(false);

  QUILLET_TRY(register_unicode_lower(db));
  QUILLET_TRY(db.set_busy_timeout(kBusyTimeoutMillis));

  if (QUILLET_TRY(db.query_text("PRAGMA quick_check")) != "ok") return base::fail(kIntegrityCheckFailedText);

  const std::int32_t version = QUILLET_TRY(read_user_version(db));
  if (static_cast<std::uint32_t>(version) > static_cast<std::uint32_t>(kSchemaVersion)) {
    return base::fail(kNewerVersionText);
  }
  const std::int64_t tables = QUILLET_TRY(count_user_tables(db));
  if (version == 0 && tables > 0) return base::fail(kUnknownVersionText);

  QUILLET_TRY(db.execute(kConnectionSettings));
  QUILLET_TRY(upgrade_schema(db, version));
  // WAL only after the upgrade committed: switching a rollback-journal file to WAL rewrites its
  // header, and a failed upgrade must leave the file byte for byte as it was.
  QUILLET_TRY(db.query_text("PRAGMA journal_mode = WAL"));

  QUILLET_TRY(platform::create_folders(data_root / "assets"));

  QUILLET_TRY(load_index(hooks, *store));
  // Accepted: the store closes as usual from here on.
  if (pending_wal) (void)db.set_checkpoint_on_close(true);
  return store;
}

}  // namespace

Storage::Storage(Settings startup_settings, StorageState state, base::Clock& clock)
    : startup_settings_(std::move(startup_settings)),
      opened_(std::holds_alternative<Ready>(state)),
      state_(std::make_unique<base::Poisonable<StorageState>>(std::move(state))),
      clock_(&clock) {}

Storage Storage::lab_substitute(base::Clock& clock) {
  return Storage(default_settings(), Unavailable{std::string(kLabStorageText)}, clock);
}

std::optional<std::string> Storage::unavailable_text() {
  auto guard = state_->lock();
  if (!guard) return std::string(kStorageUnavailableText);
  if (auto* unavailable = std::get_if<Unavailable>(&**guard)) return unavailable->text;
  return std::nullopt;
}

void Storage::note_operation_failure(const OpenStore& store) {
  write_log(store.data_root, "storage-error.txt",
            system_time_debug_form(clock_->unix_millis()) + " storage operation failed\n");
}

Storage open_notes_database(const std::filesystem::path& data_root, const OpenHooks& hooks, base::Clock& clock) {
  auto opened = open_store(data_root, hooks);
  if (!opened) {
    // The store, and with it the connection and then the writer lock, is already closed.
    write_log(data_root, "storage-error.txt", kStartupFailureLine);
    return Storage(default_settings(), Unavailable{std::move(opened.error())}, clock);
  }
  OpenStore& store = **opened;

  // The store is ready from here on; no command can reach it before this function returns.
  if (hooks.run_maintenance) {
    const std::int64_t now = std::max<std::int64_t>(clock.unix_millis(), 0);
    if (auto maintained = hooks.run_maintenance(store, now); !maintained) {
      write_log(data_root, "maintenance-error.txt", kMaintenanceFailureLine);
    }
  }
  Settings settings = default_settings();
  if (auto index = load_index(hooks, store)) settings = std::move(*index);
  return Storage(std::move(settings), Ready{std::move(*opened)}, clock);
}

std::string system_time_debug_form(std::int64_t unix_millis) {
  // 1601-01-01 to 1970-01-01 in 100-ns intervals.
  constexpr std::int64_t kEpochOffset = 116'444'736'000'000'000;
  return "SystemTime { intervals: " + std::to_string(unix_millis * 10'000 + kEpochOffset) + " }";
}

}  // namespace quillet::storage
