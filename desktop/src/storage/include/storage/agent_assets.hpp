// Copies of image assets for programs outside the desktop program (the agent, image drags),
// in cache/agent-images-v1 of the data root. A copy is named by the asset id and its format's
// extension; a name another program holds locked is passed over for "<id>-<n>.<ext>", up to 16
// names in all. An unchanged copy is reused without writing; a new one is written through a
// temporary file that never stays behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/record.hpp"
#include "platform/files.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

inline constexpr std::string_view kUnsupportedCopyFormatText = "不支持的图片格式";
inline constexpr std::string_view kAgentCopiesBusyText = "图片导出副本均被占用";

// Names tried per asset: the first name and "-1" to "-15".
inline constexpr std::uint32_t kAgentCopyNames = 16;

struct AgentImage {
  std::uint64_t bytes = 0;
  std::uint32_t height = 0;
  std::string mime;
  std::string path;
  std::uint32_t width = 0;

  friend bool operator==(const AgentImage&, const AgentImage&) = default;
};

inline auto json_form(json::Tag<AgentImage>) {
  return json::record<AgentImage>("AgentImage",
                                  json::member("bytes", &AgentImage::bytes),
                                  json::member("height", &AgentImage::height),
                                  json::member("mime", &AgentImage::mime),
                                  json::member("path", &AgentImage::path),
                                  json::member("width", &AgentImage::width));
}

std::filesystem::path agent_image_folder(const std::filesystem::path& data_root);

// Every name a copy of the asset can have: the four first names ("png", "jpg", "bmp", "webp")
// and then the numbered ones. Maintenance deletes all of them with the asset.
std::vector<std::filesystem::path> agent_copy_paths(const std::filesystem::path& data_root,
                                                    std::string_view asset_id);

// The verified asset, checked as a still image, copied out: its size, upright width and
// height, media type and the copy's absolute path.
tl::expected<AgentImage, std::string> export_asset_for_agent(OpenStore& store, std::string_view asset_id);

// The absolute path of a copy of `bytes` (the asset's) for programs outside this one.
tl::expected<std::string, std::string> write_agent_image_copy(OpenStore& store, std::string_view asset_id,
                                                              std::string_view bytes);
// The same under `data_root`; `rename` replaces the move of a new copy into place (tests).
tl::expected<std::string, std::string> write_agent_image_copy(const std::filesystem::path& data_root,
                                                              std::string_view asset_id, std::string_view bytes,
                                                              const platform::RenameFunction& rename = {});

}  // namespace quillet::storage
