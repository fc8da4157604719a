// The UI loop: order of posted closures, calls with replies, refusal once the loop is not
// running, and timers driven by a manual clock (and once by the real one).
#include "platform/ui_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_thread_await.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
const tl::unexpected<std::string> kUnavailable(std::string("UI thread unavailable"));

// A loop on its own thread, driven by a manual clock. The clock outlives the loop.
struct ManualLoop : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(ui.start()); }
  // Returns once everything queued before it, and every timer already due, has run.
  void sync() { ASSERT_TRUE(ui.call([] {})); }
  std::vector<std::string> fired() {
    return ui.call([this] { return log; }).value_or(std::vector<std::string>{"<loop gone>"});
  }
  base::ManualClock clock;
  UiThread ui{clock};
  std::vector<std::string> log;  // touched on the loop only
};

TEST_F(ManualLoop, PostedClosuresRunInOrderOnTheLoop) {
  std::vector<int> order;
  bool all_on_ui = true;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(ui.post([&, i] {
      order.push_back(i);
      all_on_ui = all_on_ui && ui.is_ui_thread() && is_ui_thread() && UiThread::current() == &ui;
    }));
  }
  sync();
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(all_on_ui);
  EXPECT_FALSE(ui.is_ui_thread());
  EXPECT_FALSE(is_ui_thread());
}

TEST_F(ManualLoop, CallReturnsValuesAndRunsInlineOnTheLoop) {
  EXPECT_EQ(ui.call([] { return 42; }), 42);
  auto owned = std::make_unique<std::string>("moved in");
  EXPECT_EQ(ui.call([owned = std::move(owned)] { return *owned; }), "moved in");
  // A call made on the loop itself runs at once instead of waiting for itself.
  EXPECT_EQ(ui.call([this] { return ui.call([] { return 7; }).value_or(0) + 1; }), 8);
  const tl::expected<void, std::string> done = ui.call([] {});
  EXPECT_TRUE(done);
}

TEST_F(ManualLoop, EverythingFailsOnceTheLoopHasEnded) {
  ui.quit();
  EXPECT_EQ(ui.call([] { return 1; }), kUnavailable);
  EXPECT_EQ(ui.post([] {}), kUnavailable);
  EXPECT_EQ(ui.set_timer(1ms, [] {}).error(), kUnavailable.value());
  EXPECT_EQ(ui.set_repeating_timer(1ms, [] {}).error(), kUnavailable.value());
  EXPECT_EQ(ui.start(), kUnavailable);
  EXPECT_FALSE(ui.running());
}

TEST(UiThread, NotStartedRefusesWork) {
  base::ManualClock clock;
  UiThread ui(clock);
  EXPECT_FALSE(ui.running());
  EXPECT_EQ(ui.call([] { return 1; }), kUnavailable);
  EXPECT_EQ(ui.post([] {}), kUnavailable);
}

TEST(UiThread, RunOnCallingThreadUntilQuitDropsTheRest) {
  base::ManualClock clock;
  UiThread ui(clock);
  std::vector<std::string> log;
  auto reply = std::make_shared<detail::Reply<int>>();
  const auto result = ui.run([&] {
    log.push_back(ui.is_ui_thread() ? "started on ui" : "started elsewhere");
    (void)ui.post([&] { log.push_back("first"); });
    (void)ui.post([&] {
      log.push_back("quit");
      ui.quit();
    });
    (void)ui.post([&] { log.push_back("after quit"); });
    // What call() posts from another thread: left unrun, it must answer its waiter.
    (void)ui.post_task(std::make_unique<detail::CallTask<std::function<int()>, int>>([] { return 1; }, reply));
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(log, (std::vector<std::string>{"started on ui", "first", "quit"}));
  EXPECT_EQ(reply->wait(), kUnavailable);
  EXPECT_FALSE(ui.is_ui_thread());
  EXPECT_EQ(ui.run(), kUnavailable);
}

TEST_F(ManualLoop, TimersFireOnAdvanceInDeadlineOrder) {
  ASSERT_TRUE(ui.set_timer(300ms, [this] { log.push_back("C"); }));
  const auto repeating = ui.set_repeating_timer(100ms, [this] { log.push_back("R"); });
  ASSERT_TRUE(repeating);
  ASSERT_TRUE(ui.set_timer(250ms, [this] { log.push_back("B"); }));
  ASSERT_TRUE(ui.set_timer(100ms, [this] { log.push_back("A"); }));

  sync();
  EXPECT_TRUE(fired().empty());
  clock.advance(99ms);
  EXPECT_TRUE(fired().empty());
  clock.advance(201ms);
  // Ties go to the timer set first; a repeating timer fires once per interval passed.
  EXPECT_EQ(fired(), (std::vector<std::string>{"R", "A", "R", "B", "C", "R"}));

  clock.advance(99ms);
  EXPECT_EQ(fired().size(), 6u);
  clock.advance(1ms);
  EXPECT_EQ(fired().size(), 7u);
  EXPECT_TRUE(ui.cancel_timer(*repeating));
  EXPECT_FALSE(ui.cancel_timer(*repeating));
  clock.advance(1000ms);
  EXPECT_EQ(fired().size(), 7u);
}

TEST_F(ManualLoop, CancelledTimersNeverFire) {
  const auto one_shot = ui.set_timer(10ms, [this] { log.push_back("one-shot"); });
  ASSERT_TRUE(one_shot);
  EXPECT_TRUE(ui.cancel_timer(*one_shot));

  // A repeating timer that cancels itself from its own callback fires exactly once.
  auto self = std::make_shared<UiThread::TimerId>(0);
  const auto repeating = ui.set_repeating_timer(10ms, [this, self] {
    log.push_back("repeating");
    ui.cancel_timer(*self);
  });
  ASSERT_TRUE(repeating);
  *self = *repeating;
  sync();

  // Cancelling from the loop before the deadline passes wins over the advance.
  ASSERT_TRUE(ui.call([this] {
    const auto id = ui.set_timer(5ms, [this] { log.push_back("cancelled on loop"); });
    ui.cancel_timer(*id);
  }));
  clock.advance(100ms);
  EXPECT_EQ(fired(), std::vector<std::string>{"repeating"});
  EXPECT_FALSE(ui.cancel_timer(*one_shot));
}

TEST_F(ManualLoop, TimersSetFromTimersAndPostsInterleave) {
  ASSERT_TRUE(ui.set_timer(10ms, [this] {
    log.push_back("outer");
    (void)ui.post([this] { log.push_back("posted by outer"); });
    (void)ui.set_timer(10ms, [this] { log.push_back("inner"); });
  }));
  clock.advance(10ms);
  sync();  // the closure "outer" posted is queued behind this one at the latest
  EXPECT_EQ(fired(), (std::vector<std::string>{"outer", "posted by outer"}));
  clock.advance(10ms);
  EXPECT_EQ(fired(), (std::vector<std::string>{"outer", "posted by outer", "inner"}));
}

TEST(UiThread, AsyncCallFromCoroutine) {
  base::ManualClock clock;
  UiThread ui(clock);
  ASSERT_TRUE(ui.start());
  asio::io_context io;
  std::vector<tl::expected<int, std::string>> results;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        results.push_back(co_await async_call(ui, [&] { return ui.is_ui_thread() ? 5 : -1; }));
        ui.quit();
        results.push_back(co_await async_call(ui, [] { return 6; }));
      },
      asio::detached);
  io.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], 5);
  EXPECT_EQ(results[1], kUnavailable);
}

// The one real-time case: the system clock wakes the loop at the deadline by itself.
TEST(UiThread, SystemClockTimersFire) {
  UiThread ui;
  ASSERT_TRUE(ui.start());
  std::promise<std::vector<std::string>> done;
  auto log = std::make_shared<std::vector<std::string>>();
  auto beats = std::make_shared<int>(0);
  auto repeating = std::make_shared<UiThread::TimerId>(0);
  ASSERT_TRUE(ui.call([&] {
    *repeating = *ui.set_repeating_timer(1ms, [&, log, beats, repeating] {
      if (++*beats == 3) {
        ui.cancel_timer(*repeating);
        log->push_back("beats");
        (void)ui.set_timer(2ms, [&, log] {
          log->push_back("one-shot");
          done.set_value(*log);
        });
      }
    });
  }));
  EXPECT_EQ(done.get_future().get(), (std::vector<std::string>{"beats", "one-shot"}));
}

}  // namespace
}  // namespace platform
