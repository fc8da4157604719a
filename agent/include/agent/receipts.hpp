// Receipts of accepted changing requests: the request's fingerprint and its latest outcome,
// held until the request expires, so that a repeated request is answered from its receipt
// instead of being applied twice and a request id cannot be reused for another payload. In
// memory only; no lock of its own (the owner holds it behind a mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/records/messages.hpp"
#include "base/clock.hpp"
#include "base/sha256.hpp"

namespace agent {

struct Receipt {
  // SHA-256 of the fingerprint text of the request that began the receipt.
  base::Sha256Digest fingerprint{};
  // The pending outcome until the first completion, then the last completed one.
  Outcome outcome;
  // The request's expiresAt (Unix ms); the receipt goes at that millisecond.
  std::uint64_t expiry = 0;
};

// "[<operation JSON>,<expiresAt>]": the payload and expiry of a request, without its ids.
std::string receipt_fingerprint_text(const Request& request);

// The outcome stored for a request that has begun and not been completed yet.
Outcome pending_receipt_outcome();

class ReceiptCache {
 public:
  explicit ReceiptCache(const base::Clock& clock = base::system_clock());

  // Nothing when the request is new (now held as pending: execute it); otherwise the answer to
  // send instead of executing: the stored outcome of the same request, or a refusal (the id is
  // held for another payload or expiry, or the cache is full).
  std::optional<Outcome> begin_receipt(const Request& request);
  // A copy of the stored outcome, or the "unknownRequest" answer.
  Outcome lookup_receipt(std::string_view request_id);
  // Replaces the stored outcome of a held request (the last completion wins); an outcome above
  // the budget is stored as the "invalidReceipt" answer. An id not held is ignored; nothing is
  // copied for it (page answers of reads can run to megabytes and never have a receipt).
  void complete_receipt(std::string_view request_id, const Outcome& outcome);
  // Removes every receipt whose expiry the current time has reached.
  void purge_expired_receipts();

  std::size_t size() const { return entries_.size(); }
  const std::map<std::string, Receipt, std::less<>>& entries() const { return entries_; }

 private:
  std::uint64_t now_millis() const;

  const base::Clock* clock_;
  std::map<std::string, Receipt, std::less<>> entries_;
};

}  // namespace agent
