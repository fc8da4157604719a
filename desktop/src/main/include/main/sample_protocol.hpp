// The lab sample page's save protocol against the in-memory save substitute: the checks of an
// action, the settling of an accepted collapse once the substitute has acknowledged it, the
// hand-back of a sample to a reloaded page, and the three lab commands over the shell's store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"
#include "main/host.hpp"
#include "records/sample.hpp"

namespace quillet {

inline constexpr std::uint64_t kMaxSampleInteger = 9'007'199'254'740'991;  // 2^53 − 1, exact in a page
inline constexpr std::size_t kMaxSampleTitleBytes = 4096;
inline constexpr std::size_t kMaxSampleTextBytes = 262'144;
inline constexpr std::size_t kMaxSampleRequestIdBytes = 128;
inline constexpr std::string_view kSamplePageId = "sample-page";

inline constexpr std::string_view kInvalidIntentText = "Invalid intent";
inline constexpr std::string_view kUnsupportedSampleText = "Unsupported sample page or schema";
inline constexpr std::string_view kSampleLimitsText = "Sample exceeds the TASK-01 protocol limits";
inline constexpr std::string_view kInvalidRequestIdText = "Invalid request identity";
inline constexpr std::string_view kRevisionRegressText = "Revision cannot regress or identify different content";
inline constexpr std::string_view kNotAcknowledgedText = "Save substitute has not acknowledged yet";
inline constexpr std::string_view kIntentExhaustedText = "Intent exhausted; restart the sample";
inline constexpr std::string_view kSampleStateUnavailableText = "Application state unavailable";
inline constexpr std::string_view kUnknownLabWindowText = "Unknown laboratory window";

bool sample_page_equals(const Snapshot& a, const Snapshot& b);

SampleState sample_state(const SampleStore& store);

// What an action comes to: answered at once (stale, expanded) or a collapse now pending.
using SampleVerdict = std::variant<DispatchResult, PendingSampleSave>;

// Checks `action` at `now_ms` and applies it to the store; an error changes nothing.
tl::expected<SampleVerdict, std::string> check_sample_action(SampleStore& store, const main::Action& action,
                                                             std::uint64_t now_ms);
// The accepted collapse `pending` at `now_ms`: saved when it is still the store's pending save
// for the store's intent and its deadline has passed, stale when something replaced it.
tl::expected<DispatchResult, std::string> settle_sample_save(SampleStore& store, const PendingSampleSave& pending,
                                                             std::uint64_t now_ms);
// Hands a pending (else the saved) snapshot back to a reloaded page and moves the intent on.
tl::expected<SampleResume, std::string> resume_sample_state(SampleStore& store);

// The commands' work. `dispatch` waits out the acknowledgement delay on the app's clock without
// holding the store.
asio::awaitable<tl::expected<DispatchResult, std::string>> dispatch_sample(framework::AppHandle app,
                                                                           main::Action action);
tl::expected<SampleResume, std::string> resume_sample(const framework::AppHandle& app);
tl::expected<void, std::string> open_lab_window(const framework::AppHandle& app, std::string_view label);

}  // namespace quillet
