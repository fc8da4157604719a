// Deadlines and sleeps on a manual clock (and once on the real one), and the live reply channel.
#include "agent_host/clock_timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent_host/live_reply.hpp"
#include "agent_host/testing/host_harness.hpp"

namespace quillet::agent_host {
namespace {

using namespace std::chrono_literals;
using test_support::TimerClock;

// Runs an io_context on a thread of its own, so the test thread can move the clock and block on
// futures meanwhile. The member order matters: the guard must exist before the thread starts, or
// `run()` could find no work and return at once.
class Loop {
 public:
  Loop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  // `stop()` makes `run()` return even when handlers or waiting coroutines remain. The join must
  // come before the members go, since the thread uses `io_` and destroying a joinable thread ends
  // the program.
  ~Loop() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor executor() { return asio::make_strand(io_); }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

TEST(Deadline, FiresOnTheExecutorWhenTheManualClockReachesIt) {
  TimerClock clock;
  Loop loop;
  std::promise<std::thread::id> fired;
  Deadline deadline(loop.executor(), clock, 35s, [&] { fired.set_value(std::this_thread::get_id()); });
  auto when = fired.get_future();
  // 34,999 of 35,000 ms: the timer must still be held by the clock. The next single millisecond
  // reaches the limit exactly, which is enough to fire.
  clock.advance(34'999ms);
  EXPECT_FALSE(deadline.fired());
  EXPECT_EQ(clock.active(), 1u) << "still waiting one millisecond before the deadline";
  clock.advance(1ms);
  ASSERT_EQ(when.wait_for(test_support::kSafetyLimit), std::future_status::ready);
  EXPECT_NE(when.get(), std::this_thread::get_id()) << "run by the executor, not by the advancing thread";
  EXPECT_TRUE(clock.wait_for_active(0));
  EXPECT_TRUE(deadline.fired());
}

TEST(Deadline, CancelledOrPassedDeadlines) {
  TimerClock clock;
  Loop loop;
  std::atomic<int> calls{0};
  {
    Deadline cancelled(loop.executor(), clock, 1s, [&] { ++calls; });
    // Cancelling takes the timer off the clock at once, so the 2 s advance past the 1 s limit
    // finds nothing to run. `calls` is read only at the end, after a later deadline has run on the
    // same loop thread.
    cancelled.cancel();
    EXPECT_EQ(clock.active(), 0u);
    clock.advance(2s);
  }
  std::promise<void> fired;
  Deadline passed(loop.executor(), clock, -1ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(test_support::kSafetyLimit), std::future_status::ready)
      << "a deadline already passed fires without an advance";
  EXPECT_EQ(calls.load(), 0);
}

TEST(Deadline, SystemClockUsesARealTimer) {
  Loop loop;
  std::promise<void> fired;
  Deadline deadline(loop.executor(), base::system_clock(), 20ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(test_support::kSafetyLimit), std::future_status::ready);
}

TEST(SleepFor, ResumesOnlyOnceTheClockMovedOn) {
  TimerClock clock;
  Loop loop;
  auto slept = asio::co_spawn(loop.executor(), sleep_for(clock, 20ms), asio::use_future);
  // The coroutine starts on the loop thread. If the clock moved before it registered, a sleep
  // begun at 19 ms would end at 39 ms, and the two advances reach only 20 ms.
  ASSERT_TRUE(clock.wait_for_active(1));
  clock.advance(19ms);
  // A short wait in real time, to give a sleep that ends too early the chance to show itself.
  EXPECT_EQ(slept.wait_for(5ms), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_EQ(slept.wait_for(test_support::kSafetyLimit), std::future_status::ready);
}

// The receiver is taken by value so that the coroutine owns it for the whole wait. The clock is
// only referenced and must outlive the wait.
asio::awaitable<std::optional<Outcome>> wait_reply(ReplyReceiver receiver, base::Clock& clock) {
  auto answer = co_await receiver.wait_for(clock, 25s);
  co_return answer;
}

TEST(LiveReply, AnswerClosedOrTimedOut) {
  TimerClock clock;
  Loop loop;
  const Outcome saved = agent::outcome_with_data("saved", nullptr);

  // Sent before anyone waits: taken at once.
  auto [early_sender, early] = make_live_reply();
  EXPECT_TRUE(early_sender.send(saved));
  EXPECT_FALSE(early_sender.send(saved)) << "one answer per channel";
  auto got = asio::co_spawn(loop.executor(), wait_reply(std::move(early), clock), asio::use_future).get();
  EXPECT_EQ(got, saved);

  // Sent from another thread while the receiver waits.
  auto [sender, receiver] = make_live_reply();
  auto waiting = asio::co_spawn(loop.executor(), wait_reply(std::move(receiver), clock), asio::use_future);
  ASSERT_TRUE(clock.wait_for_active(1));
  std::thread([&sender = sender, &saved] { EXPECT_TRUE(sender.send(saved)); }).join();
  EXPECT_EQ(waiting.get(), saved);

  // A sending end dropped unsent closes the channel.
  auto closing = make_live_reply();
  auto closed = asio::co_spawn(loop.executor(), wait_reply(std::move(closing.second), clock), asio::use_future);
  ASSERT_TRUE(clock.wait_for_active(1));
  { ReplySender dropped = std::move(closing.first); }
  // A closed channel and a time-out both give no value. The clock has not moved here, so only the
  // close can have ended the wait.
  EXPECT_EQ(closed.get(), std::nullopt);

  // Nobody answers within the limit; a late answer then finds nobody.
  auto [late_sender, late] = make_live_reply();
  auto timed_out = asio::co_spawn(loop.executor(), wait_reply(std::move(late), clock), asio::use_future);
  ASSERT_TRUE(clock.wait_for_active(1));
  // Exactly the limit set in `wait_reply`, so the wait ends at the limit and not just after it.
  clock.advance(25s);
  EXPECT_EQ(timed_out.get(), std::nullopt);
  EXPECT_FALSE(late_sender.send(saved));
}

}  // namespace
}  // namespace quillet::agent_host
