// A page's image asset check: the asset store's verified read, without keeping the bytes.
#include "storage/page_assets.hpp"

#include "base/try.hpp"
#include "storage/assets.hpp"

namespace quillet::storage {

tl::expected<void, std::string> verify_page_asset(OpenStore& store, std::string_view asset_id) {
  return verify_asset(store, asset_id);
}

}  // namespace quillet::storage
