// Hello data, instance ids, the response constructor and the writers of the protocol.
#include "agent/protocol.hpp"

#include <utility>

#include "agent/limits.hpp"
#include "base/random.hpp"
#include "base/version.hpp"
#include "json/codec.hpp"

namespace agent {

json::Value hello_capabilities(std::string_view profile, bool handler_ready) {
  json::Value data;
  data["appVersion"] = base::client_version;
  data["profile"] = profile;
  // Fixed, while handlerReady comes from the caller.
  data["connectionReady"] = true;
  data["handlerReady"] = handler_ready;
  data["requestTimeoutMs"] = request_timeout_ms;
  data["retentionMs"] = retention_ms;
  return data;
}

std::string new_instance_id() { return base::uuid_v4(); }

// The answer carries protocol_version and the caller's instance id, whatever the request said in
// those two fields; only the request id and expiry are copied from it. The outcome is moved in, so
// the caller's copy is used up.
Response new_agent_response(const Request& request, std::string_view instance_id, Outcome outcome) {
  return Response{protocol_version, request.request_id, std::string(instance_id), request.expires_at,
                  std::move(outcome)};
}

void write_failure_json(std::string& out, const Failure& failure) { json::write(out, failure); }

// Appends and keeps what `out` already holds: receipt_fingerprint_text passes a text that starts
// with "[".
void write_operation_json(std::string& out, const Operation& operation) { write_operation(out, operation); }

}  // namespace agent
