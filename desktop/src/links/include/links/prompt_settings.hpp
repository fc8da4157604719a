// The link prompt's switch, `link-prompt.json` in the data root: one JSON boolean, written as
// exactly "true" or "false" through `link-prompt.tmp`; missing, unreadable or anything but a
// boolean reads as on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::links {

inline constexpr std::string_view kPromptSettingsFile = "link-prompt.json";
inline constexpr std::string_view kPromptSettingsTemp = "link-prompt.tmp";
inline constexpr std::string_view kPromptSaveFailedText = "无法保存链接设置";

bool read_link_prompt_setting(const std::filesystem::path& data_root);
tl::expected<void, std::string> save_link_prompt_settings(const std::filesystem::path& data_root, bool enabled);

}  // namespace quillet::links
