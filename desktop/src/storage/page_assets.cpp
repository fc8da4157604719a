// Verified read of a page's image asset: row, recorded size, file size, SHA-256 of the content.
#include "storage/page_assets.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "platform/files.hpp"
#include "storage/document.hpp"
#include "storage/failures.hpp"

namespace quillet::storage {

namespace {

constexpr std::string_view kInvalidAssetId = "无效图片标识";
constexpr std::string_view kAssetMissing = "图片资产不存在";
constexpr std::string_view kAssetDamaged = "图片资产损坏";
constexpr std::string_view kAssetMismatch = "图片资产校验失败";
constexpr std::int64_t kMaxAssetBytes = 8'388'608;

// The recorded byte count, or nullopt for no row, an unreadable value or a failing query.
std::optional<std::int64_t> recorded_size(sql::Connection& connection, std::string_view asset_id) {
  auto select = connection.prepare("SELECT bytes FROM assets WHERE asset_id = ?1");
  if (!select || !select->bind(1, asset_id)) return std::nullopt;
  auto row = select->step();
  if (!row || !*row || select->column_type(0) != sql::ColumnType::integer) return std::nullopt;
  return select->column_int64(0);
}

}  // namespace

tl::expected<void, std::string> verify_page_asset(OpenStore& store, std::string_view asset_id) {
  if (!is_digest_text(asset_id)) return refuse(kInvalidAssetId);
  const auto size = recorded_size(store.connection, asset_id);
  if (!size) return refuse(kAssetMissing);
  if (*size > kMaxAssetBytes) return refuse(kAssetDamaged);

  const std::filesystem::path path = store.data_root / "assets" / std::string(asset_id);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tl::unexpected(base::os_error_text(errno));
  if (static_cast<std::int64_t>(info.st_size) != *size) return refuse(kAssetDamaged);

  auto bytes = platform::read_file(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (base::sha256_hex(*bytes) != asset_id) return refuse(kAssetMismatch);
  return {};
}

}  // namespace quillet::storage
