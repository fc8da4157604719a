// Frame encoding and decoding, message bodies, and the blocking socket form: non-waiting
// send/recv joined by poll() until the deadline.
#include "agent/frame.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "agent/limits.hpp"
#include "base/os_error.hpp"

namespace agent {
namespace {

using std::chrono::milliseconds;

tl::unexpected<FrameError> fail(FrameErrorKind kind, std::string_view text) {
  return tl::unexpected(FrameError{kind, std::string(text)});
}

tl::unexpected<FrameError> budget_refusal() { return fail(FrameErrorKind::budget, frame_budget_text); }

tl::unexpected<FrameError> os_failure(int error) { return fail(FrameErrorKind::stream, base::os_error_text(error)); }

// Waits until the socket is ready for `events` or the deadline has passed. A manual clock only
// moves when a test says so, so its deadline is looked at again every few milliseconds.
tl::expected<void, FrameError> wait_ready(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const auto now = deadline.clock->steady_now();
    const milliseconds remaining =
        deadline.at > now ? std::chrono::ceil<milliseconds>(deadline.at - now) : milliseconds(0);
    const milliseconds slice = deadline.clock->is_manual() ? std::min(remaining, milliseconds(10)) : remaining;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<milliseconds::rep>(slice.count(), INT_MAX)));
    // Errors and hang-ups count as ready: the next send or recv reports them.
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return os_failure(errno);
    if (ready == 0 && remaining.count() == 0) return fail(FrameErrorKind::timed_out, frame_timed_out_text);
  }
}

tl::expected<void, FrameError> send_all(int fd, std::string_view bytes, const Deadline& deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) return fail(FrameErrorKind::stream, frame_write_zero_text);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return os_failure(errno);
    if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return ready;
  }
  return {};
}

tl::expected<void, FrameError> receive_exact(int fd, char* data, std::size_t size, const Deadline& deadline) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t read = ::recv(fd, data + got, size - got, MSG_DONTWAIT);
    if (read > 0) {
      got += static_cast<std::size_t>(read);
      continue;
    }
    if (read == 0) return fail(FrameErrorKind::end_of_stream, frame_end_of_stream_text);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return os_failure(errno);
    if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return ready;
  }
  return {};
}

std::string body_buffer() {
  std::string body;
  body.reserve(128);
  return body;
}

}  // namespace

FrameHeader frame_header(std::uint32_t body_size) {
  return {static_cast<std::uint8_t>(body_size), static_cast<std::uint8_t>(body_size >> 8),
          static_cast<std::uint8_t>(body_size >> 16), static_cast<std::uint8_t>(body_size >> 24)};
}

tl::expected<std::uint32_t, FrameError> frame_body_size(const FrameHeader& header, std::uint64_t budget) {
  const std::uint32_t size = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                             static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (size == 0 || size > budget) return budget_refusal();
  return size;
}

tl::expected<void, FrameError> check_frame_body(std::string_view body, std::uint64_t budget) {
  // An empty body would make a zero length, which every reader refuses.
  if (body.empty() || body.size() > budget || body.size() > UINT32_MAX) return budget_refusal();
  return {};
}

tl::expected<std::string, FrameError> encode_frame(std::string_view body, std::uint64_t budget) {
  if (auto ok = check_frame_body(body, budget); !ok) return tl::unexpected(std::move(ok.error()));
  const FrameHeader header = frame_header(static_cast<std::uint32_t>(body.size()));
  std::string frame;
  frame.reserve(frame_header_size + body.size());
  frame.append(reinterpret_cast<const char*>(header.data()), header.size());
  frame.append(body);
  return frame;
}

tl::expected<FrameView, FrameError> decode_frame(std::string_view bytes, std::uint64_t budget) {
  if (bytes.size() < frame_header_size) return fail(FrameErrorKind::end_of_stream, frame_end_of_stream_text);
  FrameHeader header;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), frame_header_size, header.begin());
  auto size = frame_body_size(header, budget);
  if (!size) return tl::unexpected(std::move(size.error()));
  if (bytes.size() - frame_header_size < *size) return fail(FrameErrorKind::end_of_stream, frame_end_of_stream_text);
  return FrameView{bytes.substr(frame_header_size, *size), frame_header_size + *size};
}

std::string encode_request_body(const Request& request) {
  std::string body = body_buffer();
  write_request(body, request);
  return body;
}

std::string encode_response_body(const Response& response) {
  std::string body = body_buffer();
  write_agent_response(body, response);
  return body;
}

tl::expected<Request, FrameError> decode_request_body(std::string_view body) {
  auto request = read_agent_request(body);
  if (!request) return fail(FrameErrorKind::decode, request.error());
  return std::move(*request);
}

tl::expected<Response, FrameError> decode_response_body(std::string_view body) {
  auto response = read_agent_response(body);
  if (!response) return fail(FrameErrorKind::decode, response.error());
  return std::move(*response);
}

tl::expected<void, FrameError> write_frame(int socket_fd, std::string_view body, std::uint64_t budget,
                                           const Deadline& deadline) {
  if (auto ok = check_frame_body(body, budget); !ok) return ok;
  const FrameHeader header = frame_header(static_cast<std::uint32_t>(body.size()));
  if (auto sent = send_all(socket_fd, {reinterpret_cast<const char*>(header.data()), header.size()}, deadline); !sent) {
    return sent;
  }
  return send_all(socket_fd, body, deadline);
}

tl::expected<std::string, FrameError> read_frame(int socket_fd, std::uint64_t budget, const Deadline& deadline) {
  FrameHeader header;
  if (auto got = receive_exact(socket_fd, reinterpret_cast<char*>(header.data()), header.size(), deadline); !got) {
    return tl::unexpected(std::move(got.error()));
  }
  auto size = frame_body_size(header, budget);
  if (!size) return tl::unexpected(std::move(size.error()));
  std::string body(*size, '\0');
  if (auto got = receive_exact(socket_fd, body.data(), body.size(), deadline); !got) {
    return tl::unexpected(std::move(got.error()));
  }
  return body;
}

tl::expected<void, FrameError> write_request_frame(int socket_fd, const Request& request, const Deadline& deadline) {
  return write_frame(socket_fd, encode_request_body(request), request_frame_budget, deadline);
}

tl::expected<Response, FrameError> read_response_frame(int socket_fd, const Deadline& deadline) {
  auto body = read_frame(socket_fd, response_frame_budget, deadline);
  if (!body) return tl::unexpected(std::move(body.error()));
  return decode_response_body(*body);
}

}  // namespace agent
