// The reactions of the window-event hook, in the order it checks them.
#include "main/window_events.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include "clipboard/clipboard_history.hpp"
#include "island/island.hpp"
#include "main/host.hpp"
#include "main/shell_commands.hpp"
#include "preview/preview.hpp"
#include "search_window/search_window.hpp"
#include "system_entry/system_entry.hpp"

namespace quillet {
namespace {

namespace window_event = framework::window_event;

// Turns window events into reactions chosen by the window's label. The hook first does the work
// that is not tied to one closing flow: ending a shortcut recording, waking backdrops, refreshing
// the island and clearing the preview's backdrop. Then search, clipboard and main each have their
// own branch and return, which leaves the focus return for the remaining windows. A search focus
// loss is confirmed by a timer before its page hears of it. Event pointers are null for other
// kinds of event and are valid only while the event is.
template <class T>
const T* as(const framework::WindowEvent& event) {
  return std::get_if<T>(&event);
}

bool focus_lost(const framework::WindowEvent& event) {
  const auto* focused = as<window_event::Focused>(event);
  return focused != nullptr && !focused->focused;
}

// Several moves between two wake-ups of the lifecycle window post one message.
void wake_backdrop(std::uint16_t apply_bit) {
  auto& wake = island::material_wake();
  // Recorded before the window check, so the reason is kept even when no lifecycle window can be
  // told yet.
  wake.add_reasons(apply_bit);
  if (!wake.has_lifecycle_window() || wake.reasons() == 0) return;
  // A message already on its way will cover this reason too. If the post fails, the mark is
  // cleared again, or later events would wait for a message that never comes.
  if (!wake.mark_posted()) return;
  if (!wake.post(island::kMaterialWakeMessage)) wake.clear_posted();
}

std::uint16_t apply_bit_of(const std::string& label) {
  if (label == "search") return island::MaterialWake::kApplySearch;
  if (label == "clipboard") return island::MaterialWake::kApplyClipboard;
  if (label == "preview") return island::MaterialWake::kApplyPreview;
  return 0;
}

void clear_preview_backdrop(const framework::AppHandle& app, bool destroyed) {
  // Minimizing keeps the press record; only destruction drops it.
  if (destroyed) island::clear_preview_press_record(app);
  preview::reset_preview_material_state(app.try_state<preview::Preview>().get());
  island::set_preview_material_deadline(app, false);
  // Comes after the deadline is cleared, so the timer is rearmed without the preview's share.
  if (island::material_wake().has_lifecycle_window()) island::rearm_material_deadline_timer(app);
}

std::uint64_t search_session(const framework::AppHandle& app) {
  const auto state = app.try_state<search_window::SearchWindow>();
  return state ? search_window::current_search_session(*state) : 0;
}

// A focused window other than main, search and clipboard is closing: the focus goes back to
// the search or settings window (for the preview), else into the expanded island.
void return_focus(const framework::AppHandle& app, const std::string& label) {
  // Only the preview tries these windows; if neither takes the focus, it goes on to the island
  // like the others.
  if (label == "preview" && search_window::focus_search_or_settings_window(app)) return;
  const auto main = app.get_window("main");
  if (!main || !island::is_island_expanded(app) || island::is_lifecycle_hidden(app)) return;
  if (auto focused = island::focus_webview_and_emit(app, *main, "shell-return-focus"); !focused) {
    (void)app.emit_to("main", "island-error", json::Value(focused.error()));
  }
}

void main_close_requested(const framework::AppHandle& app, const window_event::CloseRequested& close) {
  const RunMode mode = run_mode(app);
  // The notes database is tested first, so it wins over island motion. Both keep the window open
  // and leave the exit to a later step; only the last case lets the close proceed and exits at
  // once.
  if (mode.notes_database()) {
    close.prevent_close();
    (void)request_program_exit(app);
  } else if (mode.island_motion) {
    close.prevent_close();
    (void)island::post_island_exit(app);
  } else {
    island::release_motion_shadow();
    app.exit(0);
  }
}

}  // namespace

void handle_window_event(const framework::AppHandle& app, const framework::Window& window,
                         const framework::WindowEvent& event) {
  const std::string& label = window.label();
  const auto* close = as<window_event::CloseRequested>(event);
  const bool destroyed = as<window_event::Destroyed>(event) != nullptr;

  if (label == "settings" && (close != nullptr || destroyed || focus_lost(event))) {
    if (const auto service = app.try_state<system_entry::Service>()) system_entry::cancel_shortcut_recording(*service);
  }

  // A scale change counts as a placement as well. For the preview it therefore causes both a
  // backdrop wake and an island refresh, for search only the wake.
  const bool scale_changed = as<window_event::ScaleFactorChanged>(event) != nullptr;
  const bool placed =
      as<window_event::Resized>(event) != nullptr || as<window_event::Moved>(event) != nullptr || scale_changed;
  if (placed) {
    if (const std::uint16_t bit = apply_bit_of(label); bit != 0) wake_backdrop(bit);
  }
  if (scale_changed && label != "search" && label != "clipboard") island::schedule_island_refresh(app, window);

  if (label == "preview") {
    // Minimizing shows up as a resize, so the window is asked for its state; a failed query counts
    // as not minimized. There is no return here, because a closing preview still has to reach the
    // focus return at the end.
    const bool minimized_resize = as<window_event::Resized>(event) != nullptr && window.is_minimized().value_or(false);
    if (destroyed || minimized_resize) clear_preview_backdrop(app, destroyed);
  }

  if (label == "search") {
    if (close != nullptr) {
      close->prevent_close();
      (void)search_window::emit_search_outside(app, true, search_session(app));
    } else if (focus_lost(event)) {
      // The session is read now, so the timer can tell whether the loss belongs to a search that
      // has since ended.
      confirm_search_focus_loss(app, search_session(app));
    }
    return;
  }

  if (label == "clipboard") {
    if (focus_lost(event)) {
      clipboard_history::window::hide_clipboard_window_if_unfocused(app);
    } else if (close != nullptr) {
      close->prevent_close();
      clipboard_history::window::hide_current_clipboard_window(app);
      island::hide_window_backdrop(app, island::BackdropSlot::clipboard);
      (void)window.hide();
    }
    return;
  }

  if (label == "main") {
    if (focus_lost(event)) {
      (void)app.emit_to("main", "shell-capture-focus", json::Value());
    } else if (close != nullptr) {
      main_close_requested(app, *close);
    }
    return;
  }

  // The close is not prevented, so the window still goes. A window without the focus, or one whose
  // state can't be read, must not pull the focus to the island.
  if (close != nullptr && window.is_focused().value_or(false)) return_focus(app, label);
}

void confirm_search_focus_loss(const framework::AppHandle& app, std::uint64_t session) {
  (void)app.ui_thread().set_timer(kSearchFocusLossDelay, [app, session] {
    // Everything is looked up again, since the windows may have closed during the delay.
    const auto search = app.get_window("search");
    if (!search) return;
    const auto preview = app.get_window("preview");
    const bool preview_focused = preview && preview->is_focused().value_or(false);
    const auto state = app.try_state<search_window::SearchWindow>();
    // A loss in session 1 is dropped if session 2 has begun by now, so a newly opened search isn't
    // closed by an old timer.
    if (!state || !state->visible() || search_window::current_search_session(*state) != session) return;
    if (search->is_focused().value_or(false) || preview_focused) return;
    (void)search_window::emit_search_outside(app, false, session);
  });
}

}  // namespace quillet
