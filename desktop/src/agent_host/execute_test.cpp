// The operation executor against a fake main page: the handler wait, the closing check, the
// live hand-over and its time limit, one operation at a time, the host's icon import and file
// intake, and the completion of status, image and attachments answers.
#include "agent_host/execute.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent_host/testing/fake_page.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "base/version.hpp"
#include "json/codec.hpp"
#include "base/try.hpp"

namespace quillet::agent_host {
namespace {

using namespace std::chrono_literals;
namespace op = agent::op;
using test_support::describe;
using test_support::FakePage;
using test_support::HostHarness;

// Waits 5 ms of real time, not harness time. True means only that no answer has come yet, so the
// tests first bring the operation to a known waiting point.
bool pending(std::future<Outcome>& answer) { return answer.wait_for(5ms) == std::future_status::timeout; }

// Bounds the wait so that a hung operation fails its test and does not block the run. It consumes
// the future, so call it once per answer. On a timeout it returns a default Outcome.
Outcome get(std::future<Outcome>& answer) {
  if (answer.wait_for(test_support::kSafetyLimit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  return answer.get();
}

json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The page is built from the harness's app and agent, so it must be declared after the harness.
// Members are destroyed in reverse order, which ends the page first.
struct ExecuteFixture : ::testing::Test {
  HostHarness harness;
  FakePage page{harness.app(), harness.host().agent};

  // Counts live requests still registered, under the list's lock. Zero after an answer shows that
  // hand_over_live removed its entry.
  std::size_t pending_entries() { return (*harness.agent().pending_requests.lock())->size(); }
};

TEST_F(ExecuteFixture, WithoutAPageALiveOperationIsNotReadyAfterFifteenSeconds) {
  auto answer = harness.execute(harness.request(op::Status{}));
  // The clock may be advanced only once the pause is armed. By then the executor has read its
  // start time, so the full 15 s count against the limit.
  ASSERT_TRUE(harness.clock().wait_for_active(1));  // the first 20 ms pause
  harness.clock().advance(15s);
  // 15,000 ms are not more than 15,000 ms: one more pause.
  ASSERT_TRUE(harness.clock().wait_for([&] { return harness.clock().armed() == 2 && harness.clock().active() == 1; }));
  EXPECT_TRUE(pending(answer));
  // The elapsed time is now 15,020 ms, which is more than 15,000 ms, so the next check refuses.
  harness.clock().advance(20ms);
  EXPECT_EQ(describe(get(answer)), "notApplied notReady Live request handler not ready");
  EXPECT_TRUE(page.requests().empty());
}

TEST_F(ExecuteFixture, HostOperationsWaitForTheHandlerToo) {
  auto answer = harness.execute(harness.request(op::ImportIcon{"/tmp/a.gif", "a", 0}));
  ASSERT_TRUE(harness.clock().wait_for_active(1));
  // The flag is set while the operation sleeps and is noticed only at the next poll, hence the 20
  // ms advance. The import then fails with the harness's own storage text, which shows that the
  // wait was passed.
  page.declare_ready();
  harness.clock().advance(20ms);
  EXPECT_EQ(describe(get(answer)), "notApplied importFailed not built yet: importIcon");
}

TEST_F(ExecuteFixture, LiveHandOverDeliversTheRequestAndCompletesStatus) {
  page.declare_ready();
  // The page claims handlerReady false and the expected data below has true, so the test covers
  // overwriting as well as adding members.
  page.answer_with([](const test_support::SeenRequest&) {
    return agent::outcome_with_data("read", parse(R"({"editorReady":true,"handlerReady":false})"));
  });
  const Request request = harness.request(op::Status{});
  auto answer = harness.execute(request);
  const Outcome outcome = get(answer);
  ASSERT_EQ(page.requests().size(), 1u);
  EXPECT_EQ(page.requests()[0].payload, R"({"requestId":")" + request.request_id + R"(","expiresAt":)" +
                                            std::to_string(request.expires_at) +
                                            R"(,"operation":{"type":"status"},"attachments":null})");
  EXPECT_EQ(outcome.state, "read");
  // Outcome data is printed with its members in alphabetical order, whatever order they were set
  // in. Expected texts in this file follow that order.
  EXPECT_EQ(json::to_text(outcome.data), R"({"appVersion":")" + std::string(base::app_version) + R"(","connectionReady":true,"editorReady":true,)"
                                         R"("handlerReady":true,"processId":)" +
                                             std::to_string(::getpid()) + R"(,"profile":"automation"})");
  EXPECT_EQ(pending_entries(), 0u);
}

TEST_F(ExecuteFixture, StatusCompletionTakesOnlyAnswersThatCanHoldIt) {
  page.declare_ready();
  const struct {
    Outcome page_answer;
    // Null data grows into an object with the host's members, a failure keeps its null data and
    // its error, and an array is passed on unchanged because it cannot take named members.
    std::string expected;
  } rows[] = {
      {agent::outcome_with_data("read", nullptr),
       R"({"appVersion":")" + std::string(base::app_version) + R"(","connectionReady":true,"handlerReady":true,"processId":)" + std::to_string(::getpid()) +
           R"(,"profile":"automation"})"},
      {agent::failure_outcome("notApplied", "editorBusy", "busy"), "null"},
      {agent::outcome_with_data("read", json::Array{1}), "[1]"},
  };
  for (const auto& row : rows) {
    // The callback refers to the loop's row, which works because the answer is collected within
    // the same iteration and the next one installs a new callback.
    page.answer_with([&](const test_support::SeenRequest&) { return row.page_answer; });
    auto answer = harness.execute(harness.request(op::Status{}));
    const Outcome outcome = get(answer);
    EXPECT_EQ(json::to_text(outcome.data), row.expected);
    EXPECT_EQ(outcome.error, row.page_answer.error);
  }
}

TEST_F(ExecuteFixture, UnansweredLiveRequestTimesOutAfterTwentyFiveSeconds) {
  page.declare_ready();
  const Request request = harness.request(op::Read{"p1", "all"});
  auto answer = harness.execute(request);
  ASSERT_TRUE(page.wait_for_requests(1));
  // Seeing the request is not enough: it is posted before the answer timer is armed. Advancing in
  // between would not count towards the 25 s.
  ASSERT_TRUE(harness.clock().wait_for_active(1));
  harness.clock().advance(24'999ms);
  EXPECT_TRUE(pending(answer));
  // This limit is reached at exactly 25,000 ms, one millisecond after the pending check. The
  // handler wait differs, as it has to be exceeded.
  harness.clock().advance(1ms);
  EXPECT_EQ(describe(get(answer)), "unknown timeout Live operation may still complete; inspect before retrying");
  EXPECT_EQ(pending_entries(), 0u);
  // The entry is gone by now, yet resolving the id still reports success to the page. The caller
  // has already received its timeout.
  EXPECT_TRUE(page.resolve(request.request_id, agent::outcome_with_data("read", nullptr))) << "a late answer is fine";
}

TEST_F(ExecuteFixture, OperationsRunOneAtATimeInArrivalOrder) {
  page.declare_ready();
  auto first = harness.execute(harness.request(op::Expand{}, "first"));
  ASSERT_TRUE(page.wait_for_requests(1));
  auto second = harness.execute(harness.request(op::Collapse{}, "second"));
  // Waits until the second operation is queued on the lock before starting the third. Without this
  // the two could reach the lock in either order and the order check would be unreliable.
  ASSERT_TRUE(test_support::eventually([&] { return harness.agent().operation_lock.waiting() == 1; }));
  auto third = harness.execute(harness.request(op::Open{"p"}, "third"));
  ASSERT_TRUE(test_support::eventually([&] { return harness.agent().operation_lock.waiting() == 2; }));
  EXPECT_EQ(page.requests().size(), 1u) << "the others wait their turn";

  const Outcome done = agent::outcome_with_data("read", nullptr);
  const std::string order[] = {"first", "second", "third"};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(page.wait_for_requests(i + 1));
    // Exactly i + 1 requests means that resolving one operation let in the next and no further
    // one. The loop resolves each before it looks for another.
    EXPECT_EQ(page.requests().size(), i + 1);
    const auto seen = page.requests()[i];
    EXPECT_EQ(seen.request_id, harness.agent().instance_id + ":" + order[i]);
    EXPECT_TRUE(page.resolve(seen.request_id, done));
  }
  EXPECT_EQ(get(first), done);
  EXPECT_EQ(get(second), done);
  EXPECT_EQ(get(third), done);
}

TEST_F(ExecuteFixture, RequestThatExpiresWhileQueuedNeverReachesThePage) {
  page.declare_ready();
  const Request first = harness.request(op::Expand{});
  auto running = harness.execute(first);
  ASSERT_TRUE(page.wait_for_requests(1));
  auto queued = harness.execute(harness.request(op::Collapse{}, "", 1s));
  ASSERT_TRUE(test_support::eventually([&] { return harness.agent().operation_lock.waiting() == 1; }));
  // Moves the time to exactly the queued request's expiry, which already counts as expired. The
  // first operation is unaffected: it passed its expiry check earlier and is well within its 25 s
  // answer limit.
  harness.clock().advance(1s);
  // Answering the first operation releases the lock, and only then does the queued one check its
  // expiry.
  ASSERT_TRUE(page.resolve(first.request_id, agent::outcome_with_data("read", nullptr)));
  EXPECT_EQ(get(running).state, "read");
  EXPECT_EQ(describe(get(queued)),
            "unknown requestExpired Request expired while queued; inspect before issuing a new request");
  EXPECT_EQ(page.requests().size(), 1u);
}

TEST_F(ExecuteFixture, ClosingOrInstallingRefusesEveryOperation) {
  // The two causes are tried separately: first closing alone, then closing cleared with an install
  // under way. The handler is ready in both, so the refusal cannot come from the wait.
  page.declare_ready(true);
  auto closing = harness.execute(harness.request(op::Create{"t", "x"}));
  EXPECT_EQ(describe(get(closing)), "notApplied closing Application is saving for exit or update");
  page.declare_ready(false);
  harness.services().update_installing = [] { return true; };
  // An icon import is used here to show that the refusal also comes ahead of work the host does
  // without the page.
  auto installing = harness.execute(harness.request(op::ImportIcon{"/a.gif", "a", 0}));
  EXPECT_EQ(describe(get(installing)), "notApplied closing Application is saving for exit or update");
  EXPECT_TRUE(page.requests().empty());
}

TEST_F(ExecuteFixture, FailedDeliveryAnswersNotReadyWithItsText) {
  page.declare_ready();
  harness.services().wake_main_page = []() -> tl::expected<void, std::string> {
    return base::fail("WebView resume callback unavailable");
  };
  auto answer = harness.execute(harness.request(op::Open{"p"}));
  // The clock is never advanced, so this answer cannot be the live timeout. It is the wake
  // failure, passed from the main thread through the pending entry.
  EXPECT_EQ(describe(get(answer)), "notApplied notReady WebView resume callback unavailable");
  EXPECT_TRUE(page.requests().empty());
  EXPECT_EQ(pending_entries(), 0u);
}

TEST(ExecuteWithoutUi, UiThreadUnavailable) {
  // Needs its own harness because the fixture's runs a UI thread. Readiness is set directly on the
  // agent, since no page exists to declare it. Posting then fails, and the entry inserted just
  // before must be taken out again.
  HostHarness harness(HostHarness::Options{.run_ui = false});
  set_agent_ready(harness.agent(), false);
  auto answer = harness.execute(harness.request(op::Status{}));
  EXPECT_EQ(describe(get(answer)), "notApplied notReady UI thread unavailable");
  EXPECT_TRUE((*harness.agent().pending_requests.lock())->empty());
}

TEST_F(ExecuteFixture, IconImport) {
  page.declare_ready();
  AgentServices& services = harness.services();

  // While another intake holds the gate.
  {
    // Holding the permit in the test plays the part of another intake. The enclosing block returns
    // it, so the imports further down find the gate free.
    auto held = services.intake_gate->try_acquire();
    ASSERT_TRUE(held);
    auto busy = harness.execute(harness.request(op::ImportIcon{"/a.gif", "a", 0}));
    EXPECT_EQ(describe(get(busy)), "notApplied busy 正在处理另一张图片，请稍后再试");
  }

  // Saved: the entry's facts, and every window hears of the changed library.
  std::atomic<bool> on_pool{false};
  const auto test_thread = std::this_thread::get_id();
  services.storage.import_icon = [&](const op::ImportIcon& icon) -> tl::expected<IconImport, std::string> {
    // Compares thread ids to show that the storage call ran away from the test's thread.
    on_pool = std::this_thread::get_id() != test_thread;
    return IconImport{"icon-1", icon.name, 12, icon.poster};
  };
  auto saved = harness.execute(harness.request(op::ImportIcon{"/a.gif", "wave", 3}));
  const Outcome outcome = get(saved);
  EXPECT_EQ(outcome.state, "saved");
  EXPECT_EQ(json::to_text(outcome.data), R"({"frames":12,"iconId":"icon-1","name":"wave","poster":3})");
  EXPECT_TRUE(on_pool.load());
  // The event reaches the page separately from the answer, so the count is polled and not read
  // once.
  EXPECT_TRUE(test_support::eventually([&] { return page.icon_library_changes() == 1; }));
  EXPECT_TRUE(services.intake_gate->try_acquire()) << "the gate was given back";

  // Refused or failed.
  services.storage.import_icon = [](const op::ImportIcon&) -> tl::expected<IconImport, std::string> {
    throw std::runtime_error("decoder crashed");
  };
  // The exception is thrown inside the blocking body and must arrive as an ordinary importFailed
  // answer with its what() text.
  auto thrown = harness.execute(harness.request(op::ImportIcon{"/a.gif", "a", 0}));
  EXPECT_EQ(describe(get(thrown)), "notApplied importFailed decoder crashed");
  // Storage still throws "decoder crashed" at this point. Getting the guard's text instead shows
  // that a refused guard stops the import before storage is called.
  services.guard_update = []() -> asio::awaitable<tl::expected<UpdateGuard, std::string>> {
    co_return base::fail("正在安装更新，请稍候。");
  };
  auto refused = harness.execute(harness.request(op::ImportIcon{"/a.gif", "a", 0}));
  EXPECT_EQ(describe(get(refused)), "notApplied importFailed 正在安装更新，请稍候。");
  EXPECT_TRUE(page.requests().empty()) << "the page takes no part in an icon import";
}

TEST_F(ExecuteFixture, AttachChecksItsPathsThenTakesTheFilesIn) {
  page.declare_ready();
  AgentServices& services = harness.services();
  // Records the calls that get as far as storage. It is written during an operation and read only
  // after the answers have been collected.
  std::vector<std::vector<std::string>> taken;
  services.storage.intake_files = [&](const op::Attach& attach) -> tl::expected<json::Value, std::string> {
    taken.push_back(attach.paths);
    return base::fail("stopped here");
  };
  const std::string longest(kMaxAttachPathBytes, 'a');
  // Pairs of values around both limits: 0 and 65 paths are refused while 64 pass, and one byte
  // over the length limit is refused while the exact length passes. Accepted rows end with the
  // storage stub's "stopped here".
  const struct {
    std::vector<std::string> paths;
    std::string expected;
  } rows[] = {
      {{}, "notApplied invalidInput Expected 1\u201364 local file paths"},
      {std::vector<std::string>(65, "/a"), "notApplied invalidInput Expected 1\u201364 local file paths"},
      {{"/a", longest + "a"}, "notApplied invalidInput Expected 1\u201364 local file paths"},
      {std::vector<std::string>(64, "/a"), "notApplied importFailed stopped here"},
      {{longest}, "notApplied importFailed stopped here"},
  };
  for (const auto& row : rows) {
    auto answer = harness.execute(harness.request(op::Attach{"p", row.paths, false}));
    EXPECT_EQ(describe(get(answer)), row.expected) << row.paths.size() << " paths";
  }
  // Only the last two rows reached storage; the three invalid ones were stopped by the path check.
  EXPECT_EQ(taken.size(), 2u);

  {
    auto held = services.intake_gate->try_acquire();
    auto busy = harness.execute(harness.request(op::Attach{"p", {"/a"}, false}));
    EXPECT_EQ(describe(get(busy)), "notApplied busy Another image import is in progress");
  }

  // Taken in: the page receives the intake with the request and inserts it.
  services.storage.intake_files = [](const op::Attach& attach) -> tl::expected<json::Value, std::string> {
    return parse(R"({"nodes":[{"type":"file","attrs":{"name":")" + attach.paths[0] + R"("}}],"files":[]})");
  };
  // The page echoes the attachments it was given, so the test can follow the intake from storage
  // to the page.
  page.answer_with([](const test_support::SeenRequest& seen) {
    return agent::outcome_with_data("saved", json::Object{{"inserted", seen.attachments}});
  });
  auto attached = harness.execute(harness.request(op::Attach{"p", {"x.txt"}, true}));
  const Outcome outcome = get(attached);
  ASSERT_EQ(page.requests().size(), 1u);
  EXPECT_EQ(json::to_text(page.requests()[0].attachments),
            R"({"files":[],"nodes":[{"attrs":{"name":"x.txt"},"type":"file"}]})");
  EXPECT_EQ(json::to_text(page.requests()[0].operation),
            R"({"id":"p","paths":["x.txt"],"referenceOnly":true,"type":"attach"})");
  EXPECT_EQ(outcome.state, "saved");
  EXPECT_TRUE(services.intake_gate->try_acquire()) << "the gate was given back before the hand-over ended";
}

TEST_F(ExecuteFixture, ImageCompletionWaitsForTheGateAndAddsTheCopy) {
  page.declare_ready();
  AgentServices& services = harness.services();
  services.storage.export_image = [](const std::string& asset) -> tl::expected<json::Object, std::string> {
    if (asset == "missing") return base::fail("图片不存在");
    return json::Object{{"path", "/cache/a.png"}, {"mime", "image/png"}};
  };
  page.answer_with([](const test_support::SeenRequest&) {
    // The path here is deliberately outdated, so the expected result shows that the exported path
    // replaces it.
    return agent::outcome_with_data("read", parse(R"({"assetId":"a","path":"stale"})"));
  });

  auto held = services.intake_gate->try_acquire();
  ASSERT_TRUE(held);
  auto answer = harness.execute(harness.request(op::Image{"p", "a", "all"}));
  ASSERT_TRUE(page.wait_for_requests(1));
  // One waiter on the gate shows that the page has answered and the completion is queued behind
  // the held permit. The pending check would prove little without it.
  ASSERT_TRUE(test_support::eventually([&] { return services.intake_gate->waiting() == 1; }));
  EXPECT_TRUE(pending(answer)) << "the image completion waits for another intake";
  held->release();
  EXPECT_EQ(json::to_text(get(answer).data), R"({"assetId":"a","mime":"image/png","path":"/cache/a.png"})");

  // The page still answers with asset "a", so the failure shows that the export uses the asset
  // named in the request, not the one in the page's data.
  auto missing = harness.execute(harness.request(op::Image{"p", "missing", "all"}));
  EXPECT_EQ(describe(get(missing)), "notApplied assetUnavailable 图片不存在");

  page.answer_with(
      [](const test_support::SeenRequest&) { return agent::failure_outcome("notApplied", "notFound", "No such page"); });
  auto refused = harness.execute(harness.request(op::Image{"p", "a", "all"}));
  EXPECT_EQ(describe(get(refused)), "notApplied notFound No such page") << "a page error passes unchanged";
}

TEST_F(ExecuteFixture, AttachmentsCompletionResolvesTheItems) {
  page.declare_ready();
  AgentServices& services = harness.services();
  std::vector<std::string> given;
  // Takes the items by value, marks each one and returns them, so both the list that storage was
  // given and its result can be checked.
  services.storage.resolve_attachments = [&](json::Array items) -> tl::expected<json::Array, std::string> {
    given.push_back(json::to_text(json::Value(items)));
    for (auto& item : items) item["file"] = json::Object{{"available", true}};
    return items;
  };
  // The first three rows have no usable list: items missing, null data, and items given as an
  // object. In each, storage gets [] and the answer ends with an empty array. The last row shows a
  // real list resolved and its sibling member kept.
  const struct {
    std::string page_data;
    std::string given;
    std::string expected;
  } rows[] = {
      {R"({"pageId":"p"})", "[]", R"({"items":[],"pageId":"p"})"},
      {"null", "[]", R"({"items":[]})"},
      {R"({"items":{"refId":"r1"}})", "[]", R"({"items":[]})"},
      {R"({"items":[{"refId":"r1"}],"more":false})", R"([{"refId":"r1"}])",
       R"({"items":[{"file":{"available":true},"refId":"r1"}],"more":false})"},
  };
  for (const auto& row : rows) {
    page.answer_with(
        [&](const test_support::SeenRequest&) { return agent::outcome_with_data("read", parse(row.page_data)); });
    auto answer = harness.execute(harness.request(op::Attachments{"p", "all", 0, 50}));
    EXPECT_EQ(json::to_text(get(answer).data), row.expected);
    ASSERT_FALSE(given.empty());
    EXPECT_EQ(given.back(), row.given);
  }
  // The page's answer was a success, but a storage failure replaces it entirely and none of the
  // page's data is returned.
  services.storage.resolve_attachments = [](json::Array) -> tl::expected<json::Array, std::string> {
    return base::fail("无效文件引用");
  };
  auto failed = harness.execute(harness.request(op::Attachments{"p", "all", 0, 50}));
  EXPECT_EQ(describe(get(failed)), "notApplied assetUnavailable 无效文件引用");
}

}  // namespace
}  // namespace quillet::agent_host
