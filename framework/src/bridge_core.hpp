// The bridge's decisions that need no network: window tokens and their constant-time lookup,
// which requests go where, and the texts of the event socket. Private to the framework.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/events.hpp"
#include "framework/invoke.hpp"
#include "json/value.hpp"

namespace framework::detail {

using WindowToken = std::array<std::uint8_t, 32>;

// 64 hex digits; nothing for any other text.
std::optional<WindowToken> parse_window_token(std::string_view hex);

class TokenRegistry {
 public:
  // A fresh random token for the window (replacing its older one), as 64 lower-case hex digits.
  std::string issue(std::string_view label);
  void revoke(std::string_view label);
  // The window the token belongs to. Every registered token is compared in full, in constant
  // time, so the answer's timing tells nothing about how close a guess was.
  std::optional<std::string> window_of(std::string_view token_hex) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, WindowToken>> entries_;
};

enum class Route { asset, ipc, events, refuse };

struct RequestFacts {
  std::string_view method;
  std::string_view target;
  std::string_view host;
  std::optional<std::string_view> origin;
  bool websocket_upgrade = false;
};

// Host must name the bridge exactly (no other name reaches it, whatever a resolver says). Calls
// are POST from the application's origin, the event socket a GET upgrade from it; files are GET
// or HEAD from no origin or the application's own.
Route route_request(const RequestFacts& request, std::string_view expected_host, std::string_view app_origin);

// What a parsed request header says about itself, before it is routed.
struct HeaderShape {
  std::size_t host_fields = 0;
  std::size_t content_length_fields = 0;
  std::size_t fields = 0;
  std::size_t target_bytes = 0;
};
inline constexpr std::size_t kMaxTargetBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderFields = 64;
// 0 for a header the bridge goes on with; else the status that answers it before the
// connection is closed: 400 for a second Host or Content-Length (no header may win over its
// twin), 414 for a target over the limit, 431 for too many fields.
unsigned header_status(const HeaderShape& header);

// A live connection as the accept loop weighs it.
struct Slot {
  bool idle = false;     // waiting for a request, none of it read yet
  bool trusted = false;  // it has carried a valid window token: a page's own connection
};
struct Admission {
  bool admit = true;
  std::optional<std::size_t> evict;  // index of the slot to close first
};
// Whether a new connection gets a slot, given the live ones (oldest first). Idle connections
// are few (`max_idle`): past that, or when every slot is taken, the oldest idle one that never
// carried a token makes room. With no such one a full bridge refuses the newcomer, so only
// connections at work or a page's own keep their slots.
Admission admit_connection(std::span<const Slot> live, std::size_t max_connections, std::size_t max_idle);

// The call the application's router gets, alike from both transports: a raw body as it came,
// else the JSON argument object (an empty body is {}; one that does not parse is {} with the
// parse error, which the router answers once the window's grants allow the command).
Invoke make_invoke(std::string command, std::string window, std::string origin,
                   std::vector<std::pair<std::string, std::string>> headers, bool raw, std::string_view body);

// A call on the event socket: a text message is the header line, "\n" and the JSON body; a
// binary one is the header's length (4 bytes, big-endian), the header and the raw body. The
// header is {"call":N,"command":C,"headers":{name:value,...}} ("headers" may be left out).
struct SocketCall {
  std::uint64_t id = 0;
  std::string command;
  std::vector<std::pair<std::string, std::string>> headers;
  bool raw = false;
  std::string_view body;  // into the message
};
std::optional<SocketCall> read_socket_call(std::string_view message, bool binary);
// Whether a text message of the socket is a call rather than a listen, unlisten or token.
bool is_socket_call(std::string_view text);

// The answer to socket call `id`, always a binary message: the header's length (4 bytes,
// big-endian), {"answer":N,"kind":K}, then the JSON text, the bytes or the rejection text as
// they are. K is "json", "bytes", "error" or "refused" (the token no longer names the window:
// what HTTP answers with 403; no payload).
std::string answer_message(std::uint64_t id, const Response& answer);
std::string refusal_message(std::uint64_t id);

// The command of a call's target: the percent-decoded path after "/ipc/".
std::string ipc_command(std::string_view target);

// {"event":E,"id":N,"payload":P}; the payload is JSON text, put in as it is.
std::string event_frame(const EventMessage& message);

// One message of a page on its event socket.
struct PageMessage {
  enum class Kind { token, listen, unlisten, unknown };
  Kind kind = Kind::unknown;
  std::string token;
  json::Value body;  // the argument object of "plugin:event|listen" / "plugin:event|unlisten"
};
PageMessage read_page_message(std::string_view text);

}  // namespace framework::detail
