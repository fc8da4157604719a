// Frames: the length and budget table on the pure codec, message bodies, and both socket
// forms (blocking with a deadline, Asio) on socket pairs: joined pieces, ends of stream,
// refusals that send or read nothing more, and time-outs on a manual clock.
#include "agent/frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "agent/frame_asio.hpp"
#include "agent/limits.hpp"
#include "agent/protocol.hpp"
#include "base/os_error.hpp"
#include "platform/local_socket.hpp"
#include "platform/local_stream.hpp"

namespace agent {
namespace {

using Kind = FrameErrorKind;

// The header comes from the codec itself, so a test can send one without its body, or with a body
// of another length.
std::string header_bytes(std::uint32_t size) {
  const FrameHeader header = frame_header(size);
  return std::string(reinterpret_cast<const char*>(header.data()), header.size());
}

// Most significant byte first: 2 becomes 00 00 00 02, which a little-endian reader takes as
// 0x02000000, or 33554432.
std::string big_endian(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
          static_cast<char>(size)};
}

// Two connected ends, both owned here. The tests mostly read at `a` and send from `b`; closing one
// end early lets the other see a peer that has gone.
class SocketPair {
 public:
  SocketPair() {
    auto made = platform::connected_local_sockets();
    if (made) ends_ = std::move(*made);
  }
  platform::NativeHandle a() const { return ends_.first.get(); }
  platform::NativeHandle b() const { return ends_.second.get(); }
  void close_a() { ends_.first.reset(); }
  void close_b() { ends_.second.reset(); }
  // ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a
  // failure leaves the helper but not the calling test.
  void send_b(const std::string& bytes) const { ASSERT_TRUE(platform::write_all(b(), bytes)); }
  // What is waiting on `a` without blocking.
  std::string pending_a() const {
    // Takes up to 65536 bytes in one call. The string is then cut to the count received, and a
    // result without a value counts as 0, so nothing waiting gives "".
    std::string out(1 << 16, '\0');
    out.resize(platform::receive_now(a(), out.data(), out.size()).value_or(0));
    return out;
  }

 private:
  platform::LocalSocketPair ends_;
};

// Both ends of a connection as Asio streams.
struct StreamPair {
  PipeSocket host;
  PipeSocket client;
};

// Each native handle moves into a stream bound to `io`, so `io` has to outlive the pair. The tests
// declare it first, which destroys it last.
StreamPair stream_pair(asio::io_context& io) {
  auto ends = platform::connected_local_sockets();
  auto host = platform::adopt_local_stream(io.get_executor(), std::move(ends->first));
  auto client = platform::adopt_local_stream(io.get_executor(), std::move(ends->second));
  return StreamPair{std::move(*host), std::move(*client)};
}

// Thirty seconds of real time: an exchange that never completes ends as a time-out instead of
// hanging the test run.
Deadline far_deadline() {
  return Deadline{&base::system_clock(), base::system_clock().steady_now() + std::chrono::seconds(30)};
}

// The other members keep their defaults. The JSON in the request body test pins them: protocol 1,
// an empty instanceId and expiresAt 0.
Request hello_request() {
  Request request;
  request.request_id = "r";
  request.operation = op::Hello{};
  return request;
}

TEST(AgentFrame, LengthAndBudgetTable) {
  constexpr std::uint64_t budget = request_frame_budget;
  const std::string body = "{}";
  const struct {
    const char* what;
    std::string bytes;
    // No value means that the row must decode; otherwise this is the kind of failure it must give.
    std::optional<Kind> error;
  } rows[] = {
      {"small frame", header_bytes(2) + body, std::nullopt},
      {"declared length at the budget", header_bytes(budget) + std::string(budget, ' '), std::nullopt},
      {"one byte over the budget", header_bytes(budget + 1) + std::string(budget + 1, ' '), Kind::budget},
      {"zero length", header_bytes(0), Kind::budget},
      {"length written big-endian", big_endian(2) + body, Kind::budget},
      {"largest length", header_bytes(UINT32_MAX), Kind::budget},
      {"stream ends inside the length", header_bytes(2).substr(0, 2), Kind::end_of_stream},
      {"stream ends inside the body", header_bytes(2) + "{", Kind::end_of_stream},
      {"nothing at all", "", Kind::end_of_stream},
  };
  for (const auto& row : rows) {
    const auto frame = decode_frame(row.bytes, budget);
    if (!row.error) {
      ASSERT_TRUE(frame) << row.what << ": " << frame.error().text;
      // `size` counts the header as well as the body: the small frame has size 4 + 2 = 6 and a
      // body of 2.
      EXPECT_EQ(frame->size, row.bytes.size()) << row.what;
      EXPECT_EQ(frame->body.size(), row.bytes.size() - 4) << row.what;
    } else {
      ASSERT_FALSE(frame) << row.what;
      EXPECT_EQ(frame.error().kind, *row.error) << row.what;
      EXPECT_EQ(frame.error().text,
                *row.error == Kind::budget ? "Frame exceeds protocol budget" : std::string(frame_end_of_stream_text))
          << row.what;
    }
  }
  // The little-endian layout itself.
  EXPECT_EQ(header_bytes(0x01020304), std::string("\x04\x03\x02\x01", 4));
}

TEST(AgentFrame, WriterRefusesEmptyAndOversizedBodies) {
  EXPECT_EQ(encode_frame("{}", 8), header_bytes(2) + "{}");
  // The limit is on the body alone: 8 bytes pass under a limit of 8 although the whole frame has
  // 12.
  EXPECT_TRUE(encode_frame(std::string(8, 'x'), 8));
  EXPECT_EQ(encode_frame(std::string(9, 'x'), 8).error(), (FrameError{Kind::budget, "Frame exceeds protocol budget"}));
  // An empty body is a budget failure too, which matches the decoder's refusal of a zero length.
  EXPECT_EQ(encode_frame("", 8).error().kind, Kind::budget);
}

TEST(AgentFrame, RequestBodyIsOneDocumentWithOptionalTrailingWhiteSpace) {
  const std::string request =
      R"({"protocol":1,"requestId":"r","instanceId":"","expiresAt":0,"operation":{"type":"hello"}})";
  EXPECT_EQ(decode_request_body(request + " \t\r\n"), hello_request());
  const auto trailing = decode_request_body(request + " x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind, Kind::decode);
  // The frame is already whole at this point, so a document cut short is a decode failure and not
  // an end of stream.
  EXPECT_EQ(decode_request_body("{").error().kind, Kind::decode);

  EXPECT_EQ(encode_request_body(hello_request()), request);
}

TEST(AgentFrame, BlockingExchangeJoinsPiecesOfABudgetSizedFrame) {
  SocketPair pair;
  // Far larger than the socket buffer, so both ends move it in many pieces.
  std::string body(response_frame_budget, 'a');
  body.front() = '"';
  body.back() = '"';
  // Both calls block, and a body larger than the socket buffer cannot be written out until the
  // other end reads. On one thread the write would stand still until its deadline.
  std::thread writer([&] {
    const auto written = write_frame(pair.b(), body, response_frame_budget, far_deadline());
    EXPECT_TRUE(written) << written.error().text;
  });
  const auto read = read_frame(pair.a(), response_frame_budget, far_deadline());
  // Joined before the first ASSERT, which may return from the test: destroying a thread that is
  // still joinable terminates the process.
  writer.join();
  ASSERT_TRUE(read) << read.error().text;
  // Compared as a bool, so a mismatch does not print two budget-sized strings.
  EXPECT_TRUE(*read == body);

  // Typed: the client's request one way, the host's answer the other.
  ASSERT_TRUE(write_request_frame(pair.b(), hello_request(), far_deadline()));
  const auto body_read = read_frame(pair.a(), request_frame_budget, far_deadline());
  ASSERT_TRUE(body_read);
  EXPECT_EQ(decode_request_body(*body_read), hello_request());
  const Response answer = new_agent_response(hello_request(), "host", outcome_with_data("read", nullptr));
  ASSERT_TRUE(write_frame(pair.a(), encode_response_body(answer), response_frame_budget, far_deadline()));
  EXPECT_EQ(read_response_frame(pair.b(), far_deadline()), answer);
}

TEST(AgentFrame, BlockingReadFailures) {
  // Each call gets its own pair. `close` chooses between a peer that has gone and one that is
  // merely silent.
  const auto read_after = [](const std::string& sent, bool close) {
    SocketPair pair;
    pair.send_b(sent);
    if (close) pair.close_b();
    return read_frame(pair.a(), 16, far_deadline());
  };
  EXPECT_EQ(read_after(header_bytes(2).substr(0, 2), true).error().kind, Kind::end_of_stream);
  EXPECT_EQ(read_after(header_bytes(4) + "ab", true).error().kind, Kind::end_of_stream);
  // The peer stays open here, so the refusal has to come from the length alone, without waiting
  // for a body.
  EXPECT_EQ(read_after(header_bytes(0), false).error().kind, Kind::budget);

  // A refused length leaves the body unread.
  SocketPair pair;
  // The length reads as 33554432 against a limit of 16. The two bytes still waiting afterwards
  // show that the reader took just the four of the header.
  pair.send_b(big_endian(2) + "{}");
  EXPECT_EQ(read_frame(pair.a(), 16, far_deadline()).error().kind, Kind::budget);
  EXPECT_EQ(pair.pending_a(), "{}");
}

TEST(AgentFrame, BlockingDeadlineOnAManualClock) {
  base::ManualClock clock;
  SocketPair pair;
  // The deadline equals the present moment and the clock moves only through `advance`, so it
  // counts as reached for every read that uses it.
  const Deadline passed{&clock, clock.steady_now()};
  EXPECT_EQ(read_frame(pair.a(), 16, passed).error(), (FrameError{Kind::timed_out, std::string(frame_timed_out_text)}));

  // Data already waiting is taken even at the deadline; only waiting for more times out.
  pair.send_b(header_bytes(2) + "{}");
  EXPECT_EQ(read_frame(pair.a(), 16, passed), "{}");
  // The header promises four bytes and two arrive. The reader would have to wait for the rest, and
  // that wait is what times out.
  pair.send_b(header_bytes(4) + "{}");
  EXPECT_EQ(read_frame(pair.a(), 16, passed).error().kind, Kind::timed_out);

  // A test moving the clock past the deadline ends a wait.
  SocketPair idle;
  // Fixed before the thread starts, so the advance of 35 seconds lands exactly on it. If the clock
  // moves before the read begins, the result is the same.
  const Deadline soon{&clock, clock.steady_now() + std::chrono::seconds(35)};
  std::thread mover([&] { clock.advance(std::chrono::seconds(35)); });
  EXPECT_EQ(read_frame(idle.a(), 16, soon).error().kind, Kind::timed_out);
  mover.join();
}

TEST(AgentFrame, BlockingWriterSendsNothingWhenRefusedAndSurvivesAGonePeer) {
  SocketPair pair;
  EXPECT_EQ(write_frame(pair.b(), std::string(17, 'x'), 16, far_deadline()).error().kind, Kind::budget);
  EXPECT_EQ(write_frame(pair.b(), "", 16, far_deadline()).error().kind, Kind::budget);
  // Neither refused write left even a header behind: the check comes before the first byte is
  // sent.
  EXPECT_EQ(pair.pending_a(), "");

  pair.close_a();
  const auto gone = write_frame(pair.b(), "{}", 16, far_deadline());
  ASSERT_FALSE(gone);
  // The system's own text of a write to a closed reader: EPIPE here, ERROR_NO_DATA ("the pipe is
  // being closed") on Windows.
#ifdef _WIN32
  constexpr int reader_gone = 232;
#else
  constexpr int reader_gone = 32;
#endif
  // On POSIX systems such a write raises SIGPIPE unless that is suppressed, and the signal's
  // default action ends the process. Reaching this line with an error value shows that the writer
  // avoids it.
  EXPECT_EQ(gone.error(), (FrameError{Kind::stream, base::os_error_text(reader_gone)})) << gone.error().text;
}

// Runs one coroutine to its end on its own loop.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // Filled from inside the loop. The coroutine refers to `result` and `task` by reference, which
  // holds because this function does not return before `io.run()` does.
  std::optional<T> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto value = co_await std::move(task);
        result = std::move(value);
      },
      asio::detached);
  // A loop that ran out of work stays stopped, and a further `run()` would return at once. The
  // restart lets one `io` serve several calls in a test.
  io.restart();
  io.run();
  return std::move(*result);
}

TEST(AgentFrame, AsioHostReadsRequestsAndWritesAnswers) {
  asio::io_context io;
  auto [host, client] = stream_pair(io);

  const std::string request = encode_request_body(hello_request());
  const std::string bytes = header_bytes(static_cast<std::uint32_t>(request.size())) + request;
  // One thread plays both ends in turn. That works for small frames, which wait in the socket
  // until the coroutine reads them.
  ASSERT_TRUE(platform::write_all(platform::handle_of(client), bytes));
  EXPECT_EQ(run(io, async_read_request(host)), hello_request());

  const Response answer =
      new_agent_response(hello_request(), "host", outcome_with_data("read", hello_capabilities("production", false)));
  ASSERT_TRUE(run(io, async_write_response(host, answer)));
  // The blocking reader takes what the Asio writer sent, so the two forms are checked against each
  // other and not just against themselves.
  EXPECT_EQ(read_response_frame(platform::handle_of(client), far_deadline()), answer);

  // The client's forms, the other way round.
  ASSERT_TRUE(run(io, async_write_request(client, hello_request())));
  EXPECT_EQ(run(io, async_read_request(host)), hello_request());
  ASSERT_TRUE(run(io, async_write_response(host, answer)));
  EXPECT_EQ(run(io, async_read_response(client)), answer);
}

TEST(AgentFrame, AsioFramesOfTheBudgetAndFailures) {
  asio::io_context io;
  auto [host, client] = stream_pair(io);

  const std::string body(response_frame_budget, 'b');
  std::optional<tl::expected<std::string, FrameError>> read;
  // A budget-sized body needs a reader running beside the loop. `read` is looked at only after the
  // join, so the two threads never touch it together.
  std::thread reader([&] { read = read_frame(platform::handle_of(client), response_frame_budget, far_deadline()); });
  const auto written = run(io, async_write_frame(host, body, response_frame_budget));
  reader.join();
  ASSERT_TRUE(written) << written.error().text;
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE(**read == body);

  const std::string over(request_frame_budget + 1, 'c');
  // One byte over is refused before anything is written, so the same connection can serve the
  // cases below.
  EXPECT_EQ(run(io, async_write_frame(host, over, request_frame_budget)).error().kind, Kind::budget);

  const std::string zero = header_bytes(0);
  ASSERT_TRUE(platform::write_all(platform::handle_of(client), zero));
  EXPECT_EQ(run(io, async_read_request(host)).error().kind, Kind::budget);

  // The length matches the three bytes, so the frame itself is read whole and the failure comes
  // from decoding. The stream then stands at a frame boundary, ready for the next case.
  const std::string undecodable = header_bytes(3) + "{x}";
  ASSERT_TRUE(platform::write_all(platform::handle_of(client), undecodable));
  EXPECT_EQ(run(io, async_read_request(host)).error().kind, Kind::decode);

  // Ten bytes are promised and one is sent before the close, so the stream ends inside the body.
  const std::string part = header_bytes(10) + "{";
  ASSERT_TRUE(platform::write_all(platform::handle_of(client), part));
  client.close();
  EXPECT_EQ(run(io, async_read_request(host)).error(),
            (FrameError{Kind::end_of_stream, std::string(frame_end_of_stream_text)}));
}

}  // namespace
}  // namespace agent
