// The appearance row, its fallbacks and the appearance log, the icon read and the save.
#include "appearance/store.hpp"

#include "appearance/icon_library.hpp"
#include "appearance/validation.hpp"
#include "base/try.hpp"
#include "image/data_root_files.hpp"
#include "platform/files.hpp"
#include "storage/assets.hpp"

namespace quillet::appearance {
namespace {

// Reads the single appearance row, puts defaults in place of what cannot be used, and saves
// changes under a revision check. read_appearance_row turns the row into a record, load_appearance
// adds the check of the icon it names, and save_appearance makes both checks again before it
// writes. The reads leave the row as it is, so a fallback lasts until a save replaces the row. The
// revision column joins the two paths: a save has to bring the number the latest read answered. A
// failed log write is ignored and does not fail the load.
void write_fallback_log(const storage::OpenStore& store) {
  (void)platform::write_file_atomic(store.data_root / "logs" / kFallbackLogName, kFallbackLogLine);
}

// The icon's asset, or the library entry with its asset, can be read.
tl::expected<void, std::string> check_icon(storage::OpenStore& store, const Icon& icon) {
  // Built-in, animated and emoji icons have nothing stored to read and pass. The bytes of an asset
  // are read and dropped, since only the success of the read counts.
  if (icon.kind == IconKind::asset) {
    QUILLET_TRY(read_icon_asset(store, icon.value));
  } else if (icon.kind == IconKind::library) {
    const auto entry = QUILLET_TRY(load_icon_library_entry(store, icon.value));
    // An entry without an asset passes once it loads.
    if (entry.asset_id) QUILLET_TRY(read_icon_asset(store, *entry.asset_id));
  }
  return {};
}

tl::expected<void, std::string> run_with_asset(storage::sql::Connection& connection, std::string_view sql,
                                               std::string_view asset_id) {
  auto statement = QUILLET_TRY(connection.prepare(sql));
  QUILLET_TRY(statement.bind(1, asset_id));
  return statement.run();
}

}  // namespace

tl::expected<Appearance, std::string> read_appearance_row(storage::OpenStore& store) {
  auto select = QUILLET_TRY(store.connection.prepare("SELECT revision,json FROM appearance WHERE id=1"));
  // A NULL json counts as no row: the default comes back with revision 0, whatever the revision
  // column holds.
  if (!QUILLET_TRY(select.step()) || select.column_is_null(1)) return default_appearance();
  auto read = select.column_type(1) == storage::sql::ColumnType::text
                  ? read_appearance_json(select.column_text_view(1))
                  : tl::expected<Appearance, std::string>(tl::unexpect, std::string());
  Appearance appearance;
  if (read && is_valid_appearance(*read)) {
    appearance = std::move(*read);
  } else {
    appearance = default_appearance();
    appearance.warning = std::string(kAppearanceFallbackWarning);
  }
  // Taken from the column after either branch, so a fallback keeps the row's revision and a save
  // over an unreadable record still passes the comparison.
  const std::int64_t revision = select.column_int64(0);
  if (revision < 0) return base::fail(kInvalidRevisionText);
  appearance.revision = static_cast<std::uint64_t>(revision);
  return appearance;
}

tl::expected<Appearance, std::string> load_appearance(storage::OpenStore& store) {
  auto appearance = QUILLET_TRY(read_appearance_row(store));
  // The error text is dropped in favour of the warning. A record that already fell back has the
  // built-in icon, passes here and keeps its own warning.
  if (!check_icon(store, appearance.icon)) {
    appearance.icon = Icon{IconKind::builtin, std::string(kDefaultIconName)};
    appearance.warning = std::string(kIconFallbackWarning);
  }
  if (appearance.warning) write_fallback_log(store);
  return appearance;
}

tl::expected<std::string, std::string> read_icon_asset(storage::OpenStore& store, std::string_view id) {
  if (!image::is_asset_id(id)) return base::fail(kInvalidIconIdText);
  auto exists = QUILLET_TRY(store.connection.prepare("SELECT EXISTS(SELECT 1 FROM icon_assets WHERE asset_id=?1)"));
  QUILLET_TRY(exists.bind(1, id));
  if (!QUILLET_TRY(exists.step()) || exists.column_int64(0) == 0) return base::fail(kNotImportedIconText);
  auto bytes = QUILLET_TRY(storage::read_asset_bytes(store, id));
  if (bytes.size() > kMaxIconBytes) return base::fail(kIconTooLargeText);
  return bytes;
}

tl::expected<Appearance, std::string> save_appearance(storage::OpenStore& store, Appearance appearance) {
  if (!is_valid_appearance(appearance)) return base::fail(kInvalidAppearanceText);
  const auto stored = QUILLET_TRY(read_appearance_row(store));
  // Two windows that both read revision 4: the first save stores 5, the second still brings 4 and
  // is refused. The comparison runs before the transaction begins, so it depends on the storage
  // lock the caller holds.
  if (appearance.revision != stored.revision) return base::fail(kStaleSaveText);
  QUILLET_TRY(check_icon(store, appearance.icon));
  // A revision past the pages' exact range would make every later read fall back.
  if (appearance.revision >= kMaxRevision) return base::fail(kInvalidAppearanceText);
  appearance.revision += 1;
  appearance.warning = std::nullopt;

  auto transaction = QUILLET_TRY(storage::sql::Transaction::begin_immediate(store.connection));
  // Has to come before the reference is inserted, because it deletes the reference with id 1. In
  // the other order the new reference would be lost.
  QUILLET_TRY(write_appearance_row(store.connection, appearance));
  if (appearance.icon.kind == IconKind::asset) {
    QUILLET_TRY(run_with_asset(store.connection, "INSERT INTO appearance_asset_refs(id,asset_id) VALUES(1,?1)",
                               appearance.icon.value));
    // An asset in use again must not keep its orphan mark.
    QUILLET_TRY(run_with_asset(store.connection, "UPDATE assets SET orphan_since=NULL WHERE asset_id=?1",
                               appearance.icon.value));
  }
  // Placed after the last statement and before the commit, so the test switch leaves a complete
  // set of uncommitted writes behind.
  if (store.injected_write_failure) return base::fail(kInjectedWriteFailureText);
  QUILLET_TRY(transaction.commit());
  return appearance;
}

tl::expected<void, std::string> write_appearance_row(storage::sql::Connection& connection,
                                                     const Appearance& appearance) {
  std::string json;
  write_appearance(json, appearance);
  auto upsert = QUILLET_TRY(connection.prepare(
      "INSERT INTO appearance(id,revision,json) VALUES(1,?1,?2) "
      "ON CONFLICT(id) DO UPDATE SET revision=excluded.revision,json=excluded.json"));
  QUILLET_TRY(upsert.bind(1, static_cast<std::int64_t>(appearance.revision)));
  QUILLET_TRY(upsert.bind(2, json));
  QUILLET_TRY(upsert.run());
  // Runs for every icon kind; with no reference present it deletes nothing and still succeeds.
  return connection.execute("DELETE FROM appearance_asset_refs WHERE id=1");
}

}  // namespace quillet::appearance
