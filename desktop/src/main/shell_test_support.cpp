// The running application of the shell tests.
#include "main/shell_test_support.hpp"

#include "main/router.hpp"
#include "main/startup.hpp"
#include "main/window_events.hpp"
#include "system_entry/system_entry.hpp"
#include "updates/updates.hpp"

namespace quillet::test_support {

// Runs a whole application on a thread of its own and lets a test thread drive and observe it. The
// options choose which state and handlers are installed before the build. The constructor returns
// once setup has run or the run has ended, and the destructor ends the application and joins its
// thread. PageEvents plays the page of a window: it attaches to the event hub and records messages
// under a mutex, so a test can read them while the application runs.
RunningApp::RunningApp(RunningAppOptions options) {
  framework::Context context;
  context.identifier = "app.quillet.desktop";
  framework::Builder builder(std::move(context), clock_);
  if (options.shell_state) {
    builder.manage(std::make_shared<Runtime>(1, 1));
    builder.manage(std::make_shared<system_entry::Service>(default_system_bindings()));
    manage_window_services(builder, options.mode);
    builder.manage(updates::load_update_state(root_.path()));
    builder.manage(
        std::make_shared<Host>(root_.path(), clock_.steady_now(), false, RuntimeProfile::production, options.mode));
  }
  if (options.window_events) builder.on_window_event(&handle_window_event);
  if (options.router) builder.invoke_handler(&handle_invoke);
  if (options.configure) options.configure(builder);

  // Shared by the setup callback and the run thread, since either may be the one to fulfil it.
  auto started = std::make_shared<std::promise<void>>();
  auto running = started->get_future();
  builder.setup([started](const framework::AppHandle&) -> tl::expected<void, std::string> {
    started->set_value();
    return {};
  });
  auto built = builder.build();
  if (!built) throw std::runtime_error(built.error());
  // Taken before the application is moved into the thread, so tests can reach it from outside.
  handle_.emplace(built->handle());
  // A shared future can be asked repeatedly, which ended and wait_exit rely on.
  done_ = result_.get_future().share();
  thread_ = std::thread([this, started, app = std::move(*built)]() mutable {
    result_.set_value(app.run());
    // A run that ends before setup (a plugin ended it) still lets the constructor return.
    try {
      started->set_value();
    } catch (const std::future_error&) {
    }
  });
  running.wait();
}

RunningApp::~RunningApp() {
  // The order matters: the run ends and its thread is joined before the runtime stops, and the
  // handle goes last because the steps before it use it.
  app().exit(0);
  if (thread_.joinable()) thread_.join();
  if (const auto runtime = app().try_state<Runtime>()) runtime->stop();
  handle_.reset();
}

void RunningApp::settle() {
  // One pass waits for the calls queued so far; the further passes catch calls that those have
  // posted in turn. An ended application is not asked again.
  for (int round = 0; round < 3; ++round) {
    if (ended()) return;
    (void)app().ui_thread().call([] {});
  }
}

// No value means either that ten seconds passed or that the run failed.
std::optional<int> RunningApp::wait_exit() {
  if (done_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  const auto& result = done_.get();
  if (!result) return std::nullopt;
  return *result;
}

bool RunningApp::ended() const { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

PageEvents::PageEvents(const framework::AppHandle& app, std::string window)
    : app_(app), window_(std::move(window)), shared_(std::make_shared<Shared>()) {
  // Captures the shared record rather than this, so a delivery does not depend on the PageEvents
  // object's lifetime.
  session_ = app_.events().attach(window_, [shared = shared_](const framework::EventMessage& message) {
    std::lock_guard lock(shared->mutex);
    shared->messages.push_back(message);
  });
}

PageEvents::~PageEvents() { app_.events().detach(window_, session_); }

void PageEvents::listen(const std::string& event) {
  (void)app_.events().listen(window_, event, framework::EventTarget::any());
}

std::vector<framework::EventMessage> PageEvents::received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->messages;
}

std::size_t PageEvents::count(std::string_view event) const {
  std::lock_guard lock(shared_->mutex);
  std::size_t n = 0;
  for (const auto& message : shared_->messages) n += message.event == event ? 1 : 0;
  return n;
}

}  // namespace quillet::test_support
