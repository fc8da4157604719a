// Asynchronous counting semaphore with first-come-first-served hand-off, and the FIFO
// single-permit lock built on it. Permits are RAII and can move to other threads.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>

#include "base/asio.hpp"
#include "base/wait_queue.hpp"

namespace base {

class Semaphore : private detail::WaitOwner {
 public:
  using Permit = detail::Permit<detail::kSemaphorePermit>;

  explicit Semaphore(std::size_t permits);

  // A permit when one is free and nobody waits for one; never waits.
  std::optional<Permit> try_acquire();
  // Waits in arrival order; a released permit goes straight to the longest waiter.
  asio::awaitable<Permit> acquire();
  // Empty when `stop` is requested before a permit was handed over.
  asio::awaitable<std::optional<Permit>> acquire(std::stop_token stop);

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  bool try_take(bool exclusive) override;
  void grant_waiting() override;
  void give_back(bool exclusive) override;

  std::size_t available_;
};

// One permit: an async mutex whose waiters get it in arrival order.
class FifoLock : public Semaphore {
 public:
  FifoLock() : Semaphore(1) {}
};

}  // namespace base
