/*
 * Runs the four command bodies against a real agent state from the host harness, with a fake page
 * in place of the main window. The tests look at what the commands leave behind: the ready and
 * closing flags, the stored receipts and the map of waiting requests. The longest one follows a
 * single request from sending through progress to its answer, and then sends a late second answer.
 */
#include "agent_live/live_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "agent_host/testing/fake_page.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "commands/command_table.hpp"
#include "storage/document.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::agent_live {
namespace {

using namespace std::chrono_literals;
using agent::Outcome;
using agent::Request;
using agent_host::test_support::FakePage;
using agent_host::test_support::HostHarness;
namespace op = agent::op;

struct LiveCommandsFixture : ::testing::Test {
  HostHarness harness;
  // Built from the harness's app and agent, so it must stay declared after harness; members are
  // initialised in that order and destroyed in reverse.
  FakePage page{harness.app(), harness.host().agent};
  agent_host::Agent& agent() { return harness.agent(); }

  Outcome receipt_of(const Request& request) { return (*agent().receipts.lock())->lookup_receipt(request.request_id); }
  void begin_receipt(const Request& request) { (void)(*agent().receipts.lock())->begin_receipt(request); }
};

TEST_F(LiveCommandsFixture, EveryCommandRefusesAnyWindowButMainAndChangesNothing) {
  const Request request = harness.request(op::Rename{"p1", 1, "t"});
  begin_receipt(request);
  // Taken before the refused calls and compared after them, so a refusal that still wrote the
  // outcome would be noticed.
  const Outcome before = receipt_of(request);
  const Outcome answer = agent::outcome_with_data("saved", nullptr);
  // "Main" shows that the window name is compared with regard to case.
  for (const std::string_view window : {"settings", "Main", "search", ""}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(agent_ready_command(window, agent(), false).error(), commands::kMainOnly.refusal);
    EXPECT_EQ(agent_resolve_command(window, agent(), request.request_id, answer).error(), commands::kMainOnly.refusal);
    EXPECT_EQ(agent_progress_command(window, agent(), request.request_id, answer).error(), commands::kMainOnly.refusal);
    EXPECT_EQ(agent_validate_command(window, Page{}).error(), commands::kMainOnly.refusal);
  }
  EXPECT_FALSE(agent().handler_ready.load());
  EXPECT_EQ(receipt_of(request), before);
}

// The second call passes false and clears closing, yet the handler stays ready: the argument
// governs closing alone.
TEST_F(LiveCommandsFixture, ReadyDeclaresTheHandlerForGoodAndClosingFollowsTheLastCall) {
  ASSERT_TRUE(agent_ready_command("main", agent(), true));
  EXPECT_TRUE(agent().handler_ready.load());
  EXPECT_TRUE(agent().closing.load());
  ASSERT_TRUE(agent_ready_command("main", agent(), false));
  EXPECT_TRUE(agent().handler_ready.load());
  EXPECT_FALSE(agent().closing.load());
}

TEST_F(LiveCommandsFixture, ProgressOnlyUpdatesTheReceiptAndResolveAnswersTheWaitingRequest) {
  page.declare_ready();
  // Returning nullopt leaves the request unanswered, so the test itself can settle it through the
  // commands.
  page.answer_with([](const agent_host::test_support::SeenRequest&) { return std::nullopt; });
  const Request request = harness.request(op::Rename{"p1", 1, "t"});
  begin_receipt(request);
  auto answer = harness.execute(request);
  // The request has to reach the page before progress is sent; otherwise the check for a waiting
  // entry could run too early.
  ASSERT_TRUE(page.wait_for_requests(1));

  const Outcome pending_save = agent::outcome_with_data("appliedPendingSave", nullptr);
  ASSERT_TRUE(agent_progress_command("main", agent(), request.request_id, pending_save));
  EXPECT_EQ(receipt_of(request), pending_save);
  EXPECT_EQ((*agent().pending_requests.lock())->count(request.request_id), 1u) << "still waiting";

  const Outcome saved = agent::outcome_with_data("saved", nullptr);
  ASSERT_TRUE(agent_resolve_command("main", agent(), request.request_id, saved));
  // The bounded wait makes a lost answer fail the test here instead of blocking forever in get().
  ASSERT_EQ(answer.wait_for(agent_host::test_support::kSafetyLimit), std::future_status::ready);
  EXPECT_EQ(answer.get().state, "saved");
  EXPECT_EQ(receipt_of(request), saved);

  // A second answer finds nobody waiting yet still replaces the receipt.
  const Outcome again = agent::failure_outcome("notApplied", "conflict", "late");
  // The call succeeds although the first answer already ended the wait, and the receipt changes
  // from saved to notApplied.
  EXPECT_TRUE(agent_resolve_command("main", agent(), request.request_id, again));
  EXPECT_EQ(receipt_of(request), again);
}

TEST_F(LiveCommandsFixture, AnswersForUnknownIdsAreNullAndChangeNothing) {
  const Outcome saved = agent::outcome_with_data("saved", nullptr);
  EXPECT_TRUE(agent_resolve_command("main", agent(), "nobody", saved));
  EXPECT_TRUE(agent_progress_command("main", agent(), "nobody", saved));
  // Still empty, so an answer for an unknown id does not create a receipt.
  EXPECT_EQ((*agent().receipts.lock())->size(), 0u);
}

TEST(LiveValidate, PassesTheValidatorsTextUnchanged) {
  const Page valid = storage::test_support::text_page("p1", 1, "Title", "body");
  EXPECT_TRUE(agent_validate_command("main", valid));
  Page broken = valid;
  broken.page_id = "not an id!";
  // The expected text is taken from the validator itself, so the test holds when the wording
  // changes and fails only if the command alters it.
  const auto expected = storage::validate_page_document(broken);
  ASSERT_FALSE(expected);
  const auto answer = agent_validate_command("main", broken);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), expected.error());
}

}  // namespace
}  // namespace quillet::agent_live
