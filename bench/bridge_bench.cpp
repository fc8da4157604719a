// Command round trip through the bridge: a no-op command to the application's router and back.
//  1. from a native client over one kept-alive loopback connection: the bridge's own cost;
//  2. from a page in headless Chromium (when installed), through the page's own calls when the
//     embedded pages carry them, else through the same fetch a post makes: page -> native ->
//     page, side by side over both roads (a post, and the window's event socket).
// Prints p50 and p99 of each, and for the posts the phases of a call as the browser times them
// (resource timing: 100 us steps), which shows how much of the trip the bridge itself takes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/asio.hpp"
#include "context/app_context.hpp"
#include "framework/bridge.hpp"
#include "framework/webviews.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"
#include "support/temp_folder.hpp"
#include "base/try.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value because it sorts them. An empty set prints nothing, so a measurement
// that failed leaves no line of figures.
void print(const char* what, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // Picks a real sample, without interpolation: of four, 0.50 gives index 2, the upper of the
  // middle two. The min keeps the index inside the set even for q = 1.
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  std::printf("%-58s n=%zu  p50 %8.1f us  p99 %8.1f us\n", what, micros.size(), at(0.50), at(0.99));
}

// A JSON number may be held as a float or as an integer of either sign, and a latency can come out
// whole, so each form is accepted. Anything else counts as 0.
double number(const json::Value& v) {
  if (v.is_f64()) return v.as_f64();
  if (v.is_u64()) return static_cast<double>(v.as_u64());
  if (v.is_i64()) return static_cast<double>(v.as_i64());
  return 0.0;
}

// Sends the calls strictly one after another over one blocking connection, each only after the
// previous answer has been read in full. An answer other than 200 returns an empty set; a socket
// error throws, as these asio calls are given no error_code.
std::vector<double> native_round_trips(std::uint16_t port, const std::string& origin, const std::string& token,
                                       int count) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  // Turns off Nagle's algorithm, which may hold a small write back until earlier data is
  // acknowledged and would add that delay to the samples.
  socket.set_option(asio::ip::tcp::no_delay(true));
  const std::string body = "{}";
  // Built once, outside the timed loop, since each call sends the same bytes.
  const std::string request = "POST /ipc/noop HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: " + origin + "\r\nX-Quillet-Window-Token: " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<double> out;
  std::string buffer;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    asio::write(socket, asio::buffer(request));
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    // One read may bring part of an answer, so this loops until headers and body are complete. The
    // headers are searched only until their end is found; after that just the size is checked.
    for (;;) {
      if (header_end == std::string::npos) {
        header_end = buffer.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          // The name is matched exactly as spelled here, and 16 is its length with the colon and
          // space; stoul stops at the line break. Without the header the body counts as empty.
          const auto at = buffer.find("Content-Length: ");
          length = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 16));
        }
      }
      // header_end is where the blank line's four bytes begin, hence the 4: with headers ending at
      // 120 and a body of 4, the answer is complete at 128 bytes.
      if (header_end != std::string::npos && buffer.size() >= header_end + 4 + length) break;
      char chunk[4096];
      const auto n = socket.read_some(asio::buffer(chunk));
      buffer.append(chunk, n);
    }
    if (buffer.compare(0, 12, "HTTP/1.1 200") != 0) {
      std::fprintf(stderr, "unexpected answer: %s\n", buffer.substr(0, 60).c_str());
      return {};
    }
    // Drops exactly this answer. Left in place, it would be found again on the next pass, which
    // would then end without reading anything.
    buffer.erase(0, header_end + 4 + length);
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return out;
}

// The same calls over the window's event socket, spoken by hand (a client frame is masked).
void write_frame(asio::ip::tcp::socket& socket, std::uint8_t opcode, const std::string& payload) {
  std::string frame;
  // The high bit marks the final fragment, so a message is always one frame: opcode 1, text, gives
  // 0x81.
  frame.push_back(static_cast<char>(0x80 | opcode));
  // The high bit of the second byte says that the payload is masked; the low seven hold its length
  // up to 125. The value 126 announces two length bytes, high one first: 300 is sent as 126, 0x01,
  // 0x2c. Payloads must stay within 65535 bytes, the most this form can express.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(mask, 4);
  // The mask repeats every four bytes. The receiver applies the same XOR with the four bytes sent
  // ahead of the payload to get the text back.
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  asio::write(socket, asio::buffer(frame));
}

// Does the HTTP upgrade by hand, sends the token as the first message, then makes the calls. Only
// one call is open at a time, so the next frame is taken as its answer without comparing call
// numbers.
std::vector<double> native_socket_round_trips(std::uint16_t port, const std::string& origin, const std::string& token,
                                              int count) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(asio::ip::tcp::no_delay(true));
  const std::string upgrade = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  asio::write(socket, asio::buffer(upgrade));
  asio::streambuf head;
  asio::read_until(socket, head, "\r\n\r\n");
  head.consume(head.size());  // the server sends nothing more before it is asked
  // No reply to the token is awaited; a frame sent in response would be read as the answer to the
  // first call.
  write_frame(socket, 0x1, "{\"token\":\"" + token + "\"}");
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // A call is a JSON head, a line break and then the arguments, here an empty object. Numbering
    // starts at 1.
    write_frame(socket, 0x1, "{\"call\":" + std::to_string(i + 1) + ",\"command\":\"noop\"}\n{}");
    std::uint8_t header[2];
    asio::read(socket, asio::buffer(header));
    // Frames from a server are not masked, so the payload follows the length directly. A length of
    // 126 means that the real one is in the next two bytes, high one first.
    std::size_t length = header[1] & 0x7f;
    if (length == 126) {
      std::uint8_t extended[2];
      asio::read(socket, asio::buffer(extended));
      length = static_cast<std::size_t>(extended[0]) << 8 | extended[1];
    }
    std::string payload(length, '\0');
    asio::read(socket, asio::buffer(payload));
    // The answer must be a binary frame, opcode 2, whose bytes contain the JSON kind marker. The
    // marker is searched for as text, which keeps parsing out of the measured time.
    if ((header[0] & 0x0f) != 0x2 || payload.find("\"kind\":\"json\"") == std::string::npos) {
      std::fprintf(stderr, "unexpected answer on the event socket\n");
      return {};
    }
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return out;
}

// Runs in the page: per road a warm-up, then timed calls; answers the latencies in
// microseconds. The page's `invoke` takes the window's event socket once it is open (the
// warm-up opens it); `postCommand` is the post road alone.
constexpr std::string_view kPageLoop = R"((async () => {
  const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
  const roads = [];
  if (link) {
    const fw = await import(link.href);
    if (typeof fw.postCommand === 'function') roads.push(['invoke, post', () => fw.postCommand('noop', {})]);
    if (typeof fw.invoke === 'function') roads.push(['invoke, event socket', () => fw.invoke('noop', {})]);
  }
  if (roads.length === 0) {
    const token = new URLSearchParams(location.hash.slice(1)).get('token');
    roads.push(['fetch', async () => {
      const r = await fetch('/ipc/noop', {method: 'POST', body: '{}', cache: 'no-store',
        headers: {'Content-Type': 'application/json', 'X-Quillet-Window-Token': token}});
      const text = new TextDecoder().decode(await r.arrayBuffer());
      return JSON.parse(text);
    }]);
  }
  const results = [];
  for (const [how, call] of roads) {
    for (let i = 0; i < 300; i++) await call();
    performance.setResourceTimingBufferSize(4000);
    performance.clearResourceTimings();
    const out = [];
    for (let i = 0; i < 3000; i++) {
      const t0 = performance.now();
      await call();
      out.push((performance.now() - t0) * 1000);
    }
    // Where the time of a post goes, from the browser's own timing of each call.
    const calls = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/'));
    const us = (f) => calls.map((e) => f(e) * 1000);
    const phases = calls.length === 0 ? [] : [
      ['in the browser before sending', us((e) => e.requestStart - e.startTime)],
      ['sent until the answer starts', us((e) => e.responseStart - e.requestStart)],
      ['reading the answer', us((e) => e.responseEnd - e.responseStart)],
    ];
    results.push({how, out, phases});
  }
  return JSON.stringify(results);
})())";

}  // namespace

// The order matters: the bridge opens first because the context needs its origin, the application
// is built from that context, and the bridge serves only once the UI loop runs. The native clients
// are measured before any browser starts, so it does not compete with them.
int main() {
  auto bridge = framework::Bridge::open();
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().c_str());
    return 1;
  }
  auto context = quillet::context::build_app_context(quillet::context::embedded_web_assets(), (*bridge)->origin(), {});
  if (!context) return 1;
  const std::string_view commands[] = {"noop"};
  // Both grants are for the label main, which the page opened below and the window's configuration
  // also use.
  const framework::GrantEntry grants[] = {{"noop", "main"}, {"plugin:event|listen", "main"}};
  auto authority = framework::PermissionAuthority::build(commands, grants);
  if (!authority) return 1;
  // Must come before the Builder is made from context->framework, so that the application gets
  // this authority.
  context->framework.authority = std::make_shared<const framework::PermissionAuthority>(std::move(*authority));

  framework::Builder builder(context->framework);
  // Resolves at once with null, so the samples hold the cost of the road and hardly any of the
  // command. False tells the caller that the command was not handled here.
  builder.invoke_handler([](const framework::AppHandle&, framework::Invoke& call) {
    if (call.command != "noop") return false;
    call.resolver.resolve(json::Value());
    return true;
  });
  auto app = builder.build();
  if (!app) return 1;
  // The loop gets its own thread because the measurements below block this one; nothing is served
  // until it reports that it is running.
  std::thread loop([&] { (void)app->run(); });
  while (!app->handle().ui_thread().running()) std::this_thread::yield();

  (*bridge)->serve(app->handle());
  const auto url = (*bridge)->open_page("main", "index.html?window=main");
  // The token stands in the URL's fragment, and 7 is the length of "#token=". The native clients
  // present the same token as the page would.
  const auto token = url.substr(url.find("#token=") + 7);
  (void)native_round_trips((*bridge)->port(), (*bridge)->origin(), token, 500);
  // The 500 calls before this are a warm-up whose samples are dropped. Each of the two runs opens
  // its own connection.
  print("noop call, native client, keep-alive loopback", native_round_trips((*bridge)->port(), (*bridge)->origin(), token, 20000));
  (void)native_socket_round_trips((*bridge)->port(), (*bridge)->origin(), token, 500);
  print("noop call, native client, event socket",
        native_socket_round_trips((*bridge)->port(), (*bridge)->origin(), token, 20000));

  {
    // Declared before views, so it is destroyed after them and the folder outlasts the browser
    // that keeps its data there.
    const ::test_support::TempFolder folder("quillet-bridge-bench");
    const std::filesystem::path& temp = folder.path();
    // Hides the display variables and QUILLET_WEBVIEW, so the desktop session the benchmark is
    // started from does not decide how the browser runs. Other names are passed through.
    const auto environment = [](const std::string& name) -> std::optional<std::string> {
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QUILLET_WEBVIEW") return std::nullopt;
      return platform::get_environment(name);
    };
    auto views = framework::WebViews::start(app->handle(), *bridge, {temp / "webview", environment});
    // A browser that cannot be started is no failure: the native figures are already printed and
    // the program still ends with 0.
    if (!views) {
      std::printf("page round trip skipped: %s\n", views.error().c_str());
    } else {
      framework::WindowConfig config;
      config.label = "main";
      config.url = "index.html?window=main";
      (void)app->handle().create_window(std::move(config));
      const auto browser = (*views)->browser();
      std::string session;
      // The page's target appears some time after the window is requested. The pauses allow about
      // ten seconds in all, plus the time of the calls themselves.
      for (int attempt = 0; attempt < 200 && session.empty(); ++attempt) {
        const auto targets = browser->call("Target.getTargets", json::Object{});
        if (targets) {
          for (const auto& info : targets->find("targetInfos")->as_array()) {
            // The browser may list other targets, such as a blank page; only one whose URL starts
            // with the bridge's origin is attached to.
            if (!info.find("url")->as_string().starts_with((*bridge)->origin())) continue;
            // With flatten, the session shares the browser's connection and its messages are told
            // apart by session id, which is why the later calls pass one.
            const auto attached = browser->call(
                "Target.attachToTarget", json::Object{{"targetId", info.find("targetId")->as_string()}, {"flatten", true}});
            if (attached) session = attached->find("sessionId")->as_string();
          }
        }
        if (session.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // The target may still show its first, empty document.
      for (int attempt = 0; attempt < 200; ++attempt) {
        // Both conditions are needed: an empty first document can be complete too, but its origin
        // is not the bridge's. Waiting for complete also means that the link the script looks for
        // has been parsed.
        const auto ready = browser->call(
            "Runtime.evaluate",
            json::Object{{"expression", "location.origin === '" + (*bridge)->origin() +
                                            "' && document.readyState === 'complete'"}},
            session);
        // Runtime.evaluate wraps its outcome, as in {"result": {"type": "boolean", "value":
        // true}}, hence two lookups, each guarded because a failed call or an undefined value
        // lacks a level.
        const auto* r = ready ? ready->find("result") : nullptr;
        const auto* v = r ? r->find("value") : nullptr;
        if (v && v->is_bool() && v->as_bool()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // The script is an async function, so without awaitPromise the answer would describe a
      // pending promise. The longer limit leaves room for 3300 calls on each road.
      const auto result = browser->call(
          "Runtime.evaluate", json::Object{{"expression", std::string(kPageLoop)}, {"awaitPromise", true}}, session,
          std::chrono::minutes(2));
      const auto* value = result ? result->find("result") : nullptr;
      const auto* text = value ? value->find("value") : nullptr;
      // Starts as an error, so a missing string, text that is not JSON and JSON that is not an
      // array all end in the one failure branch.
      tl::expected<json::Value, std::string> parsed = base::fail("no answer");
      if (text && text->is_string()) parsed = json::parse(text->as_string());
      if (!parsed || !parsed->is_array()) {
        // An exception in the page still counts as an answered call, so the whole reply is printed
        // to show its details; only a failed call has an error text.
        std::printf("page round trip failed: %s\n", result ? json::to_text(*result).c_str() : result.error().c_str());
      } else {
        for (const auto& road : parsed->as_array()) {
          std::vector<double> micros;
          for (const auto& v : road.find("out")->as_array()) micros.push_back(number(v));
          const std::string what = "noop call, headless Chromium page, " + road.find("how")->as_string();
          print(what.c_str(), std::move(micros));
          // Each entry is a pair of name and samples. The list is empty when the browser recorded
          // no /ipc/ request, as with calls over the event socket, and then only the total is
          // printed.
          for (const auto& entry : road.find("phases")->as_array()) {
            std::vector<double> phase;
            for (const auto& v : entry.as_array().at(1).as_array()) phase.push_back(number(v));
            print(("  " + entry.as_array().at(0).as_string()).c_str(), std::move(phase));
          }
        }
      }
      (*views)->stop();
    }
  }
  (*bridge)->stop();
  // Makes app->run() return in the loop thread; without it the join below would not end.
  app->handle().exit(0);
  loop.join();
  return 0;
}
