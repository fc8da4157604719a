// The caret worker on the manual clock: its attempts, its deadline and target checks, and the
// thread answering through the channel.
#include "clipboard/caret.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.hpp"

namespace quillet::clipboard_history {
namespace {

using platform::PixelPoint;

// The ports call back into the fixture's own fields, so a test can change an answer after the
// ports exist and the next call sees it. They capture this, so the fixture must not be copied or
// moved.
struct CaretFixture {
  CaretRequest request(const std::shared_ptr<CaretAnswer>& answer) {
    return {PasteTarget{10, 11, 500, 501}, answer, clock.steady_now() + std::chrono::milliseconds(350), {}};
  }

  base::ManualClock clock;
  bool unchanged = true;
  int automation_calls = 0;
  std::chrono::milliseconds slept{0};
  std::function<std::optional<PixelPoint>()> automation = [] { return std::nullopt; };
  std::function<std::optional<PixelPoint>()> accessibility = [] { return std::nullopt; };
  CaretPorts ports{[this] { return clock.steady_now(); },
                   [this](std::chrono::milliseconds d) {
                     // Adds up the sleeps and moves the clock by the same amount, so deadlines run
                     // on as they would in real waiting.
                     slept += d;
                     clock.advance(d);
                   },
                   [this](const PasteTarget&) { return unchanged; },
                   [this](const CaretRequest&) {
                     // Counted before the answer is known, so misses count as attempts too.
                     ++automation_calls;
                     return automation();
                   },
                   [this](const CaretRequest&) { return accessibility(); }};
  std::shared_ptr<CaretAnswer> answer = std::make_shared<CaretAnswer>();
};

TEST(CaretWorker, AutomationFirstThenTheAccessibleCaret) {
  CaretFixture f;
  f.automation = [] { return PixelPoint{5, 6}; };
  EXPECT_EQ(locate_caret(f.ports, f.request(f.answer)), (PixelPoint{5, 6}));
  f.automation = [] { return std::nullopt; };
  f.accessibility = [] { return PixelPoint{7, 8}; };
  EXPECT_EQ(locate_caret(f.ports, f.request(f.answer)), (PixelPoint{7, 8}));
  // An empty port must be skipped, not called: calling an empty std::function throws.
  f.ports.locate_by_automation = nullptr;  // no automation object
  EXPECT_EQ(locate_caret(f.ports, f.request(f.answer)), (PixelPoint{7, 8}));
}

TEST(CaretWorker, NoPointForAChangedTargetALateAnswerOrThreeMisses) {
  CaretFixture f;
  f.unchanged = false;
  EXPECT_FALSE(locate_caret(f.ports, f.request(f.answer)));
  // The target is checked before the first lookup, not just after it.
  EXPECT_EQ(f.automation_calls, 0);

  f.unchanged = true;
  // The lookup itself uses 400 ms of the 350 allowed, so the point it finds comes too late and
  // must be dropped.
  f.automation = [&f] {
    f.clock.advance(std::chrono::milliseconds(400));
    return PixelPoint{1, 2};
  };
  EXPECT_FALSE(locate_caret(f.ports, f.request(f.answer)));

  f.automation = [] { return std::nullopt; };
  f.automation_calls = 0;
  EXPECT_FALSE(locate_caret(f.ports, f.request(f.answer)));
  // Three attempts with 70 ms of sleep in total stay well inside the 350 ms, so the number of
  // attempts ends the search and not the deadline.
  EXPECT_EQ(f.automation_calls, 3);
  EXPECT_EQ(f.slept, std::chrono::milliseconds(70));

  // A requester that has gone is answered without work.
  f.automation_calls = 0;
  // The request holds its reply weakly. The temporary answer dies at the end of this statement,
  // which leaves the reply expired.
  const auto gone = f.request(std::make_shared<CaretAnswer>());
  EXPECT_FALSE(locate_caret(f.ports, gone));
  EXPECT_EQ(f.automation_calls, 0);
}

TEST(CaretWorker, TheThreadAnswersOneRequestAtATimeUntilClosed) {
  CaretFixture f;
  f.accessibility = [] { return PixelPoint{3, 4}; };
  auto channel = std::make_shared<CaretChannel>();
  std::thread worker([&] { run_caret_worker(channel, f.ports); });
  // The fixture keeps the answer alive while the worker holds only the request's weak reference to
  // it.
  auto answered = f.answer->get_future();
  ASSERT_TRUE(channel->try_send(f.request(f.answer)));
  EXPECT_EQ(answered.get(), (PixelPoint{3, 4}));
  // Closing lets the worker's loop return. Without it the join would wait forever.
  channel->close();
  worker.join();
  EXPECT_FALSE(channel->try_send(f.request(f.answer)));
}

}  // namespace
}  // namespace quillet::clipboard_history
