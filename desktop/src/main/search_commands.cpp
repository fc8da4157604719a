// The bodies of the search window's commands (sessions and the request relay) and its seams.
#include "main/search_commands.hpp"

#include <array>
#include <optional>
#include <string>

#include "island/lifecycle_start.hpp"
#include "island/motion_host.hpp"
#include "main/command_call.hpp"
#include "main/window_opener.hpp"
#include "material/popup.hpp"
#include "search_window/relay.hpp"
#include "search_window/search_window.hpp"

namespace quillet {

// Connects the search window to the opener, the material and the island. A state that is not
// registered is skipped without an error, so this has to run after the states are managed;
// setup_application registers the motion host first for that reason.
void install_search_window_seams(const framework::AppHandle& app) {
  if (const auto state = app.try_state<search_window::SearchWindow>()) {
    state->seams().open_window = [](const framework::AppHandle& app) {
      return open_app_window(app, search_window::kWindowLabel, "appearance");
    };
    // Returns the material that was really applied, derived from the result of the call and not
    // from the kind asked for. A failure is passed on as its text.
    state->seams().apply_backdrop = [app](const framework::Window& window)
        -> tl::expected<json::MaterialKind, std::string> {
      const auto shown = material::apply_window_backdrop(app, window, material::Kind::search);
      if (!shown) return tl::unexpected(shown.error());
      return material::material_of(*shown);
    };
  }
  island::set_search_window_hider(app, [app] { return search_window::hide_search_window(app, true, false); });
  // The motion host exists only in modes with the island lifecycle, so its absence is normal here.
  if (const auto host = app.try_state<island::MotionHost>()) {
    host->note_search_outside_click = [app](std::uint64_t token) { search_window::note_search_outside_click(app, token); };
  }
}

namespace router {
namespace {

// Looks the caller up by label at the time of the call. It is empty if that window has gone since
// it sent the command, and the bodies using it then answer that the window was not found.
std::optional<framework::Window> caller_window(const Call& call) { return call.app.get_window(call.window()); }

asio::awaitable<Response> search_open(Call& call, std::optional<Anchor> anchor, std::optional<std::string> archive) {
  auto opening = search_window::search_open(call.app, anchor, std::move(archive));
  const auto result = co_await std::move(opening);
  co_return answer(result);
}

Response search_ready(Call& call) {
  const auto caller = caller_window(call);
  if (!caller) return Response::error(std::string(framework::kWindowNotFound));
  return answer(search_window::search_ready(call.app, *caller));
}

asio::awaitable<Response> search_resize(Call& call, bool details, std::uint64_t expected) {
  const auto caller = caller_window(call);
  // Checked before the resize starts, so a caller that is gone causes no work.
  if (!caller) co_return Response::error(std::string(framework::kWindowNotFound));
  auto resizing = search_window::search_resize(call.app, *caller, details, expected);
  const auto result = co_await std::move(resizing);
  co_return answer(result);
}

Response search_close(Call& call, bool reset, bool focus, std::optional<std::uint64_t> expected) {
  return answer(search_window::search_close(call.app, reset, focus, expected));
}

// Passes on the caller's label and not its window, so there is no window lookup here and no answer
// of its own for a missing one. The coroutine stays suspended until the relay returns a result.
asio::awaitable<Response> search_request(Call& call, search_window::Action action) {
  auto requesting = search_window::search_request(call.app, call.window(), std::move(action));
  const auto result = co_await std::move(requesting);
  co_return answer(result);
}

// Runs to its end without suspending, unlike search_request, and takes over the outcome by move.
Response search_resolve(Call& call, std::uint64_t id, search_window::Outcome outcome) {
  return answer(search_window::search_resolve(call.app, id, std::move(outcome)));
}

const auto kSearch = std::to_array<Registration>({
    command<"search_close", &search_close>(),
    command<"search_open", &search_open>(),
    command<"search_ready", &search_ready>(),
    command<"search_request", &search_request>(),
    command<"search_resize", &search_resize>(),
    command<"search_resolve", &search_resolve>(),
});

}  // namespace

// The span points into an array with static lifetime, so it stays valid after the call.
std::span<const Registration> search_registrations() { return kSearch; }

}  // namespace router
}  // namespace quillet
