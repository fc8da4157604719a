// The UI loop: a closure queue and a timer schedule under one mutex, woken by posts, by timer
// changes and by a manual clock's advance. On Windows it is the thread's message loop too: it
// waits on its queue as well, and dispatches the messages of the windows made on it between
// closures. A wake-up is also a message to a window of the loop, so that a modal loop inside a
// closure (a dialog, a menu) still runs what is posted and the timers meanwhile.
#include "platform/ui_thread.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>

namespace platform {
namespace {

thread_local UiThread* t_current = nullptr;

}  // namespace

struct UiThread::Core {
  enum class State { idle, running, ended };

  struct Timer {
    base::Clock::Duration interval{0};  // zero for one-shot
    std::function<void()> fn;
    std::optional<base::Clock::SteadyTime> deadline;  // absent while it fires
  };

  explicit Core(base::Clock& c) : clock(c) {
#ifdef _WIN32
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
#endif
  }
#ifdef _WIN32
  ~Core() {
    if (event != nullptr) CloseHandle(event);
  }
  HANDLE event = nullptr;
  std::atomic<HWND> wake_window{nullptr};
  std::atomic<bool> wake_posted{false};
  // A closure or timer of this loop is running: a wake-up message then comes from a nested loop.
  // Only the loop's thread touches it.
  int running_depth = 0;
#endif

  base::Clock& clock;
  std::uint64_t subscription = 0;

  std::mutex mutex;
  std::condition_variable wakeup;
  State state = State::idle;
  bool quit_requested = false;
  bool woken = false;
  std::deque<std::unique_ptr<detail::UiTask>> queue;
  std::map<TimerId, Timer> timers;
  std::set<std::pair<base::Clock::SteadyTime, TimerId>> schedule;
  TimerId next_timer_id = 1;
  std::atomic<std::thread::id> loop_thread{};

  bool on_loop_thread() const { return loop_thread.load() == std::this_thread::get_id(); }

  // Wakes the loop's wait, for a change under the mutex.
  void signal() {
    wakeup.notify_all();
#ifdef _WIN32
    SetEvent(event);
    if (HWND window = wake_window.load(); window != nullptr && !wake_posted.exchange(true)) {
      PostMessageW(window, kWakeMessage, 0, 0);
    }
#endif
  }

  void wake() {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    signal();
  }

#ifdef _WIN32
  static constexpr UINT kWakeMessage = WM_APP + 0x51;
  static constexpr UINT_PTR kNestedTimer = 1;

  // Inside a modal loop: what the loop itself would run now, posts in order and due timers.
  void run_nested() {
    std::unique_lock lock(mutex);
    ++running_depth;
    fire_due_timers(lock);
    while (!quit_requested && !queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task->run();
      task.reset();
      lock.lock();
    }
    --running_depth;
    // The modal loop waits on messages only: the next deadline becomes one.
    HWND window = wake_window.load();
    if (window != nullptr && !quit_requested && !schedule.empty() && !clock.is_manual()) {
      const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(schedule.begin()->first - clock.steady_now());
      SetTimer(window, kNestedTimer, static_cast<UINT>(std::clamp<std::int64_t>(delay.count() + 1, 1, 0x7FFFFFFF)), nullptr);
    }
  }

  static LRESULT CALLBACK wake_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* core = reinterpret_cast<Core*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (core != nullptr && (message == kWakeMessage || (message == WM_TIMER && wparam == kNestedTimer))) {
      if (message == kWakeMessage) core->wake_posted = false;
      if (message == WM_TIMER) KillTimer(window, kNestedTimer);
      // The loop's own thread alone counts; its own wait needs no help.
      if (core->running_depth > 0) core->run_nested();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void make_wake_window() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Core::wake_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"Quillet.UiLoop";
      return RegisterClassExW(&wc);
    }();
    if (atom == 0) return;
    HWND window = CreateWindowExW(0, L"Quillet.UiLoop", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    wake_window = window;
  }

  void destroy_wake_window() {
    if (HWND window = wake_window.exchange(nullptr); window != nullptr) DestroyWindow(window);
  }

  // Dispatches the messages waiting for this thread's windows, the lock released meanwhile;
  // WM_QUIT ends the loop as quit() does.
  void pump_messages(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    bool quit_message = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit_message = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    lock.lock();
    if (quit_message) quit_requested = true;
  }

  // Waits for a wake-up or a message, at most `delay` when given.
  template <class Ready>
  void wait_messages(std::unique_lock<std::mutex>& lock, std::optional<base::Clock::Duration> delay, Ready ready) {
    pump_messages(lock);
    if (ready()) return;
    DWORD ms = INFINITE;
    if (delay) ms = static_cast<DWORD>(std::clamp<std::int64_t>(delay->count() + 1, 0, 0x7FFFFFFF));
    lock.unlock();
    MsgWaitForMultipleObjectsEx(1, &event, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    lock.lock();
    pump_messages(lock);
  }
#endif

  bool accepting() const { return state == State::running && !quit_requested; }

  bool begin() {
    std::lock_guard lock(mutex);
    if (state != State::idle) return false;
    state = State::running;
    return true;
  }

  tl::expected<TimerId, std::string> add_timer(base::Clock::Duration delay, base::Clock::Duration interval,
                                               std::function<void()> fn) {
    {
      std::lock_guard lock(mutex);
      if (accepting()) {
        const TimerId id = next_timer_id++;
        const auto deadline = clock.steady_now() + std::max(delay, base::Clock::Duration{0});
        timers.emplace(id, Timer{interval, std::move(fn), deadline});
        schedule.emplace(deadline, id);
        // The loop recomputes its wait anyway when the timer is set from inside it.
        if (!on_loop_thread()) {
          woken = true;
          signal();
        }
        return id;
      }
    }
    return detail::ui_thread_unavailable();
  }

  // Fires, in deadline order, the timers due at the time read on entry. Timers set meanwhile
  // wait for the next round so that a timer re-arming itself at zero delay cannot starve posts.
  void fire_due_timers(std::unique_lock<std::mutex>& lock) {
    const auto now = clock.steady_now();
    const TimerId limit = next_timer_id;
    while (!quit_requested) {
      auto due = schedule.begin();
      while (due != schedule.end() && due->first <= now && due->second >= limit) ++due;
      if (due == schedule.end() || due->first > now) return;
      const auto [deadline, id] = *due;
      schedule.erase(due);
      auto& timer = timers.at(id);
      timer.deadline.reset();
      auto fn = std::move(timer.fn);

      lock.unlock();
#ifdef _WIN32
      ++running_depth;
#endif
      fn();
#ifdef _WIN32
      --running_depth;
#endif
      lock.lock();

      const auto found = timers.find(id);
      if (found == timers.end() || found->second.interval.count() == 0) {
        if (found != timers.end()) timers.erase(found);
        // The closure's captures may call back into the loop when destroyed.
        lock.unlock();
        fn = nullptr;
        lock.lock();
        continue;
      }
      auto next = deadline + found->second.interval;
      // A real clock that fell behind skips the missed beats instead of firing a burst.
      if (!clock.is_manual() && next <= now) next = clock.steady_now() + found->second.interval;
      found->second.fn = std::move(fn);
      found->second.deadline = next;
      schedule.emplace(next, id);
    }
  }

  void loop(UiThread* owner, const std::function<void()>& on_started) {
    loop_thread.store(std::this_thread::get_id());
    UiThread* const previous = t_current;
    t_current = owner;
#ifdef _WIN32
    make_wake_window();
#endif
#ifdef _WIN32
    ++running_depth;
    if (on_started) on_started();
    --running_depth;
#else
    if (on_started) on_started();
#endif

    std::unique_lock lock(mutex);
    while (!quit_requested) {
      // Cleared before reading the clock: an advance that lands later sets it again.
      woken = false;
      fire_due_timers(lock);
      if (quit_requested) break;
      if (woken) continue;
      if (!queue.empty()) {
        auto task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
#ifdef _WIN32
        ++running_depth;
        task->run();
        --running_depth;
#else
        task->run();
#endif
        task.reset();
        lock.lock();
#ifdef _WIN32
        // Windows' messages are not starved by a steady stream of closures.
        pump_messages(lock);
#endif
        continue;
      }
      const auto ready = [this] { return quit_requested || woken || !queue.empty(); };
#ifdef _WIN32
      if (schedule.empty() || clock.is_manual()) {
        wait_messages(lock, std::nullopt, ready);
      } else {
        const auto delay = schedule.begin()->first - clock.steady_now();
        if (delay > base::Clock::SteadyTime::duration::zero()) {
          wait_messages(lock, std::chrono::duration_cast<base::Clock::Duration>(delay), ready);
        }
      }
#else
      if (schedule.empty() || clock.is_manual()) {
        wakeup.wait(lock, ready);
      } else {
        const auto delay = schedule.begin()->first - clock.steady_now();
        if (delay > base::Clock::SteadyTime::duration::zero()) wakeup.wait_for(lock, delay, ready);
      }
#endif
    }

    state = State::ended;
    auto dropped_tasks = std::move(queue);
    auto dropped_timers = std::move(timers);
    queue.clear();
    timers.clear();
    schedule.clear();
    loop_thread.store(std::thread::id{});
    t_current = previous;
    lock.unlock();
#ifdef _WIN32
    destroy_wake_window();
#endif
    // Destroying unrun tasks answers their waiters.
    dropped_tasks.clear();
    dropped_timers.clear();
  }
};

UiThread::UiThread(base::Clock& clock) : core_(std::make_shared<Core>(clock)) {
  if (clock.is_manual()) {
    // The clock may still call a copy of this after unsubscribe, hence the weak pointer.
    core_->subscription = clock.subscribe([weak = std::weak_ptr<Core>(core_)] {
      if (auto core = weak.lock()) core->wake();
    });
  }
}

UiThread::~UiThread() {
  quit();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (core_->subscription != 0) core_->clock.unsubscribe(core_->subscription);
}

tl::expected<void, std::string> UiThread::start() {
  if (!core_->begin()) return detail::ui_thread_unavailable();
  thread_ = std::thread([core = core_, this] { core->loop(this, {}); });
  return {};
}

tl::expected<void, std::string> UiThread::run(std::function<void()> on_started) {
  if (!core_->begin()) return detail::ui_thread_unavailable();
  core_->loop(this, on_started);
  return {};
}

void UiThread::quit() {
  {
    std::lock_guard lock(core_->mutex);
    core_->quit_requested = true;
    if (core_->state == Core::State::idle) core_->state = Core::State::ended;
    core_->signal();
  }
}

bool UiThread::running() const {
  std::lock_guard lock(core_->mutex);
  return core_->accepting();
}

bool UiThread::is_ui_thread() const { return core_->on_loop_thread(); }

UiThread* UiThread::current() { return t_current; }

base::Clock& UiThread::clock() const { return core_->clock; }

tl::expected<void, std::string> UiThread::post_task(std::unique_ptr<detail::UiTask> task) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->accepting()) {
      core_->queue.push_back(std::move(task));
      core_->signal();
      return {};
    }
  }
  task.reset();
  return detail::ui_thread_unavailable();
}

tl::expected<UiThread::TimerId, std::string> UiThread::set_timer(base::Clock::Duration delay,
                                                                 std::function<void()> fn) {
  return core_->add_timer(delay, base::Clock::Duration{0}, std::move(fn));
}

tl::expected<UiThread::TimerId, std::string> UiThread::set_repeating_timer(base::Clock::Duration interval,
                                                                           std::function<void()> fn) {
  const auto beat = std::max(interval, base::Clock::Duration{1});
  return core_->add_timer(beat, beat, std::move(fn));
}

bool UiThread::cancel_timer(TimerId id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(core_->mutex);
    const auto found = core_->timers.find(id);
    if (found == core_->timers.end()) return false;
    if (found->second.deadline) core_->schedule.erase({*found->second.deadline, id});
    fn = std::move(found->second.fn);
    core_->timers.erase(found);
  }
  return true;
}

bool is_ui_thread() { return UiThread::current() != nullptr; }

}  // namespace platform
