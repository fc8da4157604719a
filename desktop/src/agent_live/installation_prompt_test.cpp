/*
 * Builds a small installation in a temporary folder and compares whole prompts with text written
 * out here, so a changed template character or a swapped value fails. The fixture hands the
 * builder its own sources, which keeps the tests independent of where the test program runs.
 * Expected paths pass through the real quoting function; its rules are pinned by a separate table
 * of literal results, and so are those of the section finder.
 */
#include "agent_live/installation_prompt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent_host/testing/host_harness.hpp"
#include "commands/command_table.hpp"
#include "base/try.hpp"
#include "platform/files.hpp"

namespace quillet::agent_live {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first and writes in binary mode, so line feeds reach the disk
// unchanged on Windows too.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An installation: bin/quillet, bin/quillet-cli, and the skills folder in res/.
struct InstallationFixture : ::testing::Test {
  agent_host::test_support::TempFolder temp;
  fs::path bin = temp.path() / "bin";
  // The apostrophe in the folder name makes every resource path need quote doubling. Being
  // separate from bin, it also shows that the client comes from the executable's folder and the
  // rest from resources.
  fs::path res = temp.path() / "it's";

  void SetUp() override {
    write_file(bin / "quillet", "");
    write_file(bin / "quillet-cli", "");
    write_file(res / "skills/quillet/SKILL.md", "default skill");
    write_file(res / "skills/quillet/install.ps1", "script");
    // The text has a heading with a suffix, a deeper heading to keep and a second-level heading
    // where the section must stop.
    write_file(res / "skills/quillet-animation/SKILL.md", "# Anim\n\n## 原系列绘图提示词 (v2)\n\n draw it \n### keep\nme\n\n## Next\nno");
  }
  InstallationSources sources() const { return {bin / "quillet", res, "1.2.3"}; }
  std::string q(const fs::path& path) const { return *quote_powershell_path(path); }
};

// The explicit checks for the doubled apostrophe guard against a comparison in which both sides
// lack it, since the expected text uses the same quoting function as the prompt.
TEST_F(InstallationFixture, DefaultPromptIsTheTemplateWithQuotedPaths) {
  const auto prompt = build_agent_installation_prompt("settings", std::nullopt, sources());
  ASSERT_TRUE(prompt) << prompt.error();
  const std::string client = q(bin / "quillet-cli");
  const std::string skill = q(res / "skills/quillet/SKILL.md");
  const std::string script = q(res / "skills/quillet/install.ps1");
#ifdef _WIN32
  EXPECT_NE(script.find("\\it''s\\"), std::string::npos) << script;
#else
  EXPECT_NE(script.find("/it''s/"), std::string::npos) << script;
#endif
  const std::string expected =
      "请为当前 Agent 安装或刷新 Quillet 技能（应用版本 1.2.3）。\n\n本机内置 CLI：" + client + "\n本机内置 Skill：" + skill +
      "\n本机安装脚本：" + script +
      "\n\n1. 先确定你实际加载的技能目录及作用域，读取上述内置 SKILL.md。使用当前应用内置副本，不从远端 main "
      "下载，不依赖 PATH、软链或开发环境。\n2. 在 Windows PowerShell 中运行以下命令，将占位路径替换为你实际加载的技能目录中的 "
      "quillet 子目录：\n\n& " +
      script + " -Destination '<实际技能目录>\\quillet' -CliPath " + client +
      "\n\n如执行策略阻止脚本，可使用系统 powershell.exe -NoProfile -ExecutionPolicy Bypass -File "
      "调用同一文件和参数。脚本仅管理目标中的 SKILL.md 和 installation.json；重复安装会按摘要检查并刷新自己的副本，"
      "保留其他文件。若已有技能被用户改写或不属于此安装器，保留原文件并报告冲突，不强行覆盖。应用升级后再次使用本提示词刷新，"
      "Agent 目录中的副本不会自动更新。\n3. 读取安装后的 SKILL.md 与 installation.json，必要时按当前 Agent "
      "的机制重新加载技能。通过上述完整 CLI 路径运行 --version、--help、status、list --limit 1；如有页面，"
      "使用返回的页面 ID 执行 read。这里只读验证，不创建或修改便笺、不打开窗口。核对 status 的 appVersion 与 "
      "--version 的 CLI 版本（两者独立）。记录实际技能目录、版本和结果，未验证的客户端不要宣称兼容。\n\n"
      "日后程序不存在时，报告“Quillet 未安装或已移动”，请用户从已安装应用重新复制提示词；卸载应用不会删除 Agent "
      "的技能文件。WSL 尚未验证，优先使用本机 Windows 终端。\n";
  EXPECT_EQ(*prompt, expected);
}

// The expected end begins with "(v2)", keeps the inner spaces and the ### part, and stops before
// "## Next". The client path is expected twice, as the -CliPath argument and in the import-icon
// command.
TEST_F(InstallationFixture, AnimationPromptEndsWithTheDrawingSection) {
  const auto prompt = build_agent_installation_prompt("settings", Bundle::animation, sources());
  ASSERT_TRUE(prompt) << prompt.error();
  const std::string client = q(bin / "quillet-cli");
  const std::string script = q(res / "skills/quillet/install.ps1");
  const std::string expected =
      "请为当前 Agent 安装或刷新 Quillet 动画制作 Skill（应用版本 1.2.3）。\n\n先读取本机随包技能 " +
      q(res / "skills/quillet-animation/SKILL.md") +
      "。确定当前 Agent 实际加载的技能目录，在 Windows PowerShell 中替换下方目标目录后执行：\n\n& " + script +
      " -Destination '<实际技能目录>\\quillet-animation' -CliPath " + client +
      " -SkillName quillet-animation\n\n如执行策略阻止运行，可用 powershell.exe -NoProfile -ExecutionPolicy Bypass -File "
      "调用同一安装脚本和参数。若检测到已有自定义文件，请保留原文件并报告冲突。\n读取目标目录的 SKILL.md 和 "
      "installation.json，并运行 & " +
      client +
      " import-icon --help 验证入口。按当前 Agent 的机制加载技能。\n如果我提供了角色或动作，请按 Skill "
      "制作并加入「我的图标」，保留我当前选用的图标。如果还没指定，请问我想做什么动画。\n\n## 原系列绘图提示词\n\n"
      "(v2)\n\n draw it \n### keep\nme";
  EXPECT_EQ(*prompt, expected);
}

// Each case breaks one thing in otherwise good sources, so the text shows which check answered.
TEST_F(InstallationFixture, RefusalsAndMissingFiles) {
  EXPECT_EQ(build_agent_installation_prompt("main", std::nullopt, sources()).error(), commands::kAgentInstallation.refusal);
  InstallationSources no_exe = sources();
  no_exe.executable = base::fail("No such file or directory");
  EXPECT_EQ(build_agent_installation_prompt("settings", std::nullopt, no_exe).error(), "No such file or directory");
  InstallationSources no_parent = sources();
  // A bare file name has no parent path, which is what the missing-folder refusal looks for.
  no_parent.executable = fs::path("quillet");
  EXPECT_EQ(build_agent_installation_prompt("settings", std::nullopt, no_parent).error(), kNoInstallFolderText);

  fs::remove(res / "skills/quillet/install.ps1");
  EXPECT_EQ(build_agent_installation_prompt("settings", std::nullopt, sources()).error(), kIncompleteInstallationText);
  // A directory now stands under the script's name. It exists but is no regular file, so it still
  // counts as missing, and for the animation bundle as well. The file had to be removed first for
  // the directory to be created.
  fs::create_directories(res / "skills/quillet/install.ps1");
  EXPECT_EQ(build_agent_installation_prompt("settings", Bundle::animation, sources()).error(),
            kIncompleteInstallationText);
}

// The bytes FF FE can never occur in UTF-8. The same bytes in the default skill do no harm,
// because that file is only checked for existence.
TEST_F(InstallationFixture, AnimationSkillThatIsNotUtf8FailsAndTheDefaultNeverReadsIt) {
  write_file(res / "skills/quillet-animation/SKILL.md", "\xff\xfe");
  EXPECT_FALSE(build_agent_installation_prompt("settings", Bundle::animation, sources()));
  write_file(res / "skills/quillet/SKILL.md", "\xff\xfe");
  EXPECT_TRUE(build_agent_installation_prompt("settings", std::nullopt, sources()));
}

// The last three rows fix the prefix rule: a drive path loses \\?\, the UNC form keeps it because
// its sixth character is N rather than a colon, and \\?\C: keeps it because it has only six
// characters, one short of the minimum.
TEST(QuotePowershellPath, QuotesAndDropsOnlyTheDrivePathVerbatimPrefix) {
  const struct {
    const char* path;
    const char* quoted;
  } rows[] = {
      {"/opt/a b", "'/opt/a b'"},
      {"/o'k", "'/o''k'"},
      // Every one of PowerShell's single quotes is doubled; other punctuation stays.
      {"/opt/O’Neil", "'/opt/O’’Neil'"},
      {"‘a‚b‛", "'‘‘a‚‚b‛‛'"},
      {"/a—b“", "'/a—b“'"},
      {"\\\\?\\C:\\Program Files\\q", "'C:\\Program Files\\q'"},
      {"\\\\?\\UNC\\srv\\share", "'\\\\?\\UNC\\srv\\share'"},
      {"\\\\?\\C:", "'\\\\?\\C:'"},
  };
  for (const auto& row : rows) {
    // A path that fails to quote turns into "?", which matches no row, so it shows up as a
    // mismatch with its path.
    EXPECT_EQ(quote_powershell_path(platform::path_from_utf8(row.path)).value_or("?"), row.quoted) << row.path;
  }
#ifdef _WIN32
  // Windows names are UTF-16: a lone surrogate is what is not Unicode there.
  EXPECT_EQ(quote_powershell_path(fs::path(std::wstring{L'/', L'x', static_cast<wchar_t>(0xD800)})).error(),
            kPathNotUnicodeText);
#else
  // The byte FF makes the name invalid as UTF-8, which a POSIX path may still hold.
  EXPECT_EQ(quote_powershell_path(fs::path("/x\xff")).error(), kPathNotUnicodeText);
#endif
}

// The rows cover the fallback to the whole trimmed text, a heading with nothing after it, which
// gives an empty section rather than the fallback, and a deeper heading that does not end the
// section.
TEST(DrawingPromptSection, FindsTrimsAndFallsBack) {
  const struct {
    const char* text;
    const char* section;
  } rows[] = {
      {"a\n## 原系列绘图提示词\n\n x\n## b", "x"},
      {"## 原系列绘图提示词\nx", "## 原系列绘图提示词\nx"},  // no line feed in front: whole text
      {"  whole\u3000", "whole"},
      {"a\n## 原系列绘图提示词 \n \t\n", ""},
      {"a\n## 原系列绘图提示词\nx\n### deeper\ny\n## next", "x\n### deeper\ny"},
  };
  for (const auto& row : rows) EXPECT_EQ(drawing_prompt_section(row.text), row.section) << row.text;
}

}  // namespace
}  // namespace quillet::agent_live
