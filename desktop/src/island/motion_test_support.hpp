// A running application with the island's main window, a motion record and a MotionHost over
// models: a manual clock with its display refresh, pointer, monitors and registry, counted pump
// threads (whose start can be made to fail) and a presenter that records every frame.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "framework/app.hpp"
#include "island/motion_frame.hpp"
#include "island/motion_host.hpp"
#include "platform/testing/vsync_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "test_fixtures.hpp"
#include "platform/ui_thread.hpp"
#include "platform/testing/pointer_model.hpp"
#include "platform/testing/monitors_model.hpp"

namespace quillet::island::test_support {

struct Presented {
  MotionFrame frame;
  bool announce = false;
};

class MotionFixture {
 public:
  explicit MotionFixture(MotionState state = make_state()) {
    monitors.set_monitors({primary()});
    host = std::make_shared<MotionHost>();
    host->clock = &clock;
    host->vsync = &vsync;
    host->pointer = &pointer;
    host->monitors = &monitors;
    host->registry = &registry;
    host->start_thread = [this](std::function<void()> body) -> tl::expected<void, std::string> {
      if (thread_failure) return tl::unexpected(*thread_failure);
      ++threads_started;
      ++threads_alive;
      std::thread([this, body = std::move(body)] {
        body();
        --threads_alive;
      }).detach();
      return {};
    };
    host->present = [this](const framework::Window&, MotionState& s, bool announce) -> tl::expected<void, std::string> {
      if (present_failure) return tl::unexpected(*present_failure);
      s.frame_count += 1;
      s.effective_material = s.requested_material;
      std::lock_guard lock(mutex_);
      presented_.push_back({build_motion_frame(s), announce});
      return {};
    };
    host->reset_material_session = [this] { ++session_resets; };

    framework::Context context;
    context.product_name = "Quillet";
    context.identifier = "app.quillet.test";
    // The UI thread's timers run on the manual clock too.
    auto built = framework::Builder(std::move(context), clock).build();
    EXPECT_TRUE(built) << built.error();
    app_.emplace(std::move(built).value());
    app().manage(host);
    app().manage(motion);
    motion->set(std::move(state));
    framework::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    auto window = app().create_window(std::move(main));
    EXPECT_TRUE(window) << window.error();
    if (window) this->window.emplace(*window);
    app().listen_any("island-error", [this](const framework::EventMessage& m) {
      std::lock_guard lock(mutex_);
      errors_.push_back(m.payload);
    });
    ui_ = std::thread([this] { (void)app_->run(); });
    while (!app().ui_thread().running()) std::this_thread::yield();
  }

  ~MotionFixture() {
    vsync.shutdown();
    motion->clear();
    while (threads_alive.load() != 0) std::this_thread::yield();
    app().exit(0);
    ui_.join();
  }

  framework::AppHandle app() const { return app_->handle(); }

  // Runs `fn` on the UI thread and waits for it.
  template <class F>
  auto on_ui(F fn) {
    auto result = app().ui_thread().call(std::move(fn));
    EXPECT_TRUE(result) << result.error();
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }

  MotionState state() { return motion->snapshot().value_or(MotionState{}); }

  // One display refresh: the pump wakes, its step runs on the UI thread, and it either waits
  // for the next refresh or has ended. False when no pump was waiting.
  bool refresh() {
    if (!pump_waiting()) return false;
    const auto before = vsync.refreshes();
    clock.advance(platform::Vsync::kInterval);
    while (vsync.refreshes() == before) std::this_thread::yield();
    (void)pump_waiting();
    return true;
  }

  // Refreshes until the pump ends; the count of refreshes.
  int run_pump(int limit = 1000) {
    int n = 0;
    while (n < limit && refresh()) ++n;
    return n;
  }

  std::vector<Presented> take_presented() {
    std::lock_guard lock(mutex_);
    return std::exchange(presented_, {});
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  base::ManualClock clock;
  platform::VsyncModel vsync{clock};
  platform::PointerModel pointer;
  platform::MonitorModel monitors;
  platform::RegistryModel registry;
  std::shared_ptr<MotionHost> host;
  std::shared_ptr<motion::Motion> motion = std::make_shared<motion::Motion>();
  std::optional<framework::Window> window;
  std::optional<std::string> thread_failure;
  std::optional<std::string> present_failure;
  std::atomic<int> threads_started{0};
  std::atomic<int> threads_alive{0};
  std::atomic<int> session_resets{0};

 private:
  // Waits until the pump is parked on the refresh or no pump is left; true when parked.
  bool pump_waiting() {
    for (;;) {
      if (vsync.waiters() == 1) return true;
      if (threads_alive.load() == 0) return false;
      std::this_thread::yield();
    }
  }

  std::optional<framework::App> app_;
  std::thread ui_;
  std::mutex mutex_;
  std::vector<Presented> presented_;
  std::vector<std::string> errors_;
};

}  // namespace quillet::island::test_support
