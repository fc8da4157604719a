// The bridge's test bench over real loopback sockets: an application with a few commands and
// two windows, a plain HTTP client and a page's event socket.
#pragma once

// Runs an application on its own thread with a bridge on loopback, and drives both from the test
// thread through blocking sockets. start() brings up the application, the bridge and two windows,
// and keeps each window's token for later requests. The command handler records what reaches it
// under a mutex, so a test can compare what was sent, what arrived and what was answered. The
// macro makes Beast use std::string_view and has to be set before any Beast header is included.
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

namespace framework::bridge_testing {


namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

inline std::shared_ptr<const PermissionAuthority> authority() {
  // "secret" is granted to "settings" alone, so the same call from "main" exercises a denied
  // command.
  const std::string_view app[] = {"bytes", "close", "echo", "fail", "secret"};
  const GrantEntry grants[] = {
      {"bytes", "main"},
      {"close", "main"},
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

// A file too large for any socket buffer to hold many answers of.
inline std::string big_file() {
  std::string text = "//";
  std::uint32_t x = 1;
  while (text.size() < 128 * 1024) {
    // Unsigned arithmetic wraps by definition and the seed is fixed, so every run gets the same
    // text. The first step gives 1015568748, whose top byte is 60; 60 % 26 = 8 adds an "i".
    x = x * 1664525u + 1013904223u;
    text.push_back(static_cast<char>('a' + (x >> 24) % 26));
  }
  return text;
}

// A copy of what the handler saw, so a test can look at it after the call itself is gone.
struct SeenCall {
  std::string command, window, origin;
  std::vector<std::pair<std::string, std::string>> headers;
  bool raw = false;
};

// Status 0 means that no complete response could be read. closed is probed only if the response
// announced the end of the connection.
struct Answer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool closed = false;  // the server closed the connection after answering
};

class BridgeTest : public ::testing::Test {
 protected:
  // A derived fixture can override this to call start() with options of its own.
  void SetUp() override { start({}); }

  void start(BridgeOptions options) {
    Context context{"Quillet", std::string(base::app_version), "app.quillet.desktop", authority(), {}};
    context.security_policy = std::string(kPolicy);
    context.assets = make_web_asset_table(
        build_web_assets({{"/index.html", "<p>page</p>"}, {"/assets/big.css", big_file()}}, 1));
    Builder builder(std::move(context));
    builder.invoke_handler([this](const AppHandle&, Invoke& call) {
      {
        // The lock ends with this block, so closing the page and resolving the call below run
        // without it.
        std::lock_guard lock(mutex_);
        seen_.push_back({call.command, call.window, call.origin, call.headers, call.raw_body() != nullptr});
      }
      if (call.command == "echo") {
        call.resolver.resolve(call.json_body() ? *call.json_body() : json::Value());
      } else if (call.command == "bytes") {
        Bytes out = call.raw_body() ? *call.raw_body() : Bytes{};
        // 0xff never occurs in UTF-8, so an answer mistaken for text would show, and even an empty
        // body yields one byte.
        out.push_back(0xff);
        call.resolver.resolve_bytes(std::move(out));
      } else if (call.command == "close") {
        // As closing a window does: the page goes, then the call is answered.
        bridge_->close_page(call.window);
        call.resolver.resolve(json::Value(true));
      } else if (call.command == "fail") {
        // Multi-byte characters, quotes and a newline would all reveal an added layer of escaping.
        call.resolver.reject("图片资产不存在 \"as is\"\n");
      } else {
        // "secret" ends here too: it is a granted command with no branch in this handler.
        return false;
      }
      return true;
    });
    auto built = builder.build();
    ASSERT_TRUE(built);
    app_.emplace(std::move(*built));
    // run() occupies this thread until exit is requested; the wait below holds back the bridge and
    // the windows until the UI thread is running.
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
      // "#token=" is seven characters long, so the token starts seven past the match.
      tokens_[label] = url.substr(url.find("#token=") + 7);
    }
  }

  void TearDown() override {
    // The checks matter because a failed ASSERT in start() returns early and leaves later members
    // unset. The order matters too: join() would block if exit had not been requested first.
    if (bridge_) bridge_->stop();
    if (app_) handle().exit(0);
    if (thread_.joinable()) thread_.join();
  }

  AppHandle handle() const { return app_->handle(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }

  // Returns a copy, so the caller can go through it without holding the lock.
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
    // By default a request looks like one from the "main" page.
    std::map<std::string, std::string> all = {{"Host", host()},
                                              {"Origin", bridge_->origin()},
                                              {std::string(kWindowTokenHeader), tokens_["main"]},
                                              {"Content-Type", "application/json"}};
    for (auto& [k, v] : fields) all[k] = v;
    for (const auto& [k, v] : all) {
      // A value of "-" leaves the field out: {{"Origin", "-"}} sends a request with no Origin at
      // all.
      if (v != "-") req.set(k, v);
    }
    req.body() = std::move(body);
    // Sets Content-Length from the body, so it must follow the assignment above.
    req.prepare_payload();
    // Asks for the connection to stay open, so that a close is the server's decision.
    req.keep_alive(true);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(socket, buffer, res, ec);
    Answer answer;
    if (ec) return answer;
    answer.status = res.result_int();
    // A field that occurs twice keeps its last value.
    for (const auto& f : res) answer.headers[std::string(f.name_string())] = std::string(f.value());
    answer.body = res.body();
    if (!res.keep_alive()) {
      char byte;
      // Waits for the end of the stream; a stray byte here leaves closed false.
      socket.read_some(asio::buffer(&byte, 1), ec);
      answer.closed = ec == asio::error::eof || ec == asio::error::connection_reset;
    }
    return answer;
  }

  Answer call(std::string command, std::string body, std::map<std::string, std::string> fields = {}) {
    // The command goes into the path as given, so the caller escapes whatever needs it.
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

inline void expect_nothing(const Answer& a, std::string_view what) {
  EXPECT_EQ(a.status, 403u) << what;
  EXPECT_EQ(a.body, "") << what;
}

// A page's event socket, as the page speaks it.
class PageSocket {
 public:
  PageSocket(std::uint16_t port, std::string origin, std::string token) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    // Handshakes carry no Origin by themselves, and the bridge refuses an event socket without its
    // own origin.
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/events");
    send(R"({"token":")" + token + R"("})");
  }
  void send(const std::string& text) {
    // The text or binary mode stays set on the stream, so each send chooses it again.
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  // Blocks until a whole message has arrived. Any read error gives the text "closed" and leaves
  // last_binary_ as it was.
  std::string next() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return "closed";
    last_binary_ = !ws_.got_text();
    return beast::buffers_to_string(buffer.data());
  }
  bool last_was_binary() const { return last_binary_; }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  bool last_binary_ = false;
};

// Listeners register on the UI thread, after the socket message arrived.
inline void wait_for_listeners(const AppHandle& app, std::string_view window, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for an exact count, so it also serves after an unlisten, when the number has to fall.
  while (app.events().listeners(window).size() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(app.events().listeners(window).size(), count);
}


// Until the server closes `fd` (end of stream or reset), within a safety limit.
inline bool closed_by_server(int fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from reaching poll(), which would then wait without limit.
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char bytes[256];
    // Data still in flight is read and dropped, since the end of the stream shows only behind it.
    // Errors other than a reset lead to another round until the time is up.
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
  }
}


}  // namespace framework::bridge_testing
