// Icon imports end to end with the real programs: `quillet` without a browser, the settings
// window's imports over the bridge (a PNG, an SVG, hostile drawings, a 40-frame GIF, an
// animated WebP, an oversized sheet), and `quillet-cli import-icon` over the agent pipe; what
// was imported is then listed by the library and served back.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/fixtures.hpp"
#include "storage/test_fixtures.hpp"
#include "support/page_post.hpp"
#include "support/program_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace fixtures = quillet::image::fixtures;
using namespace std::chrono_literals;

using Answer = quillet::test_support::PostAnswer;
using Page = quillet::test_support::PageAddress;

// The test starts the real program in a temporary folder, reads the address of each page from its
// printed output, and posts commands there as the page would. The settings page has no address
// until the main page has asked for the settings to be opened. Imports from the settings page and
// from the command-line client go into the same library, which is why the listing at the end can
// be checked for the client's icon. Counting the files in the asset folder shows whether a refused
// import left something behind.
Answer post(const Page& page, const std::string& command, const std::string& body, bool binary) {
  return quillet::test_support::post_command(page, command, body, binary);
}

class IconsEndToEnd : public ::testing::Test {
 protected:
  // Home, data and configuration folders all lie in the temporary folder, so a run does not touch
  // the user's own. asset_files() relies on the LOCALAPPDATA value set here.
  std::vector<std::string> environment() const {
    const fs::path root = folder_.path();
    return {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "LOCALAPPDATA=" + (root / "local").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(), "QUILLET_WEBVIEW=none"};
  }

  // The address of `label`'s page as the program printed it.
  Page page_of(const quillet::test_support::ProgramRun& run, const std::string& label) const {
    return quillet::test_support::page_address(run.out(), label);
  }

  std::string write(const std::string& name, const std::string& bytes) const {
    const fs::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::size_t asset_files() const {
    const fs::path assets = folder_.path() / "local" / "Quillet" / "production" / "assets";
    // The folder may not exist before the first import, and a directory iterator on a missing
    // folder would throw.
    if (!fs::exists(assets)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(assets), fs::directory_iterator()));
  }

  // The programs are locals of the test body, so they are gone before this folder is destroyed.
  quillet::storage::test_support::TempDir folder_;
};

TEST_F(IconsEndToEnd, SettingsAndTheAgentClientImportIconsIntoTheLibrary) {
  quillet::test_support::ProgramRun program(QUILLET_BINARY, {}, environment(), folder_.path(), folder_.path());
  // The address can only be parsed once the line is printed, so each page_of call follows a wait
  // for its page.
  ASSERT_TRUE(program.wait_for_output("webview main ", 20s)) << program.err();
  const Page main = page_of(program, "main");
  ASSERT_NE(main.port, 0) << program.out();
  ASSERT_EQ(post(main, "agent_ready", R"({"closing":false})", false).status, 200);
  ASSERT_EQ(post(main, "settings_open", R"({"section":"appearance","pageId":null})", false).status, 200);
  ASSERT_TRUE(program.wait_for_output("webview settings ", 20s)) << program.out();
  const Page settings = page_of(program, "settings");
  ASSERT_NE(settings.port, 0) << program.out();

  // Still icons.
  const Answer png = post(settings, "icon_import", fixtures::png_of(fixtures::pattern(16, 16, quillet::image::ColorType::rgba8)), true);
  EXPECT_EQ(png.status, 200) << png.body;
  // The longer side becomes 256 and the ratio is kept: 16 by 16 gives 256 by 256, and the 100 by
  // 50 drawing below gives 256 by 128.
  EXPECT_TRUE(png.body.ends_with(R"(","width":256,"height":256})")) << png.body;
  const Answer svg = post(settings, "icon_import",
                          R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><circle cx="50" cy="25" r="20"/></svg>)", true);
  EXPECT_EQ(svg.status, 200) << svg.body;
  EXPECT_TRUE(svg.body.ends_with(R"(","width":256,"height":128})")) << svg.body;
  // The baseline is taken after the accepted imports, so the refusals below are measured on their
  // own.
  const std::size_t stored = asset_files();

  // Hostile drawings leave nothing behind.
  const struct {
    std::string svg;
    std::string text;
  } hostile[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><rect width="5" height="5"/></svg>)",
       "SVG 仅支持静态形状与渐变；不接受文本、嵌入图、脚本、动画或滤镜"},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)"
       R"(<rect width="5" height="5" xlink:href="file:///etc/passwd"/></svg>)",
       "SVG 含不支持的属性；请将样式转为形状属性并移除外部资源"},
      {R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
       R"(<svg xmlns="http://www.w3.org/2000/svg"><title>&b;</title></svg>)",
       "SVG 不接受 DTD"},
  };
  // Each drawing must fail for its own reason, so the exact text is compared and not just the
  // status.
  for (const auto& h : hostile) {
    const Answer refused = post(settings, "icon_import", h.svg, true);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, h.text);
  }
  EXPECT_EQ(asset_files(), stored);

  // Animated sheets.
  const Answer gif = post(settings, "icon_library_import", fixtures::solid_gif(48, 48, 40, 5), true);
  EXPECT_EQ(gif.status, 200) << gif.body;
  // GIF delays count hundredths of a second, so the 5 given to the fixture is listed as 50
  // milliseconds. The 40 frames in 8 columns fill 5 rows.
  EXPECT_NE(gif.body.find(R"(","columns":8,"delays":[50,50,)"), std::string::npos) << gif.body;
  const Answer webp = post(settings, "icon_library_import", fixtures::animated_webp(4), true);
  EXPECT_EQ(webp.status, 200) << webp.body;
  // With 4 frames the sheet is only 4 columns wide, and there is one delay for each frame.
  EXPECT_TRUE(webp.body.ends_with(R"(","columns":4,"delays":[100,100,100,100]})")) << webp.body;
  const Answer oversized = post(settings, "icon_library_import", fixtures::noise_webp(100, 112), true);
  EXPECT_EQ(oversized.status, 400);
  EXPECT_EQ(oversized.body, "动画素材过大，请缩短动画后重试");

  // The agent client, through the pipe of the running program.
  fs::create_directories(folder_.path() / "cli");
  fs::create_directories(folder_.path() / "still");
  const std::string animation = write("cat.gif", fixtures::solid_gif(32, 32, 3, 8));
  quillet::test_support::ProgramRun cli(QUILLET_CLI, {"import-icon", animation, "--name", "Cat", "--poster", "2"},
                                   environment(), folder_.path() / "cli", folder_.path());
  // An exit status of 0 stands for a saved icon; the client prints the result as JSON, checked
  // below.
  ASSERT_EQ(cli.wait(60s), 0) << cli.out() << cli.err();
  EXPECT_NE(cli.out().find(R"("state":"saved","data":{"frames":3,"iconId":")"), std::string::npos) << cli.out();
  EXPECT_NE(cli.out().find(R"(","name":"Cat","poster":2},"error":null})"), std::string::npos) << cli.out();
  quillet::test_support::ProgramRun still(QUILLET_CLI, {"import-icon", write("still.png", fixtures::png_of(fixtures::pattern(4, 4, quillet::image::ColorType::rgb8))), "--name", "X"},
                                     environment(), folder_.path() / "still", folder_.path());
  // A still image is no animation: the client ends with status 2 and names the accepted formats.
  EXPECT_EQ(still.wait(60s), 2) << still.out() << still.err();
  EXPECT_NE(still.out().find("请选择动态 WebP 或 GIF"), std::string::npos) << still.out();

  const Answer listed = post(settings, "icon_library_list", "{}", false);
  EXPECT_EQ(listed.status, 200);
  // The icon came in through another process, yet the settings page of the running program lists
  // it.
  EXPECT_NE(listed.body.find(R"("name":"Cat")"), std::string::npos) << listed.body;
  // The 11 skipped characters are the key with its quotes, the colon and the opening quote of the
  // value; the next 64 are the id.
  const std::string id = png.body.substr(png.body.find("\"assetId\":\"") + 11, 64);
  const Answer served = post(main, "icon_asset", "{\"id\":\"" + id + "\"}", false);
  EXPECT_EQ(served.status, 200);
  // The icon imported from the settings page is served to the main page as PNG data, known by the
  // start of the PNG signature.
  EXPECT_TRUE(served.body.starts_with("\x89PNG"));

  // SIGTERM must lead to an orderly end with status 0, not to a death by signal.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(20s), 0);
}

}  // namespace
