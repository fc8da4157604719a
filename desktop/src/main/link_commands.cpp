// The link commands: the prompt's status and switch, its clicks and the collect reports of the
// main page, and the opening of web links from the editor and the settings. The prompt itself
// lives on the UI thread; the commands reach it through posted closures and open links on the
// blocking pool.
#include "main/link_commands.hpp"

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "base/clock_timer.hpp"
#include "base/semaphore.hpp"
#include "base/try.hpp"
#include "island/motion_action.hpp"
#include "island/visibility.hpp"
#include "json/codec.hpp"
#include "links/prompt_settings.hpp"
#include "links/web_link.hpp"
#include "main/command_call.hpp"
#include "main/host.hpp"
#include "main/runtime.hpp"
#include "platform/clipboard.hpp"
#include "platform/shell.hpp"
#include "platform/ui_thread_await.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWindowLostText = "窗口不可用";
constexpr std::string_view kBrowserOpenFailedLine = "link_prompt: browser_open_failed";

// Sleeps on the runtime's executor, then posts the closure to the UI thread. Without a Runtime the
// timer is silently not started. There is no handle to cancel it, so a closure must check for
// itself whether it still applies.
void run_later(const framework::AppHandle& app, base::Clock::Duration delay, std::function<void()> on_ui) {
  const auto runtime = app.try_state<Runtime>();
  if (!runtime) return;
  auto task = [app, delay, on_ui = std::move(on_ui)]() -> asio::awaitable<void> {
    auto sleeping = base::sleep_for(base::system_clock(), delay);
    co_await std::move(sleeping);
    (void)app.run_on_main_thread(on_ui);
  };
  // The task is passed uncalled so that co_spawn keeps the closure itself. A coroutine lambda
  // reads its captures from the closure, not from its frame, and they must survive the sleep.
  asio::co_spawn(runtime->executor(), std::move(task), asio::detached);
}

// The island collapsed, docked and still: its edge; none otherwise.
std::optional<json::Edge> prompt_edge(const framework::AppHandle& app) {
  const auto state = island::clone_motion_state(app);
  // A motion state that cannot be read counts the same as an island that is not docked and still:
  // there is no edge.
  if (!state || state->expanded || state->floating || state->hidden || state->gesture) return std::nullopt;
  return state->edge;
}

}  // namespace

// Makes the record on first use, so a command that arrives before the service starts finds a
// record without a session instead of nothing.
std::shared_ptr<links::LinkPrompt> link_prompt(const framework::AppHandle& app) {
  // Register-if-absent keeps the first instance, so racing first uses share one.
  if (auto found = app.try_state<links::LinkPrompt>()) return found;
  (void)app.manage(std::make_shared<links::LinkPrompt>());
  return app.state<links::LinkPrompt>();
}

// The closures copy the app and window handles because they run long after this call returns. The
// timers look the prompt up again when they fire.
links::PromptPorts link_prompt_ports(const framework::AppHandle& app, const framework::Window& main) {
  links::PromptPorts ports;
  ports.clipboard_sequence = [] { return platform::system_clipboard().sequence_number(); };
  // A failed visibility query counts as hidden.
  ports.main_visible = [main] { return main.is_visible().value_or(false); };
  ports.edge = [app] { return prompt_edge(app); };
  ports.set_motion_active = [app, main](bool card) { return island::set_motion_link_prompt_active(app, main, card); };
  ports.publish = [app](const links::LinkPromptState& state) {
    (void)app.emit_json(links::kLinkPromptEvent, json::to_json(state));
  };
  // The timer carries the generation it was started for, so one that fires late can be told apart
  // from the prompt then showing. The prompt is presented again just when the expiry reports that
  // it took effect.
  ports.start_expiry_timer = [app](std::uint64_t generation, std::uint64_t remaining) {
    run_later(app, base::Clock::Duration(remaining), [app, generation] {
      const auto prompt = link_prompt(app);
      if (links::expire_link_prompt(*prompt, generation)) links::present_link_prompt(*prompt);
    });
  };
  ports.start_retry_timer = [app] {
    // One shot of 16 ms. A further retry needs this port to be called again.
    run_later(app, 16ms, [app] { links::present_link_prompt_on_ui(*link_prompt(app)); });
  };
  ports.diagnostic = [](std::string_view line) { std::cerr << line << '\n'; };
  return ports;
}

// Touches the record directly, without posting, so it has to run on the UI thread. The session
// must be initialized with its ports before the prompt is presented through them.
void start_link_prompt_service(const framework::AppHandle& app, const framework::Window& main) {
  const auto host = app.try_state<Host>();
  // Without a Host there is no data folder to read the setting from, and the prompt starts
  // enabled.
  const bool enabled = host ? links::read_link_prompt_setting(host->data_root) : true;
  const auto prompt = link_prompt(app);
  links::init_link_prompt_session(*prompt, link_prompt_ports(app, main), enabled);
  links::present_link_prompt(*prompt);
}

namespace router {
namespace {

// One link_configure at a time, from the window check to the answer.
base::FifoLock& link_configure_lock() {
  // Deliberately not destroyed: a coroutine still holding the lock while the program exits would
  // otherwise release a dead object.
  static auto* const lock = new base::FifoLock();
  return *lock;
}

// Runs the work on the UI thread and resumes with its result. The outer error means solely that
// the call did not complete; a failure of the work itself stays inside the value, so callers whose
// work returns an expected have two layers to unwrap.
template <class F>
asio::awaitable<tl::expected<std::invoke_result_t<F&>, std::string>> on_ui(Call& call, F work) {
  auto calling = platform::async_call(call.app.ui_thread(), std::move(work));
  auto answer = co_await std::move(calling);
  if (!answer) co_return base::fail(kWindowLostText);
  co_return std::move(*answer);
}

asio::awaitable<tl::expected<links::LinkPromptState, std::string>> read_status(Call& call) {
  auto reading = on_ui(call, [app = call.app] { return links::read_link_prompt_status(*link_prompt(app)); });
  auto status = co_await std::move(reading);
  if (!status) co_return tl::unexpected(status.error());
  co_return std::move(*status);
}

asio::awaitable<tl::expected<void, std::string>> configure_on_ui(Call& call, bool enabled) {
  auto switching = on_ui(call, [app = call.app, enabled]() -> tl::expected<void, std::string> {
    const auto prompt = link_prompt(app);
    // An error leaves here, before anything is presented for a session that did not begin.
    QUILLET_TRY(links::begin_link_prompt_session(*prompt, enabled));
    links::present_link_prompt(*prompt);
    return {};
  });
  auto switched = co_await std::move(switching);
  if (!switched) co_return tl::unexpected(switched.error());
  co_return std::move(*switched);
}

// The blocking opener; a failure of the pool's task answers "浏览器请求未完成".
asio::awaitable<tl::expected<void, std::string>> open_link(Call& call, std::string url) {
  // The job owns its copy of the address because it runs on a pool thread, where a slow shell
  // cannot stall the UI thread.
  auto job = [url = std::move(url)] { return links::open_in_browser(*platform::system_shell(), url); };
  auto opening = on_blocking_pool(*call.runtime, std::move(job), std::string(links::kBrowserLostText));
  auto opened = co_await std::move(opening);
  co_return opened;
}

asio::awaitable<Response> link_status(Call& call) {
  auto reading = read_status(call);
  auto status = co_await std::move(reading);
  co_return answer(status);
}

// Switches the session first, then stores the flag, and undoes the switch if storing fails.
// Turning true to false with a failing write, for example, ends with the session at true again and
// the save error as the answer.
asio::awaitable<Response> link_configure(Call& call, bool enabled) {
  auto locking = link_configure_lock().acquire();
  // The lock is held by this local across all the awaits below. Without it a second call could
  // read the flag between the switch and its undo, and then restore the wrong value.
  auto held = co_await std::move(locking);
  auto reading = read_status(call);
  auto current = co_await std::move(reading);
  if (!current) co_return Response::error(current.error());
  // An unchanged flag starts no new session and writes no file.
  if (current->enabled != enabled) {
    auto switching = configure_on_ui(call, enabled);
    auto switched = co_await std::move(switching);
    if (!switched) co_return Response::error(switched.error());
    const auto host = call.app.try_state<Host>();
    auto job = [root = host ? host->data_root : std::filesystem::path(), enabled]() -> tl::expected<void, std::string> {
      // Without a Host the root is empty. This fails like any other write, so the session, already
      // switched by now, is put back.
      if (root.empty()) return base::fail(links::kPromptSaveFailedText);
      return links::save_link_prompt_settings(root, enabled);
    };
    auto saving = on_blocking_pool(*call.runtime, std::move(job), std::string(links::kPromptSaveFailedText));
    auto saved = co_await std::move(saving);
    if (!saved) {
      // The session goes back to the flag the file still holds.
      auto restoring = configure_on_ui(call, current->enabled);
      auto restored = co_await std::move(restoring);
      // If the undo fails too, its error is answered in place of the save error.
      co_return Response::error(restored ? saved.error() : restored.error());
    }
  }
  // Read again because the switch changes more than the flag, such as the generation.
  auto rereading = read_status(call);
  auto status = co_await std::move(rereading);
  co_return answer(status);
}

// The prompt decides on the UI thread whether the click yields a link, and the link is opened
// afterwards on the pool. A click that yields none, such as one with an outdated generation,
// answers "null" and not an error.
asio::awaitable<Response> link_click(Call& call, std::uint64_t generation, links::Click click) {
  auto clicking = on_ui(call, [app = call.app, generation, click] {
    return links::click_link_prompt(*link_prompt(app), generation, click);
  });
  auto link = co_await std::move(clicking);
  if (!link) co_return Response::error(link.error());
  if (!*link) co_return Response::json("null");
  auto opening = open_link(call, (*link)->href());
  auto opened = co_await std::move(opening);
  if (!opened) std::cerr << kBrowserOpenFailedLine << '\n';
  co_return answer(opened);
}

asio::awaitable<Response> link_collection_done(Call& call) {
  auto finishing = on_ui(call, [app = call.app] {
    links::finish_link_collection(*link_prompt(app));
    // on_ui moves the result of the work out, so the work has to return a value; void would not
    // compile.
    return true;
  });
  auto finished = co_await std::move(finishing);
  if (!finished) co_return Response::error(finished.error());
  co_return Response::json("null");
}

asio::awaitable<Response> open_web_link(Call& call, std::string url) {
  auto checked = links::check_web_link(url);
  if (!checked) co_return Response::error(checked.error());
  auto opening = open_link(call, checked->href());
  auto opened = co_await std::move(opening);
  co_return answer(opened);
}

// Ties each command name the pages invoke to its handler.
const auto kLinks = std::to_array<Registration>({
    command<"link_status", &link_status>(),
    command<"link_configure", &link_configure>(),
    command<"link_click", &link_click>(),
    command<"link_collection_done", &link_collection_done>(),
    command<"open_web_link", &open_web_link>(),
});

}  // namespace

std::span<const Registration> link_registrations() { return kLinks; }

}  // namespace router
}  // namespace quillet
