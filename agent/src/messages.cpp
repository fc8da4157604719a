// Readers and writers of the agent pipe messages and of the "agent-request" payload, the
// outcome makers, and the client's `Response` reader with its order of detection: envelope
// members and syntax while the object is walked, missing envelope members at its end, the
// outcome's members last.
#include "agent/records/messages.hpp"

#include <array>
#include <utility>
#include <vector>

#include "json/detail/errors.hpp"

namespace agent {

// Without a failure the writers still put out an "error" member, as null.
Outcome outcome_with_data(std::string_view state, json::Value data) {
  return Outcome{std::string(state), std::move(data), std::nullopt};
}

// The counterpart with a failure: `data` stays a default value, which is written as null.
Outcome failure_outcome(std::string_view state, std::string_view category, std::string_view message) {
  return Outcome{std::string(state), json::Value(), Failure{std::string(category), std::string(message)}};
}

tl::expected<Request, std::string> read_agent_request(std::string_view text) {
  return json::read_text<Request>(text);
}

void write_request(std::string& out, const Request& request) { json::write(out, request); }

void write_agent_response(std::string& out, const Response& response) { json::write(out, response); }

tl::expected<Response, std::string> read_agent_response(std::string_view text) {
  return json::read_text<Response>(text);
}

void write_outcome_json(std::string& out, const Outcome& outcome) { json::write(out, outcome); }

tl::expected<Outcome, std::string> read_outcome(const json::Value& value) { return json::read_value<Outcome>(value); }

void write_agent_request_json(std::string& out, const AgentRequest& request) { json::write(out, request); }

namespace {

using json::detail::duplicate_field;
using json::detail::missing_field;

// The order matters in three places: the position is the index that `read_envelope_member`
// switches on, the slot in `seen`, and the order in which missing members are reported.
constexpr std::array<std::string_view, 4> envelope_keys = {"protocol", "requestId", "instanceId", "expiresAt"};

int envelope_index(std::string_view key) {
  for (std::size_t i = 0; i < envelope_keys.size(); ++i) {
    if (envelope_keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

bool is_outcome_key(std::string_view key) { return key == "state" || key == "data" || key == "error"; }

// Expects an index from 0 to 3; the default case serves 3, `expiresAt`. The member's type sets its
// range, so a protocol of 4294967296 is refused as too large for u32.
bool read_envelope_member(json::detail::TextReader& r, int index, Response& out) {
  switch (index) {
    case 0: return json::Codec<std::uint32_t>::read(r, out.protocol);
    case 1: return json::Codec<std::string>::read(r, out.request_id);
    case 2: return json::Codec<std::string>::read(r, out.instance_id);
    default: return json::Codec<std::uint64_t>::read(r, out.expires_at);
  }
}

// The outcome's members, from the values held back in document order; other keys are dropped.
bool read_held_outcome(json::detail::TreeReader& t, const std::vector<json::Member>& held, Outcome& out) {
  bool state = false;
  bool data = false;
  bool error = false;
  for (const auto& [key, value] : held) {
    if (key == "state") {
      // Checked before the value is read, so a second "state" is reported as a duplicate even if
      // its value has the wrong type.
      if (state) return t.fail(duplicate_field("state"));
      state = true;
      if (!t.read_string(value, out.state)) return false;
    } else if (key == "data") {
      if (data) return t.fail(duplicate_field("data"));
      data = true;
      if (!t.read_free(value, out.data)) return false;
    } else {
      // This branch can only be "error", because the caller holds back no key that
      // `is_outcome_key` turns down.
      if (error) return t.fail(duplicate_field("error"));
      error = true;
      if (!json::Codec<std::optional<Failure>>::read(t, value, out.error)) return false;
    }
  }
  // "error" has no such check: left out, it reads as no failure. With both others missing, "state"
  // is the one reported.
  if (!state) return t.fail(missing_field("state"));
  if (!data) return t.fail(missing_field("data"));
  return true;
}

bool read_response_object(json::detail::TextReader& r, Response& out) {
  std::array<bool, envelope_keys.size()> seen{};
  std::vector<json::Member> held;
  bool first = true;
  for (;;) {
    bool more = false;
    if (!r.next_key(first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!r.key(key)) return false;
    const int i = envelope_index(key);
    if (i < 0) {
      if (!is_outcome_key(key)) {
        // An unknown member is dropped, but `skip` still walks its value, so malformed JSON inside
        // it fails the whole read.
        if (!r.colon() || !r.skip()) return false;
        continue;
      }
      // The key is a view and owns no text, so it is copied before the reader moves on to the
      // value.
      std::string name(key);
      json::Value value;
      if (!r.colon() || !r.read_held(value)) return false;
      held.emplace_back(std::move(name), std::move(value));
      continue;
    }
    const auto index = static_cast<std::size_t>(i);
    // Refused before the colon, so the error's column is the end of the repeated key: 24 in
    // {"protocol":1,"protocol":1}.
    if (seen[index]) return r.fail(duplicate_field(envelope_keys[index]));
    seen[index] = true;
    if (!r.colon() || !read_envelope_member(r, i, out)) return false;
  }
  for (std::size_t i = 0; i < envelope_keys.size(); ++i) {
    if (!seen[i]) return r.fail(missing_field(envelope_keys[i]));
  }
  json::detail::TreeReader t(json::detail::TreeReader::Mode::held);
  // The held values carry no position of their own. Passing the error to `r.fail` places it where
  // the text reader now stands, at the object's closing brace.
  return read_held_outcome(t, held, out.outcome) || r.fail(t.take_error());
}

}  // namespace
}  // namespace agent

bool json::Codec<agent::Response>::read(json::detail::TextReader& r, agent::Response& out) {
  // Starts from a fresh response, so nothing from an earlier read stays in a reused object.
  out = agent::Response{};
  // Only the object form is taken; an array fails here with "invalid type: sequence", unlike a
  // request, which may be an array.
  if (!r.open({"struct Response"}, false, true)) return false;
  return r.close_map(agent::read_response_object(r, out));
}

// The outcome's members are written flat beside the envelope's, in a fixed order that the tests
// compare byte for byte.
void json::Codec<agent::Response>::write(std::string& out, const agent::Response& v) {
  out.append("{\"protocol\":");
  json::write_u64(out, v.protocol);
  out.append(",\"requestId\":");
  json::write_string(out, v.request_id);
  out.append(",\"instanceId\":");
  json::write_string(out, v.instance_id);
  out.append(",\"expiresAt\":");
  json::write_u64(out, v.expires_at);
  out.append(",\"state\":");
  json::write_string(out, v.outcome.state);
  out.append(",\"data\":");
  json::write_value(out, v.outcome.data);
  out.append(",\"error\":");
  json::write(out, v.outcome.error);
  out.push_back('}');
}
