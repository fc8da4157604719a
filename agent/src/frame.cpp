// Frame encoding and decoding, message bodies, and the blocking socket form: non-waiting
// transfers joined by waits for readiness until the deadline.
#include "agent/frame.hpp"

#include <algorithm>
#include <utility>

#include "agent/limits.hpp"
#include "base/try.hpp"
#include "platform/local_socket.hpp"

namespace agent {
namespace {

using std::chrono::milliseconds;

// The result converts to a tl::expected of any value type, so every function here can return it
// directly. The text is copied, so a view into a local error object may be passed.
tl::unexpected<FrameError> fail(FrameErrorKind kind, std::string_view text) {
  return tl::unexpected(FrameError{kind, std::string(text)});
}

tl::unexpected<FrameError> budget_refusal() { return fail(FrameErrorKind::budget, frame_budget_text); }

// Waits until the socket is ready or the deadline has passed. A manual clock only moves when a
// test says so, so its deadline is looked at again every few milliseconds.
tl::expected<void, FrameError> wait_ready(platform::NativeHandle socket, platform::Readiness readiness,
                                          const Deadline& deadline) {
  for (;;) {
    // The time is read afresh on each pass, so repeated waits share the one deadline instead of
    // each starting a new timeout.
    const auto now = deadline.clock->steady_now();
    // Rounding up keeps a live deadline from turning into a zero wait: 0.3 ms left becomes 1 ms,
    // and 0 comes out only once the deadline is reached.
    const milliseconds remaining =
        deadline.at > now ? std::chrono::ceil<milliseconds>(deadline.at - now) : milliseconds(0);
    const milliseconds slice = deadline.clock->is_manual() ? std::min(remaining, milliseconds(10)) : remaining;
    auto ready = platform::wait_socket_ready(socket, readiness, slice);
    if (!ready) return fail(FrameErrorKind::stream, ready.error());
    // Errors and hang-ups count as ready: the next transfer reports them.
    if (*ready) return {};
    // Tested after the wait, so even a passed deadline gets one zero-length look at the socket,
    // and a socket that is ready then still counts as success.
    if (remaining.count() == 0) return fail(FrameErrorKind::timed_out, frame_timed_out_text);
  }
}

tl::expected<void, FrameError> send_all(platform::NativeHandle socket, std::string_view bytes,
                                        const Deadline& deadline) {
  // Sending is tried first and waiting comes only after a refusal, so the deadline is not looked
  // at while the socket keeps taking bytes. Empty input succeeds without touching the socket.
  while (!bytes.empty()) {
    auto sent = platform::send_now(socket, bytes);
    if (sent && *sent > 0) {
      bytes.remove_prefix(*sent);
      continue;
    }
    if (sent) return fail(FrameErrorKind::stream, frame_write_zero_text);
    if (!sent.error().would_block) return fail(FrameErrorKind::stream, sent.error().text);
    QUILLET_TRY(wait_ready(socket, platform::Readiness::writable, deadline));
  }
  return {};
}

// Fills exactly `size` bytes at `data`, which must have room for them. On failure the front of the
// buffer may already be overwritten.
tl::expected<void, FrameError> receive_exact(platform::NativeHandle socket, char* data, std::size_t size,
                                             const Deadline& deadline) {
  std::size_t got = 0;
  while (got < size) {
    auto read = platform::receive_now(socket, data + got, size - got);
    if (read && *read > 0) {
      got += *read;
      continue;
    }
    // The loop asks for at least one byte each time, so a count of zero can only mean that the
    // peer ended the stream.
    if (read) return fail(FrameErrorKind::end_of_stream, frame_end_of_stream_text);
    if (!read.error().would_block) return fail(FrameErrorKind::stream, read.error().text);
    QUILLET_TRY(wait_ready(socket, platform::Readiness::readable, deadline));
  }
  return {};
}

std::string body_buffer() {
  std::string body;
  body.reserve(128);
  return body;
}

}  // namespace

// Lowest byte first, whatever the machine's own byte order: 70000 is 0x00011170 and gives 70 11 01
// 00.
FrameHeader frame_header(std::uint32_t body_size) {
  return {static_cast<std::uint8_t>(body_size), static_cast<std::uint8_t>(body_size >> 8),
          static_cast<std::uint8_t>(body_size >> 16), static_cast<std::uint8_t>(body_size >> 24)};
}

tl::expected<std::uint32_t, FrameError> frame_body_size(const FrameHeader& header, std::uint64_t budget) {
  // Each byte is widened before its shift. Left as a promoted int, a top byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  const std::uint32_t size = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                             static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (size == 0 || size > budget) return budget_refusal();
  return size;
}

// The UINT32_MAX test holds even under a larger budget; the callers' casts to a 32-bit length rely
// on it to lose nothing.
tl::expected<void, FrameError> check_frame_body(std::string_view body, std::uint64_t budget) {
  // An empty body would make a zero length, which every reader refuses.
  if (body.empty() || body.size() > budget || body.size() > UINT32_MAX) return budget_refusal();
  return {};
}

tl::expected<std::string, FrameError> encode_frame(std::string_view body, std::uint64_t budget) {
  QUILLET_TRY(check_frame_body(body, budget));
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
  auto size = QUILLET_TRY(frame_body_size(header, budget));
  // The subtraction cannot wrap, as the header's 4 bytes were checked above. With 10 bytes and a
  // declared length of 7, only 6 remain, so the frame is incomplete.
  if (bytes.size() - frame_header_size < size) return fail(FrameErrorKind::end_of_stream, frame_end_of_stream_text);
  // The body points into `bytes` and lives only as long as they do. For a length of 5 the size is
  // 9, the offset at which a following frame would begin.
  return FrameView{bytes.substr(frame_header_size, size), frame_header_size + size};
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

tl::expected<void, FrameError> write_frame(platform::NativeHandle socket, std::string_view body, std::uint64_t budget,
                                           const Deadline& deadline) {
  // Checked before the first send, so a refused body leaves the stream untouched.
  QUILLET_TRY(check_frame_body(body, budget));
  const FrameHeader header = frame_header(static_cast<std::uint32_t>(body.size()));
  // A small frame goes as one write: a named pipe takes each write as a call of its own.
  if (body.size() <= small_frame_bytes) {
    std::string frame(reinterpret_cast<const char*>(header.data()), header.size());
    frame.append(body);
    return send_all(socket, frame, deadline);
  }
  // A larger body is sent from the caller's memory without a joined copy. If the second send
  // fails, the peer already holds the header and perhaps part of the body, so no new frame can
  // start on that stream.
  QUILLET_TRY(send_all(socket, {reinterpret_cast<const char*>(header.data()), header.size()}, deadline));
  return send_all(socket, body, deadline);
}

tl::expected<std::string, FrameError> read_frame(platform::NativeHandle socket, std::uint64_t budget,
                                                 const Deadline& deadline) {
  FrameHeader header;
  // An answer is seldom there at once: its first bytes are waited for before a read, which on a
  // named pipe would otherwise start and be taken back first.
  QUILLET_TRY(wait_ready(socket, platform::Readiness::readable, deadline));
  QUILLET_TRY(receive_exact(socket, reinterpret_cast<char*>(header.data()), header.size(), deadline));
  auto size = QUILLET_TRY(frame_body_size(header, budget));
  // The string is given its full size, not just reserved, because the bytes are received straight
  // into its storage.
  std::string body(size, '\0');
  QUILLET_TRY(receive_exact(socket, body.data(), body.size(), deadline));
  return body;
}

tl::expected<void, FrameError> write_request_frame(platform::NativeHandle socket, const Request& request,
                                                   const Deadline& deadline) {
  // The encoded body is a temporary that lives until the full expression ends, so the view passed
  // to the blocking call stays valid throughout.
  return write_frame(socket, encode_request_body(request), request_frame_budget, deadline);
}

tl::expected<Response, FrameError> read_response_frame(platform::NativeHandle socket, const Deadline& deadline) {
  auto body = QUILLET_TRY(read_frame(socket, response_frame_budget, deadline));
  return decode_response_body(body);
}

}  // namespace agent
