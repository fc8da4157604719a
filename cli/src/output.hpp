// The client's own answers (client failures, the receipt-unavailable answer, re-targeting of
// failures to a retried request), the request frame body, and the printed result with its
// exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/records/messages.hpp"
#include "types.hpp"

namespace cli {

// The shared categories and states; the messages the client writes itself follow.
namespace category = agent::category;
namespace state = agent::state;

inline constexpr std::string_view result_needs_receipt_text =
    "result requires original --request-id, --instance and --expires-at";
inline constexpr std::string_view connection_timed_out_text = "Application connection timed out";
inline constexpr std::string_view starting_or_closing_text = "Application is starting or closing; retry later";
inline constexpr std::string_view handshake_timed_out_text = "Handshake timed out";
inline constexpr std::string_view unsupported_protocol_text = "Unsupported protocol";
inline constexpr std::string_view receipt_unavailable_text =
    "Receipt unavailable; query the original request before retrying";

// Protocol 1, a fresh random request id, no instance, expiresAt 0, operation hello.
agent::Request new_hello_request();

// data null, error {category, message}; the message is taken over as it is.
agent::Outcome failure_outcome_with_text(std::string_view state, std::string_view category, std::string message);

// State "notApplied" under the envelope of a fresh hello request (empty instance, expiresAt 0).
// Error texts of the OS, the JSON reader and the agent library are already display texts, so
// one constructor serves them all.
agent::Response client_failure(std::string_view category, std::string message);

// What a lost request answer becomes: state "unknown" under the sent request's identity.
agent::Response receipt_unavailable_response(const agent::Request& sent);

// A client-made failure with --request-id is reported under the retried request's identity
// with state "unknown"; answers read from the pipe pass unchanged.
agent::Response settle_retry_response(agent::Response answer, bool made_by_client,
                                      const std::optional<RetryReceipt>& receipt);

// What goes to standard output: the bare data.text when text_only (nothing when data has no
// string "text"), else the compact response and one line feed.
std::string format_response(const agent::Response& response, bool text_only);

// 0 without error; 3 for "appliedPendingSave", 4 for "unknown", 2 for any other state.
int exit_status(const agent::Response& response);

}  // namespace cli
