// Machinery shared by the asynchronous locks (semaphore.hpp, rw_gate.hpp); not for direct use.
//
// Waiting coroutines queue in arrival order. Each one is parked on a timer of its own
// executor that never expires and is woken by cancelling it, so a waiter is an ordinary
// pending operation of its io_context: it resumes on its own executor (any thread of a pool,
// or its strand), and a context that is destroyed while it waits destroys it like any other
// operation. A waiter that goes away before taking what it was granted gives it back, so no
// permit is lost. All state sits behind one std::mutex; nothing runs user code while it is
// held, and the lock must outlive every coroutine waiting on it.
#pragma once

#include <cstddef>
#include <mutex>
#include <stop_token>
#include <utility>

#include "base/asio.hpp"

namespace base {

class Semaphore;
class FairRwGate;

namespace detail {

class Waiter;

// Intrusive FIFO of waiters; guarded by the owner's mutex.
class WaitQueue {
 public:
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }
  Waiter& front() const { return *head_; }
  void push_back(Waiter& waiter);
  void remove(Waiter& waiter);

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t size_ = 0;
};

class WaitOwner {
 public:
  WaitOwner() = default;
  WaitOwner(const WaitOwner&) = delete;
  WaitOwner& operator=(const WaitOwner&) = delete;

 protected:
  ~WaitOwner() = default;

  // The lock's rules; all called with mutex_ held. `exclusive` tells a writer from a reader
  // (locks with one kind of holder ignore it).
  // Takes the resource now if the rules allow it.
  virtual bool try_take(bool exclusive) = 0;
  // Grants (grant_front) as many front waiters as the rules allow now.
  virtual void grant_waiting() = 0;
  // Returns a taken resource: a released permit, or a grant whose waiter did not take it.
  virtual void give_back(bool exclusive) = 0;

  bool front_is_exclusive() const;
  // Removes the front waiter and wakes it with the resource.
  void grant_front();

  // Takes the resource at once or waits for it in arrival order. False (and nothing held)
  // when `stop` is requested before the resource was granted.
  asio::awaitable<bool> take(bool exclusive, std::stop_token stop);
  bool try_take_now(bool exclusive);
  void release(bool exclusive);

  mutable std::mutex mutex_;
  WaitQueue queue_;

 private:
  friend class Waiter;
  template <int Kind>
  friend class Permit;
};

// An RAII hold on one of the locks; Kind keeps the kinds of permit apart as types.
enum PermitKind : int { kSemaphorePermit, kReadPermit, kWritePermit };

template <int Kind>
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  // Gives the hold back early; the permit is then empty.
  void release() {
    if (owner_ != nullptr) std::exchange(owner_, nullptr)->release(Kind == kWritePermit);
  }
  // True while the permit holds.
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  friend class base::Semaphore;
  friend class base::FairRwGate;
  explicit Permit(WaitOwner* owner) : owner_(owner) {}

  WaitOwner* owner_ = nullptr;
};

}  // namespace detail
}  // namespace base
