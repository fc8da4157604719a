// Deadlines, parking and sleeps on a base::Clock.
#include "base/clock_timer.hpp"

#include <optional>
#include <utility>

namespace base {

// A time before the epoch becomes 0; cast as it is, -1 would turn into the largest 64-bit value.
std::uint64_t now_unix_millis(const base::Clock& clock) {
  const std::int64_t now = clock.unix_millis();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// Shared ownership lets the state outlive its Deadline: a pending timer wait or posted run() holds
// a strong reference. The mutex guards the flags, on_expiry, timer and subscription, and done
// decides between run() and cancel(): whichever sets it first wins.
struct Deadline::State : std::enable_shared_from_this<State> {
  State(const asio::any_io_executor& executor, base::Clock& clock, base::Clock::SteadyTime at,
        std::function<void()> on_expiry)
      : executor(executor), clock(&clock), at(at), on_expiry(std::move(on_expiry)) {}

  // Called once the shared_ptr exists, as shared_from_this() would throw inside the constructor.
  void arm() {
    if (!clock->is_manual()) {
      std::lock_guard lock(mutex);
      timer.emplace(executor, at);
      timer->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // A cancelled wait completes with an error and must not count as expiry.
        if (!error) self->run();
      });
      return;
    }
    // Weak, so that a subscription held by the clock doesn't keep the state alive.
    const std::weak_ptr<State> weak = shared_from_this();
    const auto id = clock->subscribe([weak] {
      if (const auto self = weak.lock()) self->check();
    });
    {
      std::lock_guard lock(mutex);
      subscription = id;
    }
    // Catches a deadline already due, or an advance that came before the subscription; no later
    // advance might come to report it.
    check();
  }

  // On a manual clock's advance (or right after arming): hand the expiry to the executor.
  void check() {
    if (clock->steady_now() < at) return;
    {
      std::lock_guard lock(mutex);
      // Several advances past the deadline may arrive before run() does; posted lets just the
      // first one queue it.
      if (done || posted) return;
      posted = true;
    }
    asio::post(executor, [self = shared_from_this()] { self->run(); });
  }

  void run() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      fired = true;
      // Moved out and called after the lock is released, so the callback can itself call cancel()
      // or fired() without deadlocking.
      fn = std::move(on_expiry);
    }
    unsubscribe();
    if (fn) fn();
  }

  // Once run() has set done, this no longer stops the callback, nor does it wait for it to return.
  void cancel() {
    {
      std::lock_guard lock(mutex);
      if (!done) {
        done = true;
        on_expiry = nullptr;
        if (timer) timer->cancel();
      }
    }
    unsubscribe();
  }

  // Outside the mutex: it waits for a call of check() on another thread, which takes it.
  void unsubscribe() {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex);
      // Taking the id and leaving 0 makes run() and cancel() unsubscribe once between them.
      id = std::exchange(subscription, 0);
    }
    if (id != 0) clock->unsubscribe(id);
  }

  asio::any_io_executor executor;
  base::Clock* clock;
  const base::Clock::SteadyTime at;
  mutable std::mutex mutex;
  bool done = false;
  bool fired = false;
  bool posted = false;
  std::function<void()> on_expiry;
  std::optional<asio::steady_timer> timer;
  std::uint64_t subscription = 0;
};

Deadline::Deadline(const asio::any_io_executor& executor, base::Clock& clock, base::Clock::SteadyTime at,
                   std::function<void()> on_expiry)
    : state_(std::make_shared<State>(executor, clock, at, std::move(on_expiry))) {
  state_->arm();
}

Deadline::Deadline(const asio::any_io_executor& executor, base::Clock& clock, base::Clock::Duration after,
                   std::function<void()> on_expiry)
    : Deadline(executor, clock, clock.steady_now() + after, std::move(on_expiry)) {}

Deadline::~Deadline() { cancel(); }

void Deadline::cancel() { state_->cancel(); }

// True from just before the callback is called; stays false if cancel() won.
bool Deadline::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

// The expiry lies at the end of time, so in practice a wait ends through cancellation.
Park::Park(const asio::any_io_executor& executor) : timer_(executor, asio::steady_timer::time_point::max()) {}

// The flag stays set, so a wake that comes before wait() is not lost: that wait finishes without
// parking.
void Park::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  timer_.cancel();
}

bool Park::woken() const {
  std::lock_guard lock(mutex_);
  return woken_;
}

asio::awaitable<void> Park::wait() {
  for (;;) {
    boost::system::error_code ignored;  // a wake arrives as operation_aborted
    auto token = asio::redirect_error(asio::use_awaitable, ignored);
    // The check and the start of the wait share the mutex with wake(), so a wake can neither
    // slip in between nor touch the timer while the wait is being set up.
    auto initiation = [this](auto handler) {
      std::lock_guard lock(mutex_);
      if (!woken_) {
        timer_.async_wait(std::move(handler));
        return;
      }
      auto executor = asio::get_associated_executor(handler, timer_.get_executor());
      // Posted rather than called here, because the mutex is still held and the resumed coroutine
      // locks it again in woken().
      asio::post(executor,
                 [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
    };
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiation, token);
    // The flag decides, not the error code: a completion without a wake goes round and waits
    // again.
    const bool done = woken();
    if (done) break;
  }
}

asio::awaitable<void> sleep_for(base::Clock& clock, base::Clock::Duration duration) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (!clock.is_manual()) {
    asio::steady_timer timer(executor, duration);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return;
  }
  Park park(executor);
  // Declared after park, so it is destroyed first and cancels the callback that refers to park. A
  // zero duration is due at once and wakes through the executor.
  Deadline deadline(executor, clock, duration, [&park] { park.wake(); });
  co_await park.wait();
}

}  // namespace base
