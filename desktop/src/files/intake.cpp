// The local file intake and its nodes.
#include "files/intake.hpp"

#include <algorithm>
#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "files/file_read.hpp"
#include "platform/files.hpp"
#include "image/still_image.hpp"
#include "json/codec.hpp"
#include "storage/assets.hpp"

namespace quillet::files {
namespace {

// A path without a separator comes back whole, and one that ends in a separator gives an empty
// view. The result points into `path`, so it must not outlive the string behind it.
std::string_view final_component(std::string_view path) {
  // Windows paths part at either slash; elsewhere a backslash is a letter of a name.
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Folds ASCII letters only and ignores the locale; other bytes, such as those of multi-byte UTF-8,
// pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

tl::expected<StoredImage, std::string> store_image_file(storage::OpenStore& store, const std::string& path) {
  auto opened = open_local_file(platform::path_from_utf8(path), true);
  if (!opened) return base::fail(kImageUnreadableText);
  // The measured size turns a large file away before its bytes are read into memory. A file of
  // exactly kMaxImageBytes passes.
  if (opened->status.size > image::kMaxImageBytes) return base::fail(image::kImageTooLargeText);
  // One byte past the limit, so that a file that grew since it was measured is refused by
  // the image check instead of cut short.
  auto bytes = read_up_to(opened->descriptor, image::kMaxImageBytes + 1);
  if (!bytes) return base::fail(kImageUnreadableText);
  // The bytes are in memory by now, so the file is closed before the store starts its work instead
  // of being held open through it.
  opened->descriptor.reset();
  return storage::store_image_asset(store, *bytes);
}

}  // namespace

// Goes through the JSON text and back, so the value has the members of the serialized intake. Text
// that does not parse gives a default value, not an error.
json::Value intake_value(const LocalFileIntake& intake) {
  auto value = json::parse(json::to_json(intake));
  return value ? std::move(*value) : json::Value();
}

// Judges by the name alone and never opens the file. The last dot counts, so `x.tar.png` is an
// image and `archive.png.zip` is not; a dot at the very start marks a hidden name, so `.png` has
// no extension.
bool has_image_extension(std::string_view path) {
  const std::string_view name = final_component(path);
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return false;
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "bmp" || lower == "webp";
}

// Wide images are shown at kDisplayWidthCap and the height shrinks by the same ratio. The height
// stays a double so that the ratio is exact: with a cap of 288, 1000 x 333 becomes 288 x 95.904,
// while 100 x 50 keeps its size.
json::Value image_node(std::string_view asset_id, std::string_view alt, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t display_width = std::min(width, kDisplayWidthCap);
  // A width of zero gives a height of zero instead of a division by zero.
  const double display_height =
      width == 0 ? 0.0 : static_cast<double>(height) * static_cast<double>(display_width) / static_cast<double>(width);
  json::Object attrs{{"alt", json::Value(std::string(alt))},
                     {"assetId", json::Value(std::string(asset_id))},
                     {"height", json::Value(display_height)},
                     {"src", json::Value()},
                     {"width", json::Value(display_width)}};
  return json::Value(json::Object{{"attrs", json::Value(std::move(attrs))}, {"type", json::Value(std::string("image"))}});
}

// The node carries the id only; name, path and availability travel in the intake's `files`.
json::Value file_node(std::string_view ref_id) {
  json::Object attrs{{"refId", json::Value(std::string(ref_id))}};
  return json::Value(json::Object{{"attrs", json::Value(std::move(attrs))}, {"type", json::Value(std::string("file"))}});
}

// The cheap checks come first: the number of paths, then each path, then the number of images. A
// bad path at the end of the list therefore refuses the whole batch before the first asset is
// written. A failure in the storing loop also ends the call, but what earlier paths stored stays.
tl::expected<LocalFileIntake, std::string> intake_local_files(storage::OpenStore& store,
                                                              std::span<const std::string> paths, bool reference_only) {
  if (paths.empty() || paths.size() > kMaxIntakePaths) return base::fail(kPathCountText);
  std::vector<std::string> canonical;
  canonical.reserve(paths.size());
  // From here on only the canonical paths are used, so the extension test and the alt text follow
  // the target of a symbolic link, not the link's own name.
  for (const auto& path : paths) canonical.push_back(QUILLET_TRY(storage::validate_local_file(path)));
  if (!reference_only) {
    // Counts entries, not distinct files: one image given five times counts as five.
    const auto images = std::count_if(canonical.begin(), canonical.end(),
                                      [](const std::string& p) { return has_image_extension(p); });
    if (static_cast<std::size_t>(images) > kMaxIntakeImages) return base::fail(kTooManyImagesText);
  }
  LocalFileIntake intake;
  // `nodes` gets one entry per path in input order, `files` one per reference, so the two cannot
  // be matched by index. Image, document, image, document gives four nodes and two files.
  for (const auto& path : canonical) {
    if (!reference_only && has_image_extension(path)) {
      const StoredImage stored = QUILLET_TRY(store_image_file(store, path));
      const std::string_view name = final_component(path);
      intake.nodes.push_back(image_node(stored.asset_id, name.empty() ? kImageAltFallback : name, stored.width,
                                        stored.height));
    } else {
      storage::FileRefInfo info = QUILLET_TRY(storage::register_file_ref(store, path));
      // The node takes its id before `info` is moved away on the next line.
      intake.nodes.push_back(file_node(info.ref_id));
      intake.files.push_back(std::move(info));
    }
  }
  return intake;
}

tl::expected<LocalFileIntake, std::string> choose_files_blocking(storage::Storage& storage,
                                                                 std::vector<std::string> paths, bool reference_only) {
  // The lambda borrows `paths`, which lives in this frame until run has returned its result.
  return storage.run([&](storage::OpenStore& store) { return intake_local_files(store, paths, reference_only); });
}

}  // namespace quillet::files
