// Receipt cache rules on a manual clock: replays, id reuse, fingerprints from the decoded
// operation, capacity, expiry at the exact millisecond, the outcome budget and completions.
#include "agent/receipts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/limits.hpp"

namespace agent {
namespace {

constexpr std::int64_t start = 1'700'000'000'000;

// The default operation serves the tests where only the id and the expiry matter. Two requests
// made with the same arguments have the same fingerprint.
Request make_request(std::string id, std::uint64_t expires_at, Operation operation = op::Append{"p", "hi"}) {
  Request request;
  request.request_id = std::move(id);
  request.instance_id = "host";
  request.expires_at = expires_at;
  request.operation = std::move(operation);
  return request;
}

// An outcome whose compact JSON is exactly `size` bytes.
Outcome outcome_of_size(std::size_t size) {
  // Measures the JSON around an empty string. Each 'x' then adds exactly one byte, as it needs no
  // escaping. `size` must be at least this length, or the unsigned subtraction wraps.
  std::string empty;
  write_outcome_json(empty, outcome_with_data("saved", ""));
  return outcome_with_data("saved", std::string(size - empty.size(), 'x'));
}

const Outcome saved = outcome_with_data("saved", json::Value(json::Object{{"revision", 4}}));

TEST(ReceiptCache, RepeatedRequestIsAnsweredFromItsReceipt) {
  base::ManualClock clock(start);
  ReceiptCache cache(clock);
  const Request request = make_request("host:a", start + 60'000);
  EXPECT_EQ(cache.begin_receipt(request), std::nullopt) << "new: the caller executes it";
  // The first call stored the receipt, so the same request now gets the pending outcome instead of
  // a second go-ahead.
  EXPECT_EQ(cache.begin_receipt(request), pending_receipt_outcome());
  EXPECT_EQ(cache.lookup_receipt("host:a"),
            failure_outcome("unknown", "pending", "Accepted; query this request for its result"));

  // An intermediate outcome followed by the final one: complete_receipt overwrites whatever is
  // held, so an operation may report more than once.
  cache.complete_receipt("host:a", outcome_with_data("appliedPendingSave", nullptr));
  cache.complete_receipt("host:a", saved);
  EXPECT_EQ(cache.begin_receipt(request), saved) << "the last completion wins";
  EXPECT_EQ(cache.lookup_receipt("host:a"), saved);
}

TEST(ReceiptCache, IdHeldForAnotherPayloadOrExpiryIsRefused) {
  base::ManualClock clock(start);
  ReceiptCache cache(clock);
  ASSERT_EQ(cache.begin_receipt(make_request("host:a", start + 60'000)), std::nullopt);
  const auto reused =
      failure_outcome("notApplied", "requestIdReused", "ID already used with a different payload or expiry");
  // One millisecond more in the expiry is enough to change the fingerprint, even with the same
  // operation.
  EXPECT_EQ(cache.begin_receipt(make_request("host:a", start + 60'001)), reused);
  EXPECT_EQ(cache.begin_receipt(make_request("host:a", start + 60'000, op::Append{"p", "other"})), reused);
  // Neither refusal touched the receipt of the first request: it is still pending and keeps its
  // own expiry.
  EXPECT_EQ(cache.lookup_receipt("host:a"), pending_receipt_outcome());
  EXPECT_EQ(cache.entries().at("host:a").expiry, static_cast<std::uint64_t>(start + 60'000));

  // The ids are no part of the fingerprint; only the decoded operation and the expiry are.
  const auto first =
      read_agent_request(R"({"protocol":1,"requestId":"host:b","instanceId":"host","expiresAt":1700000060000,)"
                         R"("operation":{"type":"rename","id":"p","revision":3,"title":"T"}})");
  // The same operation with other spacing, key order and instance id. Its expiry, 1700000060000,
  // is start + 60'000, so the receipt is still live on this clock.
  const auto reordered =
      read_agent_request(R"({"protocol":1,"requestId":"host:b","instanceId":"other","expiresAt":1700000060000,)"
                         R"("operation":{ "title" : "T", "revision":3, "type":"rename", "id":"p" }})");
  // Both texts must have decoded before they are dereferenced below.
  ASSERT_TRUE(first && reordered);
  EXPECT_EQ(receipt_fingerprint_text(*first), R"([{"type":"rename","id":"p","revision":3,"title":"T"},1700000060000])");
  EXPECT_EQ(cache.begin_receipt(*first), std::nullopt);
  // Pending, not requestIdReused, shows that both texts gave the same fingerprint.
  EXPECT_EQ(cache.begin_receipt(*reordered), pending_receipt_outcome());
}

TEST(ReceiptCache, CapacityFreesUpAsReceiptsExpire) {
  base::ManualClock clock(start);
  ReceiptCache cache(clock);
  ASSERT_EQ(cache.begin_receipt(make_request("host:first", start + 1'000)), std::nullopt);
  // Counts from 1 because "host:first" already takes one place, so the loop ends with the cache
  // exactly full.
  for (std::size_t i = 1; i < receipt_capacity; ++i) {
    ASSERT_EQ(cache.begin_receipt(make_request("host:" + std::to_string(i), start + 60'000)), std::nullopt);
  }
  EXPECT_EQ(cache.size(), receipt_capacity);
  EXPECT_EQ(cache.begin_receipt(make_request("host:new", start + 60'000)),
            failure_outcome("notApplied", "capacity", "Receipt capacity reached; wait for expiry"));
  // The refused request left no entry behind, so it can be sent again later under the same id.
  EXPECT_EQ(cache.size(), receipt_capacity);

  // Reaches the expiry of "host:first" exactly, while the others have 59 seconds left. The next
  // begin_receipt purges that one entry before it counts, and "host:new" takes the place, which
  // brings the size back to capacity.
  clock.advance(std::chrono::milliseconds(1'000));
  EXPECT_EQ(cache.begin_receipt(make_request("host:new", start + 60'000)), std::nullopt);
  EXPECT_EQ(cache.size(), receipt_capacity);
}

TEST(ReceiptCache, ReceiptGoesAtTheMillisecondItsRequestExpires) {
  base::ManualClock clock(start);
  ReceiptCache cache(clock);
  ASSERT_EQ(cache.begin_receipt(make_request("host:a", start + 10)), std::nullopt);
  // At start + 9 the receipt due at start + 10 is still held; the next millisecond makes the two
  // equal, and that already counts as expired.
  clock.advance(std::chrono::milliseconds(9));
  EXPECT_EQ(cache.lookup_receipt("host:a"), pending_receipt_outcome());
  clock.advance(std::chrono::milliseconds(1));
  const auto unknown =
      failure_outcome("unknown", "unknownRequest", "No retained receipt; inspect before issuing a new request");
  EXPECT_EQ(cache.lookup_receipt("host:a"), unknown);
  // The lookup above did the erasing; advancing the clock alone removes nothing from the cache.
  EXPECT_EQ(cache.size(), 0u);

  // Completing an id that is not held changes nothing, and the id is free again.
  cache.complete_receipt("host:a", saved);
  EXPECT_EQ(cache.size(), 0u);
  // A different operation under the old id is accepted because the earlier fingerprint went with
  // its receipt; otherwise this would be requestIdReused.
  EXPECT_EQ(cache.begin_receipt(make_request("host:a", start + 60'000, op::Create{"t", "x"})), std::nullopt);

  // A clock before the epoch reads as 0.
  clock.set_unix_millis(-5);
  // An expiry of 1 tells the cases apart: read as 0, the clock is still before it and the receipt
  // stays, while -5 cast to unsigned would be far past it and the lookup would find nothing.
  EXPECT_EQ(cache.begin_receipt(make_request("host:early", 1)), std::nullopt);
  EXPECT_EQ(cache.lookup_receipt("host:early"), pending_receipt_outcome());
}

TEST(ReceiptCache, OutcomeAboveTheBudgetIsNotKept) {
  base::ManualClock clock(start);
  ReceiptCache cache(clock);
  ASSERT_EQ(cache.begin_receipt(make_request("host:a", start + 60'000)), std::nullopt);
  // Exactly at the budget, which the strict comparison in complete_receipt still accepts.
  const Outcome largest = outcome_of_size(receipt_outcome_budget);
  cache.complete_receipt("host:a", largest);
  EXPECT_EQ(cache.lookup_receipt("host:a"), largest);
  // One byte more, and the outcome stored before is not kept either: the failure replaces it.
  cache.complete_receipt("host:a", outcome_of_size(receipt_outcome_budget + 1));
  EXPECT_EQ(cache.lookup_receipt("host:a"),
            failure_outcome("unknown", "invalidReceipt", "Receipt exceeded budget; inspect the page"));
  // Completing changes the outcome only, so even an oversized result leaves the id held until the
  // request's own expiry.
  EXPECT_EQ(cache.entries().at("host:a").expiry, static_cast<std::uint64_t>(start + 60'000));
}

}  // namespace
}  // namespace agent
