// The cache files of thumbnails and display copies: reused while present and small enough,
// remade from the asset otherwise.
#include "image/thumbnails.hpp"

#include "base/try.hpp"
#include "image/data_root_files.hpp"
#include "image/still_image.hpp"
#include "platform/files.hpp"

namespace quillet::image {

namespace fs = std::filesystem;

namespace {

// The cached file when its metadata reads as a regular file of at most `limit` bytes.
std::optional<tl::expected<std::string, std::string>> reuse(const fs::path& path, std::uint64_t limit) {
  // An empty optional means the file has to be made again. Once the metadata passes, the outcome
  // of the read is final: a failed read goes back to the caller as an error and does not lead to a
  // remake.
  const auto status = platform::status_follow(path);
  if (!status || !status->is_regular_file() || status->size > limit) return std::nullopt;
  return platform::read_file(path);
}

// The two public functions differ only in path and encode, so the shared steps live here. A step
// that fails ends the function with its error, so the PNG is returned only after it has been
// written.
template <class Encode>
tl::expected<std::string, std::string> remake(const fs::path& path, std::string_view asset_bytes, Encode encode) {
  auto inspected = QUILLET_TRY(inspect_still_image(asset_bytes));
  auto png = QUILLET_TRY(encode(inspected.image));
  // The decoded pixels can take tens of megabytes and are not needed once the PNG exists, so they
  // are released before the disk work.
  inspected.image.pixels.reset();
  QUILLET_TRY(platform::create_folders(path.parent_path()));
  QUILLET_TRY(write_data_root_file(path, png));
  return png;
}

}  // namespace

tl::expected<std::string, std::string> read_or_make_thumbnail(const fs::path& data_root, std::string_view id,
                                                              std::string_view asset_bytes) {
  // The id becomes part of the path, so it is checked before a path is built from it.
  if (!is_asset_id(id)) return base::fail(kInvalidAssetIdText);
  const fs::path path = thumbnail_path(data_root, id);
  if (auto cached = reuse(path, kThumbnailReuseLimit)) return std::move(*cached);
  return remake(path, asset_bytes, [](const Image& image) { return encode_thumbnail(image); });
}

tl::expected<std::string, std::string> read_or_make_display_copy(const fs::path& data_root, std::string_view id,
                                                                 std::uint32_t pixel_width,
                                                                 std::string_view asset_bytes) {
  if (!is_asset_id(id)) return base::fail(kInvalidAssetIdText);
  // Nearby widths share one file: 1500 and 2000 both use bucket 2048. The same bucket goes into
  // the path and the encoder, so a file holds the size its path stands for.
  const std::uint32_t bucket = display_bucket(pixel_width);
  const fs::path path = display_copy_path(data_root, bucket, id);
  if (auto cached = reuse(path, kDisplayCopyReuseLimit)) return std::move(*cached);
  return remake(path, asset_bytes, [bucket](const Image& image) { return encode_display_copy(image, bucket); });
}

}  // namespace quillet::image
