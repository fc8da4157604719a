// The one way into Boost.Asio: Boost 1.74's awaitable.hpp uses std::exchange without
// including <utility>, which g++ 12 does not pull in for it.
#pragma once

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
