// The session test the clipboard window's commands share.
#include "clipboard/window_session.hpp"

#include <string>

#include "clipboard/clipboard_history.hpp"

namespace quillet::clipboard_history::window {

bool is_current_clipboard_session(const framework::AppHandle& app, std::uint64_t session) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return false;
  const auto open = state->session();
  return open && open->id == session;
}

void hide_clipboard_window(const framework::AppHandle& app, std::uint64_t session) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state || !is_current_clipboard_session(app, session)) return;
  state->cancel_use();
  state->close();
  // Failures of telling and hiding leave nothing to undo: the session has ended.
  const std::string payload = R"({"session":)" + std::to_string(session) + R"(,"advance":0})";
  (void)app.emit_to(framework::EventTarget::window("clipboard"), "clipboard-hide", payload);
  if (const auto window = app.get_window("clipboard")) (void)window->hide();
}

}  // namespace quillet::clipboard_history::window
