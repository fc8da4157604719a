// Frames over Asio: whole-buffer reads and one gathered write of length and body.
#include "agent/frame_asio.hpp"

#include <array>
#include <utility>

#include "agent/limits.hpp"
#include "base/os_error.hpp"
#include "base/try.hpp"
#include "platform/local_socket.hpp"

namespace agent {
namespace {

// A read's end of the stream: a socket reports it as such; a named pipe's reader hears that the
// writer closed its end as "broken" or "not connected".
bool stream_ended(const boost::system::error_code& error) {
  if (error == asio::error::eof) return true;
#ifdef _WIN32
  constexpr int broken_pipe = 109;    // ERROR_BROKEN_PIPE
  constexpr int not_connected = 233;  // ERROR_PIPE_NOT_CONNECTED
  if (error.category() == boost::system::system_category()) {
    return error.value() == broken_pipe || error.value() == not_connected;
  }
#endif
  return false;
}

FrameError stream_failure(const boost::system::error_code& error, bool reading) {
  if (reading && stream_ended(error))
    return FrameError{FrameErrorKind::end_of_stream, std::string(frame_end_of_stream_text)};
  if (error.category() == boost::system::system_category()) {
    return FrameError{FrameErrorKind::stream, base::os_error_text(error.value())};
  }
  return FrameError{FrameErrorKind::stream, error.message()};
}

}  // namespace

asio::awaitable<tl::expected<std::string, FrameError>> async_read_frame(PipeSocket& socket, std::uint64_t budget) {
  FrameHeader header;
  boost::system::error_code error;
  co_await asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return tl::unexpected(stream_failure(error, true));
  auto size = QUILLET_CO_TRY(frame_body_size(header, budget));
  std::string body(size, '\0');
  std::size_t got = 0;
#ifdef _WIN32
  // The body mostly came with its header: what is there is taken at once, which spares a trip
  // through the completion port. (Asio's reactor reads at once by itself elsewhere.)
  if (auto now = platform::receive_now(platform::handle_of(socket), body.data(), body.size())) {
    if (*now == 0) co_return tl::unexpected(FrameError{FrameErrorKind::end_of_stream, std::string(frame_end_of_stream_text)});
    got = *now;
  }
#endif
  if (got < body.size()) {
    co_await asio::async_read(socket, asio::buffer(body.data() + got, body.size() - got),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return tl::unexpected(stream_failure(error, true));
  }
  co_return body;
}

asio::awaitable<tl::expected<void, FrameError>> async_write_frame(PipeSocket& socket, const std::string& body,
                                                                  std::uint64_t budget) {
  const auto ok = check_frame_body(body, budget);
  if (!ok) co_return ok;
  const FrameHeader header = frame_header(static_cast<std::uint32_t>(body.size()));
  boost::system::error_code error;
  if (body.size() <= small_frame_bytes) {
    // One write: a named pipe's stream writes one buffer of a gathered pair per call.
    std::string frame(reinterpret_cast<const char*>(header.data()), header.size());
    frame.append(body);
    co_await asio::async_write(socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, error));
  } else {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(header), asio::buffer(body)};
    co_await asio::async_write(socket, buffers, asio::redirect_error(asio::use_awaitable, error));
  }
  if (error) co_return tl::unexpected(stream_failure(error, false));
  co_return tl::expected<void, FrameError>();
}

asio::awaitable<tl::expected<Request, FrameError>> async_read_request(PipeSocket& socket) {
  auto body = co_await async_read_frame(socket, request_frame_budget);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return decode_request_body(*body);
}

asio::awaitable<tl::expected<void, FrameError>> async_write_response(PipeSocket& socket, const Response& response) {
  std::string body = encode_response_body(response);
  auto written = co_await async_write_frame(socket, body, response_frame_budget);
  co_return written;
}

asio::awaitable<tl::expected<void, FrameError>> async_write_request(PipeSocket& socket, const Request& request) {
  std::string body = encode_request_body(request);
  auto written = co_await async_write_frame(socket, body, request_frame_budget);
  co_return written;
}

asio::awaitable<tl::expected<Response, FrameError>> async_read_response(PipeSocket& socket) {
  auto body = co_await async_read_frame(socket, response_frame_budget);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return decode_response_body(*body);
}

}  // namespace agent
