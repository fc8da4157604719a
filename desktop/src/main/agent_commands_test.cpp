// The main page's agent commands through the command router, and live requests end to end: a
// raw frame into the pipe, "agent-request" to a main page that reads and answers through the
// router as the real page does, the host's completion, the response frame out.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/protocol.hpp"
#include "agent_host/agent_state.hpp"
#include "agent_host/testing/fake_page.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "agent_live/installation_prompt.hpp"
#include "json/codec.hpp"
#include "commands/command_table.hpp"
#include "main/router.hpp"
#include "main/router_harness.hpp"
#include "main/runtime.hpp"
#include "main/setup.hpp"
#include "storage/files.hpp"
#include "storage/page_test_support.hpp"
#include "storage/test_fixtures.hpp"
#include "updates/updates.hpp"

namespace quillet {
namespace {

namespace op = agent::op;
namespace fs = std::filesystem;
using agent_host::test_support::FakePage;
using agent_host::test_support::HostHarness;
using agent_host::test_support::RawClient;
using agent_host::test_support::SeenRequest;
using framework::Response;
using storage::test_support::text_page;

std::string outcome_json(const agent::Outcome& outcome) { return json::to_json(outcome); }

// Registers one Agent with the router's app and keeps a shared pointer to it, so a test can send a
// command and then read the flags and receipts that the command body changed.
struct AgentCommandsFixture : ::testing::Test {
  test_support::RouterHarness router;
  std::shared_ptr<agent_host::Agent> agent = std::make_shared<agent_host::Agent>(agent::new_instance_id());

  AgentCommandsFixture() { (void)router.app().manage(agent); }
};

// Each refusal has to come from the window gate, so the arguments are well formed. A parse error
// would carry another text and fail the comparison with kMainOnly.
TEST_F(AgentCommandsFixture, EveryMainPageCommandRefusesOtherWindowsAndChangesNothing) {
  const std::string resolve = R"({"requestId":"x:1","outcome":)" + outcome_json(agent::outcome_with_data("saved", nullptr)) + "}";
  const std::string page = R"({"page":)" + json::to_json(text_page("p1", 1, "T", "body")) + "}";
  // agent_installation is left out because its gate is the other way round: it answers the
  // settings window. agent_resolve and agent_progress share one argument string since both take a
  // requestId and an outcome.
  const std::pair<std::string_view, std::string> calls[] = {
      {"agent_ready", R"({"closing":false})"},
      {"agent_resolve", resolve},
      {"agent_progress", resolve},
      {"agent_validate", page},
      {"agent_document", R"({"id":"p1"})"},
      {"agent_query", R"({"query":"","scope":"all","offset":0,"limit":10,"live":[]})"},
  };
  // "Main" differs from the accepted label only in case, which shows that the gate compares labels
  // exactly.
  for (const std::string_view window : {"settings", "search", "Main"}) {
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(std::string(window) + " " + std::string(name));
      const Response answer = router.invoke_direct(window, name, args);
      EXPECT_EQ(answer.kind, Response::Kind::error);
      EXPECT_EQ(answer.text, commands::kMainOnly.refusal);
    }
  }
  // The loop sent agent_ready and agent_resolve from three windows. A body that ran before its
  // gate would have set handler_ready or left a receipt here.
  EXPECT_FALSE(agent->handler_ready.load());
  EXPECT_EQ((*agent->receipts.lock())->size(), 0u);
}

// Closing follows the last agent_ready call, while handler_ready is set even by a call that says
// closing is true.
TEST_F(AgentCommandsFixture, ReadyResolveProgressAndValidateAnswerFromMain) {
  EXPECT_EQ(router.invoke_direct("main", "agent_ready", R"({"closing":true})").text, "null");
  EXPECT_TRUE(agent->handler_ready.load());
  EXPECT_TRUE(agent->closing.load());
  EXPECT_EQ(router.invoke_direct("main", "agent_ready", R"({"closing":false})").text, "null");
  EXPECT_FALSE(agent->closing.load());

  // Nobody waits for this id: null, and the answer becomes its receipt each time.
  const agent::Outcome saved = agent::outcome_with_data("saved", json::Object{{"pageId", "p1"}});
  // A second outcome, different from the first in state and data, so that the loop can tell a
  // replaced receipt from one that kept its first value.
  const agent::Outcome later = agent::failure_outcome("notApplied", "conflict", "late");
  agent::Request rename;
  // The id starts with this agent's own instance id, a colon and then a unique part. The receipt
  // is begun by hand because no pipe request exists here to begin it.
  rename.request_id = agent->instance_id + ":0b6e2c43-aaaa-4bbb-8ccc-000000000001";
  rename.instance_id = agent->instance_id;
  rename.expires_at = 4'000'000'000'000;
  rename.operation = op::Rename{"p1", 1, "t"};
  (void)(*agent->receipts.lock())->begin_receipt(rename);
  const std::string& id = rename.request_id;
  for (const auto& outcome : {saved, later}) {
    const Response answer = router.invoke_direct(
        "main", "agent_resolve", R"({"requestId":")" + id + R"(","outcome":)" + outcome_json(outcome) + "}");
    EXPECT_EQ(answer.text, "null");
    // Looked up after each answer: the first pass finds saved, the second finds the notApplied
    // outcome in its place under the same id.
    EXPECT_EQ((*agent->receipts.lock())->lookup_receipt(id), outcome);
  }

  // The validator's own text, unchanged.
  Page broken = text_page("p1", 1, "T", "body");
  // Only the document is replaced, by a bare paragraph object. The id, revision and title stay as
  // in the valid page below, so the refusal can come only from the document.
  broken.document = json::Object{{"type", "paragraph"}};
  const Response invalid = router.invoke_direct("main", "agent_validate", R"({"page":)" + json::to_json(broken) + "}");
  EXPECT_EQ(invalid.kind, Response::Kind::error);
  // Only the presence of a text is checked, which leaves the validator free to word it.
  EXPECT_FALSE(invalid.text.empty());
  const Response valid =
      router.invoke_direct("main", "agent_validate", R"({"page":)" + json::to_json(text_page("p1", 1, "T", "x")) + "}");
  EXPECT_EQ(valid.text, "null");
}

// Goes through the blocking pool path: read_on_pool takes the storage from the app state, runs the
// read and turns its result, value or error, into the answer.
TEST_F(AgentCommandsFixture, PageReadsAnswerDocumentsListsAndTheirErrors) {
  ASSERT_TRUE(router.notes().save(text_page("p1", 1, "Daily", "first words")));
  const Response document = router.invoke_direct("main", "agent_document", R"({"id":"p1"})");
  ASSERT_EQ(document.kind, Response::Kind::json) << document.text;
  EXPECT_NE(document.text.find("first words"), std::string::npos) << document.text;

  const Response listed =
      router.invoke_direct("main", "agent_query", R"({"query":"","scope":"all","offset":0,"limit":10,"live":[]})");
  ASSERT_EQ(listed.kind, Response::Kind::json) << listed.text;
  EXPECT_NE(listed.text.find("\"p1\""), std::string::npos) << listed.text;

  // A deleted page is not there unless asked for.
  router.notes().exec("UPDATE pages SET state = 'deleted', deleted_at = 5, deleted_from = 'daily' WHERE page_id = 'p1'");
  // An absent page is a successful answer of null, not an error. With "deleted" omitted the body
  // falls back to false, so this row, now in state deleted, counts as absent.
  EXPECT_EQ(router.invoke_direct("main", "agent_document", R"({"id":"p1"})").text, "null");
  const Response deleted = router.invoke_direct("main", "agent_document", R"({"id":"p1","deleted":true})");
  EXPECT_NE(deleted.text.find("first words"), std::string::npos) << deleted.text;

  const fs::path log = router.notes().root() / "logs" / "storage-error.txt";
  // Start-up makes the logs folder; the harness does not.
  fs::create_directories(log.parent_path());
  // A limit of 0 is refused, where the same query with 10 succeeded above. The refusal also has to
  // reach the storage log, which is read next.
  const Response bad =
      router.invoke_direct("main", "agent_query", R"({"query":"","scope":"all","offset":0,"limit":0,"live":[]})");
  EXPECT_EQ(bad.kind, Response::Kind::error);
  EXPECT_EQ(bad.text, "Invalid query or pagination");
  const auto line = storage::test_support::file_bytes(log);
  ASSERT_TRUE(line) << "the storage failure line";
  // Only the end of the line is compared, since what stands before it is not fixed by this test.
  EXPECT_TRUE(line->ends_with(" storage operation failed\n")) << *line;
}

TEST_F(AgentCommandsFixture, InstallationPromptOnlyForTheSettingsWindow) {
  const Response prompt = router.invoke_direct("settings", "agent_installation", "{}");
  // The test binary has no client beside it: the prompt's own failure text, not a gate.
  if (prompt.kind == Response::Kind::error) {
    // Which of the two texts comes back depends on the folder the test binary runs from, so either
    // passes. A gate refusal would match neither.
    EXPECT_TRUE(prompt.text == agent_live::kIncompleteInstallationText || prompt.text == agent_live::kNoInstallFolderText)
        << prompt.text;
  } else {
    EXPECT_NE(prompt.text.find(agent_live::kClientFileName), std::string::npos);
  }
  const Response refused = router.invoke_direct("main", "agent_installation", "{}");
  EXPECT_EQ(refused.kind, Response::Kind::error);
  EXPECT_EQ(refused.text, commands::kAgentInstallation.refusal);
}

// ---- Live requests over the pipe, answered by a page through the router ----

struct LiveThroughRouter : ::testing::Test {
  // Declared first because the storage, the page and the socket setup below take their folder, app
  // or agent from it. Members are destroyed in reverse order, so it also outlives them.
  HostHarness harness;
  std::shared_ptr<storage::Storage> storage =
      std::make_shared<storage::Storage>(storage::open_notes_database(harness.data_root()));
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 2);
  FakePage page{harness.app(), harness.host().agent};
  platform::LocalEndpoint socket;

  // The states and the storage bodies are put in place before the server starts, so the first
  // request over the pipe already finds them.
  LiveThroughRouter() {
    const auto app = harness.app();
    (void)app.manage(storage);
    (void)app.manage(updates::load_update_state(harness.data_root()));
    (void)app.manage(runtime);
    harness.services().storage = agent_storage_bodies(storage);
    auto started = harness.start_server();
    // EXPECT, not ASSERT: a fatal assertion returns from its function, which a constructor does
    // not allow. After a failed start the socket stays default and the exchanges fail in turn.
    EXPECT_TRUE(started) << started.error();
    if (started) socket = *started;
  }
  // Joins before stopping the runtime. An exchange can return while its answering thread still
  // waits for the reply to agent_resolve, and that reply needs the runtime. Destroying a thread
  // that was not joined would end the process.
  ~LiveThroughRouter() override {
    for (auto& answering : answering_) answering.join();
    runtime->stop();
  }

  // The page's handler runs after the event, off the UI thread it arrived on.
  void answer_later(const SeenRequest& seen) {
    std::lock_guard lock(answering_mutex_);
    // The request is copied into the thread, because the reference is good only for the duration
    // of the event callback.
    answering_.emplace_back([this, seen] { answer_through_router(seen); });
  }

  // A call of the main page's module: on the UI thread, through the router.
  std::future<Response> call(std::string name, std::string args) {
    // Shared by the posted task and the resolver. A command that runs as a coroutine answers after
    // the task has returned, so the resolver must keep the promise alive by itself.
    auto answer = std::make_shared<std::promise<Response>>();
    auto future = answer->get_future();
    const auto app = harness.app();
    (void)app.run_on_main_thread([app, name = std::move(name), args = std::move(args), answer] {
      framework::Invoke invoke;
      invoke.command = name;
      invoke.window = "main";
      invoke.origin = std::string(test_support::kAppOrigin);
      // Arguments that do not parse become a JSON null, and the router then answers for them as
      // for any other body.
      invoke.body = json::parse(args).value_or(json::Value());
      invoke.resolver = framework::Resolver(name, [answer](Response r) { answer->set_value(std::move(r)); });
      // A name the router does not know is rejected here, so that the future is fulfilled at once
      // and the caller does not wait out the limit.
      if (!handle_invoke(app, invoke)) invoke.resolver.reject("unknown command");
    });
    return future;
  }
  // Blocks until the answer is there, so it must not be called on the UI thread: the posted call
  // needs that thread to run. A timeout turns into an error response, which fails the caller's
  // text check instead of hanging the test.
  Response call_now(std::string name, std::string args) {
    auto answer = call(std::move(name), std::move(args));
    if (answer.wait_for(agent_host::test_support::kSafetyLimit) != std::future_status::ready) return Response::error("no answer");
    return answer.get();
  }

  // What the page answers each kind with: the reads it needs come from the router.
  void answer_through_router(const SeenRequest& seen) {
    const json::Value* type = seen.operation.find("type");
    // A missing or non-text type gives an empty kind, which falls through to the last branch like
    // the kinds that are not named here.
    const std::string kind = type != nullptr && type->is_string() ? type->as_string() : "";
    agent::Outcome outcome;
    if (kind == "status") {
      // Only the page's own four members. The status test expects nine in the response, and the
      // host supplies the others, such as processId and handlerReady.
      outcome = agent::outcome_with_data(
          "read", json::Object{{"currentPage", nullptr}, {"editorReady", true}, {"storageReady", true}, {"writable", true}});
    } else if (kind == "list") {
      const Response listed = call_now("agent_query", R"({"query":"","scope":"all","offset":0,"limit":50,"live":[]})");
      // An error text from the router is not JSON and becomes null data, so the test's search for
      // the page's content fails visibly.
      outcome = agent::outcome_with_data("read", json::parse(listed.text).value_or(json::Value()));
    } else if (kind == "read") {
      const std::string id = seen.operation.find("id")->as_string();
      const Response read = call_now("agent_document", R"({"id":")" + id + R"("})");
      outcome = agent::outcome_with_data("read", json::parse(read.text).value_or(json::Value()));
    } else if (kind == "attachments") {
      // One item with a reference and one without, to show that the host completes the first and
      // passes the second through as it is.
      json::Array items;
      items.emplace_back(json::Object{{"refId", ref_id}});
      items.emplace_back(json::Object{{"kind", "note"}});
      outcome = agent::outcome_with_data("read", json::Object{{"items", std::move(items)}, {"more", false}});
    } else {
      // Create and attach end here. The page id and revision are fixed values; nothing is written
      // to the storage.
      outcome = agent::outcome_with_data("saved", json::Object{{"pageId", "p-new"}, {"revision", 1}});
    }
    // This call completes the request the host is holding, which lets the exchange on the pipe
    // return. The id must be the one from the event.
    const Response resolved = call_now("agent_resolve", R"({"requestId":")" + seen.request_id +
                                                            R"(","outcome":)" + outcome_json(outcome) + "}");
    EXPECT_EQ(resolved.text, "null");
  }

  // A failed exchange is recorded and gives an empty response, so the test goes on to its own
  // checks without reading a missing value.
  agent::Response exchange(const agent::Request& request) {
    auto response = RawClient::exchange(socket, request);
    EXPECT_TRUE(response) << (response ? "" : response.error());
    return response ? *response : agent::Response{};
  }


  // Read on the answering thread. A test sets it before it sends the attachments request, so the
  // value is in place when that thread starts.
  std::string ref_id;
  std::mutex answering_mutex_;
  std::vector<std::thread> answering_;
};

// The store is held for the whole exchange and released only afterwards. A hello that waited for
// the storage could not be answered in that time. No page has called agent_ready either.
TEST_F(LiveThroughRouter, HelloIsAnsweredWhileAStorageOperationHoldsTheStore) {
  std::promise<void> held;
  std::promise<void> release;
  std::thread operation([&] {
    (void)storage->run([&](storage::OpenStore&) -> tl::expected<void, std::string> {
      held.set_value();
      release.get_future().wait();
      return {};
    });
  });
  // Waits until the operation is running inside the storage; otherwise the hello could slip
  // through before the store is held.
  held.get_future().wait();
  const agent::Response hello = exchange(harness.request(op::Hello{}));
  // Must come before the join, as the operation returns only once it is released.
  release.set_value();
  operation.join();
  EXPECT_EQ(hello.outcome.state, "read");
  const json::Value* ready = hello.outcome.data.find("storageReady");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(*ready, json::Value(true));
}

TEST_F(LiveThroughRouter, StatusListReadAndCreateGoEndToEnd) {
  ASSERT_TRUE(storage->run([](storage::OpenStore& store) {
    return storage::save_page(store, "seed", text_page("p1", 1, "Daily", "first words"));
  }));
  // Returning no outcome leaves the request open. Answering inside the callback would block the UI
  // thread, which the router calls of the answer need.
  page.answer_with([this](const SeenRequest& seen) -> std::optional<agent::Outcome> {
    answer_later(seen);
    return std::nullopt;
  });
  // Announces the page's handler before any request that needs it; handlerReady in the status
  // below reflects this call.
  ASSERT_EQ(call_now("agent_ready", R"({"closing":false})").text, "null");

  const agent::Response status = exchange(harness.request(op::Status{}));
  EXPECT_EQ(status.outcome.state, "read");
  const json::Value& data = status.outcome.data;
  ASSERT_TRUE(data.is_object());
  for (const char* member : {"processId", "appVersion", "profile", "handlerReady", "connectionReady", "editorReady",
                             "storageReady", "writable", "currentPage"}) {
    EXPECT_NE(data.find(member), nullptr) << member;
  }
  EXPECT_EQ(data.find("handlerReady")->as_bool(), true);

  const agent::Response listed = exchange(harness.request(op::List{"all", 0, 50}));
  EXPECT_EQ(listed.outcome.state, "read");
  EXPECT_NE(json::to_json(listed.outcome.data).find("\"p1\""), std::string::npos);

  const agent::Response read = exchange(harness.request(op::Read{"p1", "all"}));
  EXPECT_EQ(read.outcome.state, "read");
  EXPECT_NE(json::to_json(read.outcome.data).find("first words"), std::string::npos);

  // The host gives each referenced attachment its file from the storage.
  const fs::path file = harness.data_root() / "report.pdf";
  std::ofstream(file) << "pdf";
  auto ref = storage->run([&](storage::OpenStore& store) { return storage::register_file_ref(store, file.string()); });
  ASSERT_TRUE(ref) << ref.error();
  // Stored before the exchange, because the page builds its attachment list from it.
  ref_id = ref->ref_id;
  const agent::Response attachments = exchange(harness.request(op::Attachments{"p1", "all", 0, 50}));
  EXPECT_EQ(attachments.outcome.state, "read");
  const std::string listed_files = json::to_json(attachments.outcome.data);
  EXPECT_NE(listed_files.find(R"("name":"report.pdf")"), std::string::npos) << listed_files;
  // The item without a reference comes back with no member added, hence the match on the whole
  // object.
  EXPECT_NE(listed_files.find(R"({"kind":"note"})"), std::string::npos) << listed_files;

  // A changing kind keeps its receipt: asked again, it is answered from it and applied once.
  const agent::Request create = harness.request(op::Create{"T", "hello"});
  const agent::Response created = exchange(create);
  EXPECT_EQ(created.outcome.state, "saved");
  EXPECT_EQ(exchange(create), created);
  const auto seen = page.requests();
  // Counts by id, since the page has also seen the status, list, read and attachments requests of
  // this test.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [&](const SeenRequest& r) { return r.request_id == create.request_id; }),
            1);
  // Six exchanges have run, four of them reads and two the same create, and one receipt remains.
  EXPECT_EQ((*harness.agent().receipts.lock())->size(), 1u) << "reads keep none";
}

// The host turns the paths of an attach request into intake entries before the page is told, so
// the page receives names and types with the request.
TEST_F(LiveThroughRouter, AttachHandsThePageTheIntakeOfItsFiles) {
  page.answer_with([this](const SeenRequest& seen) -> std::optional<agent::Outcome> {
    answer_later(seen);
    return std::nullopt;
  });
  ASSERT_EQ(call_now("agent_ready", R"({"closing":false})").text, "null");
  const fs::path file = harness.data_root() / "notes.txt";
  std::ofstream(file) << "text";

  const agent::Response attached = exchange(harness.request(op::Attach{"p1", {file.string()}, false}));
  EXPECT_EQ(attached.outcome.state, "saved") << json::to_json(attached.outcome.data);
  const auto seen = page.requests();
  ASSERT_FALSE(seen.empty());
  // The attach is the latest request the page saw, so its intake is on the last entry.
  const std::string intake = json::to_json(seen.back().attachments);
  EXPECT_NE(intake.find(R"("name":"notes.txt")"), std::string::npos) << intake;
  EXPECT_NE(intake.find(R"("type":"file")"), std::string::npos) << intake;

  // A missing file ends the operation before the page sees it.
  const agent::Response missing =
      exchange(harness.request(op::Attach{"p1", {(harness.data_root() / "gone.txt").string()}, false}));
  EXPECT_EQ(missing.outcome.state, "notApplied");
  // Compared with the copy taken before the second attach: an equal count means that the page was
  // never told of the missing file.
  EXPECT_EQ(page.requests().size(), seen.size());
}

}  // namespace
}  // namespace quillet
