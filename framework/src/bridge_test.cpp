// The bridge over real loopback sockets: what it refuses without a word, how a call travels to
// the application and back, and which event sockets an emit reaches.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include "framework/bridge.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/asio.hpp"
#include "base/version.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "framework/web_assets_build.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"

namespace framework {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

std::shared_ptr<const PermissionAuthority> authority() {
  const std::string_view app[] = {"bytes", "echo", "fail", "secret"};
  const GrantEntry grants[] = {
      {"bytes", "main"},
      {"echo", "main"},
      {"fail", "main"},
      {"secret", "settings"},
      {"plugin:event|listen", "main"},
      {"plugin:event|listen", "settings"},
      {"plugin:event|unlisten", "main"},
      {"plugin:event|unlisten", "settings"},
  };
  auto built = PermissionAuthority::build(app, grants);
  EXPECT_TRUE(built) << built.error();
  return std::make_shared<const PermissionAuthority>(std::move(built).value());
}

struct SeenCall {
  std::string command, window, origin;
  std::vector<std::pair<std::string, std::string>> headers;
  bool raw = false;
};

struct Answer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool closed = false;  // the server closed the connection after answering
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(BridgeOptions options) {
    Context context{"Quillet", std::string(base::app_version), "app.quillet.desktop", authority(), {}};
    context.security_policy = std::string(kPolicy);
    context.assets = make_web_asset_table(build_web_assets({{"/index.html", "<p>page</p>"}}));
    Builder builder(std::move(context));
    builder.invoke_handler([this](const AppHandle&, Invoke& call) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({call.command, call.window, call.origin, call.headers, call.raw_body() != nullptr});
      }
      if (call.command == "echo") {
        call.resolver.resolve(call.json_body() ? *call.json_body() : json::Value());
      } else if (call.command == "bytes") {
        Bytes out = call.raw_body() ? *call.raw_body() : Bytes{};
        out.push_back(0xff);
        call.resolver.resolve_bytes(std::move(out));
      } else if (call.command == "fail") {
        call.resolver.reject("图片资产不存在 \"as is\"\n");
      } else {
        return false;
      }
      return true;
    });
    auto built = builder.build();
    ASSERT_TRUE(built);
    app_.emplace(std::move(*built));
    thread_ = std::thread([this] { (void)app_->run(); });
    while (!app_->handle().ui_thread().running()) std::this_thread::yield();

    auto bridge = Bridge::open(options);
    ASSERT_TRUE(bridge) << bridge.error();
    bridge_ = *bridge;
    bridge_->serve(handle());
    for (const auto* label : {"main", "settings"}) {
      WindowConfig config;
      config.label = label;
      config.url = "index.html?window=" + std::string(label);
      ASSERT_TRUE(handle().create_window(std::move(config)));
      const auto url = bridge_->open_page(label, "index.html?window=" + std::string(label));
      tokens_[label] = url.substr(url.find("#token=") + 7);
    }
  }

  void TearDown() override {
    if (bridge_) bridge_->stop();
    if (app_) handle().exit(0);
    if (thread_.joinable()) thread_.join();
  }

  AppHandle handle() const { return app_->handle(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }

  std::vector<SeenCall> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // One request on a fresh connection; `fields` replace the defaults (Host, Origin, token).
  Answer request(http::verb method, std::string target, std::string body = {},
                 std::map<std::string, std::string> fields = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
    http::request<http::string_body> req{method, target, 11};
    std::map<std::string, std::string> all = {{"Host", host()},
                                              {"Origin", bridge_->origin()},
                                              {std::string(kWindowTokenHeader), tokens_["main"]},
                                              {"Content-Type", "application/json"}};
    for (auto& [k, v] : fields) all[k] = v;
    for (const auto& [k, v] : all) {
      if (v != "-") req.set(k, v);
    }
    req.body() = std::move(body);
    req.prepare_payload();
    req.keep_alive(true);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(socket, buffer, res, ec);
    Answer answer;
    if (ec) return answer;
    answer.status = res.result_int();
    for (const auto& f : res) answer.headers[std::string(f.name_string())] = std::string(f.value());
    answer.body = res.body();
    if (!res.keep_alive()) {
      char byte;
      socket.read_some(asio::buffer(&byte, 1), ec);
      answer.closed = ec == asio::error::eof || ec == asio::error::connection_reset;
    }
    return answer;
  }

  Answer call(std::string command, std::string body, std::map<std::string, std::string> fields = {}) {
    return request(http::verb::post, "/ipc/" + command, std::move(body), std::move(fields));
  }

  std::map<std::string, std::string> tokens_;
  std::shared_ptr<Bridge> bridge_;

 private:
  std::optional<App> app_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenCall> seen_;
};

void expect_nothing(const Answer& a, std::string_view what) {
  EXPECT_EQ(a.status, 403u) << what;
  EXPECT_EQ(a.body, "") << what;
}

TEST_F(BridgeTest, RefusesWithoutAWordAndNeverReachesTheRouter) {
  std::string wrong = tokens_["main"];
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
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
    EXPECT_TRUE(a.closed) << c.what;
  }
  expect_nothing(request(http::verb::get, "/", {}, {{"Host", "evil.example"}}), "page for a foreign host");
  expect_nothing(request(http::verb::get, "/", {}, {{"Origin", "http://evil.example"}}), "page for a foreign origin");
  EXPECT_TRUE(seen().empty());
}

TEST_F(BridgeTest, BodyOverTheCapIsRefusedBeforeItIsRead) {
  bridge_->stop();
  TearDown();
  start({.max_body_bytes = 1024});
  expect_nothing(call("echo", std::string(1025, ' ')), "over the cap");
  EXPECT_EQ(call("echo", "{}" + std::string(1022, ' ')).status, 200u);

  // A chunked body says nothing up front; it is cut off at the cap.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + bridge_->origin() +
                     "\r\nX-Quillet-Window-Token: " + tokens_["main"] +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  const std::string chunk = "800\r\n" + std::string(0x800, ' ') + "\r\n";
  beast::error_code ec;
  asio::write(socket, asio::buffer(chunk), ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (!ec) expect_nothing({res.result_int(), {}, res.body()}, "chunked over the cap");
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(BridgeTest, CallReachesTheRouterAndAnswersJsonBytesOrTheTextUnchanged) {
  auto echo = call("echo", R"({"b":[1,2.5,"便笺"],"a":null})", {{"X-Custom", "kept"}});
  EXPECT_EQ(echo.status, 200u);
  EXPECT_EQ(echo.headers["Content-Type"], "application/json");
  EXPECT_EQ(echo.body, R"({"a":null,"b":[1,2.5,"便笺"]})");
  EXPECT_FALSE(echo.closed);

  auto bytes = call("bytes", std::string("\x00\x01", 2), {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(bytes.status, 200u);
  EXPECT_EQ(bytes.headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(bytes.body, std::string("\x00\x01\xff", 3));

  auto fail = call("fail", "{}");
  EXPECT_EQ(fail.status, 400u);
  EXPECT_EQ(fail.headers["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(fail.body, "图片资产不存在 \"as is\"\n");

  auto encoded = call("plugin%3Aapp%7Cversion", "{}");
  EXPECT_EQ(encoded.status, 400u);
  EXPECT_EQ(encoded.body, "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(call("secret", "{}").body, "Command secret not allowed by ACL");
  EXPECT_EQ(call("secret", "{}", {{std::string(kWindowTokenHeader), tokens_["settings"]}}).body,
            "Command secret not found");

  auto broken = call("echo", "{\"a\":");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_FALSE(broken.body.empty());
  // The permission check comes before the body is looked at.
  EXPECT_EQ(call("secret", "{\"a\":").body, "Command secret not allowed by ACL");
  EXPECT_EQ(call("echo", std::string(200, '[') + std::string(200, ']')).status, 400u);
  EXPECT_EQ(call("echo", "").body, "{}");

  const auto calls = seen();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].command, "echo");
  EXPECT_EQ(calls[0].window, "main");
  EXPECT_EQ(calls[0].origin, bridge_->origin());
  bool custom = false;
  for (const auto& [name, value] : calls[0].headers) {
    EXPECT_NE(name, kWindowTokenHeader);
    custom = custom || (name == "X-Custom" && value == "kept");
  }
  EXPECT_TRUE(custom);
  EXPECT_TRUE(calls[1].raw);
  EXPECT_EQ(calls[3].window, "settings");

  // Image imports carry up to 8 MiB: far beyond the HTTP parser's own default limit.
  auto image = call("bytes", std::string(8 * 1024 * 1024, 'i'), {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(image.status, 200u);
  EXPECT_EQ(image.body.size(), 8u * 1024 * 1024 + 1);
}

TEST_F(BridgeTest, ServesThePagesWithTheirPolicy) {
  auto page = request(http::verb::get, "/index.html?window=main", {}, {{"Origin", "-"}});
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<p>page</p>");
  EXPECT_EQ(page.headers["Content-Type"], "text/html");
  EXPECT_EQ(page.headers["Content-Security-Policy"], kPolicy);
  EXPECT_EQ(page.headers["Access-Control-Allow-Origin"], bridge_->origin());
  EXPECT_EQ(bridge_->open_page("x", "/index.html?window=x").rfind(bridge_->origin() + "/index.html?window=x#token=", 0),
            0u);
}

// A page's event socket, as the page speaks it.
class PageSocket {
 public:
  PageSocket(std::uint16_t port, std::string origin, std::string token) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/events");
    send(R"({"token":")" + token + R"("})");
  }
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  std::string next() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return "closed";
    return beast::buffers_to_string(buffer.data());
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// Listeners register on the UI thread, after the socket message arrived.
void wait_for_listeners(const AppHandle& app, std::string_view window, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.events().listeners(window).size() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(app.events().listeners(window).size(), count);
}

TEST_F(BridgeTest, EventsReachOnlyListenersWhoseTargetMatches) {
  PageSocket main(bridge_->port(), bridge_->origin(), tokens_["main"]);
  PageSocket settings(bridge_->port(), bridge_->origin(), tokens_["settings"]);
  main.send(R"({"listen":{"event":"ping","id":1,"target":{"kind":"Any"}}})");
  main.send(R"({"listen":{"event":"ping","id":2,"target":{"kind":"Window","label":"settings"}}})");
  main.send(R"({"listen":{"event":"other","id":3}})");
  settings.send(R"({"listen":{"event":"ping","id":9,"target":"settings"}})");
  wait_for_listeners(handle(), "main", 3);
  wait_for_listeners(handle(), "settings", 1);

  ASSERT_TRUE(handle().emit_to("main", "ping", json::Value("to main")));
  ASSERT_TRUE(handle().emit("ping", json::Object{{"n", 2}}));
  EXPECT_EQ(main.next(), R"({"event":"ping","id":1,"payload":"to main"})");
  EXPECT_EQ(main.next(), R"({"event":"ping","id":1,"payload":{"n":2}})");
  EXPECT_EQ(main.next(), R"({"event":"ping","id":2,"payload":{"n":2}})");
  // The emit to main never reached the settings page: its first event is the one to all.
  EXPECT_EQ(settings.next(), R"({"event":"ping","id":9,"payload":{"n":2}})");

  main.send(R"({"unlisten":{"event":"ping","id":1}})");
  wait_for_listeners(handle(), "main", 2);
  ASSERT_TRUE(handle().emit_to("main", "other", json::Value(true)));
  EXPECT_EQ(main.next(), R"({"event":"other","id":3,"payload":true})");

  // A closed page loses its token and its socket.
  bridge_->close_page("main");
  EXPECT_EQ(main.next(), "closed");
  expect_nothing(call("echo", "{}"), "closed page");
}

TEST_F(BridgeTest, EventSocketWithoutValidTokenGetsNothing) {
  PageSocket stranger(bridge_->port(), bridge_->origin(), std::string(64, '0'));
  EXPECT_EQ(stranger.next(), "closed");
  EXPECT_TRUE(handle().events().listeners("main").empty());

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(http::field::origin, "http://evil.example"); }));
  beast::error_code ec;
  ws.handshake(host(), "/events", ec);
  EXPECT_TRUE(ec);
}

// Until the server closes `fd` (end of stream or reset), within a safety limit.
bool closed_by_server(int fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char bytes[256];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
  }
}

TEST_F(BridgeTest, SilentConnectionsAreClosedAndFreeTheirSlots) {
  bridge_->stop();
  TearDown();
  start({.max_connections = 3, .request_timeout = std::chrono::milliseconds(50)});
  asio::io_context io;
  tcp::socket first(io);
  tcp::socket second(io);
  for (tcp::socket* socket : {&first, &second}) socket->connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  // An event socket that never names its window.
  websocket::stream<tcp::socket> events(io);
  beast::get_lowest_layer(events).connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  events.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& req) { req.set(http::field::origin, bridge_->origin()); }));
  events.handshake(host(), "/events");

  EXPECT_TRUE(closed_by_server(first.native_handle()));
  EXPECT_TRUE(closed_by_server(second.native_handle()));
  EXPECT_TRUE(closed_by_server(beast::get_lowest_layer(events).native_handle()));
  EXPECT_EQ(call("echo", "{}").status, 200u);
  EXPECT_EQ(seen().size(), 1u);
}

}  // namespace
}  // namespace framework
