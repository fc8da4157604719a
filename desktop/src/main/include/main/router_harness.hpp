// Test support: the program's command path in one process. An application with the program's
// permission authority and the router, its UI thread running, a notes store in a temporary
// data root, the update record and the runtime; calls go in as a page's would (through the
// grants) or straight to the router (grants bypassed), and their answers come back.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "main/runtime.hpp"
#include "storage/page_test_support.hpp"
#include "updates/updates.hpp"

namespace quillet::test_support {

inline constexpr std::string_view kAppOrigin = "http://127.0.0.1:4100";

// The argument object as JSON text, or a raw body.
using Body = std::variant<std::string, framework::Bytes>;

class RouterHarness {
 public:
  // Without a storage the store of the data root is opened; `storage` replaces it. The clock
  // drives the app's timers and waits; `plugin_config` is the application's plugin settings
  // (the updater's, for one).
  explicit RouterHarness(std::shared_ptr<storage::Storage> storage = nullptr,
                         base::Clock& clock = base::system_clock(), json::Object plugin_config = {});
  ~RouterHarness();
  RouterHarness(const RouterHarness&) = delete;
  RouterHarness& operator=(const RouterHarness&) = delete;

  // A page's call through the grants and the router; waits for the answer.
  framework::Response invoke_from(std::string_view window, std::string_view origin, std::string_view name,
                                  Body body = std::string("{}"));
  framework::Response invoke(std::string_view window, std::string_view name, Body body = std::string("{}")) {
    return invoke_from(window, kAppOrigin, name, std::move(body));
  }
  // Straight to the router on the UI thread, grants bypassed; an unknown name is answered as
  // the framework answers it.
  framework::Response invoke_direct(std::string_view window, std::string_view name, Body body = std::string("{}"));
  std::future<framework::Response> start_direct(std::string_view window, std::string_view name,
                                                Body body = std::string("{}"));

  // What handle_invoke says of the name (run on the UI thread); for sync and inline commands
  // also whether the answer was there before it returned.
  struct Routed {
    bool handled = false;
    bool answered_at_once = false;
  };
  Routed route_only(std::string_view window, std::string_view name, Body body = std::string("{}"));

  framework::AppHandle app() const { return app_->handle(); }
  storage::test_support::NotesRoot& notes() { return notes_; }
  updates::Updates& updates() { return *updates_; }
  Runtime& runtime() { return *runtime_; }

  // Payloads of "update-state" so far, oldest first; taking them empties the list.
  std::vector<std::string> take_update_events();

  static framework::Response wait(std::future<framework::Response>& answer,
                                  std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  framework::Invoke make_call(std::string_view window, std::string_view origin, std::string_view name, Body body,
                              std::shared_ptr<std::promise<framework::Response>> answer);

  storage::test_support::NotesRoot notes_;
  std::shared_ptr<updates::Updates> updates_;
  std::shared_ptr<Runtime> runtime_;
  std::optional<framework::App> app_;
  std::thread ui_;
  // Exits are refused until the harness ends, so that a body that ends the program (closing
  // the main window) leaves the other calls their UI thread.
  std::atomic<bool> closing_{false};
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace quillet::test_support
