// The agent pipe messages (`Request`, `Response`, `Outcome`, `Failure`), the "agent-request"
// event payload (`AgentRequest`) and the outcome makers. Linked by both programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "agent/records/operation.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace agent {

// The protocol version both programs speak.
inline constexpr std::uint32_t protocol_version = 1;

// Outcome states and failure categories that more than one side writes or reads.
namespace state {
inline constexpr std::string_view not_applied = "notApplied";
inline constexpr std::string_view unknown = "unknown";
inline constexpr std::string_view applied_pending_save = "appliedPendingSave";
}  // namespace state
namespace category {
inline constexpr std::string_view invalid_input = "invalidInput";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view protocol_mismatch = "protocolMismatch";
inline constexpr std::string_view not_ready = "notReady";
inline constexpr std::string_view request_expired = "requestExpired";
inline constexpr std::string_view busy = "busy";
}  // namespace category

struct Failure {
  std::string category;  // camelCase, e.g. "invalidInput", "busy"
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct Outcome {
  std::string state;  // e.g. "read", "saved", "notApplied", "unknown"
  json::Value data;   // null when there is none
  std::optional<Failure> error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct Request {
  std::uint32_t protocol = protocol_version;
  std::string request_id;   // the host's instance id, ':', a fresh UUID
  std::string instance_id;  // the host instance addressed
  std::uint64_t expires_at = 0;  // Unix ms
  Operation operation;
  friend bool operator==(const Request&, const Request&) = default;
};

// The request's envelope with the outcome's members beside it, in one object.
struct Response {
  std::uint32_t protocol = protocol_version;
  std::string request_id;
  std::string instance_id;
  std::uint64_t expires_at = 0;
  Outcome outcome;
  friend bool operator==(const Response&, const Response&) = default;
};

// The payload of "agent-request": one operation handed to the main window.
struct AgentRequest {
  std::string request_id;
  std::uint64_t expires_at = 0;  // Unix ms
  Operation operation;
  // Null, or what the host took in for an "attach" (written as held).
  json::Value attachments;
};

inline auto json_form(json::Tag<Failure>) {
  return json::record<Failure>("Failure", json::member("category", &Failure::category),
                               json::member("message", &Failure::message));
}

inline auto json_form(json::Tag<Outcome>) {
  return json::record<Outcome>("Outcome", json::member("state", &Outcome::state),
                               json::member("data", &Outcome::data), json::member("error", &Outcome::error));
}

inline auto json_form(json::Tag<Request>) {
  return json::record<Request>("Request", json::member("protocol", &Request::protocol),
                               json::member("requestId", &Request::request_id),
                               json::member("instanceId", &Request::instance_id),
                               json::member("expiresAt", &Request::expires_at),
                               json::member("operation", &Request::operation));
}

inline auto json_form(json::Tag<AgentRequest>) {
  return json::record<AgentRequest>("AgentRequest", json::member("requestId", &AgentRequest::request_id),
                                    json::member("expiresAt", &AgentRequest::expires_at),
                                    json::member("operation", &AgentRequest::operation),
                                    json::member("attachments", &AgentRequest::attachments));
}

// A success outcome: the state and data, no error.
Outcome outcome_with_data(std::string_view state, json::Value data);
// A failure outcome: data null, error {category, message}.
Outcome failure_outcome(std::string_view state, std::string_view category, std::string_view message);

// Host side: the request held by one frame's text (failures end with the position).
tl::expected<Request, std::string> read_agent_request(std::string_view text);
// Client side.
void write_request(std::string& out, const Request& request);

// Host side: envelope, then "state", "data", "error" (null when none) in the same object.
void write_agent_response(std::string& out, const Response& response);
// Client side: the object form only; keys outside the response are skipped.
tl::expected<Response, std::string> read_agent_response(std::string_view text);

// An outcome on its own, as the receipt cache measures it.
void write_outcome_json(std::string& out, const Outcome& outcome);
// The `outcome` argument of agent_progress and agent_resolve (a parsed value).
tl::expected<Outcome, std::string> read_outcome(const json::Value& value);

void write_agent_request_json(std::string& out, const AgentRequest& request);

}  // namespace agent

// Read by its own rules: the envelope while the object is walked, the outcome's members only
// once it is closed.
template <>
struct json::Codec<agent::Response> {
  static bool read(json::detail::TextReader& r, agent::Response& out);
  static void write(std::string& out, const agent::Response& v);
};
