// Connection handling over the real socket with a raw-frame client: the hello answer byte for
// byte, every row of the request checks, frame budgets, the two-request limit, the read time
// limit, and receipts that answer repeated requests and outlive a live time-out.
#include "agent_host/connection.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <string>
#include <vector>

#include "agent/limits.hpp"
#include "agent/protocol.hpp"
#include "agent_host/testing/check_table.hpp"
#include "agent_host/testing/fake_page.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "base/version.hpp"

namespace quillet::agent_host {
namespace {

using namespace std::chrono_literals;
namespace op = agent::op;
using test_support::describe;
using test_support::FakePage;
using test_support::HostHarness;
using test_support::RawClient;

// Each test gets its own server on a real socket, while the time limits run on the harness's
// manual clock. Bytes therefore travel in real time, but a limit passes only when a test advances
// the clock.
struct ConnectionFixture : ::testing::Test {
  void SetUp() override {
    auto started = harness.start_server();
    ASSERT_TRUE(started) << started.error();
  }

  RawClient connect() {
    auto client = RawClient::connect(harness.socket_path());
    EXPECT_TRUE(client) << (client ? "" : client.error());
    // There is no client to return after a failed connect, and an ASSERT cannot be used in a
    // function that returns a value, so the run ends here.
    if (!client) std::abort();
    return std::move(*client);
  }

  // Sends one request on a new connection and reads its answer.
  Response exchange(const Request& request) {
    auto answer = RawClient::exchange(harness.socket_path(), request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    // After a failed exchange the caller gets an empty response; the test is already marked as
    // failed and its later comparisons fail without a crash.
    return answer ? *answer : Response{};
  }

  Request hello() const {
    Request request;
    request.request_id = "5b0c1d1e-0000-4000-8000-000000000000";
    request.operation = op::Hello{};
    return request;
  }

  HostHarness harness;
};

TEST_F(ConnectionFixture, HelloAnswerIsExactAndSkipsEveryIdentityCheck) {
  RawClient client = connect();
  Request request = hello();
  // An empty id, a foreign instance and an expiry of 0 would each get another operation refused.
  // Hello must echo them unchanged.
  request.request_id = "";
  request.instance_id = "some-earlier-instance";
  request.expires_at = 0;
  ASSERT_TRUE(client.send_request(request));
  auto body = client.read_body();
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, R"({"protocol":1,"requestId":"","instanceId":")" + harness.agent().instance_id +
                       R"(","expiresAt":0,"state":"read","data":{"appVersion":")" + std::string(base::app_version) +
                       R"(","connectionReady":true,)"
                       R"("handlerReady":false,"profile":"automation","requestTimeoutMs":30000,)"
                       R"("retentionMs":600000,"storageReady":false},"error":null})");

  // The program's own facts, read anew for each hello.
  harness.services().storage.ready = [] { return true; };
  set_agent_ready(harness.agent(), false);
  // Sent on the same connection, as the second of its two requests, so the new values cannot come
  // from a fresh connection.
  ASSERT_TRUE(client.send_request(hello()));
  auto second = client.read_response();
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(json::to_text(second->outcome.data),
            R"({"appVersion":")" + std::string(base::app_version) + R"(","connectionReady":true,"handlerReady":true,"profile":"automation",)"
            R"("requestTimeoutMs":30000,"retentionMs":600000,"storageReady":true})");
}

TEST(ConnectionVersion, HelloCarriesTheProgramsVersion) {
  HostHarness harness(HostHarness::Options{.version = "2.3.4", .profile = platform::RuntimeProfile::production});
  // Calls the function directly with no server started, since only the version and profile handed
  // to the harness matter here.
  const json::Value data = agent_hello_data(harness.host());
  EXPECT_EQ(json::to_text(data), R"({"appVersion":"2.3.4","connectionReady":true,"handlerReady":false,)"
                                 R"("profile":"production","requestTimeoutMs":30000,"retentionMs":600000,)"
                                 R"("storageReady":false})");
}

TEST_F(ConnectionFixture, EveryCheckAnswersWithItsOutcome) {
  Agent& agent = harness.agent();
  const std::string& id = agent.instance_id;
  const std::uint64_t now = harness.clock().now_millis();
  const Request create = harness.request(op::Create{"t", "x"}, "held");
  // The receipt is begun by hand and never completed, so a row repeating this request must be
  // answered as pending without anything being run.
  ASSERT_FALSE((*agent.receipts.lock())->begin_receipt(create));

  // The retention is 600,000 ms, so this expiry is the first one past the limit: now + 600,000
  // would still be taken.
  const auto rows = test_support::request_check_rows([&](Operation operation) { return harness.request(std::move(operation)); },
                                                id, now, create, now + 600'001);
  // Two requests per connection: a refusal leaves the connection usable.
  for (std::size_t i = 0; i < std::size(rows); i += 2) {
    RawClient client = connect();
    // Rows go in pairs, 0 and 1, then 2 and 3. With an odd number of rows the `min` lets the last
    // connection send just one.
    for (std::size_t j = i; j < std::min(i + 2, std::size(rows)); ++j) {
      ASSERT_TRUE(client.send_request(rows[j].request));
      auto answer = client.read_response();
      ASSERT_TRUE(answer) << rows[j].what << ": " << answer.error().text;
      EXPECT_EQ(describe(answer->outcome), rows[j].expected) << rows[j].what;
      EXPECT_EQ(answer->request_id, rows[j].request.request_id);
      EXPECT_EQ(answer->expires_at, rows[j].request.expires_at);
      EXPECT_EQ(answer->instance_id, id);
      EXPECT_EQ(answer->protocol, 1u);
      // These outcomes carry no data, which also shows that none of the rows was answered as a
      // hello.
      EXPECT_TRUE(answer->outcome.data.is_null());
    }
  }
  EXPECT_EQ((*agent.receipts.lock())->size(), 1u) << "no refusal began or changed a receipt";
  EXPECT_EQ((*agent.receipts.lock())->lookup_receipt(create.request_id), agent::pending_receipt_outcome());
}

TEST_F(ConnectionFixture, FullReceiptCacheRefusesNewChangingRequests) {
  Agent& agent = harness.agent();
  // Fills the receipts directly, each with an id of its own. The clock stands still, so none of
  // them expires to make room.
  for (std::size_t i = 0; i < agent::receipt_capacity; ++i) {
    ASSERT_FALSE((*agent.receipts.lock())->begin_receipt(harness.request(op::Append{"p", "x"}, std::to_string(i))));
  }
  // Needs an id not used above, as the refusal is about beginning a new receipt. It comes back
  // from `begin_receipt` as an outcome, so the operation is not run.
  const Response answer = exchange(harness.request(op::Append{"p", "x"}, "one-more"));
  EXPECT_EQ(describe(answer.outcome), "notApplied capacity Receipt capacity reached; wait for expiry");
}

TEST_F(ConnectionFixture, ThirdFrameIsNeverRead) {
  RawClient client = connect();
  FakePage page(harness.app(), harness.host().agent);
  // The page is ready, so a create request that was read would reach it. Without this, the empty
  // list at the end would prove little.
  page.declare_ready();
  std::string three;
  for (const Request& request : {hello(), hello(), harness.request(op::Create{"t", "x"})}) {
    const std::string body = agent::encode_request_body(request);
    const auto header = agent::frame_header(static_cast<std::uint32_t>(body.size()));
    three.append(reinterpret_cast<const char*>(header.data()), header.size()).append(body);
  }
  // All three frames go out in one write. The third is not late: the server leaves it unread
  // because its loop ends after two requests.
  ASSERT_TRUE(client.send_bytes(three));
  for (int i = 0; i < 2; ++i) {
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->outcome.state, "read");
  }
  EXPECT_TRUE(client.closed_without_bytes());
  // Neither a receipt nor a page request exists, so the create was not even checked.
  EXPECT_EQ((*harness.agent().receipts.lock())->size(), 0u);
  EXPECT_TRUE(page.requests().empty());
}

TEST_F(ConnectionFixture, FramesOutsideTheBudgetCloseTheConnectionUnanswered) {
  // A body of exactly the budget is read (white space may follow the document).
  {
    std::string body = agent::encode_request_body(hello());
    // Pads the document with spaces up to the exact budget, which puts the body on the last size
    // still allowed.
    body.resize(agent::request_frame_budget, ' ');
    RawClient client = connect();
    ASSERT_TRUE(client.send_frame(body));
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->outcome.state, "read");
  }
  for (const auto& row : test_support::unanswered_frame_rows(agent::encode_request_body(hello()))) {
#ifdef _WIN32
    // A named pipe has no half close: a client that ends its side can read nothing after it.
    if (row.end_writing) continue;
#endif
    // Every row needs a new connection, because the server closes the one that carried a bad
    // frame.
    RawClient client = connect();
    ASSERT_TRUE(client.send_bytes(row.bytes)) << row.what;
#ifndef _WIN32
    // Ends only the sending side: the server sees the input stop, while the client can still read
    // and so notice an unwanted answer.
    if (row.end_writing) ::shutdown(client.fd(), SHUT_WR);
#endif
    EXPECT_TRUE(client.closed_without_bytes()) << row.what;
  }
}

TEST_F(ConnectionFixture, SilentClientIsCutOffAfterThirtyFiveSeconds) {
  RawClient idle = connect();
  // The server arms the read limit on its own thread. Advancing before that would leave the limit
  // to start from the later time, and the advances below would fall short of it.
  ASSERT_TRUE(harness.clock().wait_for_active(1));
  harness.clock().advance(34'999ms);
  EXPECT_EQ(harness.clock().active(), 1u);
  harness.clock().advance(1ms);
  EXPECT_TRUE(idle.closed_without_bytes());

  // The limit starts again for the second request, once the first answer is written.
  RawClient client = connect();
  ASSERT_TRUE(harness.clock().wait_for_active(1));
  // Counts the timers armed so far, because `active()` alone cannot tell the first read limit from
  // the second: both show as one.
  const std::uint64_t armed = harness.clock().armed();
  harness.clock().advance(30s);
  ASSERT_TRUE(client.send_request(hello()));
  ASSERT_TRUE(client.read_response());
  // Answering hello arms two more timers, one for writing the response and one for reading the
  // next request. Once both are counted and a single one is active, the write limit is cancelled
  // and the second read limit is running.
  ASSERT_TRUE(
      harness.clock().wait_for([&] { return harness.clock().armed() >= armed + 2 && harness.clock().active() == 1; }));
  // With the 30 s from before, 64,999 ms have passed since the first limit was armed. The
  // connection is still open, so the limit did start afresh.
  harness.clock().advance(34'999ms);
  EXPECT_EQ(harness.clock().active(), 1u);
  harness.clock().advance(1ms);
  EXPECT_TRUE(client.closed_without_bytes());
}

TEST_F(ConnectionFixture, RepeatedRequestIsAnsweredFromItsReceiptAndAppliedOnce) {
  FakePage page(harness.app(), harness.host().agent);
  page.declare_ready();
  page.answer_with([](const test_support::SeenRequest&) {
    return agent::outcome_with_data("saved", json::Object{{"pageId", "p1"}, {"revision", 1}});
  });
  const Request create = harness.request(op::Create{"T", "hello"});
  const Response first = exchange(create);
  EXPECT_EQ(first.outcome.state, "saved");
  const Response again = exchange(create);
  // The whole response matches, not just the outcome, as the repeat has the same id and expiry to
  // be echoed.
  EXPECT_EQ(again, first);
  const Request query = [&] {
    Request r = harness.request(op::Result{});
    // A normal request in all but its id, which is swapped for that of the create so that the
    // lookup finds its receipt.
    r.request_id = create.request_id;
    return r;
  }();
  EXPECT_EQ(exchange(query).outcome, first.outcome);
  // The create was sent twice and queried once, yet the page saw it a single time.
  EXPECT_EQ(page.requests().size(), 1u) << "applied once";

  // Operations that change nothing keep no receipt.
  const Response listed = exchange(harness.request(op::List{"all", 0, 10}));
  EXPECT_EQ(listed.outcome.state, "saved");
  // The one receipt is still that of the create; the list request reached the page but left none.
  EXPECT_EQ((*harness.agent().receipts.lock())->size(), 1u);
}

TEST_F(ConnectionFixture, TimedOutRequestKeepsItsReceiptForTheLateAnswer) {
  FakePage page(harness.app(), harness.host().agent);
  page.declare_ready();
  const Request edit = harness.request(op::Append{"p1", "more"});
  Request query = harness.request(op::Result{});
  query.request_id = edit.request_id;

  RawClient client = connect();
  ASSERT_TRUE(client.send_request(edit));
  // The page must have received the edit before progress is reported for it, and the live wait
  // must be on the clock before the 25 s are spent.
  ASSERT_TRUE(page.wait_for_requests(1));
  ASSERT_TRUE(harness.clock().wait_for_active(1));  // the live wait
  const Outcome applied = agent::failure_outcome("appliedPendingSave", "saveFailed", "Applied; do not repeat");
  // Progress updates the receipt but leaves the live request waiting, so the time-out below still
  // happens.
  ASSERT_TRUE(page.progress(edit.request_id, applied));
  harness.clock().advance(25s);
  auto answer = client.read_response();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(describe(answer->outcome), "unknown timeout Live operation may still complete; inspect before retrying");

  // The time-out ended only the operation, not the connection, which still takes its second
  // request.
  ASSERT_TRUE(client.send_request(query));
  auto progress = client.read_response();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->outcome, applied) << "the time-out was not stored over the page's progress";

  const Outcome saved = agent::outcome_with_data("saved", json::Object{{"pageId", "p1"}});
  // Nobody waits for this answer any more. It still reaches the receipt, since resolving writes
  // there first.
  ASSERT_TRUE(page.resolve(edit.request_id, saved));
  // Uses a new connection, because `client` has spent its two requests.
  EXPECT_EQ(exchange(query).outcome, saved);
  EXPECT_EQ(exchange(edit).outcome, saved) << "and the request itself is not applied again";
  EXPECT_EQ(page.requests().size(), 1u);
}

}  // namespace
}  // namespace quillet::agent_host
