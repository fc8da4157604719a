// Files the image store keeps under the data root: the asset files named by the SHA-256 of
// their bytes, their thumbnails and their display copies, and the one way they are written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::image {

inline constexpr std::string_view kInvalidAssetIdText = "无效图片标识";

// 64 lower-case hexadecimal digits.
bool is_asset_id(std::string_view id);

std::filesystem::path asset_folder(const std::filesystem::path& data_root);
std::filesystem::path asset_file_path(const std::filesystem::path& data_root, std::string_view id);
std::filesystem::path thumbnail_folder(const std::filesystem::path& data_root);
std::filesystem::path thumbnail_path(const std::filesystem::path& data_root, std::string_view id);
// `bucket` is 1024, 2048 or 4096.
std::filesystem::path display_copy_folder(const std::filesystem::path& data_root, std::uint32_t bucket);
std::filesystem::path display_copy_path(const std::filesystem::path& data_root, std::uint32_t bucket,
                                        std::string_view id);

// Replaces `target` with `bytes` through a temporary file beside it, named like the target
// with the extension "tmp" ("<id>.tmp"): write, flush to disk, rename over the target, flush
// the folder. On failure the temporary file is gone, the target unchanged, and the OS error's
// text is answered.
tl::expected<void, std::string> write_data_root_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillet::image
