// Agent frames on the Asio stream of a connected pipe, as coroutines. No deadline of their own: the
// caller races each call against its timer and closes the socket when the timer wins, which
// ends the call with a stream error. Arguments are taken by reference and must outlive the
// call: pass named objects, never temporaries (a temporary beside a co_await is miscompiled by
// g++ 12).
#pragma once

#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "agent/frame.hpp"
#include "agent/records/messages.hpp"
#include "base/asio.hpp"
#include "platform/local_stream.hpp"

namespace agent {

using PipeSocket = platform::LocalStream;

// The body of one frame; the buffer is allocated only once the length passed the budget.
asio::awaitable<tl::expected<std::string, FrameError>> async_read_frame(PipeSocket& socket, std::uint64_t budget);
// Nothing is sent when the body is empty or above the budget.
asio::awaitable<tl::expected<void, FrameError>> async_write_frame(PipeSocket& socket, const std::string& body,
                                                                  std::uint64_t budget);

// Host side: requests within the request budget, answers within the response budget.
asio::awaitable<tl::expected<Request, FrameError>> async_read_request(PipeSocket& socket);
asio::awaitable<tl::expected<void, FrameError>> async_write_response(PipeSocket& socket, const Response& response);

// Client side.
asio::awaitable<tl::expected<void, FrameError>> async_write_request(PipeSocket& socket, const Request& request);
asio::awaitable<tl::expected<Response, FrameError>> async_read_response(PipeSocket& socket);

}  // namespace agent
