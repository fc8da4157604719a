// The Asio stream of a connected local socket, for code that serves or uses one
// asynchronously: a Unix stream socket here, a stream handle of the named pipe on Windows.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "platform/local_socket.hpp"

namespace platform {

#if defined(_WIN32)
using LocalStream = asio::windows::stream_handle;
#else
using LocalStream = asio::local::stream_protocol::socket;
#endif

// Hands a connected socket to a stream on `executor`, which then owns it.
tl::expected<LocalStream, std::string> adopt_local_stream(const asio::any_io_executor& executor, LocalSocket socket);

// The stream's socket, still owned by the stream (for the blocking forms and the peer check).
NativeHandle handle_of(LocalStream& stream);

}  // namespace platform
