// The clipboard history's services in their least form.
#include "clipboard/clipboard_history.hpp"

#include <string>

#include "base/try.hpp"
#include "clipboard/store.hpp"
#include "platform/ui_thread_await.hpp"

namespace quillet::clipboard_history {

bool Service::accepting() const {
  std::lock_guard lock(mutex_);
  return holds_ == 0;
}

std::uint32_t Service::holds() const {
  std::lock_guard lock(mutex_);
  return holds_;
}

void Service::add_hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

void Service::release_hold() {
  std::lock_guard lock(mutex_);
  if (holds_ > 0) --holds_;
}

asio::awaitable<void> shutdown_clipboard_service(framework::AppHandle app) {
  if (const auto service = app.try_state<Service>()) service->add_hold();
  // Hiding is window work: on the UI thread. A loop that has gone has no window left to hide.
  auto hide = [app] { window::hide_current_clipboard_window(app); };
  auto hidden = platform::async_call(app.ui_thread(), std::move(hide));
  (void)co_await std::move(hidden);
  // No capture is ever queued before the reader thread exists, so there is nothing to wait for.
}

void release_clipboard_hold(const framework::AppHandle& app) {
  if (const auto service = app.try_state<Service>()) service->release_hold();
}

tl::expected<ClipboardConfigureResult, std::string> configure_history_blocking(
    storage::Storage& storage, const Service& service, std::uint32_t limit, const std::optional<Settings>& confirmed) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<ClipboardConfigureResult, std::string> {
    if (!service.accepting()) return base::fail("剪贴板服务正在结束，请稍后重试");
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return set_history_limit(*history, limit, confirmed);
  });
}

void emit_current_history_state(const framework::AppHandle& app, Shared& shared) {
  const HistoryState state = shared.copy_state();  // the state mutex is let go before the emit
  std::string payload;
  write_history_state(payload, state);
  (void)app.emit_json("clipboard-history-state", payload);
}

namespace window {

std::optional<ClipboardWindow::Session> ClipboardWindow::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void ClipboardWindow::open(Session session) {
  std::lock_guard lock(mutex_);
  session_ = session;
}

void ClipboardWindow::close() {
  std::lock_guard lock(mutex_);
  session_.reset();
}

void hide_clipboard_window_if_unfocused(const framework::AppHandle& app) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return;
  const auto session = state->session();
  if (!session || !session->shown || session->busy) return;
  const auto window = app.get_window("clipboard");
  if (!window) return;
  const auto focused = window->is_focused();
  if (focused && *focused) return;
  hide_current_clipboard_window(app);
}

void hide_current_clipboard_window(const framework::AppHandle& app) {
  if (const auto state = app.try_state<ClipboardWindow>()) {
    if (auto session = state->session()) {
      session->shown = false;
      state->open(*session);
    }
  }
  if (const auto window = app.get_window("clipboard")) (void)window->hide();
}

}  // namespace window
}  // namespace quillet::clipboard_history
