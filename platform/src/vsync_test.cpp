// The display refresh model on a manual clock: waiters wake at the next refresh instant only
// when time passes it, a failing refresh answers at once, and shutdown releases waiters.
#include "platform/testing/vsync_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

void wait_for_waiters(const VsyncModel& vsync, std::size_t n) {
  while (vsync.waiters() != n) std::this_thread::yield();
}

TEST(Vsync, WaitEndsOnlyWhenTheClockPassesTheNextRefresh) {
  base::ManualClock clock;
  VsyncModel vsync(clock);
  std::atomic<int> frames{0};
  std::thread waiter([&] {
    for (int i = 0; i < 2; ++i) {
      if (vsync.wait()) ++frames;
    }
  });
  wait_for_waiters(vsync, 1);
  clock.advance(base::Clock::Duration(1));  // short of the refresh
  EXPECT_EQ(vsync.waiters(), 1U);
  EXPECT_EQ(frames.load(), 0);
  clock.advance(Vsync::kInterval);
  while (frames.load() != 1) std::this_thread::yield();
  wait_for_waiters(vsync, 1);
  clock.advance(Vsync::kInterval);
  waiter.join();
  EXPECT_EQ(frames.load(), 2);
}

TEST(Vsync, FailureAndShutdownAnswerWithoutWaiting) {
  base::ManualClock clock;
  VsyncModel vsync(clock);
  vsync.set_failing(true);
  EXPECT_EQ(vsync.wait().error(), kVsyncUnavailableText);
  vsync.set_failing(false);

  std::thread sleeper([&] { vsync.sleep(base::Clock::Duration(16)); });
  std::thread waiter([&] { EXPECT_FALSE(vsync.wait()); });
  wait_for_waiters(vsync, 2);
  vsync.shutdown();
  sleeper.join();
  waiter.join();
  EXPECT_FALSE(vsync.wait());
}

}  // namespace
}  // namespace platform
