// Page organization records: the `Change` a window asks for (move, reorder, undo), the
// settings window's request through the main window and its `organizer::Outcome`, and what
// applying a change returns. Only `Change` and `organizer::Outcome` are read, both from command
// arguments; whether a change is allowed is the organizer's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "records/page.hpp"

namespace quillet {

namespace change {

// `from` is "daily", "archived" or "deleted"; `to` one of those or "restore". `blank` is the id
// reserved for a new empty daily page, should the move take away the last one.
struct Move {
  std::string id;
  std::uint64_t revision = 0;
  std::string from;
  std::string to;
  std::string blank;

  friend bool operator==(const Move&, const Move&) = default;
};

// The daily pages' ids in their new order.
struct Reorder {
  std::vector<std::string> ids;

  friend bool operator==(const Reorder&, const Reorder&) = default;
};

struct Undo {
  std::string token;

  friend bool operator==(const Undo&, const Undo&) = default;
};

}  // namespace change

struct Change : std::variant<change::Move, change::Reorder, change::Undo> {
  using variant::variant;
};

inline auto json_form(json::Tag<Change>) {
  using namespace change;
  return json::tagged<Change>("Change", "kind",
                              json::variant<Move>("move", "Move",
                                                  json::member("id", &Move::id),
                                                  json::member("revision", &Move::revision),
                                                  json::member("from", &Move::from),
                                                  json::member("to", &Move::to),
                                                  json::member("blank", &Move::blank)),
                              json::variant<Reorder>("reorder", "Reorder", json::member("ids", &Reorder::ids)),
                              json::variant<Undo>("undo", "Undo", json::member("token", &Undo::token)));
}

namespace organizer {

// The main window's answer to an organization request, passed to the settings window as it
// came; `error` set is still a successful answer.
struct Outcome {
  std::optional<std::string> undo;
  std::optional<std::string> error;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline auto json_form(json::Tag<Outcome>) {
  return json::record<Outcome>("Outcome", json::member("undo", &Outcome::undo),
                               json::member("error", &Outcome::error))
      .lenient();
}

}  // namespace organizer

// A page's place after a move.
struct PageState {
  std::string page_id;
  std::uint64_t revision = 0;
  std::string state;  // "daily", "archived" or "deleted"
  std::string title;
};
using MovedPage = PageState;

inline auto json_form(json::Tag<PageState>) {
  return json::record<PageState>("PageState",
                                 json::member("pageId", &PageState::page_id),
                                 json::member("revision", &PageState::revision),
                                 json::member("state", &PageState::state),
                                 json::member("title", &PageState::title));
}

// Result of `organization_apply`; written only.
struct OrganizationOutcome {
  StorageIndex index;               // after the change
  std::optional<std::string> undo;  // the token that reverses the change
  std::vector<std::string> changed_ids;
  std::optional<std::string> open;  // a daily page for the main window to open
  std::optional<PageState> page;    // the moved page in its new state
};

inline auto json_form(json::Tag<OrganizationOutcome>) {
  using O = OrganizationOutcome;
  return json::record<O>("OrganizationOutcome",
                         json::member("index", &O::index),
                         json::member("undo", &O::undo),
                         json::member("changedIds", &O::changed_ids),
                         json::member("open", &O::open),
                         json::member("page", &O::page));
}

// Payload of the event "organization-request"; written only.
struct OrganizationRequest {
  std::uint64_t id = 0;  // the pending request's number, returned by `organization_resolve`
  Change change;
};

inline auto json_form(json::Tag<OrganizationRequest>) {
  return json::record<OrganizationRequest>("OrganizationRequest",
                                           json::member("id", &OrganizationRequest::id),
                                           json::member("change", &OrganizationRequest::change));
}

// The `change` argument of `organization_apply` and `organization_request`.
tl::expected<Change, std::string> read_change_argument(const json::Arguments& args);
// The `outcome` argument of `organization_resolve`, as a parsed value (no position, no
// argument wrapping); read_organizer_outcome_argument adds the wrapping.
tl::expected<organizer::Outcome, std::string> read_organizer_outcome_value(const json::Value& value);
tl::expected<organizer::Outcome, std::string> read_organizer_outcome_argument(const json::Arguments& args);

// Appending writers; they cannot fail.
void write_change(std::string& out, const Change& change);
void write_organizer_outcome(std::string& out, const organizer::Outcome& outcome);
void write_page_state(std::string& out, const PageState& page);
void write_organization_outcome(std::string& out, const OrganizationOutcome& outcome);
void write_organization_request(std::string& out, const OrganizationRequest& request);

// Result bodies of `organization_request` and `organization_apply`, and the event payload.
std::string write_organizer_outcome(const organizer::Outcome& outcome);
std::string write_organization_outcome(const OrganizationOutcome& outcome);
std::string write_organization_request(const OrganizationRequest& request);

}  // namespace quillet
