// Agent image copies: the name sequence, the comparison with an existing copy and the write.
//
// A program "holding a copy without sharing" is one with an exclusive lock (flock) on it:
// such a copy is never replaced, and the next name is used.
#include "storage/agent_assets.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "image/data_root_files.hpp"
#include "image/image.hpp"
#include "image/still_image.hpp"
#include "platform/files.hpp"
#include "platform/lock_file.hpp"
#include "storage/assets.hpp"

namespace quillet::storage {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kExtensions = {"png", "jpg", "bmp", "webp"};

std::string copy_name(std::string_view asset_id, std::uint32_t n, std::string_view extension) {
  std::string name(asset_id);
  if (n > 0) name += "-" + std::to_string(n);
  name += ".";
  name += extension;
  return name;
}

std::string_view extension_of(image::Format format) {
  switch (format) {
    case image::Format::png: return "png";
    case image::Format::jpeg: return "jpg";
    case image::Format::webp: return "webp";
    case image::Format::bmp: return "bmp";
    default: return {};
  }
}

enum class Existing { same, held, other };

bool same_content(platform::NativeHandle file, std::string_view bytes) {
  std::array<char, 65536> buffer{};
  std::size_t at = 0;
  for (;;) {
    const auto got = platform::read_some(file, buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) return at == bytes.size();
    const std::size_t size = *got;
    if (at + size > bytes.size() || std::memcmp(buffer.data(), bytes.data() + at, size) != 0) return false;
    at += size;
  }
}

// What stands at `path`: a regular file with one link holding exactly `bytes` (not a link,
// never waited on: a FIFO does not stall the open), a file another program holds locked, or
// anything else.
Existing existing_copy(const fs::path& path, std::string_view bytes) {
  auto file = platform::open_for_reading(path, {.no_follow = true, .no_wait = true});
  if (!file) return Existing::other;
  const auto shared = platform::try_lock_shared(file->get());
  if (!shared) return Existing::other;
  if (!*shared) return Existing::held;
  const auto status = platform::status_of(file->get());
  if (!status || !status->is_regular_file() || status->link_count != 1 || status->size != bytes.size()) {
    return Existing::other;
  }
  return same_content(file->get(), bytes) ? Existing::same : Existing::other;
}

std::string path_text(const fs::path& path) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  return base::utf8_lossy(platform::path_to_utf8(absolute));
}

}  // namespace

fs::path agent_image_folder(const fs::path& data_root) { return data_root / "cache" / "agent-images-v1"; }

std::vector<fs::path> agent_copy_paths(const fs::path& data_root, std::string_view asset_id) {
  const fs::path folder = agent_image_folder(data_root);
  std::vector<fs::path> paths;
  for (std::uint32_t n = 0; n < kAgentCopyNames; ++n) {
    for (std::string_view extension : kExtensions) paths.push_back(folder / copy_name(asset_id, n, extension));
  }
  return paths;
}

tl::expected<std::string, std::string> write_agent_image_copy(const fs::path& data_root, std::string_view asset_id,
                                                              std::string_view bytes,
                                                              const platform::RenameFunction& rename) {
  // The id becomes a file name.
  if (!image::is_asset_id(asset_id)) return base::fail(image::kInvalidAssetIdText);
  const auto format = image::sniff_format(bytes);
  const std::string_view extension = format ? extension_of(*format) : std::string_view();
  if (extension.empty()) return base::fail(kUnsupportedCopyFormatText);
  const fs::path folder = agent_image_folder(data_root);
  QUILLET_TRY(platform::create_folders(folder));

  for (std::uint32_t n = 0; n < kAgentCopyNames; ++n) {
    const fs::path path = folder / copy_name(asset_id, n, extension);
    const Existing existing = existing_copy(path, bytes);
    if (existing == Existing::same) return path_text(path);
    if (existing == Existing::held) continue;

    int move_error = 0;
    platform::AtomicWriteOptions options;
    options.rename = [&](const fs::path& from, const fs::path& to) {
      move_error = rename ? rename(from, to) : platform::move_over(from, to);
      return move_error;
    };
    auto written = platform::write_file_atomic(path, bytes, options);
    if (written) return path_text(path);
    // A name in use by the system is passed over like a locked one; the temporary file is gone.
    if (platform::is_target_in_use(move_error)) continue;
    return tl::unexpected(std::move(written.error()));
  }
  return base::fail(kAgentCopiesBusyText);
}

tl::expected<std::string, std::string> write_agent_image_copy(OpenStore& store, std::string_view asset_id,
                                                              std::string_view bytes) {
  return write_agent_image_copy(store.data_root, asset_id, bytes);
}

tl::expected<AgentImage, std::string> export_asset_for_agent(OpenStore& store, std::string_view asset_id) {
  auto bytes = QUILLET_TRY(read_asset_bytes(store, asset_id));
  auto inspected = QUILLET_TRY(image::inspect_still_image(bytes));
  auto path = QUILLET_TRY(write_agent_image_copy(store, asset_id, bytes));
  return AgentImage{bytes.size(), inspected.height, std::string(inspected.mime), std::move(path), inspected.width};
}

}  // namespace quillet::storage
