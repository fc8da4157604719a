// Icon imports over the asset store: the picture work is the icons module's, this file stores
// what it made and registers it as an icon asset.
#include "appearance/icon_import.hpp"

#include "base/try.hpp"
#include "icons/still_icon.hpp"
#include "storage/assets.hpp"

namespace quillet::appearance {
namespace {

// Outside any transaction: an asset stored before a failure here stays stored.
tl::expected<void, std::string> register_icon_asset(storage::OpenStore& store, std::string_view asset_id) {
  auto insert = QUILLET_TRY(store.connection.prepare("INSERT OR IGNORE INTO icon_assets(asset_id) VALUES(?1)"));
  QUILLET_TRY(insert.bind(1, asset_id));
  return insert.run();
}

}  // namespace

tl::expected<StoredImage, std::string> import_icon_asset(storage::OpenStore& store, std::string_view bytes) {
  const std::string png = QUILLET_TRY(icons::sanitize_svg_icon(bytes));
  StoredImage stored = QUILLET_TRY(storage::store_image_asset(store, png));
  QUILLET_TRY(register_icon_asset(store, stored.asset_id));
  return stored;
}

}  // namespace quillet::appearance
