// The island's layout commands as the router calls them: `island_layout` reads the stored
// layout, `configure_island` lays the prototype out again on the UI thread.
#pragma once

#include <cstdint>
#include <optional>

#include "island/island.hpp"
#include "island/layout.hpp"
#include "json/shared_enums.hpp"
#include "main/command_call.hpp"
#include "platform/ui_thread_await.hpp"

namespace quillet::router {

inline Response island_layout_body(Call& call) { return answer(island::read_island_layout(call.app)); }

inline asio::awaitable<Response> configure_island_body(Call& call, json::Edge edge, bool expanded,
                                                       std::optional<std::uint64_t> monitor) {
  const auto state = call.app.try_state<island::Island>();
  const island::IslandSwitches switches = state ? state->switches() : island::IslandSwitches{};
  if (!switches.island) co_return Response::error(std::string(island::kPrototypeNotEnabledText));
  if (switches.motion) co_return Response::error(std::string(island::kUseMotionActionText));
  // A loop that drops the request answers "UI thread unavailable".
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app, edge, expanded, monitor] {
    return island::run_configure_island(app, edge, expanded, monitor);
  });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

}  // namespace quillet::router
