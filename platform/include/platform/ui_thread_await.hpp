// Awaiting work on the UI thread from an Asio coroutine without blocking the caller's executor.
// Kept apart from ui_thread.hpp so that code without coroutines does not pull in Asio.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "platform/ui_thread.hpp"

namespace platform {
namespace detail {

// Runs the closure on the loop and completes the awaiting handler on its own executor. The
// executor is tracked so the caller's io_context keeps running while the loop works.
template <class F, class R, class Handler>
class AwaitTask final : public UiTask {
 public:
  AwaitTask(F fn, Handler handler)
      : fn_(std::move(fn)),
        executor_(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}
  ~AwaitTask() override {
    if (!done_) complete(ui_thread_unavailable());
  }
  void run() override {
    done_ = true;
    complete(invoke_for_reply<R>(fn_));
  }

 private:
  void complete(tl::expected<R, std::string> result) {
    asio::post(executor_, [handler = std::move(handler_), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
  }

  using Executor = std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                                      asio::execution::outstanding_work.tracked))>;
  F fn_;
  Executor executor_;
  Handler handler_;
  bool done_ = false;
};

}  // namespace detail

// co_await async_call(ui, fn): fn's result, or "UI thread unavailable" when the loop is not
// running or ends before fn runs.
template <class F>
auto async_call(UiThread& ui, F fn)
    -> asio::awaitable<tl::expected<std::remove_cvref_t<std::invoke_result_t<F&>>, std::string>> {
  using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
  using Result = tl::expected<R, std::string>;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [&ui](auto handler, F work) {
        using Handler = decltype(handler);
        (void)ui.post_task(std::make_unique<detail::AwaitTask<F, R, Handler>>(std::move(work), std::move(handler)));
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace platform
