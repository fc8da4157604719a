// The asynchronous locks withdraw a waiter through a std::stop_callback whose callback may run on
// another thread; ending the callback object then waits for that callback to return. That wait
// must end under every threads library the program is built with.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(StopCallbacks, EndWhileTheirCallbackRunsOnAnotherThread) {
  constexpr int kRounds = 1000;
  // Shared with the worker, which may outlive the test when it is left behind.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int rounds_done = 0;
  };
  const auto progress = std::make_shared<Progress>();
  std::thread worker([progress] {
    for (int round = 0; round < kRounds; ++round) {
      std::stop_source source;
      std::atomic<bool> running{false};
      std::thread requester;
      {
        // The callback returns a little later each round, so that its end meets the other
        // thread's wait at every point of that wait.
        std::stop_callback callback(source.get_token(), [&running, spins = round % 50] {
          running.store(true);
          for (int i = 0; i < spins; ++i) std::this_thread::yield();
        });
        requester = std::thread([&source] { source.request_stop(); });
        while (!running.load()) std::this_thread::yield();
      }
      requester.join();
      {
        std::lock_guard lock(progress->mutex);
        progress->rounds_done = round + 1;
      }
      progress->changed.notify_all();
    }
  });
  std::unique_lock lock(progress->mutex);
  // A lost wake-up leaves the worker asleep for good: it is left behind and the test fails.
  if (!progress->changed.wait_for(lock, 20s, [&] { return progress->rounds_done == kRounds; })) {
    const int stuck_at = progress->rounds_done;
    lock.unlock();
    worker.detach();
    FAIL() << "a stop callback's end never returned, in round " << stuck_at;
  }
  lock.unlock();
  worker.join();
}

}  // namespace
