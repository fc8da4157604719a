// The setup step over a running application: the storage registered before the main window,
// the lab substitute, a damaged database, and the pipe server only with the notes database.
#include "main/setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent_host/agent_state.hpp"
#include "agent_host/host_services.hpp"
#include "agent/pipe.hpp"
#include "agent/protocol.hpp"
#include "main/runtime.hpp"
#include "main/run_mode.hpp"
#include "main/shell_test_support.hpp"
#include "platform/local_socket.hpp"
#include "storage/storage.hpp"

namespace quillet {
namespace {

using test_support::RunningApp;
using test_support::RunningAppOptions;

// Registers an agent with a new instance id before the application runs. The default mode is the
// product one, with the notes database; the lab test passes its own.
RunningAppOptions with_agent(RunMode mode = {}) {
  RunningAppOptions options;
  options.mode = mode;
  options.configure = [](framework::Builder& builder) {
    builder.manage(std::make_shared<quillet::agent_host::Agent>(agent::new_instance_id()));
  };
  return options;
}

class SetupTest : public ::testing::Test {
 protected:

  // Whether the agent pipe of the data root has a server: a client reaches it, or finds nothing
  // (a socket file on Linux, a named pipe on Windows).
  static tl::expected<void, platform::LocalConnectError::Kind> pipe_server(const std::filesystem::path& root) {
    // The name depends on the data root, so the test asks for the pipe of its own application and
    // not for one serving another root.
    auto name = agent::agent_pipe_name(root, "production");
    EXPECT_TRUE(name);
    auto endpoint = agent::agent_pipe_endpoint(*name);
    EXPECT_TRUE(endpoint);
    auto connected = platform::connect_local_socket(*endpoint);
    // Keeps the kind of failure, so a test can tell a missing server from one that exists but
    // cannot be reached.
    if (!connected) return tl::unexpected(connected.error().kind);
    return {};
  }

  // Real time: the pipe server starts on the runtime's worker.
  static bool eventually(const std::function<bool()>& done) {
    // Tries 500 times with 10 ms between, so it gives up after about five seconds. The condition
    // is tested before the first sleep, and a success returns at once.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(SetupTest, TheProductShellOpensTheNotesDatabaseThenTheHiddenMainWindow) {
  RunningApp running(with_agent());
  // The setup hook belongs on the UI thread, so the test hands it over and waits for its result.
  ASSERT_TRUE(running.on_ui([&] { return setup_application(running.app()); }));
  const auto storage = running.app().state<storage::Storage>();
  EXPECT_EQ(storage->unavailable_text(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(running.data_root() / "quillet.db"));
  const auto main = running.app().get_window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->is_visible().value());
  // The agent services hold the storage weakly, so this also shows that the registered storage is
  // still alive and ready.
  EXPECT_TRUE(running.app().state<quillet::agent_host::AgentServices>()->storage.ready());
  // The setup only spawns the pipe server and returns without waiting for it, so the first
  // attempts may find nothing.
  EXPECT_TRUE(eventually([&] { return pipe_server(running.data_root()).has_value(); }));
}

TEST_F(SetupTest, TheLabShellRunsTheSubstituteAndNoPipeServer) {
  RunningApp running(with_agent(parse_run_mode(std::vector<std::string>{"--lab-shell"})));
  ASSERT_TRUE(running.on_ui([&] { return setup_application(running.app()); }));
  // The substitute counts as unavailable and carries a text, yet the setup succeeds.
  EXPECT_EQ(running.app().state<storage::Storage>()->unavailable_text(), "请使用保存原型入口");
  EXPECT_FALSE(std::filesystem::exists(running.data_root() / "quillet.db"));
  const auto main = running.app().get_window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->config().url, "index.html?window=main&section=appearance");
  EXPECT_TRUE(main->is_visible().value());
  // An absence cannot be polled for, so a server started by mistake gets 100 ms to appear before
  // the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pipe_server(running.data_root()), tl::unexpected(platform::LocalConnectError::Kind::not_found));
}

TEST_F(SetupTest, ADamagedDatabaseStillOpensTheMainWindow) {
  RunningApp running;
  // The file is written before the setup runs, so the directory has to be made here.
  std::filesystem::create_directories(running.data_root());
  { std::ofstream(running.data_root() / "quillet.db") << std::string(4096, 'x'); }
  ASSERT_TRUE(running.on_ui([&] { return setup_application(running.app()); }));
  // The failed opening is kept as a text in the registered storage and not returned as an error of
  // the setup.
  EXPECT_TRUE(running.app().state<storage::Storage>()->unavailable_text().has_value());
  EXPECT_TRUE(running.app().get_window("main"));
}

TEST_F(SetupTest, AMainWindowThatCannotOpenFailsTheSetup) {
  RunningApp running;
  framework::WindowConfig config;
  config.label = "main";
  // Takes the label first, so that the setup's own attempt to open the main window fails.
  ASSERT_TRUE(running.on_ui([&] { return running.app().create_window(config); }));
  const auto failed = running.on_ui([&] { return setup_application(running.app()); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "a window with label `main` already exists");
  // The storage came first and stays.
  EXPECT_TRUE(running.app().try_state<storage::Storage>());
}

}  // namespace
}  // namespace quillet
