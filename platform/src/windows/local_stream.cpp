// Named-pipe instances handed to Asio as stream handles: the overlapped wait for a client on
// the program's I/O context, and the next instance made before a connected one is answered.
#include "platform/local_stream.hpp"

#include <windows.h>

#include <utility>

#include "base/os_error.hpp"
#include "pipe_support.hpp"

namespace platform {
namespace {

HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

boost::system::error_code system_error(DWORD code) {
  return {static_cast<int>(code), boost::system::system_category()};
}

LocalAcceptError::Kind creation_failure(DWORD code) {
  using Kind = LocalAcceptError::Kind;
  switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_TOO_MANY_OPEN_FILES:
      return Kind::retry_later;
    default:
      return Kind::fatal;
  }
}

// ConnectNamedPipe with its completion on the stream's I/O context.
template <typename Token>
auto async_connect_pipe(LocalStream& stream, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      [&stream](auto handler) {
        asio::windows::overlapped_ptr call(stream.get_executor(), std::move(handler));
        const BOOL started = ::ConnectNamedPipe(stream.native_handle(), call.get());
        const DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
        if (error == ERROR_IO_PENDING) {
          call.release();
        } else if (error == ERROR_PIPE_CONNECTED || error == ERROR_SUCCESS) {
          // The client came before the wait began.
          call.complete(boost::system::error_code(), 0);
        } else {
          call.complete(system_error(error), 0);
        }
      },
      token);
}

}  // namespace

tl::expected<LocalStream, std::string> adopt_local_stream(const asio::any_io_executor& executor, LocalSocket socket) {
  LocalStream stream(executor);
  boost::system::error_code error;
  stream.assign(as_handle(socket.get()), error);
  if (error) return tl::unexpected(base::os_error_text(error.value()));
  socket.release();
  return stream;
}

NativeHandle handle_of(LocalStream& stream) { return reinterpret_cast<NativeHandle>(stream.native_handle()); }

tl::expected<LocalAcceptor, std::string> LocalAcceptor::adopt(const asio::any_io_executor&, LocalSocketListener& listener) {
  if (listener.handle() == invalid_handle) return tl::unexpected(base::os_error_text(ERROR_INVALID_HANDLE));
  std::wstring name = listener.endpoint().location().wstring();
  return LocalAcceptor(std::move(name), Descriptor(listener.release_handle()));
}

asio::awaitable<tl::expected<LocalStream, LocalAcceptError>> LocalAcceptor::accept(asio::any_io_executor executor) {
  using Kind = LocalAcceptError::Kind;
  if (!listening_.valid()) {
    // The last accept could not make the next instance; try again now.
    auto made = create_pipe_server(name_, false);
    if (!made) co_return tl::unexpected(LocalAcceptError{creation_failure(made.error()), system_error(made.error())});
    listening_ = std::move(*made);
  }
  waiting_.emplace(executor);
  boost::system::error_code error;
  waiting_->assign(as_handle(listening_.get()), error);
  if (error) {
    waiting_.reset();
    co_return tl::unexpected(LocalAcceptError{Kind::fatal, error});
  }
  (void)listening_.release();
  co_await async_connect_pipe(*waiting_, asio::redirect_error(asio::use_awaitable, error));
  LocalStream connected = std::move(*waiting_);
  waiting_.reset();
  if (error) {
    boost::system::error_code ignored;
    connected.close(ignored);
    // A client that came and went before the wait (ERROR_NO_DATA) costs only its instance.
    const bool gone = error == system_error(ERROR_NO_DATA);
    co_return tl::unexpected(LocalAcceptError{gone ? Kind::retry_now : Kind::fatal, error});
  }
  // The next client finds an instance before this one is looked at.
  auto next = create_pipe_server(name_, false);
  if (!next) {
    boost::system::error_code ignored;
    connected.close(ignored);
    co_return tl::unexpected(LocalAcceptError{creation_failure(next.error()), system_error(next.error())});
  }
  listening_ = std::move(*next);
  co_return std::move(connected);
}

void LocalAcceptor::close() {
  boost::system::error_code ignored;
  if (waiting_) waiting_->close(ignored);
  listening_.reset();
}

}  // namespace platform
