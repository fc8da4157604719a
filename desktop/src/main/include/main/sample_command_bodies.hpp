// The lab sample page's commands as the router calls them.
#pragma once

#include <string>

#include "main/command_call.hpp"
#include "main/sample_protocol.hpp"

namespace quillet::router {

// Starts lazily, so `call` is held by reference and must still exist when the coroutine is first
// awaited; a refused action returns its error text instead of JSON.
inline asio::awaitable<Response> dispatch_body(Call& call, main::Action action) {
  auto dispatching = dispatch_sample(call.app, std::move(action));
  auto result = co_await std::move(dispatching);
  if (!result) co_return Response::error(result.error());
  co_return Response::json(write_dispatch_result(*result));
}

// Runs to its answer without suspending, unlike the dispatch.
inline Response resume_sample_body(Call& call) {
  auto resumed = resume_sample(call.app);
  if (!resumed) return Response::error(resumed.error());
  return Response::json(write_sample_resume(*resumed));
}

// Takes `label` by value so the coroutine frame owns the text that `open_lab_window` only views.
inline asio::awaitable<Response> open_lab_window_body(Call& call, std::string label) {
  co_return answer(open_lab_window(call.app, label));
}

}  // namespace quillet::router
