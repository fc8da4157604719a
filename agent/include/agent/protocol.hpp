// What both programs add to the agent records: the hello data, instance ids, the response
// constructor and the JSON writers the receipt cache fingerprints and measures with. The
// protocol number, the outcome makers and the default scope live beside the records.
#pragma once

#include <string>
#include <string_view>

#include "agent/records/messages.hpp"
#include "agent/records/operation.hpp"
#include "json/value.hpp"

namespace agent {

// The hello answer's data: appVersion, connectionReady, handlerReady, profile,
// requestTimeoutMs, retentionMs (a free object, so written in key order).
json::Value hello_capabilities(std::string_view profile, bool handler_ready);

// A random version-4 UUID from the kernel's CSPRNG: 36 lower-case characters, 8-4-4-4-12.
std::string new_instance_id();

// Protocol 1 whatever the request said; requestId and expiresAt from the request.
Response new_agent_response(const Request& request, std::string_view instance_id, Outcome outcome);

// Compact {"category","message"}.
void write_failure_json(std::string& out, const Failure& failure);
// Compact, "type" first and then the kind's members in declaration order.
void write_operation_json(std::string& out, const Operation& operation);

}  // namespace agent
