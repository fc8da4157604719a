// The agent state's page-facing bodies: readiness flags, progress and resolution through the
// receipts and the pending live requests, and broken mutexes.
#include "agent_host/agent_state.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "agent/protocol.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "base/try.hpp"

namespace quillet::agent_host {
namespace {

using namespace std::chrono_literals;
using test_support::TimerClock;

// The agent keeps a pointer to the clock it is given, so `clock` must stay declared before
// `agent`: members are built in order and destroyed in reverse, and the clock then outlives its
// user.
struct StateFixture : ::testing::Test {
  TimerClock clock;
  Agent agent{agent::new_instance_id(), clock};

  // The expiry lies a minute ahead on a manual clock that these tests leave standing, so no
  // request here runs out. The id starts with the instance id and a colon, the form the host's own
  // checks demand.
  Request create_request(const std::string& suffix) const {
    Request request;
    request.request_id = agent.instance_id + ":" + suffix;
    request.instance_id = agent.instance_id;
    request.expires_at = clock.now_millis() + 60'000;
    request.operation = agent::op::Create{"T", "text"};
    return request;
  }
  // Dereferences the lock unchecked, so call it only while the receipts mutex is intact.
  Outcome receipt_of(const std::string& id) { return (*agent.receipts.lock())->lookup_receipt(id); }
};

// Breaks a mutex as a failing holder would: the guard is destroyed by the unwinding exception, and
// from then on `lock()` yields an error. The exception is swallowed so that the test can go on
// with the broken value.
template <class T>
void poison(base::Poisonable<T>& value) {
  try {
    auto guard = value.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(StateFixture, ReadyFlags) {
  EXPECT_FALSE(agent.handler_ready.load());
  set_agent_ready(agent, true);
  EXPECT_TRUE(agent.handler_ready.load());
  EXPECT_TRUE(agent.closing.load());
  set_agent_ready(agent, false);
  EXPECT_TRUE(agent.handler_ready.load()) << "never set back";
  EXPECT_FALSE(agent.closing.load());
}

TEST_F(StateFixture, ProgressAndResolveUpdateTheReceiptAndWakeTheWaiter) {
  const Request request = create_request("a");
  // An empty result means the receipt was newly begun; an outcome here would be the answer to give
  // in place of running the request.
  ASSERT_FALSE((*agent.receipts.lock())->begin_receipt(request));
  auto [sender, receiver] = make_live_reply();
  ASSERT_TRUE(insert_live_request(agent, request.request_id, std::move(sender)));

  const Outcome applied = agent::failure_outcome("appliedPendingSave", "saveFailed", "do not repeat");
  ASSERT_TRUE(record_agent_progress(agent, request.request_id, applied));
  EXPECT_EQ(receipt_of(request.request_id), applied);
  EXPECT_EQ((*agent.pending_requests.lock())->size(), 1u) << "progress leaves the live request waiting";

  const Outcome saved = agent::outcome_with_data("saved", json::Value(json::Object{{"pageId", "p1"}}));
  ASSERT_TRUE(resolve_agent_request(agent, request.request_id, saved));
  EXPECT_EQ(receipt_of(request.request_id), saved);
  EXPECT_TRUE((*agent.pending_requests.lock())->empty());

  // The waiter was sent the outcome.
  asio::io_context io;
  // The outcome was sent before this wait starts. The channel keeps it, so `run()` ends without
  // the clock being moved.
  auto got = asio::co_spawn(
      io, [&]() -> asio::awaitable<std::optional<Outcome>> { co_return co_await receiver.wait_for(clock, 1s); },
      asio::use_future);
  io.run();
  EXPECT_EQ(got.get(), saved);

  // A second resolve: no waiter any more, the receipt takes the later outcome.
  const Outcome again = agent::outcome_with_data("saved", nullptr);
  // Finding no live request counts as success, because the receipt is written before the sender is
  // looked for.
  EXPECT_TRUE(resolve_agent_request(agent, request.request_id, again));
  EXPECT_EQ(receipt_of(request.request_id), again);

  // An id nobody knows changes nothing.
  EXPECT_TRUE(resolve_agent_request(agent, agent.instance_id + ":nobody", saved));
  EXPECT_EQ((*agent.receipts.lock())->size(), 1u);
}

TEST_F(StateFixture, FailedDeliveryAnswersNotReadyOnlyWhileWaiting) {
  auto [sender, receiver] = make_live_reply();
  ASSERT_TRUE(insert_live_request(agent, "x", std::move(sender)));
  // This path touches only the pending map, which is why "x" needs no receipt first.
  fail_live_request(agent, "x", "WebView resume callback unavailable");
  EXPECT_TRUE((*agent.pending_requests.lock())->empty());
  fail_live_request(agent, "x", "again");  // gone: nothing to answer

  asio::io_context io;
  auto got = asio::co_spawn(
      io, [&]() -> asio::awaitable<std::optional<Outcome>> { co_return co_await receiver.wait_for(clock, 1s); },
      asio::use_future);
  io.run();
  EXPECT_EQ(got.get(), agent::failure_outcome("notApplied", "notReady", "WebView resume callback unavailable"));
}

TEST_F(StateFixture, BrokenMutexesAnswerAgentUnavailable) {
  const Request request = create_request("b");
  ASSERT_FALSE((*agent.receipts.lock())->begin_receipt(request));
  const Outcome saved = agent::outcome_with_data("saved", nullptr);

  // The pending map is broken first, while the receipts still work, to show where resolving stops:
  // step one stores the outcome, step two fails on the map.
  poison(agent.pending_requests);
  EXPECT_EQ(resolve_agent_request(agent, request.request_id, saved), base::fail("Agent unavailable"));
  EXPECT_EQ(receipt_of(request.request_id), saved) << "the receipt was updated before the broken mutex";
  auto [sender, receiver] = make_live_reply();
  EXPECT_FALSE(insert_live_request(agent, "c", std::move(sender)));

  // With the receipts broken too, resolving already fails at its first step, as recording progress
  // does.
  poison(agent.receipts);
  EXPECT_EQ(record_agent_progress(agent, request.request_id, saved), base::fail("Agent unavailable"));
  EXPECT_EQ(resolve_agent_request(agent, request.request_id, saved), base::fail("Agent unavailable"));
}

}  // namespace
}  // namespace quillet::agent_host
