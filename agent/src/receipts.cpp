// The receipt cache: fingerprints, expiry by the injected clock, capacity and outcome budget.
#include "agent/receipts.hpp"

#include <utility>

#include "agent/limits.hpp"
#include "agent/protocol.hpp"

namespace agent {

// Built from the decoded operation, not the received bytes, so spacing and key order in the
// request's JSON do not matter. The request id is left out because it is already the key of the
// entry.
std::string receipt_fingerprint_text(const Request& request) {
  std::string text = "[";
  write_operation_json(text, request.operation);
  text.push_back(',');
  text.append(std::to_string(request.expires_at));
  text.push_back(']');
  return text;
}

Outcome pending_receipt_outcome() {
  return failure_outcome(state::unknown, "pending", "Accepted; query this request for its result");
}

// Only a pointer is kept, so the clock must outlive the cache.
ReceiptCache::ReceiptCache(const base::Clock& clock) : clock_(&clock) {}

std::uint64_t ReceiptCache::now_millis() const {
  const std::int64_t now = clock_->unix_millis();
  // Without the clamp, a negative time would turn into a huge unsigned number and every receipt
  // would look expired.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

void ReceiptCache::purge_expired_receipts() {
  const std::uint64_t now = now_millis();
  // A receipt with expiry 1000 is kept at 999 and erased at 1000.
  std::erase_if(entries_, [now](const auto& entry) { return now >= entry.second.expiry; });
}

// An empty result means the id is now recorded as pending and the caller has to execute the
// request, then call complete_receipt. Any value is the answer to send instead of executing.
std::optional<Outcome> ReceiptCache::begin_receipt(const Request& request) {
  // Purging first keeps expired receipts from blocking their id or counting towards capacity.
  purge_expired_receipts();
  const base::Sha256Digest fingerprint = base::sha256(receipt_fingerprint_text(request));
  // Looked up before the capacity check, so a repeated request still gets its outcome when the
  // cache is full.
  if (const auto held = entries_.find(request.request_id); held != entries_.end()) {
    if (held->second.fingerprint == fingerprint) return held->second.outcome;
    return failure_outcome(state::not_applied, "requestIdReused", "ID already used with a different payload or expiry");
  }
  if (entries_.size() >= receipt_capacity) {
    return failure_outcome(state::not_applied, "capacity", "Receipt capacity reached; wait for expiry");
  }
  entries_.emplace(request.request_id, Receipt{fingerprint, pending_receipt_outcome(), request.expires_at});
  return std::nullopt;
}

Outcome ReceiptCache::lookup_receipt(std::string_view request_id) {
  purge_expired_receipts();
  if (const auto held = entries_.find(request_id); held != entries_.end()) return held->second.outcome;
  return failure_outcome(state::unknown, "unknownRequest", "No retained receipt; inspect before issuing a new request");
}

// Does not purge: a receipt past its expiry but not yet erased is still updated, then goes at the
// next begin or lookup. An id that is no longer held is ignored, so a late completion never adds
// an entry.
void ReceiptCache::complete_receipt(std::string_view request_id, const Outcome& outcome) {
  const auto held = entries_.find(request_id);
  if (held == entries_.end()) return;
  std::string json;
  write_outcome_json(json, outcome);
  // The budget counts bytes of the written JSON, and an outcome of exactly that size is kept. A
  // larger one is replaced by a short failure, so the id stays held and a repeat is not executed
  // again.
  if (json.size() > receipt_outcome_budget) {
    held->second.outcome = failure_outcome(state::unknown, "invalidReceipt", "Receipt exceeded budget; inspect the page");
  } else {
    held->second.outcome = outcome;
  }
}

}  // namespace agent
