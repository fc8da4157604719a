// The sample protocol's rules over the store, and the lab commands around them.
#include "main/sample_protocol.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "agent_host/clock_timer.hpp"
#include "main/command_call.hpp"
#include "main/window_opener.hpp"
#include "base/try.hpp"

namespace quillet {
namespace {

// Checks the room left before adding, so the sum cannot wrap: with b = 120, an a above max - 120
// gives max. A wrapped deadline would be a small number, and the save would count as due at once.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// For actions answered on the spot. The request id, page id and revision stay empty because no
// accepted save stands behind the answer.
DispatchResult immediate(DispatchOutcome outcome, const SampleStore& store) {
  return DispatchResult{outcome, sample_state(store), std::nullopt, std::nullopt, std::nullopt};
}

// The state comes from the store but the ids come from the save passed in, so a collapse that lost
// still names its own request: it can report revision 5 while the state's saved revision is 3.
DispatchResult about(DispatchOutcome outcome, const SampleStore& store, const PendingSampleSave& save) {
  return DispatchResult{outcome, sample_state(store), save.request_id, save.snapshot.page_id, save.snapshot.revision};
}

// Compares the whole save and not just the request id, since the caller chooses the id and may
// send the same one twice.
bool same_save(const PendingSampleSave& a, const PendingSampleSave& b) {
  return a.request_id == b.request_id && sample_page_equals(a.snapshot, b.snapshot) && a.intent == b.intent &&
         a.deadline_ms == b.deadline_ms;
}

std::uint64_t since_start_ms(const Host& host, const base::Clock& clock) {
  const auto elapsed = clock.steady_now() - host.started_at;
  // A negative duration cast to unsigned would become a huge time and make every deadline look
  // passed.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Returns the text of the first rule broken, or nothing when the collapse may be accepted. It only
// reads the store, so a refusal changes nothing.
std::optional<std::string> refuse_collapse(const SampleStore& store, const main::action::Collapse& collapse) {
  const Snapshot& s = collapse.snapshot;
  if (s.schema_version != 1 || s.page_id != kSamplePageId) return std::string(kUnsupportedSampleText);
  if (s.revision > kMaxSampleInteger || s.title.size() > kMaxSampleTitleBytes || s.text.size() > kMaxSampleTextBytes) {
    return std::string(kSampleLimitsText);
  }
  if (collapse.request_id.empty() || collapse.request_id.size() > kMaxSampleRequestIdBytes) {
    return std::string(kInvalidRequestIdText);
  }
  // With revision 3 saved, revision 4 passes, revision 3 passes only with identical content, and
  // revision 2 is refused. Before the first save there is nothing to compare with.
  if (store.saved) {
    const bool newer = s.revision > store.saved->revision;
    const bool same = s.revision == store.saved->revision && sample_page_equals(s, *store.saved);
    if (!newer && !same) return std::string(kRevisionRegressText);
  }
  return std::nullopt;
}

}  // namespace

bool sample_page_equals(const Snapshot& a, const Snapshot& b) {
  return a.schema_version == b.schema_version && a.revision == b.revision && a.page_id == b.page_id &&
         a.title == b.title && a.text == b.text;
}

SampleState sample_state(const SampleStore& store) { return SampleState{store.mode, store.intent, store.saved_revision}; }

// The caller must hold the store's lock. The intent is judged before the content, so an outdated
// collapse is answered as stale even if its snapshot is invalid. The verdict is either a finished
// answer or a pending save, which the caller holds until its deadline and then passes to
// settle_sample_save.
tl::expected<SampleVerdict, std::string> check_sample_action(SampleStore& store, const main::Action& action,
                                                             std::uint64_t now_ms) {
  const std::uint64_t intent = std::visit([](const auto& a) { return a.intent; }, action);
  if (intent < 1 || intent > kMaxSampleInteger) return base::fail(kInvalidIntentText);
  // An equal intent is stale too, so a repeated action is not applied twice: with 2 in the store,
  // 2 is stale and 3 goes on.
  if (intent <= store.intent) return immediate(DispatchOutcome::stale, store);
  if (std::holds_alternative<main::action::Expand>(action)) {
    store.intent = intent;
    store.mode = SampleMode::expanded;
    // The collapse still waiting for its deadline finds no pending save when it settles, and so
    // ends as stale.
    store.pending.reset();
    return immediate(DispatchOutcome::expanded, store);
  }
  const auto& collapse = std::get<main::action::Collapse>(action);
  // Must come before the writes below, or a refused collapse would use up its intent and drop an
  // earlier pending save.
  if (auto refused = refuse_collapse(store, collapse)) return tl::unexpected(std::move(*refused));
  store.intent = intent;
  // The page counts as expanded until the save settles; only settle_sample_save sets collapsed.
  store.mode = SampleMode::expanded;
  // There is one slot, so a newer collapse replaces an older one, which then settles as stale.
  // With a delay of 120, a collapse accepted at 1000 is due at 1120.
  store.pending =
      PendingSampleSave{collapse.request_id, collapse.snapshot, intent, saturating_add(now_ms, store.acknowledgement_delay_ms)};
  return *store.pending;
}

// Being overtaken is a normal result with the outcome stale, not an error. Nothing is written in
// that case.
tl::expected<DispatchResult, std::string> settle_sample_save(SampleStore& store, const PendingSampleSave& pending,
                                                             std::uint64_t now_ms) {
  if (!store.pending || !same_save(*store.pending, pending) || pending.intent != store.intent) {
    return about(DispatchOutcome::stale, store, pending);
  }
  // Too early is an error that keeps the pending save, so the same save can be settled later.
  if (now_ms < pending.deadline_ms) return base::fail(kNotAcknowledgedText);
  // The argument has to be a copy held by the caller: a reference into store.pending would dangle
  // after this reset, before the snapshot is read.
  store.pending.reset();
  store.saved = pending.snapshot;
  store.saved_revision = pending.snapshot.revision;
  store.mode = SampleMode::collapsed;
  return about(DispatchOutcome::saved, store, pending);
}

// Prefers the unsaved snapshot of a waiting collapse to the saved one, and returns none if neither
// exists.
tl::expected<SampleResume, std::string> resume_sample_state(SampleStore& store) {
  // Tested before anything is moved out, so a refusal loses no snapshot and the increment below
  // stays within the limit.
  if (store.intent >= kMaxSampleInteger) return base::fail(kIntentExhaustedText);
  SampleResume resume;
  if (store.pending) {
    resume.snapshot = std::move(store.pending->snapshot);
    store.pending.reset();
  } else {
    resume.snapshot = store.saved;
  }
  // Takes an intent of its own: after a resume at 3 the store holds 4, and the next action needs
  // at least 5. The state is read afterwards so that the page learns this number.
  store.intent += 1;
  store.mode = SampleMode::expanded;
  resume.state = sample_state(store);
  return resume;
}

// Checks under the lock, waits without it, then locks again to settle.
asio::awaitable<tl::expected<DispatchResult, std::string>> dispatch_sample(framework::AppHandle app,
                                                                           main::Action action) {
  const auto host = app.state<Host>();
  base::Clock& clock = app.ui_thread().clock();
  std::optional<PendingSampleSave> accepted;
  {
    // The guard ends with this block, before the wait. Held across the co_await, it would block an
    // expand or a resume for the whole delay.
    auto store = host->sample.lock();
    if (!store) co_return base::fail(kSampleStateUnavailableText);
    auto verdict = check_sample_action(**store, action, since_start_ms(*host, clock));
    if (!verdict) co_return tl::unexpected(std::move(verdict.error()));
    if (auto* answered = std::get_if<DispatchResult>(&*verdict)) co_return std::move(*answered);
    accepted = std::get<PendingSampleSave>(std::move(*verdict));
  }
  // The substitute acknowledges after its delay; the store stays free meanwhile.
  const auto now = since_start_ms(*host, clock);
  // Compares before subtracting because the values are unsigned. With a deadline of 1120 and now
  // at 1005 the wait is 115; a deadline already reached gives 0.
  const auto wait = accepted->deadline_ms > now ? accepted->deadline_ms - now : 0;
  auto sleeping = agent_host::sleep_for(clock, std::chrono::milliseconds(wait));
  co_await std::move(sleeping);
  auto store = host->sample.lock();
  if (!store) co_return base::fail(kSampleStateUnavailableText);
  // The store may have changed during the wait, so the accepted copy is compared with it again, at
  // a freshly read time.
  co_return settle_sample_save(**store, *accepted, since_start_ms(*host, clock));
}

tl::expected<SampleResume, std::string> resume_sample(const framework::AppHandle& app) {
  const auto host = app.state<Host>();
  auto store = host->sample.lock();
  if (!store) return base::fail(kSampleStateUnavailableText);
  return resume_sample_state(**store);
}

// A window that is already open is focused and not created again, so each of the two labels has at
// most one window.
tl::expected<void, std::string> open_lab_window(const framework::AppHandle& app, std::string_view label) {
  if (label != "preview" && label != "settings") return base::fail(kUnknownLabWindowText);
  if (const auto existing = app.get_window(label)) return existing->set_focus();
  auto opened = open_app_window(app, label, "appearance");
  if (!opened) return tl::unexpected(std::move(opened.error()));
  return {};
}

namespace router {
namespace {

asio::awaitable<Response> dispatch_body(Call& call, main::Action action) {
  auto dispatching = dispatch_sample(call.app, std::move(action));
  auto result = co_await std::move(dispatching);
  if (!result) co_return Response::error(result.error());
  co_return Response::json(write_dispatch_result(*result));
}

Response resume_sample_body(Call& call) {
  auto resumed = resume_sample(call.app);
  if (!resumed) return Response::error(resumed.error());
  return Response::json(write_sample_resume(*resumed));
}

asio::awaitable<Response> open_lab_window_body(Call& call, std::string label) {
  co_return answer(open_lab_window(call.app, label));
}

const auto kLab = std::to_array<Registration>({
    command<"dispatch", &dispatch_body>(),
    command<"open_lab_window", &open_lab_window_body>(),
    command<"resume_sample", &resume_sample_body>(),
});

}  // namespace

std::span<const Registration> lab_registrations() { return kLab; }

}  // namespace router
}  // namespace quillet
