// Storage maintenance over the notes database and the asset and cache folders of the data root.
#include "organization/maintenance.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/os_error.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "image/data_root_files.hpp"
#include "organization/changes.hpp"
#include "storage/agent_assets.hpp"
#include "storage/columns.hpp"

namespace quillet::organizer {
namespace {

namespace fs = std::filesystem;
namespace sql = storage::sql;

// Both the deletion of an asset and the sweep of stray files walk these buckets. Copies in a
// bucket left out here would be missed by both.
constexpr std::array<std::uint32_t, 3> kDisplayBuckets = {1024, 2048, 4096};

// An asset is referenced while a page, the appearance or a library entry names it.
constexpr std::string_view kReferenced =
    "(EXISTS(SELECT 1 FROM page_asset_refs r WHERE r.asset_id=assets.asset_id)"
    " OR EXISTS(SELECT 1 FROM appearance_asset_refs r WHERE r.asset_id=assets.asset_id)"
    " OR EXISTS(SELECT 1 FROM icon_library r WHERE r.asset_id=assets.asset_id))";

std::string error_text(const std::error_code& error) { return base::os_error_text(error.value()); }

tl::expected<void, std::string> run_with_text(sql::Connection& db, std::string_view query, std::string_view text) {
  auto statement = QUILLET_TRY(db.prepare(query));
  QUILLET_TRY(statement.bind(1, text));
  return statement.run();
}

// The query must take one integer as ?1 and give the id in its first column. All ids are collected
// before returning, so callers change the tables after the select has finished.
tl::expected<std::vector<std::string>, std::string> select_ids(sql::Connection& db, const std::string& query,
                                                               std::int64_t bound) {
  auto select = QUILLET_TRY(db.prepare(query));
  QUILLET_TRY(select.bind(1, bound));
  std::vector<std::string> ids;
  while (QUILLET_TRY(select.step())) ids.push_back(QUILLET_TRY(storage::column_as<std::string>(select, 0, "id")));
  return ids;
}

// Steps 3 to 6: purge expired deleted pages and mark or unmark assets, inside the caller's
// transaction.
tl::expected<std::uint64_t, std::string> purge_and_mark(sql::Connection& db, std::int64_t now,
                                                        const std::set<std::string>& protected_pages) {
  // The comparison is strict: with `now` at 2,592,000,500 the limit is 500, so a page deleted at
  // 499 is purged and one deleted at 500 stays. A NULL deletion time does not match.
  const auto expired = QUILLET_TRY(select_ids(
      db, "SELECT page_id FROM pages WHERE state='deleted' AND deleted_at < ?1", now - kDeletedRetentionMillis));
  std::uint64_t purged = 0;
  for (const std::string& page_id : expired) {
    // A page named by a live undo record must survive so that the move can still be taken back. A
    // later run purges it once the record is gone.
    if (protected_pages.contains(page_id)) continue;
    // An id that is already retired is no error, so the purge goes on.
    QUILLET_TRY(run_with_text(db, "INSERT OR IGNORE INTO retired_pages VALUES(?1)", page_id));
    // The references must go before the marking below, so that assets used by this page alone are
    // found unreferenced in the same run.
    QUILLET_TRY(run_with_text(db, "DELETE FROM page_asset_refs WHERE page_id=?1", page_id));
    QUILLET_TRY(run_with_text(db, "DELETE FROM pages WHERE page_id=?1", page_id));
    ++purged;
  }
  // Clearing the mark makes the grace period start afresh if the asset loses its references again
  // later.
  QUILLET_TRY(db.execute("UPDATE assets SET orphan_since=NULL WHERE orphan_since IS NOT NULL AND " +
                         std::string(kReferenced)));
  // Assets already marked keep their first time. Setting it again on each run would push the
  // deletion date forward for as long as maintenance runs daily.
  auto mark = QUILLET_TRY(
      db.prepare("UPDATE assets SET orphan_since=?1 WHERE orphan_since IS NULL AND NOT " + std::string(kReferenced)));
  QUILLET_TRY(mark.bind(1, now));
  QUILLET_TRY(mark.run());
  return purged;
}

// Every file of the asset, in the order they are deleted.
std::vector<fs::path> asset_files(const fs::path& root, std::string_view id) {
  std::vector<fs::path> files = {image::asset_file_path(root, id), image::thumbnail_path(root, id)};
  for (const std::uint32_t bucket : kDisplayBuckets) files.push_back(image::display_copy_path(root, bucket, id));
  for (auto& copy : storage::agent_copy_paths(root, id)) files.push_back(std::move(copy));
  return files;
}

tl::expected<void, std::string> delete_expired_assets(storage::OpenStore& store, std::int64_t now) {
  // An asset marked earlier in this run carries `now` and so cannot pass the limit of one day
  // before; it waits for a later full run. The reference test is repeated, so the mark alone does
  // not condemn an asset.
  const auto expired = QUILLET_TRY(
      select_ids(store.connection,
                 "SELECT asset_id FROM assets WHERE orphan_since < ?1 AND NOT " + std::string(kReferenced),
                 now - kOrphanGraceMillis));
  for (const std::string& id : expired) {
    // The id becomes file names below.
    if (!image::is_asset_id(id)) return base::fail(kInvalidAssetIdStopText);
    // The files go first and the row last. If a removal fails, the row still names the asset and
    // the next full run tries it again; files already gone do not count as failures, so the retry
    // gets past them.
    for (const fs::path& file : asset_files(store.data_root, id)) {
      std::error_code error;
      fs::remove(file, error);
      if (error && error != std::errc::no_such_file_or_directory) return base::fail(error_text(error));
    }
    QUILLET_TRY(run_with_text(store.connection, "DELETE FROM assets WHERE asset_id=?1", id));
  }
  return {};
}

// The asset id a swept file name stands for: without a final ".tmp", without the pass's
// extension, and in the agent folder without a copy number ("-<n>").
std::string derived_asset_id(std::string name, std::string_view extension, bool agent_folder) {
  // The temporary suffix goes first because it follows the extension: "x.png.tmp" becomes "x.png"
  // and then "x".
  if (name.ends_with(".tmp")) name.resize(name.size() - 4);
  // A name without the pass's extension comes back as it is, and the caller then decides whether
  // it is an asset id. The asset folder's pass has no extension and ends here.
  if (extension.empty() || !name.ends_with(extension)) return name;
  name.resize(name.size() - extension.size());
  if (agent_folder) {
    const auto hyphen = name.rfind('-');
    if (hyphen != std::string::npos) {
      std::string_view number = std::string_view(name).substr(hyphen + 1);
      // from_chars does not accept a plus sign, so one is removed by hand: "-+3" counts as a copy
      // number like "-3".
      if (number.starts_with('+')) number.remove_prefix(1);
      std::uint32_t value = 0;
      const auto [end, parsed] = std::from_chars(number.data(), number.data() + number.size(), value);
      // The whole rest must be a number that fits 32 bits. "x-12" becomes "x", while "x-12a", "x-"
      // and an overflowing number keep their full name.
      if (!number.empty() && parsed == std::errc() && end == number.data() + number.size()) name.resize(hyphen);
    }
  }
  return name;
}

tl::expected<bool, std::string> asset_exists_for_cleanup(sql::Connection& db, std::string_view asset_id) {
  auto select = QUILLET_TRY(db.prepare("SELECT EXISTS(SELECT 1 FROM assets WHERE asset_id=?1)"));
  QUILLET_TRY(select.bind(1, asset_id));
  // EXISTS yields a row with 0 or 1. A missing row is reported as an error rather than as an
  // absent asset, because the caller deletes files on the answer "absent".
  if (!QUILLET_TRY(select.step())) return base::fail(storage::kNoRowsText);
  return select.column_int64(0) != 0;
}

std::optional<std::int64_t> last_write_unix_millis(const fs::path& path) {
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  // The file clock may count from another epoch than Unix time, so it is converted before being
  // compared with `now`.
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

tl::expected<void, std::string> sweep_folder(storage::OpenStore& store, const fs::path& folder,
                                             std::string_view extension, bool agent_folder, std::int64_t now) {
  std::error_code error;
  // A folder that does not exist is nothing to sweep. The link itself is examined, so a symbolic
  // link in place of the folder is not followed.
  if (!fs::is_directory(fs::symlink_status(folder, error))) return {};
  fs::directory_iterator entries(folder, error);
  if (error) return base::fail(error_text(error));
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return base::fail(error_text(error));
    const fs::path path = entries->path();
    const std::string id = derived_asset_id(base::utf8_lossy(path.filename().string()), extension, agent_folder);
    // Files whose names do not lead to an asset id are left alone.
    if (!image::is_asset_id(id)) continue;
    std::error_code status_error;
    if (!fs::is_regular_file(fs::symlink_status(path, status_error))) continue;
    if (QUILLET_TRY(asset_exists_for_cleanup(store.connection, id))) continue;
    const auto written = last_write_unix_millis(path);
    // A file written within the last day stays, as does one whose time cannot be read. This spares
    // a file whose database row may not be there yet.
    if (!written || *written >= now - kOrphanGraceMillis) continue;
    // A file that vanished meanwhile ends the run too; the next one starts again.
    if (!fs::remove(path, error) || error) return base::fail(error ? error_text(error) : base::os_error_text(ENOENT));
  }
  // An iterator that fails to advance becomes the end iterator, which leaves the loop before its
  // own check. The error is caught here instead.
  if (error) return base::fail(error_text(error));
  return {};
}

tl::expected<void, std::string> sweep_stray_files(storage::OpenStore& store, std::int64_t now) {
  const fs::path& root = store.data_root;
  QUILLET_TRY(sweep_folder(store, image::asset_folder(root), "", false, now));
  QUILLET_TRY(sweep_folder(store, image::thumbnail_folder(root), ".png", false, now));
  for (const std::uint32_t bucket : kDisplayBuckets) {
    QUILLET_TRY(sweep_folder(store, image::display_copy_folder(root, bucket), ".png", false, now));
  }
  // One pass strips one extension, so the agent folder is walked once for each format its copies
  // may have.
  for (const std::string_view extension : {".png", ".jpg", ".bmp", ".webp"}) {
    QUILLET_TRY(sweep_folder(store, storage::agent_image_folder(root), extension, true, now));
  }
  return {};
}

}  // namespace

tl::expected<std::uint64_t, std::string> run_storage_maintenance(storage::OpenStore& store, std::int64_t now,
                                                                 bool full_cleanup) {
  // This must come before the ids are collected, or an expired record would go on protecting its
  // page from the purge.
  purge_expired_undo_records(store.organization, now);
  std::set<std::string> protected_pages;
  for (const auto& [token, record] : store.organization.undo_records) protected_pages.insert(record.page_id);

  auto transaction = QUILLET_TRY(sql::Transaction::begin_immediate(store.connection));
  const std::uint64_t purged = QUILLET_TRY(purge_and_mark(store.connection, now, protected_pages));
  // Tested after the writes and before the commit, so the failure strikes while the transaction
  // holds uncommitted work.
  if (store.organization.injected_write_failure) return base::fail(kMaintenanceNotCommittedText);
  QUILLET_TRY(transaction.commit());
  if (!full_cleanup) return purged;

  QUILLET_TRY(store.connection.execute(
      "DELETE FROM file_refs WHERE NOT EXISTS(SELECT 1 FROM page_file_refs r WHERE r.ref_id=file_refs.ref_id)"));
  // File removals cannot be rolled back, so they start after the page purge and the marks are
  // committed. Expired assets go before the sweep, which then looks for files that no asset row
  // accounts for.
  QUILLET_TRY(delete_expired_assets(store, now));
  QUILLET_TRY(sweep_stray_files(store, now));
  return purged;
}

}  // namespace quillet::organizer
