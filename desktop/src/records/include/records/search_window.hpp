// The search window's JSON forms: the entry's screen rectangle (`Anchor`, argument of
// `search_open`), the requests the search page makes of the main window
// (`search_window::Action`, argument of `search_request` and member of the "search-request"
// payload) and the main window's answer (`search_window::Outcome`, argument of `search_resolve`).
// Every reader here reads a parsed command argument.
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

// Screen rectangle of the search entry. Lenient: keys it does not declare are skipped.
struct Anchor {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

inline auto json_form(json::Tag<Anchor>) {
  return json::record<Anchor>("Anchor", json::member("x", &Anchor::x), json::member("y", &Anchor::y),
                              json::member("width", &Anchor::width), json::member("height", &Anchor::height))
      .lenient();
}

namespace search_window {

namespace action {
// Get the main window ready for a search; ignores any other keys.
struct Prepare {};
// Open a page found by the search, with the search text.
struct Navigate {
  std::string id;
  std::string state;
  std::uint64_t revision = 0;
  std::string query;
};
// Bring back an archived or deleted page.
struct Restore {
  std::string id;
  std::uint64_t revision = 0;
};
}  // namespace action

// What the search window asks of the main window. Navigate and Restore are strict. Its texts
// call it "Action".
struct Action : std::variant<action::Prepare, action::Navigate, action::Restore> {
  using variant::variant;
};

inline auto json_form(json::Tag<Action>) {
  using namespace action;
  return json::tagged<Action>(
      "Action", "type", json::variant<Prepare>("prepare", "Prepare"),
      json::variant<Navigate>("navigate", "Navigate", json::member("id", &Navigate::id),
                              json::member("state", &Navigate::state), json::member("revision", &Navigate::revision),
                              json::member("query", &Navigate::query)),
      json::variant<Restore>("restore", "Restore", json::member("id", &Restore::id),
                             json::member("revision", &Restore::revision)));
}

// The main window's answer: the request succeeded unless `error` is given. Lenient.
struct Outcome {
  std::optional<std::string> error;
};

inline auto json_form(json::Tag<Outcome>) {
  return json::record<Outcome>("Outcome", json::member("error", &Outcome::error)).lenient();
}

}  // namespace search_window

// Payload of the event "search-request".
struct SearchRequest {
  std::uint64_t id = 0;       // the pending request's number, returned with `search_resolve`
  std::uint64_t session = 0;  // the search window's session
  search_window::Action action;
};

inline auto json_form(json::Tag<SearchRequest>) {
  return json::record<SearchRequest>("SearchRequest", json::member("id", &SearchRequest::id),
                                     json::member("session", &SearchRequest::session),
                                     json::member("action", &SearchRequest::action));
}

// The object and array forms of `Anchor`.
tl::expected<Anchor, std::string> read_anchor_map(const json::Object& object);
tl::expected<Anchor, std::string> read_anchor_seq(const json::Array& array);
// The optional argument `anchor` of `search_open`: absent or null is none; a value that is
// neither object nor array is refused ("struct Anchor").
tl::expected<std::optional<Anchor>, std::string> read_anchor_argument(const json::Arguments& args);

// The argument `action` of `search_request` and `outcome` of `search_resolve`, as parsed
// values and as command arguments.
tl::expected<search_window::Action, std::string> read_search_action_value(const json::Value& value);
tl::expected<search_window::Outcome, std::string> read_search_outcome_value(const json::Value& value);
tl::expected<search_window::Action, std::string> read_search_action_argument(const json::Arguments& args);
tl::expected<search_window::Outcome, std::string> read_search_outcome_argument(const json::Arguments& args);

// Appending writers: "type" first, then every field of the variant; the request's `id`,
// `session`, then `action`.
void write_search_action(std::string& out, const search_window::Action& action);
void write_search_request(std::string& out, const SearchRequest& request);

}  // namespace quillet
