// Asset rows and the storage operations of the asset store.
#include "storage/assets.hpp"

#include "base/try.hpp"
#include "image/asset_files.hpp"
#include "image/data_root_files.hpp"
#include "image/thumbnails.hpp"
#include "storage/reads.hpp"
#include "storage/sqlite.hpp"

namespace quillet::storage {

namespace {

// Adds the row unless one with this id exists (which keeps its orphan mark).
tl::expected<void, std::string> insert_asset_row(OpenStore& store, const image::PreparedAsset& asset,
                                                 std::size_t bytes) {
  // An immediate transaction takes SQLite's write lock at the start, so a competing writer shows
  // up here and not halfway through. The commit is reached only after the insert has run.
  auto transaction = QUILLET_TRY(sql::Transaction::begin_immediate(store.connection));
  // A conflict counts as success and leaves the stored mime and size untouched as well.
  auto insert = QUILLET_TRY(store.statements.prepare(store.connection,
      "INSERT INTO assets (asset_id, mime, bytes) VALUES (?1, ?2, ?3) ON CONFLICT (asset_id) DO NOTHING"));
  QUILLET_TRY(insert->bind(1, asset.asset_id));
  QUILLET_TRY(insert->bind(2, asset.mime));
  QUILLET_TRY(insert->bind(3, static_cast<std::int64_t>(bytes)));
  QUILLET_TRY(insert->run());
  return transaction.commit();
}

// The recorded size, or nullopt for no row, a value that is not an integer or any failure.
std::optional<std::int64_t> recorded_size(OpenStore& store, std::string_view asset_id) {
  auto select = store.statements.prepare(store.connection, "SELECT bytes FROM assets WHERE asset_id = ?1");
  if (!select || !(*select)->bind(1, asset_id)) return std::nullopt;
  auto row = (*select)->step();
  // SQLite can keep text in an integer column and converts it on reading: 'many' would come back
  // as 0 and pass for a recorded size. Checking the type first turns such a row into "no row".
  if (!row || !*row || (*select)->column_type(0) != sql::ColumnType::integer) return std::nullopt;
  return (*select)->column_int64(0);
}

}  // namespace

// The order matters: the image is checked before anything is written, and the files are written
// before the row, so a failed write never leaves a new row pointing at nothing. If the insert
// fails, the files stay without a row and reads report the asset as missing until the same bytes
// are stored again.
tl::expected<StoredImage, std::string> store_image_asset(OpenStore& store, std::string_view bytes) {
  image::PreparedAsset prepared = QUILLET_TRY(image::prepare_image_asset(bytes));
  QUILLET_TRY(image::write_image_asset_files(store.data_root, prepared, bytes));
  QUILLET_TRY(insert_asset_row(store, prepared, bytes.size()));
  return StoredImage{std::move(prepared.asset_id), prepared.width, prepared.height};
}

// The id is checked before it is used for the lookup or the file. The recorded size goes along to
// the verified read, so a row that disagrees with its file is an error. A database failure during
// the lookup gives the same text as a missing row.
tl::expected<std::string, std::string> read_asset_bytes(OpenStore& store, std::string_view asset_id) {
  if (!image::is_asset_id(asset_id)) return base::fail(image::kInvalidAssetIdText);
  const auto size = recorded_size(store, asset_id);
  if (!size) return base::fail(kAssetMissingText);
  return image::read_verified_asset_file(store.data_root, asset_id, *size);
}

// The original is read and verified even when a thumbnail already exists, so a damaged asset is
// reported instead of being hidden by its cached picture.
tl::expected<std::string, std::string> read_asset_thumbnail(OpenStore& store, std::string_view asset_id) {
  const std::string bytes = QUILLET_TRY(read_asset_bytes(store, asset_id));
  return image::read_or_make_thumbnail(store.data_root, asset_id, bytes);
}

tl::expected<std::string, std::string> read_display_image(OpenStore& store, std::string_view asset_id,
                                                          std::uint32_t pixel_width) {
  const std::string bytes = QUILLET_TRY(read_asset_bytes(store, asset_id));
  return image::read_or_make_display_copy(store.data_root, asset_id, pixel_width, bytes);
}

// The window decides which pages may vouch for the image: "search" and "settings" must pass their
// page check first, "main" has none, and another name is refused before any file is read.
tl::expected<std::string, std::string> read_image_for_window(OpenStore& store, std::string_view window,
                                                             std::string_view asset_id,
                                                             std::optional<std::uint32_t> pixel_width) {
  if (window == "search") {
    QUILLET_TRY(require_asset_in_searchable_page(store, asset_id));
  } else if (window == "settings") {
    QUILLET_TRY(require_asset_in_archive_or_trash(store, asset_id));
  } else if (window != "main") {
    return base::fail(commands::kPageWindows.refusal);
  }
  // This tests whether a width was given, not its value: a width of 0 still asks for a display
  // copy.
  if (pixel_width) return read_display_image(store, asset_id, *pixel_width);
  return read_asset_thumbnail(store, asset_id);
}

// The first failed check gives the answer, so a wrong window is refused whatever the body holds.
tl::expected<void, std::string> check_image_import_request(std::string_view window, bool binary_body,
                                                           std::size_t body_size) {
  if (!commands::kMainOnly.admits(window)) return base::fail(commands::kMainOnly.refusal);
  if (!binary_body) return base::fail(kBinaryImageRequiredText);
  // A body of exactly kMaxImageBytes passes; one byte more is refused.
  if (body_size > image::kMaxImageBytes) return base::fail(image::kImageTooLargeText);
  return {};
}

}  // namespace quillet::storage
