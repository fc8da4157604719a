// Unix stream sockets and their listeners handed to Asio; accept(2)'s failures sorted.
#include "platform/local_stream.hpp"

#include <cerrno>

#include "base/os_error.hpp"

namespace platform {
namespace {

LocalAcceptError::Kind accept_failure(const boost::system::error_code& error) {
  using Kind = LocalAcceptError::Kind;
  // The numbers below are errno values; in another category the same number means something else.
  if (error.category() != boost::system::system_category()) return Kind::fatal;
  switch (error.value()) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EAGAIN:
      return Kind::retry_now;
    // Descriptors or memory have run out, so an immediate retry would probably fail again and
    // spin.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return Kind::retry_later;
    default:
      return Kind::fatal;
  }
}

}  // namespace

// Ownership passes only once assign succeeds: on failure the LocalSocket still closes the
// descriptor, and after success release() prevents a second close.
tl::expected<LocalStream, std::string> adopt_local_stream(const asio::any_io_executor& executor, LocalSocket socket) {
  LocalStream stream(executor);
  boost::system::error_code error;
  stream.assign(asio::local::stream_protocol(), socket.get(), error);
  if (error) return tl::unexpected(base::os_error_text(error.value()));
  socket.release();
  return stream;
}

NativeHandle handle_of(LocalStream& stream) { return stream.native_handle(); }

// Only the descriptor moves. The listener keeps its lock and endpoint, so it must outlive the
// acceptor: closing it removes the socket file.
tl::expected<LocalAcceptor, std::string> LocalAcceptor::adopt(const asio::any_io_executor& executor,
                                                              LocalSocketListener& listener) {
  asio::local::stream_protocol::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.assign(asio::local::stream_protocol(), listener.handle(), error);
  if (error) return tl::unexpected(base::os_error_text(error.value()));
  (void)listener.release_handle();
  return LocalAcceptor(std::move(acceptor));
}

// The new stream runs on the given executor, which may differ from the acceptor's. redirect_error
// stores a failure in error instead of throwing.
asio::awaitable<tl::expected<LocalStream, LocalAcceptError>> LocalAcceptor::accept(asio::any_io_executor executor) {
  boost::system::error_code error;
  LocalStream stream = co_await acceptor_.async_accept(executor, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return tl::unexpected(LocalAcceptError{accept_failure(error), error});
  co_return std::move(stream);
}

// A pending accept ends with operation_aborted, which accept_failure sorts as fatal, so an accept
// loop can stop on it.
void LocalAcceptor::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace platform
