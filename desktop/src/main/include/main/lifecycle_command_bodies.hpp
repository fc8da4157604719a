// The lifecycle commands as the router calls them: each body runs on the UI thread, where the
// lifecycle record lives; `lifecycle_saved` only posts its step and answers at once.
#pragma once

#include <cstdint>

#include "island/lifecycle.hpp"
#include "main/command_call.hpp"
#include "platform/ui_thread_await.hpp"

namespace quillet::router {

inline asio::awaitable<Response> lifecycle_status_body(Call& call) {
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app] { return island::read_lifecycle_status(*island::lifecycle_of(app)); });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

inline asio::awaitable<Response> lifecycle_saved_body(Call& call, std::uint64_t token) {
  co_return answer(call.app.run_on_main_thread(
      [app = call.app, token] { island::acknowledge_lifecycle_save(*island::lifecycle_of(app), token); }));
}

inline asio::awaitable<Response> lifecycle_idle_body(Call& call) {
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app] { return island::mark_lifecycle_idle(*island::lifecycle_of(app)); });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

inline asio::awaitable<Response> lifecycle_drag_body(Call& call, bool active) {
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app, active] {
    return island::set_lifecycle_drag(*island::lifecycle_of(app), active);
  });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

}  // namespace quillet::router
