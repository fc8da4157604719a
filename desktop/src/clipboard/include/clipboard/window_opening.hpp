// The clipboard shortcut's side of the clipboard window: a press opens a session for the
// window the user was typing in, a second press within one second advances the selection, any
// other press closes it; the opening finds the anchor (the caret, else the pointer), places the
// window there and announces the session to a page that is ready.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/asio.hpp"
#include "base/clock.hpp"
#include "clipboard/caret.hpp"
#include "clipboard/history.hpp"
#include "framework/app.hpp"
#include "platform/monitors.hpp"

namespace quillet::clipboard_history::window {

// How long a press counts as the same series, and how long an opening waits for the caret.
inline constexpr base::Clock::Duration kAdvancePeriod = std::chrono::seconds(1);
inline constexpr base::Clock::Duration kCaretBudget = std::chrono::milliseconds(350);

// The system entry's clipboard action. Does nothing while the history takes no captures.
void toggle_clipboard_window(const framework::AppHandle& app);

// The task an opening starts: the caret within its budget, the target's check, placement, then
// "clipboard-show" when the page is ready; a failure hides the session and tells the island.
asio::awaitable<void> show_clipboard_window_at_caret(framework::AppHandle app, std::optional<PasteTarget> target,
                                                     std::uint64_t session,
                                                     std::optional<platform::PixelPoint> caret,
                                                     std::optional<platform::PixelPoint> cursor);

// The caret worker's answer for `target`, or none once `kCaretBudget` has passed on `clock`,
// when the queue refuses the request, or when the worker drops it.
asio::awaitable<std::optional<platform::PixelPoint>> ask_caret_worker(std::shared_ptr<CaretChannel> channel,
                                                                      base::Clock& clock, PasteTarget target);

// The process's caret worker over the system's models, started on first use; none when its
// thread cannot be made.
std::shared_ptr<CaretChannel> system_caret_queue();

}  // namespace quillet::clipboard_history::window
