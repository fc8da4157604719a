// The session test the clipboard window's commands share.
#include "clipboard/window_session.hpp"

#include "clipboard/clipboard_history.hpp"

namespace quillet::clipboard_history::window {

bool is_current_clipboard_session(const framework::AppHandle& app, std::uint64_t session) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return false;
  const auto open = state->session();
  return open && open->id == session;
}

}  // namespace quillet::clipboard_history::window
