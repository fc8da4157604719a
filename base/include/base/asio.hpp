// The one way into Boost.Asio: Boost 1.74's awaitable.hpp uses std::exchange without
// including <utility>, which g++ 12 does not pull in for it.
#pragma once

// Boost 1.74 only recognises coroutines on clang through the Coroutines TS; clang 14 in
// C++20 mode has the standard ones, which Asio can use as they are.
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(BOOST_ASIO_HAS_CO_AWAIT)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#endif

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
