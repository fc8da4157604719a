// The settings window's agent installation prompt: finds the console client beside the
// program and the shipped skill files in the resource folder, quotes their paths for
// PowerShell and fills the default or the animation template. Reads files, changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "records/icon_library.hpp"

namespace quillet::agent_live {

inline constexpr std::string_view kNoInstallFolderText = "无法定位安装目录";
inline constexpr std::string_view kIncompleteInstallationText = "Agent 安装文件不完整，请重新安装 Quillet 后重试。";
inline constexpr std::string_view kPathNotUnicodeText = "安装路径不是有效的 Unicode";
// The console client's file name on this platform.
inline constexpr std::string_view kClientFileName = "quillet-cli";

// Where the prompt's files are looked for: the running executable and the resource folder
// (as the system and the path lookup report them, failures included) and the version text.
struct InstallationSources {
  tl::expected<std::filesystem::path, std::string> executable;
  tl::expected<std::filesystem::path, std::string> resources;
  std::string version;
};

// The running program's sources. The resource folder is the one beside the executable, where
// the build installs the skills folder.
InstallationSources running_installation_sources();

// A PowerShell single-quoted literal of `path`; a verbatim prefix in front of a drive path is
// dropped.
tl::expected<std::string, std::string> quote_powershell_path(const std::filesystem::path& path);

// The drawing prompt section of the animation skill file, trimmed.
std::string_view drawing_prompt_section(std::string_view skill_text);

// Body of agent_installation.
tl::expected<std::string, std::string> build_agent_installation_prompt(std::string_view window,
                                                                       std::optional<Bundle> bundle,
                                                                       const InstallationSources& sources);
tl::expected<std::string, std::string> build_agent_installation_prompt(std::string_view window,
                                                                       std::optional<Bundle> bundle);

}  // namespace quillet::agent_live
