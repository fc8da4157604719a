// Storage maintenance on a real data root: which deleted pages are purged, how asset marks
// come and go, the full form's deletion of assets with every file and its sweep of stray
// files, the short form that deletes no file, and failures that leave the database as it was.
#include "organization/maintenance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "image/data_root_files.hpp"
#include "storage/agent_assets.hpp"
#include "test_pages.hpp"

namespace quillet::organizer {
namespace {

namespace fs = std::filesystem;
using test_support::kT0;
using test_support::OrganizedNotes;

// Taken from the maintenance constant, so the boundary cases below follow the grace period instead
// of repeating its number.
constexpr std::int64_t kDay = kOrphanGraceMillis;

// Ids built from different characters sort by that character, which the ORDER BY asset_id check
// further down relies on: id_of('1') comes before id_of('2').
std::string id_of(char c) { return std::string(64, c); }

// The value on success is the number of pages purged. Marking or deleting assets does not raise
// it, so a run that just marks an asset still returns 0.
tl::expected<std::uint64_t, std::string> maintain(OrganizedNotes& org, std::int64_t now, bool full) {
  return org.with_store([&](storage::OpenStore& store) { return run_storage_maintenance(store, now, full); });
}

// The write has to come before the time is set, since writing afterwards would make the file new
// again. The temporary stream closes at the end of its own statement. The time goes through
// file_clock because its epoch need not be the Unix one.
void touch(const fs::path& path, std::int64_t unix_millis) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
  const auto at = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(unix_millis));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

// Without orphan_since the row holds NULL, meaning unmarked. The id is pasted into the SQL text,
// so it must not contain a quote.
void add_asset(OrganizedNotes& org, const std::string& id, std::optional<std::int64_t> orphan_since = std::nullopt) {
  org.notes.exec("INSERT INTO assets(asset_id, mime, bytes, orphan_since) VALUES('" + id + "', 'image/png', 1, " +
                 (orphan_since ? std::to_string(*orphan_since) : "NULL") + ")");
}

// Ten paths in all: the asset file, its thumbnail, three display copies, four agent images by
// extension and one numbered agent copy. The "-2" name checks that deletion also finds copies
// whose name is more than id plus extension.
std::vector<fs::path> every_file_of(const fs::path& root, const std::string& id) {
  std::vector<fs::path> files = {image::asset_file_path(root, id), image::thumbnail_path(root, id)};
  for (const std::uint32_t bucket : {1024U, 2048U, 4096U}) files.push_back(image::display_copy_path(root, bucket, id));
  for (const std::string_view ext : {"png", "jpg", "bmp", "webp"}) {
    files.push_back(storage::agent_image_folder(root) / (id + "." + std::string(ext)));
  }
  files.push_back(storage::agent_image_folder(root) / (id + "-2.png"));
  return files;
}

TEST(StorageMaintenance, PurgesPagesDeletedOverThirtyDaysAgoUnlessAnUndoNamesThem) {
  OrganizedNotes org;
  // Puts the cut-off, now minus the retention, at kT0 + 1000.
  const std::int64_t now = kT0 + kDeletedRetentionMillis + 1000;
  org.add("daily", 0);
  // An age of exactly the retention is kept; "expired" below is one millisecond older and goes.
  org.add("exactly", 1, "deleted", 1, std::nullopt, now - kDeletedRetentionMillis, "daily");
  org.add("expired", 2, "deleted", 1, std::nullopt, now - kDeletedRetentionMillis - 1, "archived");
  // With no deletion time there is no age to measure, so the page stays.
  org.add("undated", 3, "deleted", 1, std::nullopt, std::nullopt, "daily");
  // Archived at time 0, far past the retention, yet kept: age counts against pages in the deleted
  // state.
  org.add("old-archive", 4, "archived", 1, 0);
  const std::string asset = id_of('a');
  add_asset(org, asset);
  // This is the asset's sole reference. Once the purge removes it, the asset counts as
  // unreferenced and gets its mark.
  org.notes.exec("INSERT INTO page_asset_refs VALUES('expired', '" + asset + "')");
  const std::string ref = org.notes.add_file_ref("/tmp/somewhere.txt");
  org.notes.exec("INSERT INTO page_file_refs VALUES('expired', '" + ref + "')");

  // A page an unexpired undo record names is kept for as long as the record lives.
  org.add("undoable", 5, "deleted", 2, std::nullopt, 0, "daily");
  ASSERT_TRUE(org.with_store([&](storage::OpenStore& store) -> tl::expected<void, std::string> {
    storage::UndoRecord record;
    record.page_id = "undoable";
    record.expires_at = now;
    store.organization.undo_records.emplace("1-1", record);
    return {};
  }));
  // Just "expired" goes. The undo record expires at exactly `now`, and that still counts as
  // unexpired, so "undoable" stays although its deletion time is 0.
  EXPECT_EQ(maintain(org, now, false), 1u);
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM pages WHERE page_id='undoable'"), "1");
  ASSERT_TRUE(org.with_store([&](storage::OpenStore& store) -> tl::expected<void, std::string> {
    // One millisecond earlier is enough to expire the record and free the page.
    store.organization.undo_records.at("1-1").expires_at = now - 1;
    return {};
  }));
  EXPECT_EQ(maintain(org, now, false), 1u);
  // Running again with nothing left to purge succeeds with 0.
  EXPECT_EQ(maintain(org, now, false), 0u);
  // The inner query sorts first so that group_concat joins the ids in a fixed order.
  EXPECT_EQ(org.notes.value("SELECT group_concat(page_id, ' ') FROM (SELECT page_id FROM pages ORDER BY page_id)"),
            "daily exactly old-archive undated");
  // Purged ids are kept in retired_pages after their rows leave pages.
  EXPECT_EQ(org.notes.value("SELECT group_concat(page_id, ' ') FROM (SELECT page_id FROM retired_pages ORDER BY 1)"),
            "expired undoable");
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM page_asset_refs"), "0");
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM page_file_refs"), "0");
  // The short form leaves file references and files alone.
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM file_refs"), "1");
  // All three runs used the same `now`, so the mark has this value whichever of them set it. There
  // is one asset row, hence no WHERE.
  EXPECT_EQ(org.notes.value("SELECT orphan_since FROM assets"), std::to_string(now));
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM retired_pages WHERE page_id='exactly'"), "0");
}

TEST(StorageMaintenance, MarksUnreferencedAssetsAndDeletesThemWithEveryFileADayLater) {
  OrganizedNotes org;
  const fs::path& root = org.notes.root();
  org.add("p", 0);
  const std::string on_page = id_of('1'), in_library = id_of('2'), sheet_only = id_of('3'), back = id_of('4');
  for (const auto& id : {on_page, in_library, sheet_only}) add_asset(org, id);
  // Starts out marked although a page refers to it, so the first run has to take the mark away.
  add_asset(org, back, kT0 - 5);
  org.notes.exec("INSERT INTO page_asset_refs VALUES('p', '" + on_page + "'), ('p', '" + back + "')");
  org.notes.exec("INSERT INTO icon_library VALUES('lib-1', '" + in_library + "', '{}')");
  // Rows in icon_sheets and icon_assets do not count as a use. Unlike the icon_library row above,
  // they leave the asset to be marked, and they are deleted along with it.
  org.notes.exec("INSERT INTO icon_sheets VALUES('" + sheet_only + "', '{}')");
  org.notes.exec("INSERT INTO icon_assets VALUES('" + sheet_only + "')");
  for (const auto& file : every_file_of(root, sheet_only)) touch(file, kT0 - 10 * kDay);
  // These files are just as old as those of sheet_only. They must survive because their asset is
  // still in use, whatever their age.
  for (const auto& file : every_file_of(root, on_page)) touch(file, kT0 - 10 * kDay);

  ASSERT_EQ(maintain(org, kT0, true), 0u);
  // In id order: on_page and in_library stay unmarked, sheet_only gets the time of this run, and
  // back has lost its old mark.
  EXPECT_EQ(org.notes.value("SELECT group_concat(IFNULL(orphan_since, 'NULL'), ' ') FROM"
                            " (SELECT orphan_since FROM assets ORDER BY asset_id)"),
            "NULL NULL " + std::to_string(kT0) + " NULL");
  // A later run keeps the first mark; a full run a day after it keeps the asset, one more
  // millisecond deletes it with its sheet and icon rows and every file.
  ASSERT_TRUE(maintain(org, kT0 + 5, false));
  // The age is counted from kT0, not from the run at kT0 + 5, and here equals the grace exactly,
  // which is not yet enough. ASSERT_TRUE tests for success, not for a count above zero.
  ASSERT_TRUE(maintain(org, kT0 + kDay, true));
  EXPECT_EQ(org.notes.value("SELECT orphan_since FROM assets WHERE asset_id='" + sheet_only + "'"), std::to_string(kT0));
  EXPECT_TRUE(fs::exists(image::asset_file_path(root, sheet_only)));
  fs::remove(image::thumbnail_path(root, sheet_only));  // a missing file is no error
  ASSERT_TRUE(maintain(org, kT0 + kDay + 1, true));
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM assets WHERE asset_id='" + sheet_only + "'"), "0");
  // Two counts joined as text, so "00" means both tables are empty.
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM icon_sheets") + org.notes.value("SELECT COUNT(*) FROM icon_assets"), "00");
  for (const auto& file : every_file_of(root, sheet_only)) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : every_file_of(root, on_page)) EXPECT_TRUE(fs::exists(file)) << file;
  // on_page, in_library and back remain.
  EXPECT_EQ(org.notes.value("SELECT COUNT(*) FROM assets"), "3");
}

TEST(StorageMaintenance, AFailedRunChangesNothingInTheDatabase) {
  OrganizedNotes org;
  // This page is due for purging and the asset below is due for a mark, so a run that wrote
  // anything before failing would show up in the comparison.
  org.add("gone", 0, "deleted", 1, std::nullopt, 0, "daily");
  add_asset(org, id_of('5'));
  const std::string before = org.notes.dump() + org.notes.value("SELECT IFNULL(orphan_since,'none') FROM assets");
  // The flag stays set on the store after this call returns, and the run below meets it.
  ASSERT_TRUE(org.with_store([](storage::OpenStore& store) -> tl::expected<void, std::string> {
    store.organization.injected_write_failure = true;
    return {};
  }));
  EXPECT_EQ(maintain(org, kT0, true).error(), kMaintenanceNotCommittedText);
  EXPECT_EQ(org.notes.dump() + org.notes.value("SELECT IFNULL(orphan_since,'none') FROM assets"), before);
}

TEST(StorageMaintenance, TheFullFormSweepsStrayFilesOfAssetsThatAreGone) {
  OrganizedNotes org;
  const fs::path& root = org.notes.root();
  const std::string gone = id_of('d'), kept = id_of('e');
  add_asset(org, kept);
  org.add("p", 0);
  org.notes.exec("INSERT INTO page_asset_refs VALUES('p', '" + kept + "')");
  const fs::path agent = storage::agent_image_folder(root);
  // One millisecond past the day that a stray file must reach before it is swept.
  const std::int64_t old = kT0 - kDay - 1;
  // Names that count as belonging to a missing asset: the plain id, a leftover .tmp, and a
  // numbered copy, where "+7" is accepted as a number too.
  const std::vector<fs::path> stray = {agent / (gone + ".png"), agent / (gone + ".png.tmp"), agent / (gone + "-3.webp"),
                                       agent / (gone + "-+7.jpg"), image::asset_file_path(root, gone),
                                       image::asset_folder(root) / (gone + ".tmp"), image::thumbnail_path(root, gone),
                                       image::display_copy_path(root, 2048, gone)};
  // Equally old, but each has a reason to stay: "-x" is no number, two belong to an asset that
  // still has its row, notes.txt has no id in its name, and .gif is not among the swept
  // extensions.
  const std::vector<fs::path> left = {agent / (gone + "-x.png"), agent / (kept + "-1.png"),
                                      image::thumbnail_path(root, kept), image::asset_folder(root) / "notes.txt",
                                      agent / (gone + "-1.gif")};
  for (const auto& file : stray) touch(file, old);
  for (const auto& file : left) touch(file, old);
  touch(image::display_copy_path(root, 1024, gone), kT0 - kDay);  // not yet a day old
  // A folder named after a missing asset is not a file and must be left in place.
  fs::create_directories(agent / gone);
#if !defined(_WIN32)
  // Making links takes a privilege on Windows.
  fs::create_symlink(image::asset_file_path(root, kept), image::asset_folder(root) / (gone + "link"));
  // The target exists and is old, so a sweep that followed the link would take it for an old
  // regular file. The link itself has to survive.
  fs::create_symlink(image::thumbnail_path(root, kept), image::thumbnail_folder(root) / (gone + ".png.tmp"));
#endif

  ASSERT_TRUE(maintain(org, kT0, true));
  // symlink_status looks at the entry itself, so a dangling link would also be noticed as still
  // there.
  for (const auto& file : stray) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  for (const auto& file : left) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(image::display_copy_path(root, 1024, gone)));
  EXPECT_TRUE(fs::is_directory(agent / gone));
#if !defined(_WIN32)
  EXPECT_TRUE(fs::is_symlink(image::thumbnail_folder(root) / (gone + ".png.tmp")));
#endif
}

TEST(StorageMaintenance, MissingFoldersAreFineAndABadAssetIdStopsTheRun) {
  OrganizedNotes org;
  fs::remove_all(org.notes.root() / "cache");
  ASSERT_TRUE(maintain(org, kT0, true));
  // The mark of 0 puts the row far past the grace, so the run wants to delete its files. Joined to
  // a folder this id would lead out of it, and the run stops with an error instead.
  org.notes.exec("INSERT INTO assets(asset_id, mime, bytes, orphan_since) VALUES('../escape', 'image/png', 1, 0)");
  EXPECT_EQ(maintain(org, kT0, true).error(), kInvalidAssetIdStopText);
}

TEST(StorageMaintenance, RunsInFullWhenTheNotesDatabaseOpens) {
  storage::test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  const std::string gone = id_of('f');
  {
    // This first storage opens without hooks, so nothing is cleaned yet. The block closes it
    // before the files are laid down and the database is opened again.
    storage::Storage first = storage::open_notes_database(root);
    ASSERT_EQ(first.unavailable_text(), std::nullopt);
    ASSERT_TRUE(first.run([&](storage::OpenStore& store) -> tl::expected<void, std::string> {
      return store.connection.execute("INSERT INTO assets(asset_id, mime, bytes, orphan_since) VALUES('" + gone +
                                      "', 'image/png', 1, 0); INSERT INTO file_refs VALUES('r', '/x', '/x', 'x')");
    }));
  }
  touch(image::asset_file_path(root, gone), 0);
  touch(image::thumbnail_path(root, gone), 0);
  storage::OpenHooks hooks;
  // The hook reports just success or failure, so the purge count is dropped and the error passed
  // on.
  hooks.run_maintenance = [](storage::OpenStore& store, std::int64_t now) -> tl::expected<void, std::string> {
    auto ran = run_storage_maintenance(store, now, true);
    if (!ran) return tl::unexpected(ran.error());
    return {};
  };
  storage::Storage opened = storage::open_notes_database(root, hooks);
  ASSERT_EQ(opened.unavailable_text(), std::nullopt);
  EXPECT_FALSE(fs::exists(image::asset_file_path(root, gone)));
  EXPECT_FALSE(fs::exists(image::thumbnail_path(root, gone)));
  // Reads both counts as one text, assets before the slash and file references after. "0/0" shows
  // that the full form also removes unreferenced file_refs rows, which the short form keeps.
  auto left = opened.run([](storage::OpenStore& store) { return store.connection.query_text("SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM file_refs) FROM assets"); });
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(*left, std::optional<std::string>("0/0"));
  EXPECT_FALSE(fs::exists(root / "logs" / "maintenance-error.txt"));
}

}  // namespace
}  // namespace quillet::organizer
