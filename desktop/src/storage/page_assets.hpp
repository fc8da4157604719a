// The one check page saves and reads make of each image asset a document names: the asset row
// exists and its file is whole and hashes to its id. Every page path goes through this name so
// that the asset store's verified read can stand behind it.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/storage.hpp"

namespace quillet::storage {

// Nothing, or the verified read's message ("无效图片标识", "图片资产不存在", "图片资产损坏",
// "图片资产校验失败", or the I/O error's text).
tl::expected<void, std::string> verify_page_asset(OpenStore& store, std::string_view asset_id);

}  // namespace quillet::storage
