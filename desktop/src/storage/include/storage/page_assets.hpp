// The one check page saves and reads make of each image asset a document names: the asset row
// exists and its file is whole and hashes to its id. It is the asset store's verified read
// (`read_asset_bytes`), so pages and the asset commands answer alike. Nothing of an earlier
// check is kept: every call reads and hashes the whole file, so a file swapped with its size
// and times kept is still refused.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/open_store.hpp"

namespace quillet::storage {

// Nothing, or the verified read's message ("无效图片标识", "图片资产不存在", "图片资产损坏",
// "图片资产校验失败", or the I/O error's text, also for a missing file).
tl::expected<void, std::string> verify_page_asset(OpenStore& store, std::string_view asset_id);

}  // namespace quillet::storage
