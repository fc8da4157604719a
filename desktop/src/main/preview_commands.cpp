// The bodies of the preview window's commands (its image, geometry, drag and material) and its
// seams.
#include "main/preview_commands.hpp"

#include <array>
#include <string>
#include <vector>

#include "main/command_call.hpp"
#include "main/window_opener.hpp"
#include "preview/geometry.hpp"
#include "preview/material.hpp"
#include "preview/preview.hpp"

namespace quillet {

// Connects the preview module to the window opener and web-view settings, and exposes its
// operations as commands. A body passes the app and, where needed, the calling window and the
// arguments to the preview module, then turns the outcome into a Response with answer, or with
// answer_bytes for raw data. Bodies that may wait are coroutines; the others answer before they
// return. The table at the end binds names to bodies for the router.
void install_preview_seams(const framework::AppHandle& app) {
  const auto state = app.try_state<preview::Preview>();
  // Without a managed Preview there is nothing to wire, so this must run after the state is
  // managed or the seams stay as they were.
  if (!state) return;
  state->seams().open_window = [](const framework::AppHandle& app) {
    return open_app_window(app, preview::kWindowLabel, "appearance");
  };
  state->seams().configure_webview = &configure_webview_settings;
}

namespace router {
namespace {

asio::awaitable<Response> preview_open(Call& call, std::string id) {
  // The runtime is set for async commands only, so a synchronous body could not take the blocking
  // pool from it. The Call lives in run_async's coroutine frame, which awaits this body, so the
  // reference holds across the suspension.
  auto opening = preview::preview_open(call.app, call.window(), std::move(id), call.runtime->blocking());
  const auto result = co_await std::move(opening);
  co_return answer(result);
}

Response preview_current(Call& call) {
  // The mapping runs on success only; an error reaches answer unchanged.
  return answer(preview::current_preview_image(call.app, call.window()).map([](const preview::CurrentImage& image) {
    return preview::PreviewImage{image.token, image.width, image.height};
  }));
}

asio::awaitable<Response> preview_asset(Call& call, std::uint64_t token) {
  auto reading = preview::preview_asset(call.app, call.window(), token, call.runtime->blocking());
  const auto bytes = co_await std::move(reading);
  co_return answer_bytes(bytes);
}

Response preview_prepare(Call& call) { return answer(preview::preview_prepare(call.app, call.window())); }

Response preview_region(Call& call, std::uint64_t token, std::vector<std::int32_t> bounds) {
  // The bounds go on with whatever length the call gave.
  return answer(preview::preview_region(call.app, call.window(), token, bounds));
}

Response preview_press(Call& call) { return answer(preview::preview_press(call.app, call.window())); }

asio::awaitable<Response> preview_drag(Call& call, std::uint64_t token, std::uint64_t press) {
  auto dragging = preview::preview_drag(call.app, call.window(), token, press);
  const auto result = co_await std::move(dragging);
  co_return answer(result);
}

asio::awaitable<Response> preview_material(Call& call, std::uint64_t token, std::vector<double> rect, double dpi,
                                           bool cached) {
  auto drawing = preview::preview_material(call.app, call.window(), token, std::move(rect), dpi, cached);
  const auto body = co_await std::move(drawing);
  co_return answer_bytes(body);
}

Response preview_material_stop(Call& call) {
  // The answer tells whether the work was posted, not how the stop went. The lambda keeps its own
  // copy of the app handle because it may run after this call has ended.
  return answer(call.app.run_on_main_thread([app = call.app] { preview::stop_preview_material(app); }));
}

// handler_at copies these into slots by index, so their order here has no effect.
const auto kPreview = std::to_array<Registration>({
    command<"preview_asset", &preview_asset>(),
    command<"preview_current", &preview_current>(),
    command<"preview_drag", &preview_drag>(),
    command<"preview_material", &preview_material>(),
    command<"preview_material_stop", &preview_material_stop>(),
    command<"preview_open", &preview_open>(),
    command<"preview_prepare", &preview_prepare>(),
    command<"preview_press", &preview_press>(),
    command<"preview_region", &preview_region>(),
});

}  // namespace

std::span<const Registration> preview_registrations() { return kPreview; }

}  // namespace router
}  // namespace quillet
