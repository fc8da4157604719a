// Paths of the image store and its write rule.
#include "image/data_root_files.hpp"

#include "platform/files.hpp"

namespace quillet::image {

namespace fs = std::filesystem;

// Accepts 64 characters of 0-9 and a-f, the form sha256_hex ids are compared in. Capitals are
// refused, so a hash has one spelling and one file name. With no dot or slash possible, an
// accepted id is always a single plain path component.
bool is_asset_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

fs::path asset_folder(const fs::path& data_root) { return data_root / "assets"; }

// The id is joined unchecked, here and in the other path functions, so callers test it with
// is_asset_id first.
fs::path asset_file_path(const fs::path& data_root, std::string_view id) { return asset_folder(data_root) / id; }

fs::path thumbnail_folder(const fs::path& data_root) { return data_root / "cache" / "thumbnails"; }

fs::path thumbnail_path(const fs::path& data_root, std::string_view id) {
  return thumbnail_folder(data_root) / (std::string(id) + ".png");
}

fs::path display_copy_folder(const fs::path& data_root, std::uint32_t bucket) {
  return data_root / "cache" / "note-images-v1" / std::to_string(bucket);
}

fs::path display_copy_path(const fs::path& data_root, std::uint32_t bucket, std::string_view id) {
  return display_copy_folder(data_root, bucket) / (std::string(id) + ".png");
}

// The temporary name is the target's with its extension replaced or added: both "ab12.png" and
// "ab12" give "ab12.tmp".
tl::expected<void, std::string> write_data_root_file(const fs::path& target, std::string_view bytes) {
  platform::AtomicWriteOptions options;
  options.temp_name = fs::path(target.filename()).replace_extension("tmp").string();
  return platform::write_file_atomic(target, bytes, options);
}

}  // namespace quillet::image
