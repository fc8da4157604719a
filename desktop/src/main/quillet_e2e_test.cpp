// The real `quillet` binary, started as a user would, without a browser (QUILLET_WEBVIEW=none):
// its fatal and failure exits, the agent client's early exit, a whole run ended by SIGTERM,
// and a second start handing over to the first.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/pipe.hpp"
#include "storage/test_fixtures.hpp"
#include "support/page_post.hpp"
#include "support/program_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of the program in the test's folder, its output beside it.
class ProgramRun : public quillet::test_support::ProgramRun {
 public:
  ProgramRun(const fs::path& folder, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment)
      : quillet::test_support::ProgramRun(QUILLET_BINARY, arguments, environment, folder, folder) {
    EXPECT_TRUE(started());
  }
  std::optional<int> wait(std::chrono::milliseconds limit = 20s) { return quillet::test_support::ProgramRun::wait(limit); }
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return quillet::test_support::ProgramRun::wait_for_output(text, limit);
  }
};

class QuilletProgram : public ::testing::Test {
 protected:
  fs::path local() const { return folder_.path() / "local"; }
  fs::path data_root() const { return local() / "Quillet" / "production"; }

  // A user's environment with the local application data folder in the test's folder.
  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local().string(), "HOME=" + folder_.path().string(),
            "XDG_CONFIG_HOME=" + (folder_.path() / "config").string(), "QUILLET_WEBVIEW=none"};
  }

  quillet::storage::test_support::TempDir folder_;
};

TEST_F(QuilletProgram, WithoutALocalApplicationDataFolderItStopsAndCreatesNothing) {
  const fs::path empty = folder_.path() / "empty";
  fs::create_directories(empty);
  ProgramRun run(folder_.path(), {}, {"PATH=/usr/bin:/bin", "QUILLET_WEBVIEW=none"});
  EXPECT_EQ(run.wait(), 101);
  EXPECT_NE(run.err().find("LOCALAPPDATA is required"), std::string::npos) << run.err();
  // Only the test's own output files are in the folder it ran in.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "empty" || name.starts_with("out-")) << name;
  }
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(QuilletProgram, TheAgentClientsStartEndsAtOnceWhileAnotherCopyHoldsTheLock) {
  auto held = agent::open_lock_file(data_root(), "agent-host.lock");
  ASSERT_TRUE(held) << held.error();
  ProgramRun run(folder_.path(), {"--agent-start"}, environment());
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(run.out(), "");
  EXPECT_FALSE(fs::exists(data_root() / "logs" / "startup-error.txt"));
  EXPECT_FALSE(fs::exists(data_root() / "quillet.db"));
}

TEST_F(QuilletProgram, ASetupFailureIsReportedTwiceAndEndsWithStatusOne) {
  fs::create_directories(data_root());
  { std::ofstream(data_root() / "webview") << "a file where the web-view profile belongs"; }
  ProgramRun run(folder_.path(), {}, environment());
  EXPECT_EQ(run.wait(), 1);
  const std::string reported = read_text(data_root() / "logs" / "startup-error.txt");
  EXPECT_TRUE(reported.starts_with("Cannot create web view data directory: ")) << reported;
  EXPECT_EQ(run.err(), "Quillet startup failed: " + reported + "\n");
}

TEST_F(QuilletProgram, RunsInItsDataRootUntilTerminated) {
  ProgramRun run(folder_.path(), {}, environment());
  ASSERT_TRUE(run.wait_for_output("webview main ")) << run.err();
  EXPECT_TRUE(fs::exists(data_root() / "quillet.db"));
  EXPECT_TRUE(fs::exists(data_root() / "writer.lock"));
  EXPECT_TRUE(fs::is_directory(data_root() / "logs"));
  EXPECT_NE(run.out().find("index.html?window=main&poc=09&section=appearance&close=page#token="), std::string::npos);
  EXPECT_TRUE(run.running());
  // While it runs the agent host lock is held.
  EXPECT_FALSE(agent::open_lock_file(data_root(), "agent-host.lock"));

  // A second start hands over to it, says so, and ends before its own setup.
  ProgramRun second(folder_.path(), {}, environment());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(second.err(), "quillet: a copy already runs for this data; handed over to it and ending\n");
  EXPECT_TRUE(run.running());

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  // The one line of a running program, and nothing else.
  EXPECT_EQ(run.err(), "quillet: data in " + data_root().string() +
                           "; desktop facilities: models (no display); no browser (QUILLET_WEBVIEW=none), page addresses on standard output; stop with Ctrl+C\n");
  EXPECT_TRUE(agent::open_lock_file(data_root(), "agent-host.lock"));
}

// Start at log-on from a copy an installer registered: the uninstall entry it wrote into the
// registry values makes this copy the installed one, and the program's own entry stays there
// for the next start.
TEST_F(QuilletProgram, ACopyAnInstallerRegisteredCanStartAtLogOnAndKeepsItAcrossStarts) {
  const fs::path program = fs::canonical(QUILLET_BINARY);
  const fs::path registry = folder_.path() / "config" / "quillet" / "registry.json";
  fs::create_directories(registry.parent_path());
  std::ofstream(registry) << R"({"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillet":)"
                          << R"({"DisplayName":"Quillet","InstallLocation":"\")" << program.parent_path().string()
                          << R"(\""}})";
  const std::string line = "\"" + program.string() + "\" --autostart";
  const auto status_of = [](const quillet::test_support::PageAddress& main) {
    return quillet::test_support::post_command(main, "system_status", "{}").body;
  };
  {
    ProgramRun run(folder_.path(), {}, environment());
    ASSERT_TRUE(run.wait_for_output("webview main ")) << run.err();
    const auto main = quillet::test_support::page_address(run.out(), "main");
    EXPECT_NE(status_of(main).find(R"("autostart":false,"autostartAllowed":true)"), std::string::npos) << status_of(main);
    const auto enabled = quillet::test_support::post_command(main, "system_autostart", R"({"enabled":true})");
    EXPECT_EQ(enabled.status, 200) << enabled.body;
    EXPECT_NE(enabled.body.find(R"("autostart":true)"), std::string::npos) << enabled.body;
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0);
  }
  // The file holds the installer's entry and the program's command line, for this user alone.
  const std::string kept = read_text(registry);
  EXPECT_NE(kept.find(R"("DisplayName":"Quillet")"), std::string::npos) << kept;
  std::string escaped;
  for (const char c : line) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  EXPECT_NE(kept.find(R"("Quillet":")" + escaped + "\""), std::string::npos) << kept;
  struct stat file {};
  ASSERT_EQ(::stat(registry.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600U);
  EXPECT_TRUE(fs::exists(folder_.path() / "config" / "autostart" / "quillet.desktop"));

  ProgramRun again(folder_.path(), {}, environment());
  ASSERT_TRUE(again.wait_for_output("webview main ")) << again.err();
  const auto main = quillet::test_support::page_address(again.out(), "main");
  EXPECT_NE(status_of(main).find(R"("autostart":true,"autostartAllowed":true)"), std::string::npos) << status_of(main);
  EXPECT_EQ(quillet::test_support::post_command(main, "system_autostart", R"({"enabled":false})").status, 200);
  EXPECT_EQ(read_text(registry).find(escaped), std::string::npos) << read_text(registry);
  EXPECT_FALSE(fs::exists(folder_.path() / "config" / "autostart" / "quillet.desktop"));
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0);
}

}  // namespace
