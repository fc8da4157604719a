// The sample protocol: a table of refused actions that leave the store unchanged, the stale and
// saved outcomes, the hand-back on resume, and dispatch through the router acknowledging after
// its delay on a manual clock without holding the store.
#include "main/sample_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "main/router_harness.hpp"

namespace quillet {
namespace {

// Valid in every field unless a test changes one: the supported schema and page, and a short title
// and text.
Snapshot snapshot(std::uint64_t revision, std::string text = "text") {
  return Snapshot{1, std::string(kSamplePageId), revision, "title", std::move(text)};
}

main::Action collapse(std::uint64_t intent, Snapshot s, std::string request = "sample-1") {
  return main::action::Collapse{intent, std::move(request), std::move(s)};
}

main::Action expand(std::uint64_t intent) { return main::action::Expand{intent}; }

// A store with revision 3 saved at intent 2.
SampleStore saved_store() {
  SampleStore store;
  store.intent = 2;
  store.saved = snapshot(3);
  store.saved_revision = 3;
  store.mode = SampleMode::collapsed;
  return store;
}

// Pending saves are compared by presence only, and the acknowledgement delay is not compared.
bool same_store(const SampleStore& a, const SampleStore& b) {
  return a.intent == b.intent && a.saved_revision == b.saved_revision && a.mode == b.mode &&
         a.pending.has_value() == b.pending.has_value() && a.saved.has_value() == b.saved.has_value() &&
         (!a.saved || sample_page_equals(*a.saved, *b.saved));
}

// The store starts at intent 2 with revision 3 saved, so a collapse with intent 3 and revision 4
// would be accepted. Each case departs from that in one respect, which ties the expected text to
// one rule.
TEST(SampleProtocol, RefusedActionsLeaveTheStoreUnchanged) {
  auto wrong_page = snapshot(4);
  wrong_page.page_id = "other";
  auto wrong_schema = snapshot(4);
  wrong_schema.schema_version = 2;
  auto long_title = snapshot(4);
  long_title.title.assign(kMaxSampleTitleBytes + 1, 'x');
  const struct {
    main::Action action;
    std::string_view text;
  } cases[] = {
      {expand(0), kInvalidIntentText},
      {expand(kMaxSampleInteger + 1), kInvalidIntentText},
      {collapse(3, wrong_page), kUnsupportedSampleText},
      {collapse(3, wrong_schema), kUnsupportedSampleText},
      {collapse(3, long_title), kSampleLimitsText},
      {collapse(3, snapshot(4, std::string(kMaxSampleTextBytes + 1, 'x'))), kSampleLimitsText},
      {collapse(3, snapshot(kMaxSampleInteger + 1)), kSampleLimitsText},
      {collapse(3, snapshot(4), ""), kInvalidRequestIdText},
      {collapse(3, snapshot(4), std::string(kMaxSampleRequestIdBytes + 1, 'r')), kInvalidRequestIdText},
      {collapse(3, snapshot(2)), kRevisionRegressText},
      {collapse(3, snapshot(3, "changed")), kRevisionRegressText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // A new store for each case, so a case that wrongly changed it could not affect the next.
    auto store = saved_store();
    const auto verdict = check_sample_action(store, c.action, 1000);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), c.text);
    EXPECT_TRUE(same_store(store, saved_store()));
  }
}

// The time is passed in as a number, so this test needs no clock and can check both sides of a
// deadline exactly.
TEST(SampleProtocol, CollapseIsSavedAfterItsAcknowledgementUnlessSomethingNewerCame) {
  auto store = saved_store();
  // The saved revision sent again unchanged is saved again.
  auto verdict = check_sample_action(store, collapse(3, snapshot(3)), 1000);
  ASSERT_TRUE(verdict);
  const auto pending = std::get<PendingSampleSave>(*verdict);
  // Accepted at 1000 plus the store's default delay of 120.
  EXPECT_EQ(pending.deadline_ms, 1120U);
  EXPECT_EQ(store.mode, SampleMode::expanded);
  // One millisecond early is refused but keeps the pending save, which is why the next call can
  // still settle it.
  EXPECT_EQ(settle_sample_save(store, pending, 1119).error(), kNotAcknowledgedText);
  const auto saved = settle_sample_save(store, pending, 1120);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->outcome, DispatchOutcome::saved);
  EXPECT_EQ(saved->request_id, "sample-1");
  EXPECT_EQ(saved->state.mode, SampleMode::collapsed);
  EXPECT_EQ(saved->state.saved_revision, 3U);

  // An expand with a higher intent while a collapse waits: the collapse is stale.
  verdict = check_sample_action(store, collapse(4, snapshot(5)), 2000);
  ASSERT_TRUE(verdict);
  const auto replaced = std::get<PendingSampleSave>(*verdict);
  // Intent 5 is above the collapse's 4, so this clears the pending save.
  const auto expanded = check_sample_action(store, expand(5), 2050);
  ASSERT_TRUE(expanded);
  EXPECT_EQ(std::get<DispatchResult>(*expanded).outcome, DispatchOutcome::expanded);
  // The deadline was 2120, so at 2200 the save is due; it is stale because of the expand, not
  // because of the time.
  const auto stale = settle_sample_save(store, replaced, 2200);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->outcome, DispatchOutcome::stale);
  // The revision is that of the overtaken request, while the state below still shows the saved
  // revision 3.
  EXPECT_EQ(stale->revision, 5U);
  EXPECT_EQ(stale->state.saved_revision, 3U);

  // The same intent twice: the second is stale, with no request named.
  const auto again = check_sample_action(store, expand(5), 2300);
  ASSERT_TRUE(again);
  const auto& answer = std::get<DispatchResult>(*again);
  EXPECT_EQ(answer.outcome, DispatchOutcome::stale);
  EXPECT_FALSE(answer.request_id.has_value());
}

TEST(SampleProtocol, ResumeHandsBackThePendingCollapseAndDropsItsSave) {
  auto store = saved_store();
  // Revision 7 is only pending here, while revision 3 is the saved one, so the snapshot handed
  // back shows which was chosen.
  ASSERT_TRUE(check_sample_action(store, collapse(3, snapshot(7, "unsaved")), 0));
  const auto resumed = resume_sample_state(store);
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(resumed->snapshot);
  EXPECT_EQ(resumed->snapshot->text, "unsaved");
  // The collapse took intent 3 and the resume took the next one.
  EXPECT_EQ(resumed->state.intent, 4U);
  EXPECT_FALSE(store.pending);
  EXPECT_EQ(resume_sample_state(store)->snapshot->revision, 3U);  // then the saved one

  // At the limit there is no intent left to take, so even a resume with a saved snapshot is
  // refused.
  store.intent = kMaxSampleInteger;
  EXPECT_EQ(resume_sample_state(store).error(), kIntentExhaustedText);
}

// The test moves the manual clock only inside settle, so a waiting collapse cannot come due before
// the test lets it.
TEST(SampleProtocol, DispatchAcknowledgesOnTheAppClockWithoutHoldingTheStore) {
  using namespace std::chrono_literals;
  base::ManualClock clock;
  test_support::RouterHarness h(nullptr, clock);
  const auto host = h.app().state<Host>();
  // The revision is 1 in both collapses. The second is still acceptable because the first ends as
  // stale and saves nothing.
  auto collapse_body = [](int intent) {
    return R"({"action":{"type":"collapse","intent":)" + std::to_string(intent) +
           R"(,"requestId":"sample-r","snapshot":{"schemaVersion":1,"pageId":"sample-page","revision":1,"title":"t","text":"x"}}})";
  };
  auto wait_for_pending = [&] {
    while (!(*host->sample.lock())->pending.has_value()) std::this_thread::yield();
  };
  // Advances the clock a millisecond at a time until the answer is there.
  auto settle = [&](std::future<framework::Response>& answer) {
    // At most 5000 steps, five seconds of manual time. The yield gives the threads behind the
    // answer a chance to run, and the clock may pass the deadline before the answer is seen.
    for (int i = 0; i < 5000 && answer.wait_for(0s) != std::future_status::ready; ++i) {
      clock.advance(1ms);
      std::this_thread::yield();
    }
    return test_support::RouterHarness::wait(answer).text;
  };

  auto first = h.start_direct("main", "dispatch", collapse_body(1));
  wait_for_pending();
  // An expand while the collapse waits is answered at once: the store is not held.
  EXPECT_EQ(h.invoke_direct("main", "dispatch", R"({"action":{"type":"expand","intent":2}})").text,
            R"({"outcome":"expanded","state":{"mode":"expanded","intent":2,"savedRevision":null},"requestId":null,"pageId":null,"revision":null})");
  // The request is named here because the collapse had been accepted before it was overtaken; a
  // collapse that is stale on arrival gets nulls.
  EXPECT_EQ(settle(first),
            R"({"outcome":"stale","state":{"mode":"expanded","intent":2,"savedRevision":null},"requestId":"sample-r","pageId":"sample-page","revision":1})");

  auto second = h.start_direct("main", "dispatch", collapse_body(3));
  wait_for_pending();
  // Read once the save is pending and before the clock moves, so it equals the time of acceptance.
  const auto started = clock.steady_now();
  EXPECT_EQ(settle(second),
            R"({"outcome":"saved","state":{"mode":"collapsed","intent":3,"savedRevision":1},"requestId":"sample-r","pageId":"sample-page","revision":1})");
  // A lower bound only, since settle can step past the deadline before it sees the answer.
  EXPECT_GE(clock.steady_now() - started, 120ms);

  EXPECT_EQ(h.invoke_direct("main", "open_lab_window", R"({"label":"search"})").text, kUnknownLabWindowText);
  // The body of resume_sample does not look at the calling window, so this refusal comes from a
  // check made before the body runs.
  EXPECT_EQ(h.invoke_direct("settings", "resume_sample").text, "Only the main window may mutate the sample");
}

}  // namespace
}  // namespace quillet
