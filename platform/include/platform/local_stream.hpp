// The Asio stream of a connected local socket, and the acceptor of a listener, for code that
// serves or uses one asynchronously: a Unix stream socket here, a stream handle of the named
// pipe on Windows.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "platform/local_socket.hpp"

namespace platform {

#if defined(_WIN32)
using LocalStream = asio::windows::stream_handle;
#else
using LocalStream = asio::local::stream_protocol::socket;
#endif

// Ends what this side sends, so that the peer reads the end after the last byte: a half close
// here. A named pipe has none, so on Windows the stream is flushed and closed, and nothing can
// be read from it afterwards either.
inline void end_sending(LocalStream& stream, boost::system::error_code& error) {
#if defined(_WIN32)
  if (stream.is_open() && !::FlushFileBuffers(stream.native_handle())) {
    error.assign(static_cast<int>(::GetLastError()), boost::system::system_category());
  }
  boost::system::error_code closed;
  stream.close(closed);
  if (!error) error = closed;
#else
  stream.shutdown(LocalStream::shutdown_send, error);
#endif
}

// Whether a read ended at the peer's end of sending: the end of stream, or on Windows the pipe
// broken by the peer's close (which Asio passes on as the system's error).
inline bool ended_by_peer(const boost::system::error_code& error) {
#if defined(_WIN32)
  if (error == boost::system::error_code(ERROR_BROKEN_PIPE, boost::system::system_category())) return true;
#endif
  return error == asio::error::eof;
}

// Hands a connected socket to a stream on `executor`, which then owns it.
tl::expected<LocalStream, std::string> adopt_local_stream(const asio::any_io_executor& executor, LocalSocket socket);

// The stream's socket, still owned by the stream (for the blocking forms and the peer check).
NativeHandle handle_of(LocalStream& stream);

// A failed accept. The system reports failures of one pending connection and momentary
// shortages beside failures of the listening socket itself; only the last end a server.
struct LocalAcceptError {
  enum class Kind {
    // Accept again at once.
    retry_now,
    // Out of descriptors or memory for now: accept again after a pause.
    retry_later,
    // The listening socket failed or was closed.
    fatal,
  };
  Kind kind = Kind::fatal;
  boost::system::error_code code;
};

// Takes the connections of a listener as streams.
class LocalAcceptor {
 public:
  // Takes over the listener's socket; the listener keeps its lock and socket file and must
  // outlive the acceptor.
  static tl::expected<LocalAcceptor, std::string> adopt(const asio::any_io_executor& executor,
                                                        LocalSocketListener& listener);

  // The next connection, as a stream on `executor`, or the error of the accept. Closing the
  // acceptor ends a waiting accept with operation_aborted.
  asio::awaitable<tl::expected<LocalStream, LocalAcceptError>> accept(asio::any_io_executor executor);
  void close();

 private:
#if defined(_WIN32)
  LocalAcceptor(std::wstring name, Descriptor listening) : name_(std::move(name)), listening_(std::move(listening)) {}
  // Each accept connects the listening instance, then makes the next one before it answers.
  std::wstring name_;
  Descriptor listening_;
  // The instance waiting for a client, as a stream, so that close() ends the wait.
  std::optional<LocalStream> waiting_;
#else
  explicit LocalAcceptor(asio::local::stream_protocol::acceptor acceptor) : acceptor_(std::move(acceptor)) {}
  asio::local::stream_protocol::acceptor acceptor_;
#endif
};

}  // namespace platform
