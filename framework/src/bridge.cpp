// The bridge's server (Boost.Beast): accepting on 127.0.0.1, HTTP sessions that answer files
// and command calls, and the event sockets. Everything here runs on the bridge's one network
// thread; answers and events from other threads are posted to it.
// Beast speaks std::string_view like the rest of the program.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include "base/asio.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "bridge_core.hpp"
#include "framework/bridge.hpp"
#include "framework/web_assets.hpp"
#include "json/codec.hpp"
#include "platform/identity.hpp"
#include "platform/tcp_peer.hpp"
#include "base/try.hpp"

namespace framework {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
// What a connection buffers of what its peer sent: pipelined requests beyond it wait in the
// kernel, and a peer that sends more than it reads stalls on its own writes.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kMaxSocketCalls = 64;  // under way at once on one event socket
constexpr std::size_t kPageMessageLimit = 64 * 1024;
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

}  // namespace

namespace bridge_detail {

// One accepted socket: an HTTP session, or after the upgrade one page's event socket.
struct Connection {
  Connection(tcp::socket socket, std::uint64_t serial)
      : stream(std::move(socket)),
        wake(stream.get_executor(), asio::steady_timer::time_point::max()),
        room(stream.get_executor(), asio::steady_timer::time_point::max()),
        serial(serial) {}

  void close() {
    if (closed) return;
    closed = true;
    wake.cancel();
    room.cancel();
    error_code ec;
    if (ws) {
      beast::get_lowest_layer(*ws).socket().close(ec);
    } else {
      stream.socket().close(ec);
    }
  }

  // Queues one message for the writer (an event's text, or a call's binary answer); a page
  // that stops reading loses its socket.
  void push(std::string data, std::size_t cap, bool binary = false) {
    if (closed) return;
    queued_bytes += data.size();
    if (queued_bytes > cap) {
      close();
      return;
    }
    queue.push_back({std::move(data), binary});
    wake.cancel();
  }

  // A closed page's socket ends once the calls it made are answered and sent (closing its window
  // is one of them).
  void retire_when_done() {
    if (retiring && calls_in_flight == 0 && queue.empty() && !writing) close();
  }

  struct Outgoing {
    std::string data;
    bool binary = false;
  };

  beast::tcp_stream stream;
  std::optional<websocket::stream<beast::tcp_stream>> ws;
  asio::steady_timer wake;  // the writer's: a message was queued
  asio::steady_timer room;  // the reader's: a call was answered
  std::deque<Outgoing> queue;
  std::size_t queued_bytes = 0;
  std::string label;  // the window of an event socket
  std::string token;  // the token it was opened with
  std::size_t calls_in_flight = 0;  // of an event socket
  bool retiring = false;            // its page was closed
  const std::uint64_t serial;  // order of arrival
  bool closed = false;
  bool idle = true;      // waiting for a request, none of it read yet
  bool trusted = false;  // it has carried a valid window token
  bool writing = false;
  base::Clock::SteadyTime progress{};  // of the write under way
};

// One call handed to the application, waiting for its answer on the network thread.
struct PendingCall {
  explicit PendingCall(asio::io_context& io) : wake(io, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  std::optional<Response> response;
};

}  // namespace bridge_detail

using bridge_detail::Connection;
using bridge_detail::PendingCall;

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
  explicit Impl(BridgeOptions o)
      : options(o), clock(o.clock ? *o.clock : base::system_clock()), work(asio::make_work_guard(io)) {}

  asio::awaitable<void> accept_loop();
  bool admit(tcp::socket& socket);
  bool peer_is_ours(const tcp::socket& socket) const;
  asio::awaitable<error_code> write_http(std::shared_ptr<Connection> conn, http::response<http::string_body>& res,
                                         bool header_only = false);
  asio::awaitable<error_code> write_frame(std::shared_ptr<Connection> conn, std::string_view data);
  void begin_write(Connection& conn);
  asio::awaitable<void> watch_writes();
  asio::awaitable<void> answer_status(std::shared_ptr<Connection> conn, http::status status, unsigned version);
  asio::awaitable<std::optional<http::request<http::empty_body>>> drop_body(
      std::shared_ptr<Connection> conn, beast::flat_buffer& buffer, http::request_parser<http::empty_body>& header);
  asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn);
  asio::awaitable<void> refuse(std::shared_ptr<Connection> conn, unsigned version);
  asio::awaitable<bool> answer_asset(std::shared_ptr<Connection> conn, http::request<http::empty_body> request);
  asio::awaitable<bool> answer_call(std::shared_ptr<Connection> conn, beast::flat_buffer& buffer,
                                    http::request_parser<http::empty_body>& header, std::string label);
  asio::awaitable<void> run_event_socket(std::shared_ptr<Connection> conn, http::request<http::empty_body> request);
  asio::awaitable<void> write_events(std::shared_ptr<Connection> conn);
  void page_message(const std::string& label, std::string_view text);
  asio::awaitable<std::optional<Response>> dispatch(Invoke call);
  asio::awaitable<void> socket_call(std::shared_ptr<Connection> conn, std::string message, bool binary);

  BridgeOptions options;
  base::Clock& clock;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  std::string host;    // the Host every request must name
  std::string origin;  // the application's origin
  detail::TokenRegistry tokens;

  std::mutex mutex;  // guards stopped
  bool stopped = false;

  // Network thread only.
  std::optional<AppHandle> app;
  std::map<std::uint64_t, std::shared_ptr<Connection>> live;  // oldest first
  std::uint64_t next_serial = 0;
  std::size_t writers = 0;  // connections with a write under way
  bool watching = false;
  asio::steady_timer watch_timer{io};
  std::set<std::shared_ptr<PendingCall>> pending;
  bool stopping = false;
};

asio::awaitable<void> Bridge::Impl::accept_loop() {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(redirect(ec));
    if (stopping || !acceptor.is_open()) co_return;
    if (ec) continue;
    if (!admit(socket)) {
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(std::move(socket), next_serial++);
    live.emplace(conn->serial, conn);
    asio::co_spawn(io, serve_connection(conn), asio::detached);
  }
}

bool Bridge::Impl::peer_is_ours(const tcp::socket& socket) const {
  error_code ec;
  const auto here = socket.local_endpoint(ec);
  if (ec) return false;
  const auto there = socket.remote_endpoint(ec);
  if (ec || !there.address().is_v4()) return false;
  const auto endpoint = [](const tcp::endpoint& e) {
    return platform::Ipv4Endpoint{e.address().to_v4().to_bytes(), e.port()};
  };
  // The peer's socket is the one bound at its end and connected to ours.
  const auto owner = platform::tcp_socket_owner(endpoint(there), endpoint(here));
  return owner && *owner && **owner == platform::system_identity().user();
}

bool Bridge::Impl::admit(tcp::socket& socket) {
  // Another user's program never gets a byte of ours, nor a slot.
  if (!peer_is_ours(socket)) return false;
  std::vector<detail::Slot> slots;
  slots.reserve(live.size());
  for (const auto& [serial, conn] : live) slots.push_back({conn->idle, conn->trusted});
  const auto admission = detail::admit_connection(slots, options.max_connections, options.max_idle_connections);
  if (admission.evict) {
    auto victim = std::next(live.begin(), static_cast<std::ptrdiff_t>(*admission.evict));
    victim->second->close();
    live.erase(victim);
  }
  return admission.admit;
}

void Bridge::Impl::begin_write(Connection& conn) {
  conn.writing = true;
  conn.progress = clock.steady_now();
  ++writers;
  if (watching) return;
  watching = true;
  asio::co_spawn(io, watch_writes(), asio::detached);
}

// Runs while writes are under way: closes the connections whose write has stalled too long.
asio::awaitable<void> Bridge::Impl::watch_writes() {
  const auto tick = std::clamp<std::chrono::milliseconds>(
      options.write_timeout / 4, std::chrono::milliseconds(clock.is_manual() ? 1 : 10), std::chrono::seconds(1));
  while (writers > 0 && !stopping) {
    watch_timer.expires_after(tick);
    error_code ec;
    co_await watch_timer.async_wait(redirect(ec));
    const auto now = clock.steady_now();
    for (const auto& [serial, conn] : live) {
      if (conn->writing && now - conn->progress >= options.write_timeout) conn->close();
    }
  }
  watching = false;
}

asio::awaitable<error_code> Bridge::Impl::write_http(std::shared_ptr<Connection> conn,
                                                     http::response<http::string_body>& res, bool header_only) {
  http::response_serializer<http::string_body> serializer(res);
  begin_write(*conn);
  error_code ec;
  if (header_only) {
    co_await http::async_write_header(conn->stream, serializer, redirect(ec));
  } else {
    // Piece by piece, so that the watch sees a slow reader's progress.
    while (!ec && !serializer.is_done()) {
      co_await http::async_write_some(conn->stream, serializer, redirect(ec));
      conn->progress = clock.steady_now();
    }
  }
  conn->writing = false;
  --writers;
  co_return ec;
}

asio::awaitable<error_code> Bridge::Impl::write_frame(std::shared_ptr<Connection> conn, std::string_view data) {
  begin_write(*conn);
  error_code ec;
  auto& ws = *conn->ws;
  std::size_t done = 0;
  do {
    const std::size_t size = std::min(kWriteChunk, data.size() - done);
    const bool last = done + size == data.size();
    done += co_await ws.async_write_some(last, asio::buffer(data.substr(done, size)), redirect(ec));
    conn->progress = clock.steady_now();
    if (!ec && last) break;
  } while (!ec);
  conn->writing = false;
  --writers;
  co_return ec;
}

asio::awaitable<void> Bridge::Impl::answer_status(std::shared_ptr<Connection> conn, http::status status,
                                                  unsigned version) {
  http::response<http::string_body> res{status, version};
  res.keep_alive(false);
  res.content_length(0);
  co_await write_http(conn, res);
  conn->close();
}

asio::awaitable<void> Bridge::Impl::refuse(std::shared_ptr<Connection> conn, unsigned version) {
  co_await answer_status(conn, http::status::forbidden, version);
}

// A GET or HEAD may carry a body: it is read and dropped, never taken for the next request.
asio::awaitable<std::optional<http::request<http::empty_body>>> Bridge::Impl::drop_body(
    std::shared_ptr<Connection> conn, beast::flat_buffer& buffer, http::request_parser<http::empty_body>& header) {
  if (header.is_done()) co_return header.release();
  http::request_parser<http::buffer_body> parser(std::move(header));
  parser.body_limit(options.max_body_bytes);
  char scratch[8192];
  conn->stream.expires_after(options.request_timeout);
  while (!parser.is_done()) {
    parser.get().body().data = scratch;
    parser.get().body().size = sizeof scratch;
    error_code ec;
    co_await http::async_read_some(conn->stream, buffer, parser, redirect(ec));
    if (ec == http::error::need_buffer) continue;
    if (ec) co_return std::nullopt;
  }
  conn->stream.expires_never();
  co_return http::request<http::empty_body>(std::move(parser.release().base()));
}

namespace {

// The status that answers a header the parser refused; unknown closes without a word (the peer
// went away or stayed silent). Past the header limit, a request line never completed or longer
// than the target limit is an over-long target; else the fields are too large.
http::status parse_failure_status(const error_code& ec, const http::request_parser<http::empty_body>& header) {
  if (ec.category() != make_error_code(http::error::header_limit).category() || ec == http::error::end_of_stream ||
      ec == http::error::partial_message) {
    return http::status::unknown;
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    const auto target = header.get().target().size();
    const bool long_line = target == 0 || target > detail::kMaxTargetBytes;
    return long_line ? http::status::uri_too_long : http::status::request_header_fields_too_large;
  }
  return http::status::bad_request;
}

template <class Fields>
detail::HeaderShape shape_of(const http::request_header<Fields>& req) {
  detail::HeaderShape shape;
  shape.target_bytes = req.target().size();
  for (const auto& field : req) {
    ++shape.fields;
    if (field.name() == http::field::host) ++shape.host_fields;
    if (field.name() == http::field::content_length) {
      // "5, 5" is the same field twice.
      shape.content_length_fields += 1 + static_cast<std::size_t>(std::count(field.value().begin(), field.value().end(), ','));
    }
  }
  return shape;
}

}  // namespace

asio::awaitable<void> Bridge::Impl::serve_connection(std::shared_ptr<Connection> conn) {
  beast::flat_buffer buffer(kReadBufferLimit);
  while (!conn->closed && !stopping) {
    http::request_parser<http::empty_body> header;
    header.header_limit(kHeaderLimit);
    // The parser's own 1 MiB default would end a larger call while its header is read, with no
    // answer; the declared length is checked against our cap below, the body when it is read.
    // (No boost::none: this Beast compares every length as larger than "no limit".)
    header.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    conn->idle = buffer.size() == 0;
    conn->stream.expires_after(options.request_timeout);
    co_await http::async_read_header(conn->stream, buffer, header, redirect(ec));
    conn->idle = false;
    if (ec) {
      if (const auto status = parse_failure_status(ec, header); status != http::status::unknown) {
        co_await answer_status(conn, status, 11);
      }
      break;
    }
    conn->stream.expires_never();

    const auto& req = header.get();
    const unsigned version = req.version();
    if (const auto status = detail::header_status(shape_of(req)); status != 0) {
      co_await answer_status(conn, static_cast<http::status>(status), version);
      break;
    }
    std::optional<std::string_view> page_origin;
    if (const auto found = req.find(http::field::origin); found != req.end()) page_origin = found->value();
    const detail::RequestFacts facts{req.method_string(), req.target(), req[http::field::host], page_origin,
                                     websocket::is_upgrade(req)};
    const auto route = detail::route_request(facts, host, origin);

    if (route == detail::Route::refuse || !app) {
      co_await refuse(conn, version);
      break;
    }
    if (route == detail::Route::asset) {
      auto request = co_await drop_body(conn, buffer, header);
      if (!request) break;
      const bool keep = co_await answer_asset(conn, std::move(*request));
      if (!keep) break;
      continue;
    }
    if (route == detail::Route::events) {
      co_await run_event_socket(conn, header.release());
      break;
    }
    auto label = tokens.window_of(req[kWindowTokenHeader]);
    const auto length = header.content_length();
    if (!label || (length && *length > options.max_body_bytes)) {
      co_await refuse(conn, version);
      break;
    }
    conn->trusted = true;
    const bool keep = co_await answer_call(conn, buffer, header, std::move(*label));
    if (!keep) break;
  }
  conn->close();
  live.erase(conn->serial);
}

asio::awaitable<bool> Bridge::Impl::answer_asset(std::shared_ptr<Connection> conn,
                                                 http::request<http::empty_body> request) {
  http::response<http::string_body> res{http::status::ok, request.version()};
  const auto& context = app->context();
  tl::expected<AssetResponse, std::string> answer = base::fail("no web files");
  if (context.assets) answer = serve_asset(*context.assets, request.target(), context.security_policy, origin);
  if (answer) {
    for (const auto& [name, value] : answer->headers) res.set(name, value);
    res.body() = std::move(answer->body);
  } else {
    res.result(http::status::internal_server_error);
    res.set(http::field::content_type, kTextPlain);
    res.body() = std::move(answer.error());
  }
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  // HEAD answers the same headers without the body.
  if (request.method() == http::verb::head) res.body().clear();
  const auto ec = co_await write_http(conn, res, request.method() == http::verb::head);
  co_return !ec && res.keep_alive();
}

asio::awaitable<bool> Bridge::Impl::answer_call(std::shared_ptr<Connection> conn, beast::flat_buffer& buffer,
                                                http::request_parser<http::empty_body>& header, std::string label) {
  const unsigned version = header.get().version();
  http::request_parser<http::vector_body<std::uint8_t>> parser(std::move(header));
  parser.body_limit(options.max_body_bytes);
  error_code ec;
  conn->stream.expires_after(options.request_timeout);
  co_await http::async_read(conn->stream, buffer, parser, redirect(ec));
  // The command itself may take as long as it needs.
  conn->stream.expires_never();
  if (ec == http::error::body_limit) {
    co_await refuse(conn, version);
    co_return false;
  }
  if (ec) co_return false;
  auto request = parser.release();

  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& field : request) {
    if (beast::iequals(field.name_string(), kWindowTokenHeader)) continue;
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  const bool raw = request[http::field::content_type].starts_with("application/octet-stream");
  const std::string_view body(reinterpret_cast<const char*>(request.body().data()), request.body().size());
  auto response = co_await dispatch(
      detail::make_invoke(detail::ipc_command(request.target()), std::move(label), origin, std::move(headers), raw, body));
  if (!response) co_return false;

  http::response<http::string_body> res{http::status::ok, version};
  auto& answer = *response;
  switch (answer.kind) {
    case Response::Kind::json:
      res.set(http::field::content_type, "application/json");
      res.body() = std::move(answer.text);
      break;
    case Response::Kind::bytes:
      res.set(http::field::content_type, "application/octet-stream");
      res.body().assign(reinterpret_cast<const char*>(answer.bytes.data()), answer.bytes.size());
      break;
    case Response::Kind::error:
    case Response::Kind::deferred:  // never handed to a transport: the resolver keeps it back
      res.result(http::status::bad_request);
      res.set(http::field::content_type, kTextPlain);
      res.body() = std::move(answer.text);
      break;
  }
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  ec = co_await write_http(conn, res);
  co_return !ec && res.keep_alive();
}

// Hands the call to the application and waits for its answer; nothing when the bridge stops.
asio::awaitable<std::optional<Response>> Bridge::Impl::dispatch(Invoke call) {
  auto waiting = std::make_shared<PendingCall>(io);
  const std::weak_ptr<Impl> weak = weak_from_this();
  const std::weak_ptr<PendingCall> weak_call = waiting;
  call.resolver = Resolver(call.command, [weak, weak_call](Response response) {
    const auto self = weak.lock();
    if (!self) return;
    asio::post(self->io, [weak_call, response = std::move(response)]() mutable {
      if (const auto w = weak_call.lock()) {
        w->response = std::move(response);
        w->wake.cancel();
      }
    });
  });
  pending.insert(waiting);
  app->invoke(std::move(call));
  error_code ec;
  while (!waiting->response && !stopping) {
    co_await waiting->wake.async_wait(redirect(ec));
  }
  pending.erase(waiting);
  co_return std::move(waiting->response);
}

// One call on an event socket. The socket's token must still name its window, as a post's
// must; the answer joins the socket's queue behind the events sent before it.
asio::awaitable<void> Bridge::Impl::socket_call(std::shared_ptr<Connection> conn, std::string message, bool binary) {
  auto call = detail::read_socket_call(message, binary);
  if (!call) co_return;
  const auto cap = options.max_event_backlog_bytes;
  const auto window = tokens.window_of(conn->token);
  if (!window || *window != conn->label || call->body.size() > options.max_body_bytes) {
    conn->push(detail::refusal_message(call->id), cap, true);
    co_return;
  }
  ++conn->calls_in_flight;
  auto response = co_await dispatch(detail::make_invoke(std::move(call->command), conn->label, origin,
                                                        std::move(call->headers), call->raw, call->body));
  --conn->calls_in_flight;
  conn->room.cancel();
  if (response) conn->push(detail::answer_message(call->id, *response), cap, true);
  conn->retire_when_done();
}

asio::awaitable<void> Bridge::Impl::run_event_socket(std::shared_ptr<Connection> conn,
                                                     http::request<http::empty_body> request) {
  conn->ws.emplace(std::move(conn->stream));
  auto& ws = *conn->ws;
  ws.read_message_max(kPageMessageLimit);
  // Until its token has come, a socket that stays silent is closed; after it, never.
  ws.set_option(websocket::stream_base::timeout{options.request_timeout, options.request_timeout, false});
  error_code ec;
  co_await ws.async_accept(request, redirect(ec));
  if (ec) co_return;

  // The page names its window first; a socket without a valid token gets nothing.
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, redirect(ec));
  if (ec) co_return;
  const auto first = detail::read_page_message(beast::buffers_to_string(buffer.data()));
  buffer.consume(buffer.size());
  if (first.kind != detail::PageMessage::Kind::token) co_return;
  auto label = tokens.window_of(first.token);
  if (!label) co_return;
  conn->label = *label;
  conn->token = first.token;
  conn->trusted = true;
  // Calls carry bodies as large as a post's.
  ws.read_message_max(options.max_body_bytes + kPageMessageLimit);
  ws.set_option(websocket::stream_base::timeout{options.request_timeout, websocket::stream_base::none(), false});
  ws.text(true);

  const std::weak_ptr<Impl> weak = weak_from_this();
  const std::weak_ptr<Connection> weak_conn = conn;
  const std::size_t cap = options.max_event_backlog_bytes;
  const auto session = app->events().attach(conn->label, [weak, weak_conn, cap](const EventMessage& message) {
    const auto self = weak.lock();
    if (!self) return;
    asio::post(self->io, [weak_conn, cap, text = detail::event_frame(message)]() mutable {
      if (const auto c = weak_conn.lock()) c->push(std::move(text), cap);
    });
  });

  const auto executor = ws.get_executor();
  asio::co_spawn(executor, write_events(conn), asio::detached);
  while (!conn->closed && !stopping) {
    // A page gets so many calls under way at once; the next waits until one is answered.
    while (conn->calls_in_flight >= kMaxSocketCalls && !conn->closed && !stopping) {
      conn->room.expires_at(asio::steady_timer::time_point::max());
      co_await conn->room.async_wait(redirect(ec));
    }
    co_await ws.async_read(buffer, redirect(ec));
    if (ec) break;
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    const bool binary = !ws.got_text();
    if (binary || detail::is_socket_call(text)) {
      asio::co_spawn(executor, socket_call(conn, std::move(text), binary), asio::detached);
    } else {
      page_message(conn->label, text);
    }
  }
  app->events().detach(conn->label, session);
  conn->close();
}

void Bridge::Impl::page_message(const std::string& label, std::string_view text) {
  auto message = detail::read_page_message(text);
  std::string command;
  if (message.kind == detail::PageMessage::Kind::listen) command = "plugin:event|listen";
  if (message.kind == detail::PageMessage::Kind::unlisten) command = "plugin:event|unlisten";
  if (command.empty()) return;
  // The same road as a call, so the window's grants decide; nobody waits for the answer.
  Invoke call;
  call.command = command;
  call.window = label;
  call.origin = origin;
  call.body = std::move(message.body);
  call.resolver = Resolver(command, {});
  app->invoke(std::move(call));
}

asio::awaitable<void> Bridge::Impl::write_events(std::shared_ptr<Connection> conn) {
  while (!conn->closed) {
    error_code ec;
    if (conn->queue.empty()) {
      conn->retire_when_done();
      if (conn->closed) break;
      conn->wake.expires_at(asio::steady_timer::time_point::max());
      co_await conn->wake.async_wait(redirect(ec));
      continue;
    }
    auto next = std::move(conn->queue.front());
    conn->queue.pop_front();
    conn->queued_bytes -= next.data.size();
    conn->ws->binary(next.binary);
    ec = co_await write_frame(conn, next.data);
    if (ec) {
      conn->close();
      break;
    }
  }
}

// ---- Bridge ----

Bridge::Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

tl::expected<std::shared_ptr<Bridge>, std::string> Bridge::open(BridgeOptions options) {
  auto impl = std::make_shared<Impl>(options);
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected("cannot open the bridge on 127.0.0.1: " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return tl::unexpected("cannot open the bridge on 127.0.0.1: " + ec.message());
  impl->host = "127.0.0.1:" + std::to_string(impl->port);
  impl->origin = "http://" + impl->host;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::shared_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const { return impl_->port; }
std::string Bridge::origin() const { return impl_->origin; }
std::string Bridge::ws_origin() const { return "ws://" + impl_->host; }

void Bridge::serve(const AppHandle& app) {
  app.set_app_origin(impl_->origin);
  Impl* raw = impl_.get();
  asio::post(impl_->io, [raw, app] {
    if (raw->app || raw->stopping) return;
    raw->app = app;
    asio::co_spawn(raw->io, raw->accept_loop(), asio::detached);
  });
}

std::string Bridge::open_page(std::string_view label, std::string_view url) {
  const std::string token = impl_->tokens.issue(label);
  while (url.starts_with('/')) url.remove_prefix(1);
  return impl_->origin + "/" + std::string(url) + "#token=" + token;
}

void Bridge::close_page(std::string_view label) {
  impl_->tokens.revoke(label);
  Impl* raw = impl_.get();
  asio::post(impl_->io, [raw, label = std::string(label)] {
    for (const auto& [serial, conn] : raw->live) {
      if (!conn->ws || conn->label != label) continue;
      conn->retiring = true;
      conn->retire_when_done();
    }
  });
}

void Bridge::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  Impl* raw = impl_.get();
  asio::post(impl_->io, [raw] {
    raw->stopping = true;
    error_code ec;
    raw->acceptor.close(ec);
    for (const auto& [serial, conn] : raw->live) conn->close();
    for (const auto& call : raw->pending) call->wake.cancel();
    raw->watch_timer.cancel();
  });
  impl_->work.reset();
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

}  // namespace framework
