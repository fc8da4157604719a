// Import preparation, the asset and thumbnail writes, and the verified read.
#include "image/asset_files.hpp"

#include <cerrno>

#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/try.hpp"
#include "image/data_root_files.hpp"
#include "image/still_image.hpp"
#include "image/thumbnails.hpp"
#include "platform/files.hpp"

namespace quillet::image {

namespace fs = std::filesystem;

// Works in memory only: a refused image or a failed thumbnail returns its error before any folder
// or file is made. The id is the hash of the bytes as given, not of the decoded pixels, so one
// picture saved in two encodings gets two ids.
tl::expected<PreparedAsset, std::string> prepare_image_asset(std::string_view bytes) {
  auto inspected = QUILLET_TRY(inspect_still_image(bytes));
  auto thumbnail = QUILLET_TRY(encode_thumbnail(inspected.image));
  PreparedAsset prepared;
  prepared.asset_id = base::sha256_hex(bytes);
  prepared.mime = inspected.mime;
  prepared.width = inspected.width;
  prepared.height = inspected.height;
  prepared.thumbnail_png = std::move(thumbnail);
  return prepared;
}

// `bytes` must be the ones `prepared` was made from: they are hashed against the id only when they
// are about to replace something already at the path. The asset goes first, so a failed thumbnail
// write leaves a complete asset behind, and calling again adds what is lacking.
tl::expected<void, std::string> write_image_asset_files(const fs::path& data_root, const PreparedAsset& prepared,
                                                        std::string_view bytes) {
  if (!is_asset_id(prepared.asset_id)) return base::fail(kInvalidAssetIdText);
  QUILLET_TRY(platform::create_folders(asset_folder(data_root)));
  const fs::path asset = asset_file_path(data_root, prepared.asset_id);
  const auto status = platform::status_follow(asset);
  bool write = !status || !status->exists();
  if (!write) {
    // Only a plain file of the same length can hold the same bytes; anything else (a longer
    // file, a FIFO that would block the read for good) is replaced unread.
    write = !status->is_regular_file() || status->size != bytes.size();
    if (!write) {
      // A failed read returns its error here and leaves the existing file as it is.
      auto existing = QUILLET_TRY(platform::read_file(asset));
      write = existing != bytes;
    }
    // Only bytes that hash to the id may replace a damaged file.
    if (write && base::sha256_hex(bytes) != prepared.asset_id) return base::fail(kAssetMismatchText);
  }
  if (write) QUILLET_TRY(write_data_root_file(asset, bytes));

  QUILLET_TRY(platform::create_folders(thumbnail_folder(data_root)));
  const fs::path thumbnail = thumbnail_path(data_root, prepared.asset_id);
  const auto thumbnail_status = platform::status_follow(thumbnail);
  // Existence alone decides: the old thumbnail is not read or compared.
  if (thumbnail_status && thumbnail_status->exists()) return {};
  return write_data_root_file(thumbnail, prepared.thumbnail_png);
}

tl::expected<std::string, std::string> read_verified_asset_file(const fs::path& data_root, std::string_view id,
                                                                std::int64_t recorded_bytes) {
  if (!is_asset_id(id)) return base::fail(kInvalidAssetIdText);
  if (recorded_bytes < 0 || static_cast<std::uint64_t>(recorded_bytes) > kMaxAssetBytes) {
    return base::fail(kAssetDamagedText);
  }
  const fs::path path = asset_file_path(data_root, id);
  // Unlike the write above, a failed status is an error here, not a sign that the file is absent.
  const auto status = QUILLET_TRY(platform::status_follow(path));
  if (!status.exists()) return base::fail(base::os_error_text(ENOENT));
  // The size is compared before the read, so a file of another length is refused without being
  // loaded.
  if (status.size != static_cast<std::uint64_t>(recorded_bytes)) return base::fail(kAssetDamagedText);
  auto content = QUILLET_TRY(platform::read_file(path));
  // Catches changed content that kept its length.
  if (base::sha256_hex(content) != id) return base::fail(kAssetMismatchText);
  return content;
}

}  // namespace quillet::image
