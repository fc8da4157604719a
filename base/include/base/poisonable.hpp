// A value behind a mutex that is poisoned for good once a holder leaves by an exception,
// so that later users answer their own "unavailable" text instead of reading a value a
// failed operation may have left half-changed.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>
#include "base/try.hpp"

namespace base {

// The error of a lock on a poisoned value.
struct Poisoned {};

template <class T>
class Poisonable {
 public:
  // Access to the value while the mutex is held. Leaving the guard's scope by an exception
  // (the guard is destroyed during unwinding) poisons the value.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // Marked before the mutex is released, so the next holder sees it.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Poisonable& owner, std::unique_lock<std::mutex> held)
        : owner_(&owner), lock_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Waits for the mutex; Poisoned (with the mutex released again) once the value is poisoned.
  tl::expected<Guard, Poisoned> lock() {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_acquire)) return tl::unexpected(Poisoned{});
    return guard;
  }

  // Takes the mutex only when it is free; none when it is held elsewhere or poisoned.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock() || poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    return Guard(*this, std::move(held));
  }

  // lock() with the caller's own text for the poisoned case.
  tl::expected<Guard, std::string> lock_or(std::string_view poisoned_text) {
    auto guard = lock();
    if (!guard) return base::fail(poisoned_text);
    return std::move(*guard);
  }

  // Runs fn(value) under the lock. An exception from fn poisons the value and propagates.
  template <class F>
  auto with(F&& fn) -> tl::expected<std::invoke_result_t<F&, T&>, Poisoned> {
    using Result = std::invoke_result_t<F&, T&>;
    static_assert(!std::is_reference_v<Result>, "a reference must not outlive the lock");
    auto guard = lock();
    if (!guard) return tl::unexpected(Poisoned{});
    if constexpr (std::is_void_v<Result>) {
      std::invoke(fn, **guard);
      return {};
    } else {
      return std::invoke(fn, **guard);
    }
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // For owners that have repaired the value themselves.
  void clear_poison() { poisoned_.store(false, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace base
