// Local file intake: 1 to 64 local paths become document nodes for the editor, up to four
// images copied into the notes storage as image assets and every other file registered as a
// file reference. The file requests (dialog, clipboard file list, dropped files) and the
// agent's attach all run it through choose_files_blocking or its clipboard twin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/record.hpp"
#include "json/value.hpp"
#include "storage/files.hpp"
#include "storage/open_store.hpp"
#include "storage/storage.hpp"

namespace quillet::files {

inline constexpr std::string_view kPathCountText = "每次请选择 1–64 个本地文件";
inline constexpr std::string_view kTooManyImagesText = "每次最多接收 4 张图片，可同时添加其他文件";
inline constexpr std::string_view kImageUnreadableText = "无法读取图片";
inline constexpr std::string_view kImageAltFallback = "图片";

inline constexpr std::size_t kMaxIntakePaths = 64;
inline constexpr std::size_t kMaxIntakeImages = 4;
inline constexpr std::uint32_t kDisplayWidthCap = 288;

struct LocalFileIntake {
  json::Array nodes;
  std::vector<storage::FileRefInfo> files;
  friend bool operator==(const LocalFileIntake&, const LocalFileIntake&) = default;
};

inline auto json_form(json::Tag<LocalFileIntake>) {
  return json::record<LocalFileIntake>("LocalFileIntake", json::member("nodes", &LocalFileIntake::nodes),
                                       json::member("files", &LocalFileIntake::files));
}

// The record as a generic value (every object's members in ascending key order), for events.
json::Value intake_value(const LocalFileIntake& intake);

// Whether the final component's extension, ASCII letters lower-cased, is png, jpg, jpeg, bmp
// or webp. A name without a dot, whose only dot leads, or "..", has none.
bool has_image_extension(std::string_view path);

// The image node of a stored image: the display width is capped, the height follows in
// double precision.
json::Value image_node(std::string_view asset_id, std::string_view alt, std::uint32_t width, std::uint32_t height);
json::Value file_node(std::string_view ref_id);

// The intake on the calling (blocking-pool) thread, the store locked by the caller. A failure
// ends it; what earlier paths stored stays.
tl::expected<LocalFileIntake, std::string> intake_local_files(storage::OpenStore& store,
                                                              std::span<const std::string> paths, bool reference_only);

// The intake under the storage lock: "保存服务不可用" for a broken lock, the unavailable text as
// kept, and an intake failure noted in the storage error log.
tl::expected<LocalFileIntake, std::string> choose_files_blocking(storage::Storage& storage,
                                                                 std::vector<std::string> paths, bool reference_only);

}  // namespace quillet::files
