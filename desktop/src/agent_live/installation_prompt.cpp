// The agent installation prompt: the shipped files' checks, PowerShell quoting, the drawing
// prompt section of the animation skill and the two fixed templates.
#include "agent_live/installation_prompt.hpp"

#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"
#include "commands/command_table.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

namespace quillet::agent_live {
namespace {

namespace fs = std::filesystem;

// The templates' fixed pieces; each is followed by one value.
constexpr std::array<std::string_view, 7> kDefaultPieces = {
    "请为当前 Agent 安装或刷新 Quillet 技能（应用版本 ",
    "）。\n\n本机内置 CLI：",
    "\n本机内置 Skill：",
    "\n本机安装脚本：",
    "\n\n1. 先确定你实际加载的技能目录及作用域，读取上述内置 SKILL.md。使用当前应用内置副本，不从远端 main 下载，不依赖 PATH、软链或开发环境。\n2. 在 Windows PowerShell 中运行以下命令，将占位路径替换为你实际加载的技能目录中的 quillet 子目录：\n\n& ",
    " -Destination '<实际技能目录>\\quillet' -CliPath ",
    "\n\n如执行策略阻止脚本，可使用系统 powershell.exe -NoProfile -ExecutionPolicy Bypass -File 调用同一文件和参数。脚本仅管理目标中的 SKILL.md 和 installation.json；重复安装会按摘要检查并刷新自己的副本，保留其他文件。若已有技能被用户改写或不属于此安装器，保留原文件并报告冲突，不强行覆盖。应用升级后再次使用本提示词刷新，Agent 目录中的副本不会自动更新。\n3. 读取安装后的 SKILL.md 与 installation.json，必要时按当前 Agent 的机制重新加载技能。通过上述完整 CLI 路径运行 --version、--help、status、list --limit 1；如有页面，使用返回的页面 ID 执行 read。这里只读验证，不创建或修改便笺、不打开窗口。核对 status 的 appVersion 与 --version 的 CLI 版本（两者独立）。记录实际技能目录、版本和结果，未验证的客户端不要宣称兼容。\n\n日后程序不存在时，报告“Quillet 未安装或已移动”，请用户从已安装应用重新复制提示词；卸载应用不会删除 Agent 的技能文件。WSL 尚未验证，优先使用本机 Windows 终端。\n",
};

// Six pieces pair by index with six values: version, skill path, script path, client path, client
// path again, drawing section. The last piece already ends with the section's heading, because
// drawing_prompt_section leaves the heading out of a section it finds. Adding or moving a piece
// means changing the value array in build_agent_installation_prompt in the same way.
constexpr std::array<std::string_view, 6> kAnimationPieces = {
    "请为当前 Agent 安装或刷新 Quillet 动画制作 Skill（应用版本 ",
    "）。\n\n先读取本机随包技能 ",
    "。确定当前 Agent 实际加载的技能目录，在 Windows PowerShell 中替换下方目标目录后执行：\n\n& ",
    " -Destination '<实际技能目录>\\quillet-animation' -CliPath ",
    " -SkillName quillet-animation\n\n如执行策略阻止运行，可用 powershell.exe -NoProfile -ExecutionPolicy Bypass -File 调用同一安装脚本和参数。若检测到已有自定义文件，请保留原文件并报告冲突。\n读取目标目录的 SKILL.md 和 installation.json，并运行 & ",
    " import-icon --help 验证入口。按当前 Agent 的机制加载技能。\n如果我提供了角色或动作，请按 Skill 制作并加入「我的图标」，保留我当前选用的图标。如果还没指定，请问我想做什么动画。\n\n## 原系列绘图提示词\n\n",
};

// The text a read of non-UTF-8 bytes fails with.
constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// These are the code points with Unicode's White_Space property. Zero-width characters such as
// U+200B are not among them, so trimming keeps them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `at` of valid UTF-8, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  // The lead byte alone gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
  // otherwise four.
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text counts as one byte, which keeps the loop below
  // inside the view.
  if (at + length > text.size()) length = 1;
  char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  // Each continuation byte adds six bits. For E3 80 80 the lead leaves 3, then 3 << 6 is 0xC0, and
  // the next shift gives 0x3000, the ideographic space.
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, length};
}

// Works on whole code points from both ends and returns a view into the caller's text, so that
// text must outlive the result. Text made up of white space alone comes back empty.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = decode_at(text, 0);
    if (!is_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last code point. With
    // "whole" and U+3000 the text has 8 bytes, start goes from 7 to 5, and the three bytes from
    // there are removed together.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [c, length] = decode_at(text, start);
    if (!is_white_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// A directory with the expected name does not count, and the error_code overload keeps a failed
// lookup from throwing.
bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows links; a failed lookup counts as missing
}

// A read error keeps its own text; bytes that were read but are not UTF-8 fail with the fixed
// text. The check comes before trimming because decode_at relies on valid UTF-8.
tl::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  auto text = QUILLET_TRY(platform::read_file(path));
  if (!base::is_valid_utf8(text)) return base::fail(kNotUtf8Text);
  return text;
}

// The pieces, each followed by its value, in order.
template <std::size_t N>
std::string assemble(const std::array<std::string_view, N>& pieces, const std::array<std::string_view, N>& values) {
  std::string prompt;
  for (std::size_t i = 0; i < N; ++i) {
    prompt += pieces[i];
    prompt += values[i];
  }
  return prompt;
}

}  // namespace

// Failures are stored in the returned fields rather than ending the call, so the builder decides
// in which order they are reported.
InstallationSources running_installation_sources() {
  InstallationSources sources{platform::current_executable_path(), fs::path(), std::string(base::app_version)};
  if (sources.executable && sources.executable->has_parent_path()) {
    // The resources folder is the folder that holds the executable.
    sources.resources = sources.executable->parent_path();
  } else if (sources.executable) {
    sources.resources = base::fail(kNoInstallFolderText);
  } else {
    // Without an executable path there is no folder either, so resources carries the same error
    // text.
    sources.resources = tl::unexpected(sources.executable.error());
  }
  return sources;
}

// Produces a PowerShell verbatim string, in which only single quotes need care: /o'k becomes
// '/o''k'. A path that cannot be expressed as UTF-8 fails instead of being altered.
tl::expected<std::string, std::string> quote_powershell_path(const fs::path& path) {
  const std::optional<std::string> utf8 = platform::path_utf8(path);
  if (!utf8) return base::fail(kPathNotUnicodeText);
  std::string_view text = *utf8;
  // Only the verbatim form of a drive path (\\?\X:\...) loses its prefix.
  if (text.size() >= 7 && text.substr(0, 4) == "\\\\?\\" && text[5] == ':' && text[6] == '\\') text.remove_prefix(4);
  // PowerShell ends a verbatim string at any of its five single quotes: ' and U+2018 to U+201B
  // (E2 80 98 to E2 80 9B in UTF-8). Each is doubled.
  std::string quoted = "'";
  // Scanning byte by byte is sound here because in valid UTF-8 the byte E2 occurs only as a lead
  // byte, so a match cannot begin in the middle of another character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted += "''";
    } else if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      quoted += quote;
      quoted += quote;
      // Together with the loop's own step this passes all three bytes of the quote just written
      // twice.
      i += 2;
    } else {
      quoted += text[i];
    }
  }
  quoted += '\'';
  return quoted;
}

// Returns a view into skill_text, trimmed, from the first matching heading up to the next
// second-level heading or the end. The heading must follow a line feed, so one on the very first
// line is not found and the whole text is returned.
std::string_view drawing_prompt_section(std::string_view skill_text) {
  constexpr std::string_view kHeading = "\n## 原系列绘图提示词";
  const std::size_t found = skill_text.find(kHeading);
  if (found == std::string_view::npos) return trim_white_space(skill_text);
  // Whatever follows the heading's words on the same line stays in the section: a heading ending
  // in " (v2)" gives a section that starts with "(v2)".
  std::string_view section = skill_text.substr(found + kHeading.size());
  // The space in the pattern matters: "\n### " has a third # in that place, so deeper headings
  // stay inside the section.
  const std::size_t next = section.find("\n## ");
  if (next != std::string_view::npos) section = section.substr(0, next);
  return trim_white_space(section);
}

// The checks run in a fixed order, and the first failure decides the text: window, executable, its
// folder, resources, then the three files. An absent bundle gives the default prompt.
tl::expected<std::string, std::string> build_agent_installation_prompt(std::string_view window,
                                                                       std::optional<Bundle> bundle,
                                                                       const InstallationSources& sources) {
  if (!commands::kAgentInstallation.admits(window)) {
    return base::fail(commands::kAgentInstallation.refusal);
  }
  if (!sources.executable) return tl::unexpected(sources.executable.error());
  if (!sources.executable->has_parent_path()) return base::fail(kNoInstallFolderText);
  // The client is looked up beside the executable, while the skill and script come from resources,
  // which may be another folder.
  const fs::path client = sources.executable->parent_path() / std::string(kClientFileName);
  if (!sources.resources) return tl::unexpected(sources.resources.error());
  const bool animation = bundle == Bundle::animation;
  const fs::path skill = *sources.resources / (animation ? "skills/quillet-animation/SKILL.md" : "skills/quillet/SKILL.md");
  // Both bundles use the one installer script in the default skill's folder, so the animation
  // prompt needs that folder too.
  const fs::path script = *sources.resources / "skills/quillet/install.ps1";
  for (const fs::path* path : {&client, &skill, &script}) {
    if (!names_regular_file(*path)) return base::fail(kIncompleteInstallationText);
  }

  if (!animation) {
    // The quoted strings are named locals because the value array holds only views of them;
    // assemble copies the bytes before they go out of scope.
    auto quoted_client = QUILLET_TRY(quote_powershell_path(client));
    auto quoted_skill = QUILLET_TRY(quote_powershell_path(skill));
    auto quoted_script = QUILLET_TRY(quote_powershell_path(script));
    // Script and client each appear twice, once in the list of paths and once in the command. No
    // value follows the closing piece, so an empty view fills the seventh slot.
    return assemble(kDefaultPieces, std::array<std::string_view, 7>{sources.version, quoted_client, quoted_skill,
                                                                    quoted_script, quoted_script, quoted_client,
                                                                    std::string_view()});
  }

  // Only this branch reads a skill file; the default prompt just requires its skill to exist. The
  // section below is a view into text, which therefore has to live until assemble returns.
  auto text = QUILLET_TRY(read_utf8_file(skill));
  const std::string_view section = drawing_prompt_section(text);
  auto quoted_skill = QUILLET_TRY(quote_powershell_path(skill));
  auto quoted_script = QUILLET_TRY(quote_powershell_path(script));
  auto quoted_client = QUILLET_TRY(quote_powershell_path(client));
  return assemble(kAnimationPieces, std::array<std::string_view, 6>{sources.version, quoted_skill, quoted_script,
                                                                    quoted_client, quoted_client, section});
}

tl::expected<std::string, std::string> build_agent_installation_prompt(std::string_view window,
                                                                       std::optional<Bundle> bundle) {
  // Checked here as well as in the overload below, so a refused window is turned away before the
  // executable's path is looked up.
  if (!commands::kAgentInstallation.admits(window)) {
    return base::fail(commands::kAgentInstallation.refusal);
  }
  return build_agent_installation_prompt(window, bundle, running_installation_sources());
}

}  // namespace quillet::agent_live
