// A page's image asset check: the asset store's verified read, with the bytes dropped.
#include "storage/page_assets.hpp"

#include "base/try.hpp"
#include "storage/assets.hpp"

namespace quillet::storage {

tl::expected<void, std::string> verify_page_asset(OpenStore& store, std::string_view asset_id) {
  QUILLET_TRY(read_asset_bytes(store, asset_id));
  return {};
}

}  // namespace quillet::storage
