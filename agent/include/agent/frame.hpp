// Agent frames: a 4-byte little-endian body length, then one compact JSON document. The pure
// encoding and decoding used by every form, the message bodies of both directions, and the
// blocking socket form with a deadline (the Asio form is agent/frame_asio.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "agent/records/messages.hpp"
#include "base/clock.hpp"
#include "platform/descriptor.hpp"

namespace agent {

inline constexpr std::string_view frame_budget_text = "Frame exceeds protocol budget";
inline constexpr std::string_view frame_end_of_stream_text = "Pipe closed before the whole frame arrived";
inline constexpr std::string_view frame_timed_out_text = "Pipe did not answer in time";
inline constexpr std::string_view frame_write_zero_text = "Pipe accepted no bytes";

enum class FrameErrorKind {
  // A declared or encoded length of 0 or above the budget: frame_budget_text.
  budget,
  // The stream ended inside the length or the body: frame_end_of_stream_text.
  end_of_stream,
  // The body is not one document of the expected message: the JSON reader's text.
  decode,
  // The blocking form's deadline passed: frame_timed_out_text.
  timed_out,
  // Any other stream failure: the OS error text.
  stream,
};

struct FrameError {
  FrameErrorKind kind = FrameErrorKind::stream;
  std::string text;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

inline constexpr std::size_t frame_header_size = 4;
// Frames with bodies up to this size are written with their header in one piece.
inline constexpr std::size_t small_frame_bytes = 65536;
using FrameHeader = std::array<std::uint8_t, frame_header_size>;

FrameHeader frame_header(std::uint32_t body_size);
// The declared body length; 0 or above the budget is refused before anything else is read.
tl::expected<std::uint32_t, FrameError> frame_body_size(const FrameHeader& header, std::uint64_t budget);
// A body the writer may send: 1 byte up to the budget.
tl::expected<void, FrameError> check_frame_body(std::string_view body, std::uint64_t budget);

// Header and body together, or the budget refusal.
tl::expected<std::string, FrameError> encode_frame(std::string_view body, std::uint64_t budget);

struct FrameView {
  std::string_view body;
  // Bytes of the frame, header included.
  std::size_t size = 0;
};
// The first frame of `bytes`; bytes that end inside it give the end-of-stream failure.
tl::expected<FrameView, FrameError> decode_frame(std::string_view bytes, std::uint64_t budget);

// Message bodies. The host reads requests and writes responses; the client the other way.
std::string encode_request_body(const Request& request);
std::string encode_response_body(const Response& response);
tl::expected<Request, FrameError> decode_request_body(std::string_view body);
tl::expected<Response, FrameError> decode_response_body(std::string_view body);

// The blocking form: a connected socket (blocking or not) and a deadline on a clock. Partial
// transfers are joined, interrupted calls repeated, and no broken-pipe signal is raised.
struct Deadline {
  const base::Clock* clock = nullptr;
  base::Clock::SteadyTime at{};
};

tl::expected<void, FrameError> write_frame(platform::NativeHandle socket, std::string_view body, std::uint64_t budget,
                                           const Deadline& deadline);
// The body of one frame, allocated only once its length passed the budget.
tl::expected<std::string, FrameError> read_frame(platform::NativeHandle socket, std::uint64_t budget, const Deadline& deadline);

// The client's exchange: requests within the request budget, answers within the response budget.
tl::expected<void, FrameError> write_request_frame(platform::NativeHandle socket, const Request& request, const Deadline& deadline);
tl::expected<Response, FrameError> read_response_frame(platform::NativeHandle socket, const Deadline& deadline);

}  // namespace agent
