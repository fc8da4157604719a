// The paste target and the synthetic paste.
#include "clipboard/paste.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "clipboard/clipboard_history.hpp"

namespace quillet::clipboard_history {
namespace {

// Must be up before the keystrokes go: modifiers, Enter and the digits that pick entries.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 8> kPasteKeys{{
    {0x11, 0x11},  // Ctrl
    {0x10, 0x10},  // Shift
    {0x12, 0x12},  // Alt
    {0x5B, 0x5B},  // left Windows key
    {0x5C, 0x5C},  // right Windows key
    {0x0D, 0x0D},  // Enter
    {0x30, 0x39},  // digits
    {0x60, 0x69},  // keypad digits
}};

// A window id can be reused once its window has closed, so the thread and process recorded at
// capture must match as well. An id the desktop does not know gives false.
bool window_is(const platform::Desktop& desktop, std::uint64_t window, const PasteTarget& target) {
  const auto found = desktop.window(window);
  return found && found->thread == target.thread_id && found->process == target.process_id;
}

// `inner` is `outer` or one of its children.
bool inside(const platform::Desktop& desktop, std::uint64_t inner, std::uint64_t outer) {
  // Equal ids are settled without asking the desktop. Otherwise `inner` must still exist and name
  // `outer` as its root, so a child that has closed counts as outside.
  if (inner == outer) return true;
  const auto found = desktop.window(inner);
  return found && found->root == outer;
}

// A paste goes stale in three ways: its cancel token is raised, the generation moves on, or the
// clipboard is written again after `written`. Each can happen during a wait, so callers ask again
// after every sleep and before each step that acts on the target.
bool session_current(const PasteSystem& system, const Shared& shared, const UseRequest& request,
                     std::uint32_t written) {
  return !request.cancel_token->load() && shared.generation->load() == request.generation &&
         system.clipboard.sequence_number() == written;
}

bool in_front(const PasteSystem& system, const PasteTarget& target) {
  return system.desktop.foreground() == target.window;
}

// A target captured without a focus window can never count as restored; the optional is tested
// before it is dereferenced.
bool focus_restored(const PasteSystem& system, const PasteTarget& target) {
  if (!in_front(system, target)) return false;
  const auto info = system.input.thread_info(target.thread_id);
  return info && target.focus && info->focus == *target.focus;
}

UseReply fail(std::string_view text) { return base::fail(text); }

}  // namespace

// A focus of 0 does not fail the capture. It is kept as an empty `focus`, and
// is_paste_target_window_valid later refuses such a target.
tl::expected<PasteTarget, std::string> capture_paste_target(const platform::Desktop& desktop,
                                                            const platform::Input& input) {
  const auto window = desktop.window(desktop.foreground());
  if (!window || window->thread == 0) return base::fail(kNoPasteTargetText);
  const auto info = input.thread_info(window->thread);
  if (!info) return base::fail(kTargetFocusUnreadableText);
  PasteTarget target{window->id, std::nullopt, window->process, window->thread};
  if (info->focus != 0) target.focus = info->focus;
  return target;
}

// Does not ask for the foreground, so it can hold while another window is in front. Both the
// window and its recorded focus must still exist, and the focus must still lie inside the window.
bool is_paste_target_window_valid(const platform::Desktop& desktop, const PasteTarget& target) {
  if (!window_is(desktop, target.window, target) || !target.focus) return false;
  return desktop.window(*target.focus) && inside(desktop, *target.focus, target.window);
}

bool is_target_focus_unchanged(const platform::Desktop& desktop, const platform::Input& input,
                               const PasteTarget& target) {
  if (!window_is(desktop, target.window, target) || desktop.foreground() != target.window) return false;
  const auto info = input.thread_info(target.thread_id);
  return info && target.focus && info->focus == *target.focus;
}

std::optional<platform::PixelPoint> locate_target_caret(const platform::Desktop& desktop,
                                                        const platform::Input& input, const PasteTarget& target) {
  // Passing the validity test also means `target.focus` has a value, which the next comparison
  // dereferences.
  if (!is_paste_target_window_valid(desktop, target) || desktop.foreground() != target.window) return std::nullopt;
  const auto info = input.thread_info(target.thread_id);
  if (!info || info->focus != *target.focus || info->caret_window == 0) return std::nullopt;
  if (!inside(desktop, info->caret_window, target.window)) return std::nullopt;
  const auto caret_window = desktop.window(info->caret_window);
  const auto& caret = info->caret;
  // The caret rectangle is in the caret window's client coordinates: x, y its top left corner.
  if (!caret_window || caret.height <= 0) return std::nullopt;
  const auto& client = caret_window->rect;
  // The caret's lower edge may touch the bottom of the client area but not cross it: in a window
  // 40 high, y 24 with height 16 passes and y 30 does not.
  if (caret.x < 0 || caret.x >= client.width || caret.y < 0 || caret.y + caret.height > client.height) {
    return std::nullopt;
  }
  // The point is the caret's bottom left corner on the screen: a window at (110, 220) with a caret
  // at (5, 10) of height 16 gives (115, 246).
  return platform::PixelPoint{client.x + caret.x, client.y + caret.y + caret.height};
}

bool any_paste_key_held(const platform::Input& input) {
  for (const auto& [first, last] : kPasteKeys) {
    // Both ends of a pair are included, so a single key is written as a pair of equal codes.
    for (std::uint16_t key = first; key <= last; ++key) {
      if (input.key_down(key)) return true;
    }
  }
  return false;
}

// Works in a fixed order: compare integrity levels, wait for the keys to come up, bring the window
// forward, put the focus back, then type Ctrl+V. Refusals before the typing step leave no
// keystroke, and an empty reply means success. Copy mode stops once the focus is back.
UseReply paste_into_target(const PasteSystem& system, const Shared& shared, const UseRequest& request,
                           std::uint32_t written) {
  const PasteTarget& target = request.target;
  const auto target_level = system.input.integrity_level(target.process_id);
  if (!target_level) return fail(kIntegrityUnreadableText);
  // Only typing is subject to the level comparison; copy mode still needs the target's level to be
  // readable.
  if (request.paste) {
    const auto own_level = system.input.integrity_level(system.own_process);
    if (!own_level) return fail(kIntegrityUnreadableText);
    // Windows refuses input into a window of a higher integrity level; say so rather than fail silently.
    if (*target_level > *own_level) return fail(kTargetElevatedText);
  }
  const auto start = system.now();
  // The token is tested here and after each sleep, so the top of the loop looks only at the
  // generation and the clipboard.
  if (request.cancel_token->load()) return fail(kSessionReplacedText);
  for (;;) {
    if (shared.generation->load() != request.generation || system.clipboard.sequence_number() != written) {
      return fail(kSessionReplacedText);
    }
    if (!is_paste_target_window_valid(system.desktop, target)) return fail(kTargetChangedText);
    if (!any_paste_key_held(system.input)) break;
    // Tested after the keys, so a release seen in the last round still counts. If each sleep takes
    // exactly 10 ms, 1190 ms goes on waiting and 1200 ms gives up.
    if (system.now() - start > std::chrono::milliseconds(1199)) return fail(kReleaseKeysText);
    system.sleep(std::chrono::milliseconds(10));
    if (request.cancel_token->load()) return fail(kSessionReplacedText);
  }
  // The last test before the desktop is touched; a refusal up to here leaves the foreground as it
  // was.
  if (!session_current(system, shared, request, written)) return fail(kUseCancelledText);

  // Raised before the foreground moves, and not lowered here when a later step fails.
  request.focus_token->store(true);
  if (const auto window = system.desktop.window(target.window); window && window->iconic) {
    system.desktop.restore_window(target.window);
  }
  system.desktop.set_foreground(target.window);
  // At most 30 sleeps of 10 ms, about 300 ms. Running out is not an error here: focus_restored
  // below turns it into one.
  for (int round = 0; round < 30; ++round) {
    if (!session_current(system, shared, request, written)) return fail(kSessionReplacedText);
    if (!is_paste_target_window_valid(system.desktop, target)) return fail(kTargetChangedText);
    if (in_front(system, target)) break;
    system.sleep(std::chrono::milliseconds(10));
  }
  if (session_current(system, shared, request, written) && is_paste_target_window_valid(system.desktop, target) &&
      in_front(system, target)) {
    const auto info = system.input.thread_info(target.thread_id);
    // Windows lets a thread set the focus only within its own input queue, so the reader joins the
    // target's queue for the moment. A thread cannot be attached to itself, hence the comparison
    // of ids.
    if (info && info->focus != *target.focus && target.thread_id != system.reader_thread &&
        system.input.attach_thread_input(system.reader_thread, target.thread_id, true)) {
      // Asked again because the target may have changed while attaching. The detach below runs
      // whether or not the focus was set.
      if (session_current(system, shared, request, written) && is_paste_target_window_valid(system.desktop, target) &&
          in_front(system, target)) {
        system.input.set_focus(*target.focus);
      }
      system.input.attach_thread_input(system.reader_thread, target.thread_id, false);
    }
  }
  // Success is judged by reading the focus back, not by what the calls above returned.
  if (!focus_restored(system, target)) return fail(kFocusNotRestoredText);
  // A key pressed since the wait would join the keystrokes: a held Shift would turn Ctrl+V into
  // Ctrl+Shift+V.
  if (any_paste_key_held(system.input)) return fail(kKeysChangedText);
  if (!session_current(system, shared, request, written)) return fail(kSessionReplacedText);
  if (!request.paste) return {};

  using platform::KeyInput;
  const std::vector<KeyInput> keys{{platform::kKeyControl, false},
                                   {platform::kKeyV, false},
                                   {platform::kKeyV, true},
                                   {platform::kKeyControl, true}};
  // The count tells how far the sequence got: 2 of 4 leaves Ctrl and V down, so both are released
  // below, while 0 leaves nothing to release.
  const std::size_t inserted = system.input.send_input(keys);
  if (inserted == keys.size()) return {};
  // A partial insertion must leave no key down.
  if (inserted > 0) (void)system.input.send_input({{platform::kKeyV, true}, {platform::kKeyControl, true}});
  return fail(kPasteRefusedText);
}

}  // namespace quillet::clipboard_history
