// The bridge over real loopback sockets: what it refuses without a word, how a call travels to
// the application and back, and which event sockets an emit reaches.
#include "bridge_fixture.hpp"

namespace framework {
namespace {

using namespace bridge_testing;
TEST_F(BridgeTest, RefusesWithoutAWordAndNeverReachesTheRouter) {
  std::string wrong = tokens_["main"];
  // Changes one character and keeps the length, so the token is certain to differ from the real
  // one but has its shape.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // Each row changes the method or a single header, so a failure points at one check.
  const struct {
    std::string_view what;
    http::verb method;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"no token", http::verb::post, {{std::string(kWindowTokenHeader), "-"}}},
      {"wrong token", http::verb::post, {{std::string(kWindowTokenHeader), wrong}}},
      {"short token", http::verb::post, {{std::string(kWindowTokenHeader), tokens_["main"].substr(1)}}},
      {"foreign origin", http::verb::post, {{"Origin", "http://evil.example"}}},
      {"no origin", http::verb::post, {{"Origin", "-"}}},
      {"other host name", http::verb::post, {{"Host", "localhost:" + std::to_string(bridge_->port())}}},
      {"rebound host", http::verb::post, {{"Host", "evil.example"}}},
      {"GET", http::verb::get, {}},
      {"PUT", http::verb::put, {}},
  };
  for (const auto& c : cases) {
    const auto a = request(c.method, "/ipc/echo", "{}", c.fields);
    expect_nothing(a, c.what);
    // A refusal also ends the connection, whereas an answered call leaves it open for the next
    // one.
    EXPECT_TRUE(a.closed) << c.what;
  }
  // Pages are held to the same host and origin rules as calls.
  expect_nothing(request(http::verb::get, "/", {}, {{"Host", "evil.example"}}), "page for a foreign host");
  expect_nothing(request(http::verb::get, "/", {}, {{"Origin", "http://evil.example"}}), "page for a foreign origin");
  EXPECT_TRUE(seen().empty());
}

TEST_F(BridgeTest, BodyOverTheCapIsRefusedBeforeItIsRead) {
  // The fixture's bridge already runs with other options, so it is taken down before start makes
  // one with the small cap.
  bridge_->stop();
  TearDown();
  start({.max_body_bytes = 1024});
  // One byte over the cap.
  expect_nothing(call("echo", std::string(1025, ' ')), "over the cap");
  // 2 + 1022 = 1024 bytes, exactly the cap, is still accepted; the trailing spaces are legal JSON
  // whitespace.
  EXPECT_EQ(call("echo", "{}" + std::string(1022, ' ')).status, 200u);

  // A chunked body says nothing up front; it is cut off at the cap.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  // The head is written by hand with a valid host, origin and token, which leaves the body's size
  // as the only ground for refusal.
  std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + bridge_->origin() +
                     "\r\nX-Quillet-Window-Token: " + tokens_["main"] +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  // The chunk holds 0x800 = 2048 bytes, twice the cap, and no closing chunk follows, so the bridge
  // has to decide before the body ends.
  const std::string chunk = "800\r\n" + std::string(0x800, ' ') + "\r\n";
  beast::error_code ec;
  // The bridge may close the connection while this is still being written, so an error here is
  // accepted.
  asio::write(socket, asio::buffer(chunk), ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  // Either outcome is fine, a broken connection or an empty refusal. The count below is what shows
  // that the handler was not reached.
  if (!ec) expect_nothing({res.result_int(), {}, res.body()}, "chunked over the cap");
  // Only the post of exactly 1024 bytes.
  EXPECT_EQ(seen().size(), 1u);
}

// The order of the calls matters, because the end of the test indexes seen(), which holds only
// those that reached the handler: echo is 0, bytes 1, fail 2 and the settings window's secret 3.
TEST_F(BridgeTest, CallReachesTheRouterAndAnswersJsonBytesOrTheTextUnchanged) {
  auto echo = call("echo", R"({"b":[1,2.5,"便笺"],"a":null})", {{"X-Custom", "kept"}});
  EXPECT_EQ(echo.status, 200u);
  EXPECT_EQ(echo.headers["Content-Type"], "application/json");
  // The keys come back as a, b though they were sent as b, a: the body was parsed and written
  // anew, not passed through.
  EXPECT_EQ(echo.body, R"({"a":null,"b":[1,2.5,"便笺"]})");
  EXPECT_FALSE(echo.closed);

  auto bytes = call("bytes", std::string("\x00\x01", 2), {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(bytes.status, 200u);
  EXPECT_EQ(bytes.headers["Content-Type"], "application/octet-stream");
  // The handler appends 0xff to what it was sent, which proves that the bytes went there and back.
  EXPECT_EQ(bytes.body, std::string("\x00\x01\xff", 3));

  auto fail = call("fail", "{}");
  EXPECT_EQ(fail.status, 400u);
  EXPECT_EQ(fail.headers["Content-Type"], "text/plain; charset=utf-8");
  // The error text is sent as it is, with its quotes and newline neither escaped nor wrapped in a
  // JSON string.
  EXPECT_EQ(fail.body, "图片资产不存在 \"as is\"\n");

  auto encoded = call("plugin%3Aapp%7Cversion", "{}");
  EXPECT_EQ(encoded.status, 400u);
  // The message names the decoded command, so the path was percent-decoded before the permission
  // check.
  EXPECT_EQ(encoded.body, "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(call("secret", "{}").body, "Command secret not allowed by ACL");
  // The same command under the other window's token passes the permission check and fails later:
  // permission hangs on the window that the token names.
  EXPECT_EQ(call("secret", "{}", {{std::string(kWindowTokenHeader), tokens_["settings"]}}).body,
            "Command secret not found");

  auto broken = call("echo", "{\"a\":");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_FALSE(broken.body.empty());
  // The permission check comes before the body is looked at.
  EXPECT_EQ(call("secret", "{\"a\":").body, "Command secret not allowed by ACL");
  // Well-formed JSON, refused for its depth of 200 alone.
  EXPECT_EQ(call("echo", std::string(200, '[') + std::string(200, ']')).status, 400u);
  // An empty body counts as an empty object.
  EXPECT_EQ(call("echo", "").body, "{}");

  const auto calls = seen();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].command, "echo");
  EXPECT_EQ(calls[0].window, "main");
  EXPECT_EQ(calls[0].origin, bridge_->origin());
  bool custom = false;
  for (const auto& [name, value] : calls[0].headers) {
    // The token is the page's credential, so it must not be handed on to command handlers with the
    // other headers.
    EXPECT_NE(name, kWindowTokenHeader);
    // An HTTP client sends headers of its own too, so the custom one is searched for instead of
    // comparing the whole list.
    custom = custom || (name == "X-Custom" && value == "kept");
  }
  EXPECT_TRUE(custom);
  EXPECT_TRUE(calls[1].raw);
  EXPECT_EQ(calls[3].window, "settings");

  // Image imports carry up to 8 MiB: far beyond the HTTP parser's own default limit.
  auto image = call("bytes", std::string(8 * 1024 * 1024, 'i'), {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(image.status, 200u);
  // 8388608 bytes sent and the one appended byte make 8388609.
  EXPECT_EQ(image.body.size(), 8u * 1024 * 1024 + 1);
}

TEST_F(BridgeTest, ServesThePagesWithTheirPolicy) {
  auto page = request(http::verb::get, "/index.html?window=main", {}, {{"Origin", "-"}});
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<p>page</p>");
  EXPECT_EQ(page.headers["Content-Type"], "text/html");
  EXPECT_EQ(page.headers["Content-Security-Policy"], kPolicy);
  EXPECT_EQ(page.headers["Access-Control-Allow-Origin"], bridge_->origin());
  // rfind from position 0 is a starts-with test, needed because the token at the end varies. A
  // path with a leading slash must not give a double slash after the origin.
  EXPECT_EQ(bridge_->open_page("x", "/index.html?window=x").rfind(bridge_->origin() + "/index.html?window=x#token=", 0),
            0u);
}

TEST_F(BridgeTest, EventsReachOnlyListenersWhoseTargetMatches) {
  // The two pages differ in their tokens, and that is how the bridge knows which window each
  // socket belongs to.
  PageSocket main(bridge_->port(), bridge_->origin(), tokens_["main"]);
  PageSocket settings(bridge_->port(), bridge_->origin(), tokens_["settings"]);
  main.send(R"({"listen":{"event":"ping","id":1,"target":{"kind":"Any"}}})");
  // This listener sits in main's page but targets settings, so an emit to main must pass it by.
  main.send(R"({"listen":{"event":"ping","id":2,"target":{"kind":"Window","label":"settings"}}})");
  main.send(R"({"listen":{"event":"other","id":3}})");
  // A target may be a bare label as well as an object, or be left out as in the listener before.
  settings.send(R"({"listen":{"event":"ping","id":9,"target":"settings"}})");
  // Listening happens on the bridge's side some time after the send; an emit made before that
  // would be missed.
  wait_for_listeners(handle(), "main", 3);
  wait_for_listeners(handle(), "settings", 1);

  ASSERT_TRUE(handle().emit_to("main", "ping", json::Value("to main")));
  ASSERT_TRUE(handle().emit("ping", json::Object{{"n", 2}}));
  EXPECT_EQ(main.next(), R"({"event":"ping","id":1,"payload":"to main"})");
  // One emit gives a message for each matching listener, so main gets this event twice, under ids
  // 1 and 2.
  EXPECT_EQ(main.next(), R"({"event":"ping","id":1,"payload":{"n":2}})");
  EXPECT_EQ(main.next(), R"({"event":"ping","id":2,"payload":{"n":2}})");
  // The emit to main never reached the settings page: its first event is the one to all.
  EXPECT_EQ(settings.next(), R"({"event":"ping","id":9,"payload":{"n":2}})");

  main.send(R"({"unlisten":{"event":"ping","id":1}})");
  // Three listeners less one; ids 2 and 3 stay.
  wait_for_listeners(handle(), "main", 2);
  ASSERT_TRUE(handle().emit_to("main", "other", json::Value(true)));
  EXPECT_EQ(main.next(), R"({"event":"other","id":3,"payload":true})");

  // A closed page loses its token and its socket.
  bridge_->close_page("main");
  EXPECT_EQ(main.next(), "closed");
  expect_nothing(call("echo", "{}"), "closed page");
}

TEST_F(BridgeTest, EventSocketWithoutValidTokenGetsNothing) {
  // A token that was given to no page. Reading "closed" shows that the socket is ended without any
  // message.
  PageSocket stranger(bridge_->port(), bridge_->origin(), std::string(64, '0'));
  EXPECT_EQ(stranger.next(), "closed");
  EXPECT_TRUE(handle().events().listeners("main").empty());

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  // The decorator has to be set before the handshake, as it adds the Origin header to the upgrade
  // request.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(http::field::origin, "http://evil.example"); }));
  beast::error_code ec;
  ws.handshake(host(), "/events", ec);
  // A foreign origin already fails at the handshake, before any token could be sent.
  EXPECT_TRUE(ec);
}

TEST_F(BridgeTest, SilentConnectionsAreClosedAndFreeTheirSlots) {
  bridge_->stop();
  TearDown();
  // Three slots, all taken below by two silent connections and one event socket.
  start({.max_connections = 3, .request_timeout = std::chrono::milliseconds(50)});
  asio::io_context io;
  tcp::socket first(io);
  tcp::socket second(io);
  for (tcp::socket* socket : {&first, &second}) socket->connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  // An event socket that never names its window.
  websocket::stream<tcp::socket> events(io);
  beast::get_lowest_layer(events).connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  // With the right origin the handshake succeeds, so the socket is closed for its silence and not
  // for its origin.
  events.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& req) { req.set(http::field::origin, bridge_->origin()); }));
  events.handshake(host(), "/events");

  EXPECT_TRUE(closed_by_server(first.native_handle()));
  EXPECT_TRUE(closed_by_server(second.native_handle()));
  EXPECT_TRUE(closed_by_server(beast::get_lowest_layer(events).native_handle()));
  // With every slot taken this call could not be served, so a 200 shows that they were freed.
  EXPECT_EQ(call("echo", "{}").status, 200u);
  EXPECT_EQ(seen().size(), 1u);
}

}  // namespace
}  // namespace framework
