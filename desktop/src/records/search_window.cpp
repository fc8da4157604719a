// Readers and writers of the search window's records.
#include "records/search_window.hpp"

namespace quillet {

// Converts the search window's anchor, action and outcome from JSON, and its actions and requests
// to JSON, through the shared json layer. The map and sequence readers wrap their container in a
// Value, so both take the same path as any other anchor. Value readers report the bare error,
// while argument readers add the key and command.
tl::expected<Anchor, std::string> read_anchor_map(const json::Object& object) {
  return json::read_value<Anchor>(json::Value(object));
}

tl::expected<Anchor, std::string> read_anchor_seq(const json::Array& array) {
  return json::read_value<Anchor>(json::Value(array));
}

// The optional sits inside the expected: a missing or null anchor is a success holding nullopt,
// and a malformed one is an error.
tl::expected<std::optional<Anchor>, std::string> read_anchor_argument(const json::Arguments& args) {
  return args.get<std::optional<Anchor>>("anchor");
}

tl::expected<search_window::Action, std::string> read_search_action_value(const json::Value& value) {
  return json::read_value<search_window::Action>(value);
}

tl::expected<search_window::Outcome, std::string> read_search_outcome_value(const json::Value& value) {
  return json::read_value<search_window::Outcome>(value);
}

tl::expected<search_window::Action, std::string> read_search_action_argument(const json::Arguments& args) {
  return args.get<search_window::Action>("action");
}

tl::expected<search_window::Outcome, std::string> read_search_outcome_argument(const json::Arguments& args) {
  return args.get<search_window::Outcome>("outcome");
}

void write_search_action(std::string& out, const search_window::Action& action) { json::write(out, action); }

void write_search_request(std::string& out, const SearchRequest& request) { json::write(out, request); }

}  // namespace quillet
