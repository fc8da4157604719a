// The lab sample page's JSON forms: the `main::Action` argument of `dispatch` with the
// `Snapshot` it carries (read from command arguments), and the written-only results of
// `dispatch` and `resume_sample`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace quillet {

// The content a collapse asks to save. Strict.
struct Snapshot {
  std::uint32_t schema_version = 0;
  std::string page_id;
  std::uint64_t revision = 0;
  std::string title;
  std::string text;
};

inline auto json_form(json::Tag<Snapshot>) {
  return json::record<Snapshot>("Snapshot", json::member("schemaVersion", &Snapshot::schema_version),
                                json::member("pageId", &Snapshot::page_id),
                                json::member("revision", &Snapshot::revision), json::member("title", &Snapshot::title),
                                json::member("text", &Snapshot::text));
}

namespace main {

namespace action {
// Collapse the sample page and save its content under `request_id`.
struct Collapse {
  std::uint64_t intent = 0;
  std::string request_id;
  Snapshot snapshot;
};
struct Expand {
  std::uint64_t intent = 0;
};
}  // namespace action

// What the sample page asks of the protocol; both variants strict. Its texts call it "Action".
struct Action : std::variant<action::Collapse, action::Expand> {
  using variant::variant;
};

inline auto json_form(json::Tag<Action>) {
  using namespace action;
  return json::tagged<Action>("Action", "type",
                              json::variant<Collapse>("collapse", "Collapse", json::member("intent", &Collapse::intent),
                                                      json::member("requestId", &Collapse::request_id),
                                                      json::member("snapshot", &Collapse::snapshot)),
                              json::variant<Expand>("expand", "Expand", json::member("intent", &Expand::intent)));
}

}  // namespace main

enum class SampleMode { expanded, collapsed };

constexpr auto json_form(json::Tag<SampleMode>) {
  return json::unit_enum<SampleMode>("SampleMode", "expanded", "collapsed");
}

struct SampleState {
  SampleMode mode = SampleMode::expanded;
  std::uint64_t intent = 0;                     // the last intent accepted
  std::optional<std::uint64_t> saved_revision;  // none before any acknowledged save
};

inline auto json_form(json::Tag<SampleState>) {
  return json::record<SampleState>("SampleState", json::member("mode", &SampleState::mode),
                                   json::member("intent", &SampleState::intent),
                                   json::member("savedRevision", &SampleState::saved_revision));
}

enum class DispatchOutcome { saved, expanded, stale, failed };

constexpr auto json_form(json::Tag<DispatchOutcome>) {
  return json::unit_enum<DispatchOutcome>("DispatchOutcome", "saved", "expanded", "stale", "failed");
}

struct DispatchResult {
  DispatchOutcome outcome = DispatchOutcome::failed;
  SampleState state;
  std::optional<std::string> request_id;
  std::optional<std::string> page_id;
  std::optional<std::uint64_t> revision;
};

inline auto json_form(json::Tag<DispatchResult>) {
  return json::record<DispatchResult>("DispatchResult", json::member("outcome", &DispatchResult::outcome),
                                      json::member("state", &DispatchResult::state),
                                      json::member("requestId", &DispatchResult::request_id),
                                      json::member("pageId", &DispatchResult::page_id),
                                      json::member("revision", &DispatchResult::revision));
}

struct SampleResume {
  std::optional<Snapshot> snapshot;  // a save still pending, else the last saved one
  SampleState state;
};

inline auto json_form(json::Tag<SampleResume>) {
  return json::record<SampleResume>("SampleResume", json::member("snapshot", &SampleResume::snapshot),
                                    json::member("state", &SampleResume::state));
}

// The argument `action` of `dispatch`, as a parsed value and as a command argument. Only the
// JSON form is checked; the protocol judges the values.
tl::expected<main::Action, std::string> read_main_action_value(const json::Value& value);
tl::expected<main::Action, std::string> read_main_action_argument(const json::Arguments& args);

// Result bodies of `dispatch` and `resume_sample`: every key, null for an absent value.
std::string write_dispatch_result(const DispatchResult& result);
std::string write_sample_resume(const SampleResume& resume);

}  // namespace quillet
