// Calls over a page's event socket, against real sockets: the same answers and refusals as a
// post, bytes both ways, and the socket's binding to its window's current token.
#include "bridge_fixture.hpp"

namespace framework {
namespace {

using namespace bridge_testing;

// One reply as read_answer splits it. That function adds two kinds of its own, "short" and "bad
// header", with id 0 and the whole message as payload, so a badly framed reply shows up as a
// failed comparison.
struct SocketAnswer {
  std::uint64_t id = 0;
  std::string kind;  // "json", "bytes", "error", "refused"; "closed" when the socket ended
  std::string payload;
};

// The length goes in front as four bytes, highest first: a header of 300 bytes gets 00 00 01 2c.
std::string length_prefixed(const std::string& header) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((header.size() >> shift) & 0xff));
  return out + header;
}

// The extra text is spliced in unescaped just before the closing brace, so it must start with a
// comma and be valid JSON members.
std::string call_header(std::uint64_t id, std::string_view command, std::string_view extra = {}) {
  std::string out = "{\"call\":" + std::to_string(id) + ",\"command\":";
  json::write_string(out, command);
  return out.append(extra).append("}");
}

// Sends one call (a JSON text message, or a binary one for raw bytes).
void send_call(PageSocket& socket, std::uint64_t id, std::string_view command, const std::string& body, bool raw,
               std::string_view extra = {}) {
  if (raw) {
    // A raw body may hold any byte, newlines and zeros included, so a length marks where the
    // header ends; the text form uses a newline.
    socket.send_binary(length_prefixed(call_header(id, command, extra)) + body);
  } else {
    socket.send(call_header(id, command, extra) + "\n" + body);
  }
}

// Takes one message off the socket, so answers must be read in the order they arrive. It undoes
// the framing of length_prefixed.
SocketAnswer read_answer(PageSocket& socket) {
  const std::string message = socket.next();
  if (message == "closed") return {0, "closed", {}};
  EXPECT_TRUE(socket.last_was_binary());
  if (message.size() < 4) return {0, "short", message};
  std::size_t length = 0;
  // Without the cast a byte of 0x80 or more could be sign-extended and set all the higher bits.
  // The bytes 00 00 01 2c give 1, then 1 * 256 + 44 = 300.
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(message[i]);
  const auto header = json::parse(message.substr(4, length));
  if (!header) return {0, "bad header", message};
  return {header->find("answer")->as_u64(), header->find("kind")->as_string(), message.substr(4 + length)};
}

class BridgeSocketTest : public BridgeTest {
 protected:
  // The socket takes the token held for the window at this moment; a later open_page for the same
  // window leaves it with the older one.
  PageSocket page(std::string_view window = "main") {
    return PageSocket(bridge_->port(), bridge_->origin(), tokens_[std::string(window)]);
  }
};

// The post is the reference: each case goes both ways and the socket's answer is compared with it,
// so no expected text is written out here.
TEST_F(BridgeSocketTest, AnswersAsAPostDoesThroughTheSameRouter) {
  PageSocket socket = page();
  const struct {
    const char* what;
    // Owned strings, because the bytes case starts with a zero byte at which a C string would end.
    std::string command, body;
    bool raw;
  } cases[] = {
      {"JSON", "echo", R"({"b":[1,2.5,"便笺"],"a":null})", false},
      {"empty body", "echo", "", false},
      {"broken JSON", "echo", "{\"a\":", false},
      {"too deep", "echo", std::string(200, '[') + std::string(200, ']'), false},
      {"rejection", "fail", "{}", false},
      {"not granted", "secret", "{}", false},
      {"not granted, broken body", "secret", "{\"a\":", false},
      {"bytes", "bytes", std::string("\x00\x01", 2), true},
      {"framework command", "plugin:app|version", "{}", false},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    std::string path;
    // The post carries the command in its URL path, so plugin:app|version becomes
    // plugin%3Aapp%7Cversion; the socket sends it as it is.
    for (const char ch : c.command) path += ch == ':' ? "%3A" : ch == '|' ? "%7C" : std::string(1, ch);
    auto post = call(path, c.body,
                           c.raw ? std::map<std::string, std::string>{{"Content-Type", "application/octet-stream"}}
                                 : std::map<std::string, std::string>{});
    send_call(socket, ++id, c.command, c.body, c.raw);
    const auto answer = read_answer(socket);
    EXPECT_EQ(answer.id, id) << c.what;
    // HTTP has no kind, so it is derived. The status is looked at first, since a 400 is an error
    // whatever its content type.
    const std::string expected_kind = post.status == 400                                           ? "error"
                                      : post.headers["Content-Type"] == "application/octet-stream" ? "bytes"
                                                                                                   : "json";
    // Any other status would fall through to "json" above and hide what went wrong.
    EXPECT_TRUE(post.status == 400 || post.status == 200) << c.what;
    EXPECT_EQ(answer.kind, expected_kind) << c.what;
    EXPECT_EQ(answer.payload, post.body) << c.what;
  }
  // Each call the handler saw came once by each road.
  EXPECT_EQ(seen().size(), 8u);
}

TEST_F(BridgeSocketTest, CallsCarryTheirWindowHeadersAndRawBodies) {
  PageSocket socket = page();
  send_call(socket, 1, "bytes", std::string("\xff\x00", 2), true, R"(,"headers":{"X-Custom":"kept"})");
  // Both calls are sent before either answer is read, so the ids below also show which answer
  // belongs to which call.
  send_call(socket, 2, "echo", R"({"n":1})", false);
  const auto first = read_answer(socket);
  const auto second = read_answer(socket);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.kind, "bytes");
  EXPECT_EQ(first.payload, std::string("\xff\x00\xff", 3));
  EXPECT_EQ(second.id, 2u);
  EXPECT_EQ(second.payload, R"({"n":1})");

  const auto calls = seen();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].window, "main");
  EXPECT_EQ(calls[0].origin, bridge_->origin());
  EXPECT_TRUE(calls[0].raw);
  EXPECT_FALSE(calls[1].raw);
  EXPECT_EQ(calls[0].headers, (std::vector<std::pair<std::string, std::string>>{{"X-Custom", "kept"}}));

  // A malformed call has no id to answer: it is dropped, and the socket goes on.
  socket.send("{\"call\":\"x\",\"command\":\"echo\"}\n{}");
  // The prefix claims 0x1000 = 4096 header bytes while only two follow.
  socket.send_binary(std::string("\x00\x00\x10\x00{}", 6));
  // Had either malformed message been answered, that answer would be read here in place of "[3]".
  send_call(socket, 3, "echo", "[3]", false);
  EXPECT_EQ(read_answer(socket).payload, "[3]");
  EXPECT_EQ(seen().size(), 3u);
}

TEST_F(BridgeSocketTest, SocketOfAReplacedTokenIsRefusedAndAClosedPageLosesIt) {
  PageSocket settings = page("settings");
  PageSocket main = page();
  send_call(settings, 1, "secret", "{}", false);
  // "Not found" rather than "not allowed" means the call passed the permission check, so it counts
  // in seen() below.
  EXPECT_EQ(read_answer(settings).payload, "Command secret not found");

  // The window was given a fresh page: the older page's socket calls no more.
  bridge_->open_page("settings", "index.html?window=settings");
  // The older socket is still open: the refusal is an answer to this call, with its id, and not a
  // closed connection.
  send_call(settings, 2, "secret", "{}", false);
  const auto refused = read_answer(settings);
  EXPECT_EQ(refused.id, 2u);
  EXPECT_EQ(refused.kind, "refused");
  EXPECT_EQ(refused.payload, "");

  send_call(main, 3, "echo", "{}", false);
  EXPECT_EQ(read_answer(main).kind, "json");
  bridge_->close_page("main");
  EXPECT_EQ(read_answer(main).kind, "closed");
  // The first secret call and main's echo; the refused call never got to the handler.
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(BridgeSocketTest, PageClosingItsOwnWindowGetsTheAnswerFirst) {
  PageSocket main = page();
  // Ending the window also ends the socket that must carry the answer. Were the socket dropped
  // first, the first read would give "closed" instead of "true".
  send_call(main, 1, "close", "{}", false);
  const auto answer = read_answer(main);
  EXPECT_EQ(answer.kind, "json");
  EXPECT_EQ(answer.payload, "true");
  EXPECT_EQ(read_answer(main).kind, "closed");
}

}  // namespace
}  // namespace framework
