// Single instance: the message of a later start, the hand-over over a real socket, and the
// plugin choosing between first copy and later start.
#include "main/single_instance.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "main/runtime.hpp"
#include "main/shell_test_support.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet {
namespace {

using test_support::RunningApp;
using test_support::RunningAppOptions;

// The instance socket of a test's own folder: a socket file in it, or on Windows a pipe of its own.
platform::LocalEndpoint instance_endpoint(const std::filesystem::path& folder) {
  return platform::local_endpoint_in("\\\\.\\pipe\\Quillet-instance", folder / "sockets").value();
}

TEST(LaterStartMessage, RoundTripsAndRefusesMalformedMessages) {
  const LaterStart start{{"--agent-start", "", "a b", "\xff\xfe"}, "/home/u/dir"};
  const auto decoded = decode_later_start(encode_later_start(start));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->arguments, start.arguments);
  EXPECT_EQ(decoded->working_directory, start.working_directory);
  EXPECT_TRUE(decode_later_start(encode_later_start({{}, ""})));

  const std::string good = encode_later_start(start);
  for (const std::string& bad : {std::string(), std::string("quillet-instance-v1"), good.substr(0, good.size() - 1),
                                "quillet-instance-v2" + good.substr(19), std::string("quillet-instance-v1x\0", 21)}) {
    EXPECT_FALSE(decode_later_start(bad)) << bad;
  }
}

TEST(InstanceSocket, NamedByUserSessionProfileAndDataRoot) {
  const auto a = instance_socket_path("/data/a", platform::RuntimeProfile::production);
  const auto b = instance_socket_path("/data/b", platform::RuntimeProfile::production);
  const auto c = instance_socket_path("/data/a", platform::RuntimeProfile::automation);
  if (!a) GTEST_SKIP() << a.error();  // no log-on session id on this system
  ASSERT_TRUE(b && c);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(*a, *instance_socket_path("/data/a", platform::RuntimeProfile::production));
  // A socket file "instance-v1-<hash>", or on Windows the pipe "Quillet-instance-v1-<hash>".
  EXPECT_NE(a->location().filename().string().find("instance-v1-"), std::string::npos);
}

// A later start's plugin hands its arguments to the first copy's callback and ends its own
// run before setup, with status 0.
TEST(SingleInstancePlugin, ALaterStartReachesTheFirstCopyAndEnds) {
  storage::test_support::TempDir folder;
  const platform::LocalEndpoint socket = instance_endpoint(folder.path());
  Runtime runtime(1, 1);

  std::promise<std::pair<std::vector<std::string>, std::string>> handed;
  auto handed_future = handed.get_future();
  const auto plugin = [&](LaterStart start, SecondInstanceCallback callback) {
    RunningAppOptions options;
    options.shell_state = false;
    options.window_events = false;
    options.configure = [&, start, callback](framework::Builder& builder) {
      builder.plugin(single_instance_plugin(socket, start, runtime.executor(), callback));
    };
    return options;
  };

  RunningApp first(plugin({{}, "/first"}, [&](const framework::AppHandle&, const std::vector<std::string>& arguments,
                                             const std::string& cwd) { handed.set_value({arguments, cwd}); }));
  EXPECT_FALSE(first.ended());

  bool second_called = false;
  RunningApp second(plugin({{"--autostart", "x"}, "/second"},
                           [&](const framework::AppHandle&, const std::vector<std::string>&, const std::string&) {
                             second_called = true;
                           }));
  EXPECT_EQ(second.wait_exit(), 0);
  ASSERT_EQ(handed_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [arguments, cwd] = handed_future.get();
  EXPECT_EQ(arguments, (std::vector<std::string>{"--autostart", "x"}));
  EXPECT_EQ(cwd, "/second");
  EXPECT_FALSE(second_called);
  EXPECT_FALSE(first.ended());
  runtime.stop();
}

TEST(SingleInstancePlugin, WithoutAFirstCopyThereIsNothingToForwardTo) {
  storage::test_support::TempDir folder;
  const platform::LocalEndpoint socket = instance_endpoint(folder.path());
  const auto forwarded = forward_later_start(socket, {{}, "/"});
  ASSERT_FALSE(forwarded);
  EXPECT_EQ(forwarded.error().kind, platform::LocalConnectError::Kind::not_found);
}

}  // namespace
}  // namespace quillet
