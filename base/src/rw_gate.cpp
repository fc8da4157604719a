// Rules of the fair read-write gate over the shared wait queue.
#include "base/rw_gate.hpp"

namespace base {

std::optional<FairRwGate::ReadPermit> FairRwGate::try_read() {
  if (!try_take_now(false)) return std::nullopt;
  return ReadPermit(this);
}

std::optional<FairRwGate::WritePermit> FairRwGate::try_write() {
  if (!try_take_now(true)) return std::nullopt;
  return WritePermit(this);
}

asio::awaitable<FairRwGate::ReadPermit> FairRwGate::read() {
  co_await take(false, {});
  co_return ReadPermit(this);
}

asio::awaitable<std::optional<FairRwGate::ReadPermit>> FairRwGate::read(std::stop_token stop) {
  // Not `if (co_await ...) co_return`: g++ 12 miscompiles a co_return inside such a branch.
  const bool taken = co_await take(false, std::move(stop));
  if (!taken) co_return std::nullopt;
  co_return ReadPermit(this);
}

asio::awaitable<FairRwGate::WritePermit> FairRwGate::write() {
  co_await take(true, {});
  co_return WritePermit(this);
}

asio::awaitable<std::optional<FairRwGate::WritePermit>> FairRwGate::write(std::stop_token stop) {
  // Not `if (co_await ...) co_return`: g++ 12 miscompiles a co_return inside such a branch.
  const bool taken = co_await take(true, std::move(stop));
  if (!taken) co_return std::nullopt;
  co_return WritePermit(this);
}

std::size_t FairRwGate::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

bool FairRwGate::write_held() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

std::size_t FairRwGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Anyone queued means a writer is waiting or holding: a newcomer of either kind waits.
bool FairRwGate::try_take(bool exclusive) {
  if (writer_ || !queue_.empty()) return false;
  if (exclusive) {
    if (readers_ > 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

// Readers at the front go together; a writer at the front goes once the gate is empty.
void FairRwGate::grant_waiting() {
  while (!writer_ && !queue_.empty()) {
    if (front_is_exclusive()) {
      if (readers_ > 0) return;
      writer_ = true;
    } else {
      ++readers_;
    }
    grant_front();
  }
}

void FairRwGate::give_back(bool exclusive) {
  if (exclusive) {
    writer_ = false;
  } else {
    --readers_;
  }
  grant_waiting();
}

}  // namespace base
