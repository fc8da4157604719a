// Unix stream sockets handed to Asio.
#include "platform/local_stream.hpp"

#include "base/os_error.hpp"

namespace platform {

tl::expected<LocalStream, std::string> adopt_local_stream(const asio::any_io_executor& executor, LocalSocket socket) {
  LocalStream stream(executor);
  boost::system::error_code error;
  stream.assign(asio::local::stream_protocol(), socket.get(), error);
  if (error) return tl::unexpected(base::os_error_text(error.value()));
  socket.release();
  return stream;
}

NativeHandle handle_of(LocalStream& stream) { return stream.native_handle(); }

}  // namespace platform
