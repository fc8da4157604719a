// The cache files of thumbnails and display copies: reused while present and small enough,
// remade from the asset otherwise.
#include "image/thumbnails.hpp"

#include "image/data_root_files.hpp"
#include "image/still_image.hpp"
#include "platform/files.hpp"

namespace quillet::image {

namespace fs = std::filesystem;

namespace {

// The cached file when its metadata reads as a regular file of at most `limit` bytes.
std::optional<tl::expected<std::string, std::string>> reuse(const fs::path& path, std::uint64_t limit) {
  const auto status = platform::status_follow(path);
  if (!status || !status->is_regular_file() || status->size > limit) return std::nullopt;
  return platform::read_file(path);
}

template <class Encode>
tl::expected<std::string, std::string> remake(const fs::path& path, std::string_view asset_bytes, Encode encode) {
  auto inspected = inspect_still_image(asset_bytes);
  if (!inspected) return tl::unexpected(std::move(inspected.error()));
  auto png = encode(inspected->image);
  if (!png) return tl::unexpected(std::move(png.error()));
  inspected->image.pixels.reset();
  if (auto made = platform::create_folders(path.parent_path()); !made) return tl::unexpected(std::move(made.error()));
  if (auto written = write_data_root_file(path, *png); !written) return tl::unexpected(std::move(written.error()));
  return std::move(*png);
}

}  // namespace

tl::expected<std::string, std::string> read_or_make_thumbnail(const fs::path& data_root, std::string_view id,
                                                              std::string_view asset_bytes) {
  if (!is_asset_id(id)) return tl::unexpected(std::string(kInvalidAssetIdText));
  const fs::path path = thumbnail_path(data_root, id);
  if (auto cached = reuse(path, kThumbnailReuseLimit)) return std::move(*cached);
  return remake(path, asset_bytes, [](const Image& image) { return encode_thumbnail(image); });
}

tl::expected<std::string, std::string> read_or_make_display_copy(const fs::path& data_root, std::string_view id,
                                                                 std::uint32_t pixel_width,
                                                                 std::string_view asset_bytes) {
  if (!is_asset_id(id)) return tl::unexpected(std::string(kInvalidAssetIdText));
  const std::uint32_t bucket = display_bucket(pixel_width);
  const fs::path path = display_copy_path(data_root, bucket, id);
  if (auto cached = reuse(path, kDisplayCopyReuseLimit)) return std::move(*cached);
  return remake(path, asset_bytes, [bucket](const Image& image) { return encode_display_copy(image, bucket); });
}

}  // namespace quillet::image
