// The single-instance socket: naming, the message of a later start, the first copy's server
// and the later copy's hand-over, and the plugin that chooses between them.
#include "main/single_instance.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "agent_host/clock_timer.hpp"
#include "base/sha256.hpp"
#include "base/try.hpp"
#include "platform/local_stream.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Lets one copy of the program serve a data root and takes over the arguments of later starts. The
// plugin first tries to listen on the endpoint; if it can, serve_later_starts accepts connections
// and passes decoded messages to the callback on the main thread. If it cannot,
// forward_later_start sends this start's arguments to the listening copy, and the application
// exits before its setup. Both sides verify the peer before a message is exchanged, and both
// depend on the same message format.
constexpr std::string_view kMessageHead = "quillet-instance-v1";
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// A peer that connected gets this long to say what it came for.
constexpr base::Clock::Duration kReadLimit = 2000ms;
constexpr base::Clock::Duration kAcceptBackOff = 100ms;
constexpr int kBacklog = 16;

asio::awaitable<void> read_later_start(platform::LocalStream socket, std::function<void(LaterStart)> on_start) {
  const asio::any_io_executor executor = socket.get_executor();
  // On expiry the socket is closed, which makes the pending read fail instead of ending normally.
  // Timer and read share the connection's strand, so the two do not touch the socket at the same
  // time.
  quillet::agent_host::Deadline deadline(executor, base::system_clock(), kReadLimit, [&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  std::string message;
  boost::system::error_code error;
  // Reads until the peer ends its writing. A message that fills all 65,536 bytes stops the read
  // without that end and is dropped, so 65,535 bytes is the longest one accepted.
  co_await asio::async_read(socket, asio::dynamic_buffer(message, kMaxMessageBytes),
                            asio::redirect_error(asio::use_awaitable, error));
  deadline.cancel();
  // The whole message ends with the peer's end of writing.
  if (!platform::ended_by_peer(error)) co_return;
  auto start = decode_later_start(message);
  if (start) on_start(std::move(*start));
}

}  // namespace

// User, log-on session, profile and data root all enter the hash, so two starts meet when all four
// agree. The same data root under another profile gets another endpoint.
tl::expected<platform::LocalEndpoint, std::string> instance_socket_path(const std::filesystem::path& data_root,
                                                                       platform::RuntimeProfile profile,
                                                                       const platform::IdentitySource& identity) {
  auto logon = QUILLET_TRY(identity.own_logon_session());
  const std::string key = identity.user().text() + "|" + logon + "|" +
                          std::string(platform::profile_word(profile)) + "|" + data_root.string();
  const std::string name = "\\\\.\\pipe\\Quillet-instance-v1-" + base::sha256_hex(key);
  return platform::local_endpoint(name, identity);
}

// Fields are ended, not separated, by a zero byte: "/second" with "--autostart" and "x" becomes
// the head, then /second, --autostart and x, each followed by a zero. Empty arguments therefore
// survive, while a field cannot itself contain a zero byte.
std::string encode_later_start(const LaterStart& start) {
  std::string out(kMessageHead);
  out.push_back('\0');
  out.append(start.working_directory).push_back('\0');
  for (const auto& argument : start.arguments) out.append(argument).push_back('\0');
  return out;
}

std::optional<LaterStart> decode_later_start(std::string_view message) {
  // The length is checked before the byte after the head is read. That byte must be zero, so a
  // longer head such as "quillet-instance-v1x" is refused.
  if (!message.starts_with(kMessageHead) || message.size() <= kMessageHead.size() ||
      message[kMessageHead.size()] != '\0' || message.back() != '\0') {
    return std::nullopt;
  }
  std::string_view rest = message.substr(kMessageHead.size() + 1);
  std::vector<std::string> fields;
  while (!rest.empty()) {
    // The search cannot fail: the message is known to end in a zero byte, so whatever is left does
    // too.
    const std::size_t end = rest.find('\0');
    fields.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  // A head with nothing after it has no working directory and is refused. An empty directory
  // without arguments is still one empty field, and is accepted.
  if (fields.empty()) return std::nullopt;
  LaterStart start;
  start.working_directory = std::move(fields.front());
  start.arguments.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return start;
}

asio::awaitable<void> serve_later_starts(platform::LocalSocketListener listener,
                                         std::function<void(LaterStart)> on_start,
                                         const platform::IdentitySource& identity) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto acceptor = platform::LocalAcceptor::adopt(executor, listener);
  if (!acceptor) co_return;
  for (;;) {
    // Each connection gets its own strand, so a slow peer does not hold up the next one.
    const asio::any_io_executor connection_executor = asio::make_strand(executor);
    auto accepted = co_await acceptor->accept(connection_executor);
    // An aborted accept is the end of the service and has to be told apart first; other errors are
    // followed by a pause, so a lasting failure does not turn into a busy loop.
    if (!accepted && accepted.error().code == asio::error::operation_aborted) break;
    if (!accepted) {
      auto pause = quillet::agent_host::sleep_for(base::system_clock(), kAcceptBackOff);
      co_await std::move(pause);
      continue;
    }
    platform::LocalStream socket = std::move(*accepted);
    // Checked before a byte is read; skipping to the next round destroys the socket and so closes
    // the connection.
    if (!platform::verify_socket_peer(platform::handle_of(socket), identity)) continue;
    auto reading = read_later_start(std::move(socket), on_start);
    asio::co_spawn(connection_executor, std::move(reading), asio::detached);
  }
}

// The kind from connecting is passed on, while later failures here are reported as other. The
// plugin relies on this: not_found means that nobody was listening, and then a second try makes
// sense.
tl::expected<void, platform::LocalConnectError> forward_later_start(const platform::LocalEndpoint& endpoint,
                                                                    const LaterStart& start,
                                                                    const platform::IdentitySource& identity) {
  using Kind = platform::LocalConnectError::Kind;
  auto connected = QUILLET_TRY(platform::connect_local_socket(endpoint, identity));
  if (auto peer = platform::verify_socket_peer(connected.get(), identity); !peer) {
    return tl::unexpected(platform::LocalConnectError{Kind::other, std::move(peer.error())});
  }
  // Never run: it supplies the executor that the stream needs, and the write below is synchronous.
  asio::io_context io;
  auto adopted = platform::adopt_local_stream(io.get_executor(), std::move(connected));
  if (!adopted) return tl::unexpected(platform::LocalConnectError{Kind::other, std::move(adopted.error())});
  platform::LocalStream& socket = *adopted;
  boost::system::error_code error;
  const std::string message = encode_later_start(start);
  asio::write(socket, asio::buffer(message), error);
  // The receiver takes the message as complete when the sending ends, so without this step it
  // would wait until its time limit and drop it.
  if (!error) platform::end_sending(socket, error);
  if (error) return tl::unexpected(platform::LocalConnectError{Kind::other, error.message()});
  return {};
}

framework::Plugin single_instance_plugin(platform::LocalEndpoint endpoint, LaterStart start,
                                         asio::any_io_executor executor, SecondInstanceCallback callback) {
  framework::Plugin plugin;
  plugin.name = "single-instance";
  plugin.init = [endpoint = std::move(endpoint), start = std::move(start), executor = std::move(executor),
                 callback = std::move(callback)](const framework::AppHandle& app) -> tl::expected<void, std::string> {
    // Two tries: the copy that held the socket may be ending just as this one starts.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto listener = platform::LocalSocketListener::listen(endpoint, kBacklog);
      if (listener) {
        // Called on the executor's threads, so the callback is moved to the main thread together
        // with its own copies.
        auto on_start = [app, callback](LaterStart later) {
          (void)app.run_on_main_thread([app, callback, later = std::move(later)] {
            callback(app, later.arguments, later.working_directory);
          });
        };
        asio::co_spawn(executor, serve_later_starts(std::move(*listener), std::move(on_start)), asio::detached);
        return {};
      }
      // Listening failed, so another copy probably holds the endpoint, and this start is offered
      // to it.
      auto forwarded = forward_later_start(endpoint, start);
      if (forwarded) {
        std::fprintf(stderr, "quillet: a copy already runs for this data; handed over to it and ending\n");
        app.exit(0);
        return {};
      }
      // Only a listener that has vanished is worth a second try. After another error, or two tries
      // without success, the application starts normally but without serving later starts.
      if (forwarded.error().kind != platform::LocalConnectError::Kind::not_found) break;
    }
    return {};
  };
  return plugin;
}

}  // namespace quillet
