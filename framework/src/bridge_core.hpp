// The bridge's decisions that need no network: window tokens and their constant-time lookup,
// which requests go where, and the texts of the event socket. Private to the framework.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/events.hpp"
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
