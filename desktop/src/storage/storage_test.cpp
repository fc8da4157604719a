// Opening the storage (refusals that leave the data untouched, the writer lock across opens and
// processes, start-up hooks) and the storage call (mutex, unavailable text, failure log).
#include "storage/storage_call.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <thread>

#include "storage/schema.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::storage {
namespace {

namespace fs = std::filesystem;
using test_support::file_bytes;
using test_support::TempDir;

// Opens notes stores in temporary folders and checks both what the caller is told and what stays
// on disk. DataRoot gives a test its folder and reads its logs back, while the refusal table pairs
// a builder for a bad file with the text expected for it. The StorageOpen tests cover refusals,
// the lock and the hooks; the StorageCall tests run operations through a store and check how
// errors and exceptions come back.
constexpr std::string_view kStartupLine = "Storage startup validation failed; existing data retained.\n";

// A data root with its logs folder, as start-up leaves it before the storage opens.
struct DataRoot {
  // create_directories makes the root along with logs/, so tests using this start from an existing
  // folder without a database. FreshRootIsCreatedAndReady takes a bare TempDir instead, to start
  // from nothing.
  DataRoot() { fs::create_directories(path() / "logs"); }
  fs::path path() const { return dir.path() / "root"; }
  fs::path db() const { return path() / "quillet.db"; }
  // A missing file gives nullopt and an empty one an empty string, so EXPECT_FALSE on the result
  // means that no such log was written.
  std::optional<std::string> log(std::string_view name) const { return file_bytes(path() / "logs" / name); }
  TempDir dir;
};

TEST(StorageOpen, FreshRootIsCreatedAndReady) {
  TempDir dir;
  // Two missing levels, so the open has to create the parent folder too.
  const fs::path root = dir.path() / "a" / "b";
  Storage storage = open_notes_database(root);
  EXPECT_EQ(storage.unavailable_text(), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(root / "writer.lock"));
  EXPECT_TRUE(fs::is_regular_file(root / "quillet.db"));
  EXPECT_TRUE(fs::is_directory(root / "assets"));
  EXPECT_FALSE(fs::exists(root / "logs" / "storage-error.txt"));
#ifndef _WIN32
  // POSIX modes; Windows keeps a file private by its folder's access list.
  EXPECT_EQ(fs::status(root / "quillet.db").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
  // The defaults, with the current page of the page index: none without daily pages.
  Settings expected = default_settings();
  expected.current_page = "";
  EXPECT_EQ(storage.startup_settings(), expected);
}

// Version 0 is accepted here only because the file has no tables. With even one table, open_store
// would answer kUnknownVersionText; with none, the upgrade takes the file from 0 to 7.
TEST(StorageOpen, EmptySqliteFileIsTreatedAsNew) {
  DataRoot root;
  { auto db = test_support::make_database(root.db(), 0); }
  fs::permissions(root.db(), fs::perms(0644));
  Storage storage = open_notes_database(root.path());
  ASSERT_EQ(storage.unavailable_text(), std::nullopt);
  // A file an older version left readable by others is narrowed to the user.
#ifndef _WIN32
  EXPECT_EQ(fs::status(root.db()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
  auto version = storage.run([](OpenStore& store) { return read_user_version(store.connection); });
  EXPECT_EQ(version.value(), 7);
}

// make builds the file before the open, and text is the exact answer expected. pending_wal makes
// the test confirm first that the -wal has content, so such a case cannot pass by accident on a
// file without a log.
struct OpenRefusal {
  const char* name;
  std::function<void(const fs::path& db)> make;
  std::string text;
  // The file comes with committed frames still in its -wal, as a crashed writer leaves it.
  bool pending_wal = false;
};

// Damages the b-tree header of the root page of the pages_collection index: its cell count.
void wreck_collection_index(sql::Connection& c, const fs::path& db) {
  // Root pages are numbered from 1, and the cell count is bytes 3 and 4 of the page's b-tree
  // header. For root page 5 and a page size of 4096, the write starts at 4 * 4096 + 3 = 16387 and
  // sets the count to 65535, far more than a page can hold. The page must already be in the
  // database file, not just in a -wal, for the damage to be seen.
  const std::int64_t page = c.query_int64("SELECT rootpage FROM sqlite_master WHERE name = 'pages_collection'")->value();
  const std::int64_t page_size = c.query_int64("PRAGMA page_size")->value();
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * page_size + 3);
  file.put(static_cast<char>(0xff));
  file.put(static_cast<char>(0xff));
}

// A WAL file at `version` (with pages from version 1 on), all of it still in the -wal;
// `finish` adds the last writes.
sql::Connection pending_notes(const fs::path& db, int version, std::string_view finish) {
  auto c = test_support::make_database(db, version);
  // With 0 this connection no longer copies the log into the file by itself as the log grows.
  // Closing it normally would still do so, which is why callers build the connection inside
  // leave_pending_wal.
  test_support::exec(c, "PRAGMA wal_autocheckpoint = 0");
  // A version 0 file has no pages table to insert into; the foreign database case makes its own
  // table through `finish`.
  if (version > 0) {
    for (int i = 0; i < 20; ++i) test_support::insert_page(c, version, "p" + std::to_string(i), 1, i, "t", "{}");
  }
  test_support::exec(c, finish);
  return c;
}

TEST(StorageOpen, RefusedFilesAreLeftExactlyAsTheyWere) {
  const std::vector<OpenRefusal> cases = {
      {"newer version",
       [](const fs::path& db) {
         // c closes when the lambda returns, and that close empties the log into the file and
         // removes it. The cases without pending_wal therefore start with no -wal, and the test
         // expects none afterwards.
         auto c = test_support::make_database(db, 7);
         test_support::exec(c, "PRAGMA user_version = 8");
       },
       std::string(kNewerVersionText)},
      {"negative version reads as a large unsigned one",
       [](const fs::path& db) {
         auto c = test_support::make_database(db, 7);
         // Cast to unsigned, -1 is 4294967295, which is above 7. A signed comparison would let the
         // file through to the upgrade.
         test_support::exec(c, "PRAGMA user_version = -1");
       },
       std::string(kNewerVersionText)},
      {"foreign database",
       [](const fs::path& db) {
         // A rollback-journal file shows an early switch to WAL, because the switch rewrites the
         // header and the byte comparison would fail. In a file already in WAL mode the same
         // mistake would go unnoticed.
         auto c = test_support::make_database(db, 0, test_support::Journal::rollback);
         test_support::exec(c, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')");
       },
       std::string(kUnknownVersionText)},
      {"quick check reports damage",
       [](const fs::path& db) {
         // In rollback mode committed pages are in the database file itself, so the damage hits
         // the page that quick_check reads.
         auto c = test_support::make_database(db, 7, test_support::Journal::rollback);
         for (int i = 0; i < 40; ++i) test_support::insert_page(c, 7, "p" + std::to_string(i), 1, i, "t", "{}");
         wreck_collection_index(c, db);
       },
       std::string(kIntegrityCheckFailedText)},
      {"newer version, log pending",
       [](const fs::path& db) {
         test_support::leave_pending_wal([&] { return pending_notes(db, 7, "PRAGMA user_version = 8"); });
       },
       std::string(kNewerVersionText), true},
      {"foreign database, log pending",
       [](const fs::path& db) {
         test_support::leave_pending_wal(
             [&] { return pending_notes(db, 0, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')"); });
       },
       std::string(kUnknownVersionText), true},
      {"quick check reports damage, log pending",
       [](const fs::path& db) {
         test_support::leave_pending_wal([&] {
           auto c = test_support::make_database(db, 7);
           for (int i = 0; i < 40; ++i) test_support::insert_page(c, 7, "p" + std::to_string(i), 1, i, "t", "{}");
           // The index lives in the file itself; only a later write waits in the -wal.
           test_support::exec(c, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0;"
                            "INSERT INTO settings (id, json) VALUES (1, '{}')");
           // This has to follow the checkpoint. If the log still held a copy of the index page,
           // SQLite would read that copy and never meet the damaged one.
           wreck_collection_index(c, db);
           return c;
         });
       },
       std::string(kIntegrityCheckFailedText), true},
      {"not a database at all",
       [](const fs::path& db) { std::ofstream(db, std::ios::binary) << std::string(8192, 'Q'); },
       "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataRoot root;
    fs::create_directories(root.path());
    const fs::path wal = root.path() / "quillet.db-wal";
    c.make(root.db());
    const auto before = file_bytes(root.db());
    const auto wal_before = file_bytes(wal);
    if (c.pending_wal) {
      ASSERT_TRUE(wal_before && !wal_before->empty());
    }
    // The refused store has closed its connection by the time this returns, so the comparisons
    // below also cover anything the close did to the file and its log.
    Storage storage = open_notes_database(root.path());
    EXPECT_EQ(storage.unavailable_text(), c.text);
    EXPECT_EQ(file_bytes(root.db()), before);
    // Neither copied into the file nor removed; and no log is left behind where none was.
    EXPECT_TRUE(file_bytes(wal) == wal_before) << "quillet.db-wal changed, removed or left behind";
    // The assets folder is made only after the version checks and the upgrade, so its absence
    // shows that the open stopped before that point.
    EXPECT_FALSE(fs::exists(root.path() / "assets"));
    EXPECT_EQ(root.log("storage-error.txt"), std::string(kStartupLine));
    EXPECT_EQ(storage.startup_settings().current_page, default_settings().current_page);
    // Every operation answers the open text, and the log keeps the start-up line.
    auto answer = storage.run([](OpenStore&) -> tl::expected<int, std::string> { return 1; });
    EXPECT_EQ(answer.error(), c.text);
    EXPECT_EQ(root.log("storage-error.txt"), std::string(kStartupLine));
  }
}

TEST(StorageOpen, AcceptedFileWithPendingLogClosesAsUsual) {
  DataRoot root;
  fs::create_directories(root.path());
  test_support::leave_pending_wal([&] { return pending_notes(root.db(), 7, "PRAGMA user_version = 7"); });
  const fs::path wal = root.path() / "quillet.db-wal";
  ASSERT_TRUE(fs::exists(wal) && fs::file_size(wal) > 0);
  {
    // The hook replaces the page index read, so the result depends on the log handling and not on
    // whether the fixture's bare '{}' pages would load.
    OpenHooks hooks;
    hooks.load_page_index = [](OpenStore&) -> tl::expected<Settings, std::string> { return default_settings(); };
    Storage storage = open_notes_database(root.path(), hooks);
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
  }
  // The close copied the log into the file and removed it.
  EXPECT_FALSE(fs::exists(wal));
  auto c = sql::Connection::open_read_only(root.db().string()).value();
  // These are the 20 rows from pending_notes. They were only in the log before the open, so
  // finding them with the log gone proves that they were copied.
  EXPECT_EQ(c.query_int64("SELECT count(*) FROM pages")->value(), 20);
}

// `first` stays alive through the whole test and holds writer.lock. Each refused open still writes
// the start-up line, since both stores share one logs folder.
TEST(StorageOpen, SecondOpenOfTheSameRootIsRefused) {
  DataRoot root;
  Storage first = open_notes_database(root.path());
  ASSERT_EQ(first.unavailable_text(), std::nullopt);

  Storage second = open_notes_database(root.path());
  EXPECT_EQ(second.unavailable_text(), std::string(kDataRootInUseText));
  EXPECT_EQ(root.log("storage-error.txt"), std::string(kStartupLine));

#if !defined(_WIN32)
  // Another process gets the same answer.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, because a failed expectation recorded in its memory
  // would not reach the parent. It leaves with _exit so that neither its inherited copy of `first`
  // is destroyed nor the remaining tests run a second time.
  if (child == 0) {
    Storage other = open_notes_database(root.path());
    _exit(other.unavailable_text() == std::string(kDataRootInUseText) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif

  // The first store is unaffected by the refused opens.
  auto version = first.run([](OpenStore& store) { return read_user_version(store.connection); });
  EXPECT_EQ(version.value(), 7);
}

TEST(StorageOpen, UnopenableLockFileIsRefused) {
  {
    DataRoot root;
    // A folder under the lock's name cannot be opened as a lock file. The answer is the same as
    // for a held lock, since open_store gives one text for every failure to acquire it.
    fs::create_directories(root.path() / "writer.lock");
    Storage storage = open_notes_database(root.path());
    EXPECT_EQ(storage.unavailable_text(), std::string(kDataRootInUseText));
    // The lock comes before any work on the database, so a refusal at this step creates no
    // quillet.db.
    EXPECT_FALSE(fs::exists(root.db()));
  }
  DataRoot root;
  fs::create_directories(root.path());
  std::ofstream(root.path() / "writer.lock").close();
  fs::permissions(root.path() / "writer.lock", fs::perms::owner_read);
  // Root passes file permissions, and so does Wine run by root (it keeps the read-only
  // attribute as a Unix mode).
  if (std::ofstream(root.path() / "writer.lock", std::ios::app)) GTEST_SKIP() << "this user writes read-only files";
  Storage storage = open_notes_database(root.path());
  EXPECT_EQ(storage.unavailable_text(), std::string(kDataRootInUseText));
}

TEST(StorageOpen, FailedValidationReleasesTheLock) {
  DataRoot root;
  OpenHooks hooks;
  hooks.load_page_index = [](OpenStore&) -> tl::expected<Settings, std::string> {
    return tl::make_unexpected(std::string("页面无法读取"));
  };
  // `refused` is still in scope during the second open below. The lock must therefore have been
  // released by the failed open itself, not by the destruction of this object.
  Storage refused = open_notes_database(root.path(), hooks);
  EXPECT_EQ(refused.unavailable_text(), "页面无法读取");
  EXPECT_EQ(root.log("storage-error.txt"), std::string(kStartupLine));
  // Nothing is held any more: the next open succeeds.
  Storage storage = open_notes_database(root.path());
  EXPECT_EQ(storage.unavailable_text(), std::nullopt);
}

TEST(StorageOpen, MaintenanceFailureKeepsTheStoreReady) {
  DataRoot root;
  base::ManualClock clock(1'234);
  OpenHooks hooks;
  std::int64_t maintained_at = -1;
  // The hook runs twice in one open: load-1 is the validation inside open_store, whose settings
  // are dropped, and load-2 follows maintenance and supplies the start-up settings.
  int index_loads = 0;
  hooks.run_maintenance = [&](OpenStore& store, std::int64_t now) -> tl::expected<void, std::string> {
    maintained_at = now;
    EXPECT_TRUE(store.writer_lock.held());
    return tl::make_unexpected(std::string("boom"));
  };
  hooks.load_page_index = [&](OpenStore&) -> tl::expected<Settings, std::string> {
    Settings settings = default_settings();
    settings.current_page = "load-" + std::to_string(++index_loads);
    return settings;
  };
  Storage storage = open_notes_database(root.path(), hooks, clock);
  EXPECT_EQ(storage.unavailable_text(), std::nullopt);
  EXPECT_EQ(maintained_at, 1'234);
  EXPECT_EQ(root.log("maintenance-error.txt"), "Maintenance incomplete; retry on next start.\n");
  // The settings come from the load after maintenance.
  EXPECT_EQ(storage.startup_settings().current_page, "load-2");
}

// The hook receives max(-5000, 0) = 0, so maintenance never has to work with a negative time.
TEST(StorageOpen, ClockBefore1970MaintainsAtZero) {
  DataRoot root;
  base::ManualClock clock(-5'000);
  std::int64_t maintained_at = -1;
  OpenHooks hooks;
  hooks.run_maintenance = [&](OpenStore&, std::int64_t now) -> tl::expected<void, std::string> {
    maintained_at = now;
    return {};
  };
  Storage storage = open_notes_database(root.path(), hooks, clock);
  EXPECT_EQ(maintained_at, 0);
  EXPECT_FALSE(root.log("maintenance-error.txt"));
}

TEST(StorageCall, FailedOperationsLeaveOnlyTheLatestLine) {
  DataRoot root;
  base::ManualClock clock(1'700'000'000'000);
  Storage storage = open_notes_database(root.path(), {}, clock);
  auto failing = [](OpenStore&) -> tl::expected<int, std::string> { return tl::make_unexpected(std::string("坏了")); };
  EXPECT_EQ(storage.run(failing).error(), "坏了");
  // One millisecond is 10,000 intervals, so the first line ends in 000000000 and the second in
  // 000010000. Finding only the second shows that a new failure replaces the file's content and
  // does not append to it.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(storage.run(failing).error(), "坏了");
  EXPECT_EQ(root.log("storage-error.txt"), "SystemTime { intervals: 133444736000010000 } storage operation failed\n");
  // A successful operation writes nothing.
  fs::remove(root.path() / "logs" / "storage-error.txt");
  // The old log was removed first, because a line left from the failures above would hide whether
  // this call wrote one.
  EXPECT_EQ(storage.run([](OpenStore&) -> tl::expected<int, std::string> { return 7; }).value(), 7);
  EXPECT_FALSE(root.log("storage-error.txt"));
}

TEST(StorageCall, ThrowingOperationPoisonsTheStore) {
  DataRoot root;
  Storage storage = open_notes_database(root.path());
  // The exception leaves run unchanged and poisons the mutex on its way out. Later calls cannot
  // take the lock, so the next operation gets the fixed text although it would have succeeded.
  EXPECT_THROW(storage.run([](OpenStore&) -> tl::expected<void, std::string> { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto after = storage.run([](OpenStore&) -> tl::expected<int, std::string> { return 1; });
  EXPECT_EQ(after.error(), std::string(kStorageUnavailableText));
}

// The substitute starts in the Unavailable state, so there is no OpenStore to hand to an operation
// and run can only answer the lab text.
TEST(StorageCall, LabSubstituteAnswersItsText) {
  TempDir dir;
  Storage storage = Storage::lab_substitute();
  auto answer = storage.run([](OpenStore&) -> tl::expected<int, std::string> { return 1; });
  EXPECT_EQ(answer.error(), std::string(kLabStorageText));
  EXPECT_EQ(storage.startup_settings().current_page, default_settings().current_page);
}

TEST(StorageCall, RunsOnThePoolAndResumesTheCaller) {
  DataRoot root;
  Storage storage = open_notes_database(root.path());
  asio::thread_pool pool(2);
  asio::io_context io;
  // Optional, so that a coroutine which ends before assigning a result fails ASSERT_TRUE instead
  // of leaving a default value to be compared.
  std::optional<tl::expected<std::string, std::string>> lowered;
  std::optional<tl::expected<int, std::string>> thrown;
  std::thread::id ran_on;
  std::thread::id resumed_on;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        lowered = co_await storage_call(storage, pool.get_executor(), [&](OpenStore& store) {
          ran_on = std::this_thread::get_id();
          // The function is registered on the store's connection.
          return store.connection.query_text("SELECT unicode_lower('ΟΔΟΣ')").map([](auto v) { return *v; });
        });
        resumed_on = std::this_thread::get_id();
        // Called directly, run lets an exception through, as the poison test shows. Through
        // storage_call it comes back as an ordinary error value, so the coroutine carries on.
        thrown = co_await storage_call(storage, pool.get_executor(), [](OpenStore&) -> tl::expected<int, std::string> {
          throw std::bad_alloc();
        });
      },
      asio::detached);
  // Runs the coroutine on the test's own thread until it finishes. That is why resumed_on must
  // equal this thread's id while ran_on, taken on the pool, must differ.
  io.run();
  pool.join();
  ASSERT_TRUE(lowered);
  // The last Σ becomes ς, the form used at the end of a word, and not σ. SQLite's built-in lower()
  // changes only ASCII letters and would return the text as it was.
  EXPECT_EQ(lowered->value(), "οδος");
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->error(), std::string(kStorageUnavailableText));
}

TEST(StorageLog, SystemTimeDebugForm) {
  EXPECT_EQ(system_time_debug_form(0), "SystemTime { intervals: 116444736000000000 }");
  // One millisecond is 10,000 steps of 100 ns, so the value grows by 10,000 from the one for 0.
  EXPECT_EQ(system_time_debug_form(1), "SystemTime { intervals: 116444736000010000 }");
}

}  // namespace
}  // namespace quillet::storage
