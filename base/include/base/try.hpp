// The one way errors travel: a function answers tl::expected<T, std::string> whose error is
// the user-visible text, `fail` starts such an error, and QUILLET_TRY / QUILLET_CO_TRY pass
// one on from the enclosing function or coroutine (errors of other types pass the same way).
// An error that gains a prefix or changes type on the way goes through tl::expected's own
// map_error first: QUILLET_TRY(read_frame(socket).map_error(to_answer)).
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace base {

// An error with `text` (a std::string, std::string_view or C string) as it stands, for any
// tl::expected<T, std::string> the caller answers.
template <class Text>
  requires std::constructible_from<std::string, Text&&>
tl::unexpected<std::string> fail(Text&& text) {
  return tl::unexpected<std::string>(std::string(std::forward<Text>(text)));
}

namespace detail {

template <class>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<tl::expected<T, E>> = true;

// The value moved out of a result known to hold one; nothing for expected<void>.
template <class Result>
decltype(auto) take_value(Result& result) {
  using Value = typename std::remove_cvref_t<Result>::value_type;
  if constexpr (std::is_void_v<Value>) {
    return;
  } else {
    return Value(std::move(*result));
  }
}

}  // namespace detail

}  // namespace base

// Shared by both forms: `quillet_try_result_` is the evaluated argument, `QUILLET_LEAVE` the
// statement that leaves with its error.
#define QUILLET_TRY_BODY_(QUILLET_LEAVE, ...)                                                             \
  __extension__({                                                                                         \
    auto&& quillet_try_result_ = (__VA_ARGS__);                                                           \
    static_assert(::base::detail::is_expected<std::remove_cvref_t<decltype(quillet_try_result_)>>,       \
                  "QUILLET_TRY takes a tl::expected");                                                    \
    static_assert(!std::is_lvalue_reference_v<decltype(quillet_try_result_)>,                            \
                  "QUILLET_TRY moves the value out: pass a temporary or std::move a named result");       \
    if (!quillet_try_result_) QUILLET_LEAVE ::tl::unexpected(std::move(quillet_try_result_).error());     \
    ::base::detail::take_value(quillet_try_result_);                                                      \
  })

// Evaluates the tl::expected argument once. With a value, the whole expression is that value
// (moved out; void for expected<void>). With an error, the enclosing function returns it as
// tl::unexpected, which converts to any expected with the same error type. The argument must
// be a temporary or an xvalue: a named result is left hollow, so it takes std::move.
// Never inside the braces that build an aggregate or array: g++ and clang leave from there
// without destroying the members already built. Name the value first.
#define QUILLET_TRY(...) QUILLET_TRY_BODY_(return, __VA_ARGS__)

// QUILLET_TRY for coroutines (asio::awaitable<tl::expected<…>>): the error leaves by co_return.
// The argument must not co_await: g++ 12 cannot compile a co_await and a co_return in one
// statement expression, so an awaited result is named first and then passed with std::move.
#define QUILLET_CO_TRY(...) QUILLET_TRY_BODY_(co_return, __VA_ARGS__)
