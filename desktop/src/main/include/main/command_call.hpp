// One routed call and the machinery that binds a command body to its row of the command
// table: the body's parameters are read, in the row's key order, by the command-argument
// reader, and compile-time checks tie each body to its row (known name, same kind, one
// parameter per key). Bodies receive the call (window, application, raw body, update permit)
// and answer one framework::Response.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "json/arguments.hpp"
#include "json/codec.hpp"
#include "commands/command_table.hpp"
#include "main/runtime.hpp"
#include "updates/updates.hpp"

namespace quillet {

using framework::Response;

struct Call {
  framework::AppHandle app;
  framework::Invoke invoke;
  const commands::CommandRow* row = nullptr;
  // Async commands only.
  std::shared_ptr<Runtime> runtime;
  // The update gate's read permit once the guard let the call through; a body that hands its
  // work to the blocking pool moves it along.
  std::optional<updates::GuardPermit> permit;

  const std::string& window() const { return invoke.window; }
  const framework::Bytes* raw_body() const { return invoke.raw_body(); }
};

// "not built yet: NAME": the answer of a routed row of the command table that no registration
// gave a body.
std::string not_built_text(std::string_view command);

// Results as the page receives them: the record's JSON form, null, or the error text.
template <class T>
Response answer(const tl::expected<T, std::string>& result) {
  if (!result) return Response::error(result.error());
  if constexpr (std::is_void_v<T>) {
    return Response::json("null");
  } else {
    return Response::json(json::to_json(*result));
  }
}

// A result's bytes as they stand, or its error text.
inline Response answer_bytes(const tl::expected<std::string, std::string>& bytes) {
  if (!bytes) return Response::error(bytes.error());
  return Response::raw(framework::Bytes(bytes->begin(), bytes->end()));
}

// Runs `work` (a callable answering a tl::expected) on the blocking pool and resumes with its
// answer; a work that throws answers `lost`. The work, and whatever it holds, ends on the pool.
// The caller resumes on the pool thread that ran the work instead of waiting for a runtime
// thread to be woken; its next wait brings it back to its own executor. A pool that drops the
// work unrun drops the caller with it (its call is then answered by its resolver).
template <class F>
auto on_blocking_pool(Runtime& runtime, F work, std::string lost) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto initiation = [pool = runtime.blocking(), &work, &lost](auto handler) {
    asio::post(pool, [handler = std::move(handler), work = std::move(work), lost = std::move(lost)]() mutable {
      std::optional<R> result;
      try {
        auto done = std::move(work);
        result.emplace(done());
      } catch (...) {
        result.emplace(tl::unexpect, std::move(lost));
      }
      std::move(handler)(std::move(*result));
    });
  };
  // Each co_await stands alone: g++ 12 frees a temporary with a destructor that shares a
  // full-expression with a co_await too early.
  auto pending = asio::async_initiate<decltype(asio::use_awaitable), void(R)>(initiation, asio::use_awaitable);
  R result = co_await std::move(pending);
  co_return result;
}

namespace router {

using AsyncBody = std::function<asio::awaitable<Response>(Call&)>;
using SyncBody = std::function<Response(Call&)>;

// What the router knows of one command: how to read its arguments into a bound body.
struct Handler {
  tl::expected<AsyncBody, std::string> (*read_async)(const framework::Invoke&) = nullptr;
  tl::expected<SyncBody, std::string> (*read_sync)(const framework::Invoke&) = nullptr;
  // False for a row without a body (it answers not_built_text); the router then takes its
  // body-placed update guard itself.
  bool built = false;
  // An async body whose work is one blocking call: its whole future runs on the blocking
  // pool, so the call reaches the pool in one hand-over instead of two.
  bool on_pool = false;
};

struct Registration {
  std::size_t index = 0;  // into commands::kCommands
  Handler handler;
};

template <std::size_t N>
struct FixedName {
  char text[N]{};
  constexpr FixedName(const char (&s)[N]) {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class F>
struct BodyTraits;
template <class R, class... A>
struct BodyTraits<R (*)(Call&, A...)> {
  using Result = R;
  using Values = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t count = sizeof...(A);
  static constexpr bool async = std::is_same_v<R, asio::awaitable<Response>>;
  static_assert(async || std::is_same_v<R, Response>, "a body answers Response or asio::awaitable<Response>");
};

namespace detail {

template <class Values, std::size_t... I>
bool read_values(const json::Arguments& args, const commands::ArgumentKeys& keys, Values& out, std::string& error,
                 std::index_sequence<I...>) {
  bool ok = true;
  // Stops at the first member that is missing or does not read.
  ((ok = ok && [&] {
     auto value = args.get<std::tuple_element_t<I, Values>>(keys[I]);
     if (!value) {
       error = std::move(value.error());
       return false;
     }
     std::get<I>(out) = std::move(*value);
     return true;
   }()),
   ...);
  return ok;
}

template <auto Body, std::size_t Index>
auto read_and_bind(const framework::Invoke& invoke) {
  using Traits = BodyTraits<decltype(Body)>;
  using Values = typename Traits::Values;
  using Bound = std::conditional_t<Traits::async, AsyncBody, SyncBody>;
  using Result = tl::expected<Bound, std::string>;
  Values values;
  if constexpr (Traits::count > 0) {
    std::string error;
    const json::Arguments args = invoke.arguments();
    if (!read_values(args, commands::kCommands[Index].args, values, error,
                     std::make_index_sequence<Traits::count>{})) {
      return Result(tl::unexpect, std::move(error));
    }
  }
  return Result(Bound([values = std::move(values)](Call& call) mutable {
    return std::apply([&call](auto&... v) { return Body(call, std::move(v)...); }, values);
  }));
}

template <std::size_t Index, auto Body, bool Built>
constexpr Registration make_registration() {
  using Traits = BodyTraits<decltype(Body)>;
  constexpr const commands::CommandRow& row = commands::kCommands[Index];
  static_assert(row.routed(), "a permission name without a command has no body");
  static_assert(Traits::count == row.arg_count(), "a body takes one parameter per argument key of its row");
  static_assert(Traits::async == (row.kind == commands::Kind::async), "async rows need async bodies and only they");
  Registration r;
  r.index = Index;
  r.handler.built = Built;
  if constexpr (Traits::async) {
    r.handler.read_async = &read_and_bind<Body, Index>;
  } else {
    r.handler.read_sync = &read_and_bind<Body, Index>;
  }
  return r;
}

template <FixedName Name>
constexpr std::size_t index_of() {
  constexpr std::size_t index = commands::command_index(Name.view());
  static_assert(index < commands::kCommands.size(), "no such command in the table");
  return index;
}

}  // namespace detail

// The row `Name` answered by `Body`: Response(Call&, Args...) for sync and inline rows,
// asio::awaitable<Response>(Call&, Args...) for async ones, Args being the JSON types of the
// row's keys in order (std::optional<T> for a key that may be absent or null).
template <FixedName Name, auto Body>
constexpr Registration command() {
  return detail::make_registration<detail::index_of<Name>(), Body, true>();
}

// The async row `Name` answered by `Body` on the blocking pool from the start of its future
// (arguments, gate and guard included); for bodies that do nothing but blocking work.
template <FixedName Name, auto Body>
constexpr Registration pool_command() {
  static_assert(BodyTraits<decltype(Body)>::async, "only an async body runs on the pool");
  Registration r = command<Name, Body>();
  r.handler.on_pool = true;
  return r;
}

// Each file of command bodies lists its registrations here.
std::span<const Registration> storage_registrations();
std::span<const Registration> update_registrations();
std::span<const Registration> agent_registrations();
std::span<const Registration> island_registrations();
std::span<const Registration> system_registrations();
std::span<const Registration> organization_registrations();
std::span<const Registration> search_registrations();
std::span<const Registration> file_registrations();
std::span<const Registration> preview_registrations();
std::span<const Registration> link_registrations();
std::span<const Registration> clipboard_registrations();
std::span<const Registration> clipboard_window_registrations();
std::span<const Registration> appearance_registrations();
std::span<const Registration> shell_registrations();
std::span<const Registration> lab_registrations();

// The handler of every row, by row index; a row without one (permission names) is empty.
const Handler& handler_at(std::size_t index);

}  // namespace router
}  // namespace quillet
