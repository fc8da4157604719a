// The bridge between the pages and the application: an HTTP and WebSocket server on 127.0.0.1
// at a random port, whose origin is the application's origin. It serves the embedded web files,
// takes command calls (`POST /ipc/<command>`) and carries events (`/events`), and binds every
// call and socket to one window through that window's random token.
//
// Wire protocol:
//  - the window's page is http://127.0.0.1:<port>/<url>#token=<64 hex>;
//  - a call is POST /ipc/<command> with header X-Quillet-Window-Token and a JSON body (the
//    argument object) or an application/octet-stream body (raw bytes). It answers 200 with
//    application/json or application/octet-stream, or 400 text/plain; charset=utf-8 whose body
//    is the refusal text unchanged;
//  - no valid token, a wrong Host or Origin, a wrong method or a body over the cap: 403 with an
//    empty body, and the connection is closed; a malformed header 400, 414 or 431 (see
//    detail::header_status), also closing it. A peer whose socket belongs to another user is
//    closed before a byte of it is read;
//  - /events is a WebSocket: the page's first message is {"token":T}, then {"listen":{"event":E,
//    "id":N,"target":T}} and {"unlisten":{"event":E,"id":N}}; events arrive as
//    {"event":E,"id":N,"payload":P}. Calls travel over it too, answered as a post is (framing in
//    detail::read_socket_call and detail::answer_message).
// docs/bridge-wire.md describes the whole wire.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"

namespace framework {

inline constexpr std::string_view kWindowTokenHeader = "X-Quillet-Window-Token";
// Raw bodies of up to 8 MiB must reach their commands, which answer the size refusal
// themselves; JSON bodies are bounded by the 2 MiB documents they carry.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct BridgeOptions {
  std::size_t max_body_bytes = kMaxBodyBytes;
  std::size_t max_connections = 256;
  // Connections waiting for a request; past that the oldest that never carried a window
  // token is closed, so page calls always find a slot.
  std::size_t max_idle_connections = 64;
  std::size_t max_event_backlog_bytes = 64 * 1024 * 1024;  // per event socket; more closes it
  // A connection holds one of the slots above: one that has not sent a whole request by then
  // (or, as an event socket, its token) is closed, so idle peers cannot shut the pages out.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // A write that makes no progress for this long (a peer that stopped reading) closes its
  // connection; measured on `clock`, which must outlive the bridge.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(5);
  base::Clock* clock = nullptr;  // the system clock when unset
};

class Bridge {
 public:
  // Binds 127.0.0.1 at a port the system picks. Nothing is answered before serve().
  static tl::expected<std::shared_ptr<Bridge>, std::string> open(BridgeOptions options = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const;
  std::string origin() const;     // "http://127.0.0.1:<port>"
  std::string ws_origin() const;  // "ws://127.0.0.1:<port>"

  // Starts answering for the application, whose pages' origin becomes this bridge's origin.
  // The web files and their policy come from the application's context.
  void serve(const AppHandle& app);

  // Gives the window of `label` a fresh token (its older page loses the bridge) and answers
  // the page URL with it: origin + "/" + `url` + "#token=" + token.
  std::string open_page(std::string_view label, std::string_view url);
  // The window's token stops working and its event socket is closed, once the calls it carries
  // (the one closing the window among them) are answered.
  void close_page(std::string_view label);

  // Closes every connection and ends the network thread. Also done by the destructor.
  void stop();

  struct Impl;

 private:
  explicit Bridge(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace framework
