// Rules of the semaphore over the shared wait queue.
#include "base/semaphore.hpp"

namespace base {

Semaphore::Semaphore(std::size_t permits) : available_(permits) {}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  if (!try_take_now(false)) return std::nullopt;
  return Permit(this);
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  co_await take(false, {});
  co_return Permit(this);
}

asio::awaitable<std::optional<Semaphore::Permit>> Semaphore::acquire(std::stop_token stop) {
  // Not `if (co_await ...) co_return`: g++ 12 miscompiles a co_return inside such a branch.
  const bool taken = co_await take(false, std::move(stop));
  if (!taken) co_return std::nullopt;
  co_return Permit(this);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool Semaphore::try_take(bool) {
  if (available_ == 0 || !queue_.empty()) return false;
  --available_;
  return true;
}

void Semaphore::grant_waiting() {
  while (available_ > 0 && !queue_.empty()) {
    --available_;
    grant_front();
  }
}

void Semaphore::give_back(bool) {
  ++available_;
  grant_waiting();
}

}  // namespace base
