// The island's exit on a running application: the lifecycle's handles released in their order,
// the frame pump told to stop, and the run ending with status 0.
#include "island/island_exit.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/version.hpp"
#include "framework/app.hpp"
#include "island/island.hpp"
#include "island/lifecycle.hpp"
#include "test_fixtures.hpp"

namespace quillet::island {
namespace {

// Takes a real application through its exit step and records what is left afterwards. run_exit
// builds the application around a motion state it also holds itself, runs it on a second thread,
// prepares it on the UI thread and then posts the exit twice, so both tests also cover the
// repeated call. The results are read after the run has returned, and the tests compare the
// status, the log of released handles and the motion state.
struct ExitRun {
  std::vector<std::string> log;
  bool still_hidden = false;
  std::optional<MotionState> motion_after;
  // Stays -1 when the application cannot be built, and a run that ends in an error gives -2, so
  // neither can pass for exit status 0.
  int status = -1;
};

// Runs an application, lets `prepare` set it up on the UI thread, then posts the exit twice.
ExitRun run_exit(const std::function<void(const framework::AppHandle&, std::vector<std::string>&)>& prepare) {
  ExitRun out;
  framework::Builder builder({"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
  auto motion = std::make_shared<motion::Motion>();
  builder.manage(motion);
  auto app = builder.build();
  EXPECT_TRUE(app);
  if (!app) return out;
  std::promise<int> status;
  std::thread runner([&] {
    auto ran = app->run();
    status.set_value(ran ? *ran : -2);
  });
  const auto handle = app->handle();
  while (!handle.ui_thread().running()) std::this_thread::yield();
  (void)handle.ui_thread().call([&] {
    prepare(handle, out.log);
    return true;
  });
  // The first post must be accepted. The second may come when the loop has already ended, so its
  // result is ignored.
  EXPECT_TRUE(post_island_exit(handle));
  (void)post_island_exit(handle);
  // Blocks until run() has returned, so the log and the motion state are read when no exit step
  // can still be changing them.
  out.status = status.get_future().get();
  runner.join();
  out.still_hidden = lifecycle_of(handle)->hidden();  // the flag stays with the application's state
  out.motion_after = motion->snapshot();
  return out;
}

TEST(IslandExit, ReleasesTheLifecycleInOrderAndEndsWithZero) {
  const auto run = run_exit([](const framework::AppHandle& app, std::vector<std::string>& log) {
    LifecyclePorts ports;
    auto& h = ports.handles;
    h.clear_material_wake = [&log] { log.push_back("material-wake"); };
    h.unhook_mouse = [&log] { log.push_back("unhook-mouse"); };
    for (const auto* name : {"own-windows", "foreground", "destroy-hide", "location"}) {
      // Copies name because it changes with each pass; log is taken by reference so that the
      // handles record one common order.
      h.unhook_win_events.push_back([&log, name] { log.push_back(std::string("unhook ") + name); });
    }
    h.unregister_power = [&log] { log.push_back("unregister-power"); };
    h.unregister_hotkey = [&log] { log.push_back("unregister-hotkey"); };
    h.kill_check_timer = [&log] { log.push_back("kill-timer-1"); };
    h.destroy_window = [&log] { log.push_back("destroy-window"); };
    install_lifecycle(*lifecycle_of(app), std::move(ports));
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.log, (std::vector<std::string>{"material-wake", "unhook-mouse", "unhook own-windows",
                                               "unhook foreground", "unhook destroy-hide", "unhook location",
                                               "unregister-power", "unregister-hotkey", "kill-timer-1",
                                               "destroy-window"}));
}

TEST(IslandExit, StopsThePumpWithoutALifecycle) {
  const auto run = run_exit([](const framework::AppHandle& app, std::vector<std::string>&) {
    MotionState state = test_support::make_state();
    state.pump_running = true;
    // One exit step turns 7 into 8; a second one not stopped by the done mark would give 9.
    state.generation = 7;
    app.try_state<motion::Motion>()->set(state);
  });
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(run.motion_after);
  EXPECT_FALSE(run.motion_after->pump_running);
  EXPECT_EQ(run.motion_after->generation, 8u);  // the second exit step changed nothing
}

}  // namespace
}  // namespace quillet::island
