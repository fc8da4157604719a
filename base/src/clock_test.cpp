#include "base/clock.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A one-way signal between threads. Not std::atomic's wait: under MinGW it loses wake-ups.
class Flag {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

TEST(ManualClock, MovesOnlyWhenToldAndNotifiesSubscribersInOrder) {
  base::ManualClock clock(1'000);
  const auto start = clock.steady_now();
  std::vector<int> calls;
  std::vector<std::int64_t> seen;  // subscribers may read the clock
  const auto first = clock.subscribe([&] { calls.push_back(1); });
  clock.subscribe([&] {
    calls.push_back(2);
    seen.push_back(clock.unix_millis());
  });
  const auto third = clock.subscribe([&] { calls.push_back(3); });
  EXPECT_TRUE(clock.is_manual());

  clock.advance(250ms);
  EXPECT_EQ(clock.unix_millis(), 1'250);
  EXPECT_EQ(clock.steady_now() - start, 250ms);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

  clock.unsubscribe(first);
  clock.unsubscribe(third);
  calls.clear();
  clock.set_unix_millis(5'000);  // the wall clock jumps; steady time stays
  EXPECT_EQ(clock.steady_now() - start, 250ms);
  EXPECT_EQ(calls, (std::vector<int>{2}));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1'250, 5'000}));
}

// A timer owner that unsubscribes in its destructor must not be called once that returns.
TEST(ManualClock, UnsubscribeWaitsForACallOnAnotherThreadButNotForItsOwn) {
  base::ManualClock clock;
  Flag entered;
  Flag unsubscribing;
  std::atomic<bool> finished{false};
  const auto id = clock.subscribe([&] {
    entered.raise();
    unsubscribing.wait();
    finished = true;
  });
  std::thread advancer([&] { clock.advance(1ms); });
  entered.wait();
  unsubscribing.raise();
  clock.unsubscribe(id);
  EXPECT_TRUE(finished);
  advancer.join();

  int calls = 0;
  std::uint64_t self = 0;
  self = clock.subscribe([&] {
    ++calls;
    clock.unsubscribe(self);  // from inside its own call: no deadlock
  });
  clock.advance(1ms);
  clock.advance(1ms);
  EXPECT_EQ(calls, 1);
}

}  // namespace
