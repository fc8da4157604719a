// The file side of the asset store: an imported image is checked, its thumbnail made and its
// id (the SHA-256 of its bytes) taken before anything is written; then the asset file and the
// thumbnail are written under the data root. Reads verify the file against its recorded size
// and its id. The database rows are the storage's part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::image {

inline constexpr std::uint64_t kMaxAssetBytes = 8'388'608;
inline constexpr std::string_view kAssetDamagedText = "图片资产损坏";
inline constexpr std::string_view kAssetMismatchText = "图片资产校验失败";

struct PreparedAsset {
  // Lower-case hex SHA-256 of the imported bytes.
  std::string asset_id;
  std::string_view mime;
  // After the orientation was applied.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string thumbnail_png;
};

// The still-image check, the thumbnail and the id, in memory. Messages: the check's and the
// codec's.
tl::expected<PreparedAsset, std::string> prepare_image_asset(std::string_view bytes);

// Writes the asset file of `prepared` (made from `bytes`) unless an identical one is there,
// then its thumbnail unless one is there. An asset file with other content is damaged (the
// bytes are proven by their hash) and is replaced. Files written before a failure stay; a
// repeated import finds them. Messages: the OS error texts.
tl::expected<void, std::string> write_image_asset_files(const std::filesystem::path& data_root,
                                                        const PreparedAsset& prepared, std::string_view bytes);

// The asset file's bytes, checked against the size its row records and against its id:
// "无效图片标识" for a malformed id, "图片资产损坏" for a recorded size above 8 MiB or a file of
// another length, "图片资产校验失败" when the content does not hash to the id, and the OS
// error's text when the file cannot be read (also when it is missing).
tl::expected<std::string, std::string> read_verified_asset_file(const std::filesystem::path& data_root,
                                                                std::string_view id, std::int64_t recorded_bytes);

}  // namespace quillet::image
