// Test support for the shell: a running application (UI loop on its own thread, a manual clock
// for its timers) with the shell's managed state in a temporary data root, helpers to run code
// on its UI thread and to let queued window events through, and a recorder of the events a
// window's page would receive.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "main/host.hpp"
#include "main/run_mode.hpp"
#include "main/runtime.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::test_support {

struct RunningAppOptions {
  // Registers the shell's usual state (Runtime, the services, Updates, Host) first.
  bool shell_state = true;
  RunMode mode;  // the shell's state is made for this mode
  bool window_events = true;  // installs handle_window_event
  bool router = false;        // installs handle_invoke
  std::function<void(framework::Builder&)> configure;
};

class RunningApp {
 public:
  explicit RunningApp(RunningAppOptions options = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  const framework::AppHandle& app() const { return *handle_; }
  base::ManualClock& clock() { return clock_; }
  const std::filesystem::path& data_root() const { return root_.path(); }

  // Runs `fn` on the UI thread and answers its result.
  template <class F>
  auto on_ui(F fn) {
    auto result = app().ui_thread().call(std::move(fn));
    if (!result) throw std::runtime_error(result.error());
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
  // Lets everything queued on the UI thread so far (window events, posts) run, twice over, so
  // that what those queue in turn has run too.
  void settle();

  // The exit code once the run has ended (waits up to 10 s of real time).
  std::optional<int> wait_exit();
  bool ended() const;

 private:
  base::ManualClock clock_;
  storage::test_support::TempDir root_;
  std::optional<framework::AppHandle> handle_;
  std::thread thread_;
  std::promise<tl::expected<int, std::string>> result_;
  std::shared_future<tl::expected<int, std::string>> done_;
};

// The events the page of one window would receive: a page sink attached to the event hub.
class PageEvents {
 public:
  PageEvents(const framework::AppHandle& app, std::string window);
  ~PageEvents();
  // Listens (as the page would) to `event` with target Any.
  void listen(const std::string& event);
  std::vector<framework::EventMessage> received() const;
  std::size_t count(std::string_view event) const;

 private:
  framework::AppHandle app_;
  std::string window_;
  std::uint64_t session_ = 0;
  struct Shared {
    std::mutex mutex;
    std::vector<framework::EventMessage> messages;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillet::test_support
