// A running application with the island's managed state and a "main" window, for the tests of
// the layout and the presentation; the events it emits are collected.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/version.hpp"
#include "framework/app.hpp"
#include "island/island.hpp"
#include "platform/gdi.hpp"
#include "platform/native_window.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/native_window_model.hpp"

namespace quillet::island::test_support {

// Runs a framework app on its own thread over the window and GDI models, and records two kinds of
// island event as text. A test calls start first, because handle() and on_ui read app_; on_ui then
// runs work on the UI thread, and take_events hands over what has arrived. The listeners and the
// test share events_, so mutex_ guards it. TearDown ends the loop and joins the thread before the
// members are destroyed.
class IslandApp : public ::testing::Test {
 protected:
  void start(IslandSwitches switches) {
    platform::window_model().reset();
    platform::gdi_model().reset();
    framework::Builder builder({"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
    builder.manage(std::make_shared<Island>(switches));
    auto app = builder.build();
    ASSERT_TRUE(app);
    app_.emplace(std::move(*app));
    thread_ = std::thread([this] { (void)app_->run(); });
    while (!app_->handle().ui_thread().running()) std::this_thread::yield();
    // Listening starts before the window is created, so events from its creation are recorded too.
    for (const char* event : {"island-layout", "appearance-material-status"}) {
      handle().listen_any(event, [this](const framework::EventMessage& m) {
        std::lock_guard lock(mutex_);
        events_.push_back(m.event + " " + m.payload);
      });
    }
    auto window = on_ui([this] {
      framework::WindowConfig config;
      config.label = "main";
      return handle().create_window(config);
    });
    ASSERT_TRUE(window);
    main_ = *window;
  }
  void TearDown() override {
    // app_ is empty if start never ran or the build failed; then there is no thread to join.
    if (!app_) return;
    handle().exit(0);
    thread_.join();
  }

  template <class F>
  auto on_ui(F fn) -> std::invoke_result_t<F&> {
    return *app_->handle().ui_thread().call(std::move(fn));
  }
  framework::AppHandle handle() const { return app_->handle(); }
  // The events emitted so far ("name payload"), once the loop has delivered them; taken.
  std::vector<std::string> take_events() {
    (void)handle().ui_thread().call([] {});
    (void)handle().ui_thread().call([] {});
    // The exchange leaves events_ empty, so the next call returns only newer events.
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  std::optional<framework::App> app_;
  std::thread thread_;
  std::optional<framework::Window> main_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace quillet::island::test_support
