// The shell commands' bodies as the router calls them, and the exit request of the product
// shell.
#include "main/shell_commands.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "base/try.hpp"
#include "clipboard/clipboard_history.hpp"
#include "commands/command_table.hpp"
#include "island/island.hpp"
#include "json/codec.hpp"
#include "main/command_call.hpp"
#include "main/runtime.hpp"
#include "main/window_opener.hpp"
#include "organization/organizer.hpp"
#include "platform/clipboard.hpp"
#include "platform/fonts.hpp"
#include "platform/process.hpp"
#include "platform/ui_thread_await.hpp"
#include "storage/reads.hpp"
#include "storage/storage_call.hpp"
#include "system_entry/system_entry.hpp"
#include "updates/updates.hpp"

namespace quillet {
namespace {

// Opens the settings window, closes windows, ends the program, describes the session, lists fonts
// and asks the clipboard about files. The router bodies near the end pass a call's application and
// window label to a plain function and turn its result into a response. Two ways lead to the end
// of the program: storage_finish_exit, called by the main page, and request_program_exit, which
// asks that page first if it listens for the request. Both meet in end_program, except that
// without a Runtime the island's exit is posted directly. The font list is the one state kept here
// between calls.
constexpr std::array<std::string_view, 5> kSettingsSections = {"about", "general", "deleted", "archived", "appearance"};

// An application without update state counts as having no installation pending.
bool install_pending(const framework::AppHandle& app) {
  const auto updates = app.try_state<updates::Updates>();
  return updates && updates->install_pending();
}

// Reads the page that the settings window is to show, which must be archived.
asio::awaitable<tl::expected<void, std::string>> check_archived_page(framework::AppHandle app, std::string page_id) {
  // The permit is a local of this coroutine, so it is held until the page has been read. While an
  // update installs, the guard's own text is the refusal.
  auto guarded = updates::guard_update_in_progress(app);
  auto permit = co_await std::move(guarded);
  if (!permit) co_return tl::unexpected(std::move(permit.error()));
  const auto store = app.try_state<storage::Storage>();
  const auto runtime = app.try_state<Runtime>();
  if (!store || !runtime) co_return base::fail(storage::kStorageUnavailableText);
  // The lambda copies page_id, so the storage work does not depend on this coroutine's parameter.
  auto read = storage::storage_call(*store, runtime->blocking(), [page_id](storage::OpenStore& open) {
    return storage::load_page_with_state(open, page_id, "archived");
  });
  // The loaded page is dropped; what counts is whether it could be loaded in the archived state.
  // The storage's error text goes to the caller unchanged.
  auto page = co_await std::move(read);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  co_return tl::expected<void, std::string>{};
}

// Steps on the UI thread: open or navigate, then show, restore and focus.
tl::expected<void, std::string> present_settings(const framework::AppHandle& app, const std::string& section,
                                                 const std::optional<std::string>& page_id) {
  // Must run on the UI thread. A new window gets its section and page through its address, an open
  // one through an event, so the settings page has to understand both.
  auto window = app.get_window("settings");
  if (!window) {
    // With section "archived" and page "archived-1" this gives "archived&page=archived-1", which
    // ends up in the window's query as section=archived&page=archived-1.
    const std::string shown = page_id ? section + "&page=" + *page_id : section;
    window = QUILLET_TRY(open_app_window(app, "settings", shown));
  } else {
    // An open window is not loaded again, so the page it shows has to follow the event. A missing
    // page id is sent as null.
    const std::string payload = json::to_json(SettingsNavigation{section, page_id});
    QUILLET_TRY(app.emit_to(framework::EventTarget::any_label("settings"), kSettingsNavigateEvent, payload));
  }
  // The open window may be hidden or minimized, so both are undone before the focus is set. The
  // first step that fails ends the sequence with its error.
  QUILLET_TRY(window->show());
  QUILLET_TRY(window->unminimize());
  return window->set_focus();
}

// The end of the program once nothing is left to save: refused while an update is being
// prepared, else the clipboard history shuts down and the island ends the application.
asio::awaitable<tl::expected<void, std::string>> end_program(framework::AppHandle app) {
  // Asked before the clipboard history is shut down, so that a refused exit leaves it accepting
  // entries.
  if (install_pending(app)) co_return base::fail(kUpdatePreparingExitText);
  auto shutdown = clipboard_history::shutdown_clipboard_service(app);
  co_await std::move(shutdown);
  // If the exit cannot be posted the program runs on, so the clipboard hold is released before the
  // error is returned.
  auto posted = island::post_island_exit(app);
  if (!posted) {
    clipboard_history::release_clipboard_hold(app);
    co_return tl::unexpected(std::move(posted.error()));
  }
  co_return tl::expected<void, std::string>{};
}

// Guards g_font_families. No value there means that no list has been obtained yet.
std::mutex g_font_mutex;
std::optional<std::vector<std::string>> g_font_families;

}  // namespace

// The refusals that need no waiting come first, then the archived page is checked, and last the
// window is touched. A refused request therefore neither opens nor navigates the settings window.
asio::awaitable<tl::expected<void, std::string>> open_settings_section(framework::AppHandle app, std::string window,
                                                                      std::string section,
                                                                      std::optional<std::string> page_id) {
  if (!commands::kMainOnly.admits(window)) co_return base::fail(commands::kMainOnly.refusal);
  // The comparison is exact: "archived" passes, "Archived" is refused.
  if (std::find(kSettingsSections.begin(), kSettingsSections.end(), section) == kSettingsSections.end()) {
    co_return base::fail(kInvalidSettingsSectionText);
  }
  if (page_id && section != "archived") co_return base::fail(kArchivedPageOnlyText);
  if (page_id) {
    auto checking = check_archived_page(app, *page_id);
    auto checked = co_await std::move(checking);
    if (!checked) co_return checked;
  }

  // Declared outside the if so that the permit lives until the coroutine returns. The window is
  // thus presented while the organizer's request mutex is held; without an organizer there is
  // nothing to wait for.
  std::optional<base::FifoLock::Permit> organizing;
  if (const auto organizer = app.try_state<organizer::Organizer>()) {
    auto acquiring = organizer->request_mutex.acquire();
    auto permit = co_await std::move(acquiring);
    organizing.emplace(std::move(permit));
  }
  // The work goes to the UI thread with copies of its arguments. Its result is nested: the outer
  // error belongs to the call itself, the inner one to present_settings.
  auto presenting = platform::async_call(app.ui_thread(), [app, section, page_id] {
    return present_settings(app, section, page_id);
  });
  auto presented = co_await std::move(presenting);
  if (!presented) co_return tl::unexpected(std::move(presented.error()));
  co_return std::move(*presented);
}

// Saves nothing itself: the main page must have finished saving before it calls this, because
// success means that the exit has been posted.
asio::awaitable<tl::expected<void, std::string>> storage_finish_exit(framework::AppHandle app, std::string window) {
  if (!commands::kMainOnly.admits(window)) co_return base::fail(commands::kMainOnly.refusal);
  auto ending = end_program(app);
  auto ended = co_await std::move(ending);
  co_return ended;
}

// Closing the main window means leaving the program, so it is not closed directly. With a notes
// database the exit is requested and the window may stay open while its page saves; otherwise the
// island or the application ends at once.
tl::expected<void, std::string> close_window(const framework::AppHandle& app, std::string_view window) {
  if (window == "main") {
    const RunMode mode = run_mode(app);
    if (mode.notes_database()) {
      (void)request_program_exit(app);
      return {};
    }
    if (mode.island_motion) return island::post_island_exit(app);
    app.exit(0);
    return {};
  }
  const auto target = app.get_window(window);
  if (!target) return base::fail(framework::kWindowNotFound);
  return target->close();
}

// The storage word follows the mode argument, not the mode inside host; session_info_body passes
// the host's own.
SessionInfo session_info(std::string_view window, const Host& host, const RunMode& mode) {
  SessionInfo info;
  info.profile = std::string(platform::profile_word(host.profile));
  info.identifier = platform::profile_identifier(host.profile);
  info.data_root = host.data_root.string();
  info.window = std::string(window);
  info.storage = mode.notes_database() ? "sqlite" : "volatile-substitute";
  info.automation = false;
  info.process_id = static_cast<std::uint32_t>(platform::current_process_id());
  return info;
}

// The set both sorts and removes duplicates. From "Zeta", "alpha", "@x", "" and "Zeta" it leaves
// "Zeta", "alpha": Z (0x5A) sorts before a (0x61). The empty check must precede front(), which is
// undefined on an empty string.
std::vector<std::string> listed_font_families(const std::vector<std::string>& installed) {
  // std::string orders by unsigned bytes (char_traits<char>::lt), which is UTF-8 byte order.
  std::set<std::string> names;
  for (const auto& name : installed) {
    if (name.empty() || name.front() == '@') continue;
    names.insert(name);
  }
  return {names.begin(), names.end()};
}

tl::expected<std::vector<std::string>, std::string> font_families(std::string_view window) {
  if (!commands::kFontCatalog.admits(window)) return base::fail(commands::kFontCatalog.refusal);
  {
    std::lock_guard lock(g_font_mutex);
    if (g_font_families) return *g_font_families;
  }
  // The lock is not held while the system is asked, so a slow enumeration does not block other
  // callers.
  const auto installed = platform::installed_font_families();
  if (!installed) return base::fail(kFontsUnreadableText);
  auto listed = listed_font_families(*installed);
  // Neither failure is remembered, so the next call asks the system again.
  if (listed.empty()) return base::fail(kNoFontsText);
  std::lock_guard lock(g_font_mutex);
  // Two first calls may both have enumerated; the list kept is the first one.
  if (!g_font_families) g_font_families = std::move(listed);
  return *g_font_families;
}

tl::expected<bool, std::string> clipboard_has_files(std::string_view window) {
  if (!commands::kMainOnly.admits(window)) return base::fail(commands::kMainOnly.refusal);
  return platform::system_clipboard().is_format_available(platform::kClipboardFileList);
}

// Tells whether the main page can be asked to save before the end; the first part of a listener
// entry is its event name.
bool main_page_handles_exit(const framework::AppHandle& app) {
  const auto listeners = app.events().listeners("main");
  return std::any_of(listeners.begin(), listeners.end(),
                     [](const auto& listener) { return listener.first == kExitRequestEvent; });
}

// Success means that the exit was asked for or begun, not that the program has ended.
tl::expected<void, std::string> request_program_exit(const framework::AppHandle& app) {
  if (main_page_handles_exit(app)) return system_entry::post_main_event(app, std::string(kExitRequestEvent));
  // Without a Runtime no executor can run end_program, so the island's exit is posted without its
  // steps.
  const auto runtime = app.try_state<Runtime>();
  if (!runtime) return island::post_island_exit(app);
  // The asio library keeps the lambda, and with it the captured application handle, until the
  // coroutine has finished.
  asio::co_spawn(
      runtime->executor(),
      [app]() -> asio::awaitable<void> {
        auto ending = end_program(app);
        (void)co_await std::move(ending);
      },
      asio::detached);
  return {};
}

namespace router {
namespace {

asio::awaitable<Response> settings_open_body(Call& call, std::string section, std::optional<std::string> page_id) {
  auto opening = open_settings_section(call.app, call.window(), std::move(section), std::move(page_id));
  auto opened = co_await std::move(opening);
  co_return answer(opened);
}

asio::awaitable<Response> storage_finish_exit_body(Call& call) {
  auto ending = storage_finish_exit(call.app, call.window());
  auto ended = co_await std::move(ending);
  co_return answer(ended);
}

Response close_window_body(Call& call) { return answer(close_window(call.app, call.window())); }

Response session_info_body(Call& call) {
  // The host is used without a null check, so it must be managed before this command can be
  // called.
  const auto host = call.app.state<Host>();
  return answer(tl::expected<SessionInfo, std::string>(session_info(call.window(), *host, host->mode)));
}

Response font_families_body(Call& call) { return answer(font_families(call.window())); }

Response clipboard_has_files_body(Call& call) { return answer(clipboard_has_files(call.window())); }

// Ties each command name to its body; the span handed out below refers to this array, which lives
// as long as the program.
const auto kShell = std::to_array<Registration>({
    command<"clipboard_has_files", &clipboard_has_files_body>(),
    command<"close_window", &close_window_body>(),
    command<"font_families", &font_families_body>(),
    command<"session_info", &session_info_body>(),
    command<"settings_open", &settings_open_body>(),
    command<"storage_finish_exit", &storage_finish_exit_body>(),
});

}  // namespace

std::span<const Registration> shell_registrations() { return kShell; }

}  // namespace router
}  // namespace quillet
