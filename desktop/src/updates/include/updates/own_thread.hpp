// Blocking work of the update operations (network transfers that may last an hour, file writes
// with a flush) runs on a thread of its own, so that no runtime or pool thread waits on it.
#pragma once

#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/asio.hpp"

namespace quillet::updates {

// Runs `work` (answering a tl::expected<…, std::string>) on a new thread and resumes the
// caller on its own executor with the answer; a work that throws answers `lost`.
template <class F>
auto on_own_thread(F work, std::string lost) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto initiation = [&work, &lost](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto guard = asio::make_work_guard(executor);
    std::thread([handler = std::move(handler), guard = std::move(guard), work = std::move(work),
                 lost = std::move(lost)]() mutable {
      std::optional<R> result;
      try {
        result.emplace(work());
      } catch (...) {
        result.emplace(tl::unexpect, std::move(lost));
      }
      auto executor = guard.get_executor();
      asio::post(executor, [handler = std::move(handler), result = std::move(*result)]() mutable {
        std::move(handler)(std::move(result));
      });
    }).detach();
  };
  auto pending = asio::async_initiate<decltype(asio::use_awaitable), void(R)>(initiation, asio::use_awaitable);
  R result = co_await std::move(pending);
  co_return result;
}

}  // namespace quillet::updates
