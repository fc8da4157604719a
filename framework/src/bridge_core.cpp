// Window tokens, request routing and the event socket's texts.
#include "bridge_core.hpp"

#include <algorithm>

#include "base/crypto.hpp"
#include "base/random.hpp"
#include "framework/web_assets.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"

namespace framework::detail {

namespace {

// Decides from plain values and texts, with no I/O of its own; the token registry is the one part
// that keeps state, behind its mutex. An HTTP request passes the header check and the routing, and
// its target yields a command; a socket message is split into id, command, headers and body.
// make_invoke turns either form into one call, and the answer goes back as a length-prefixed
// frame. Bad input comes out as an empty optional, a refusal, a status or an unknown kind.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cuts at the first "?" or "#", so "/events?x=1" routes as "/events". Percent escapes stay encoded
// here, so an escaped "/ipc/" does not match the prefix.
std::string_view path_of(std::string_view target) {
  const auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

}  // namespace

std::optional<WindowToken> parse_window_token(std::string_view hex) {
  WindowToken token{};
  // The length is checked before any digit is read, which keeps hex[2 * i + 1] in bounds: 32 bytes
  // take exactly 64 characters.
  if (hex.size() != token.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167.
    token[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return token;
}

std::string TokenRegistry::issue(std::string_view label) {
  const std::string hex = base::random_hex(32);
  // The dereference relies on random_hex(32) giving 64 hex digits; any other text would leave the
  // optional empty.
  const auto token = *parse_window_token(hex);
  std::lock_guard lock(mutex_);
  // Removal and insertion share one lock, so a lookup finds either the old token or the new one,
  // and a label has at most one entry.
  std::erase_if(entries_, [&](const auto& e) { return e.first == label; });
  entries_.emplace_back(std::string(label), token);
  return hex;
}

void TokenRegistry::revoke(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.first == label; });
}

std::optional<std::string> TokenRegistry::window_of(std::string_view token_hex) const {
  const auto token = parse_window_token(token_hex);
  if (!token) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Points into entries_, so it holds only under the lock; the label is copied into the result
  // before the lock is released.
  const std::string* found = nullptr;
  for (const auto& [label, known] : entries_) {
    const bool same = base::constant_time_equal(known, *token);
    // No early exit on a match: stopping here would let the time depend on the entry's position.
    if (same) found = &label;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

Route route_request(const RequestFacts& request, std::string_view expected_host, std::string_view app_origin) {
  if (request.host != expected_host) return Route::refuse;
  // False for a missing origin as well as a foreign one; the asset rule below tells the two apart
  // by testing request.origin again.
  const bool own_origin = request.origin && *request.origin == app_origin;
  const auto path = path_of(request.target);
  if (path.starts_with("/ipc/")) {
    // The conditional binds looser than &&, so both tests choose the route. A GET under "/ipc/" is
    // refused here and never reaches the asset rule.
    return request.method == "POST" && own_origin ? Route::ipc : Route::refuse;
  }
  if (path == "/events") {
    return request.method == "GET" && request.websocket_upgrade && own_origin ? Route::events : Route::refuse;
  }
  if (request.method != "GET" && request.method != "HEAD") return Route::refuse;
  if (request.origin && !own_origin) return Route::refuse;
  return Route::asset;
}

unsigned header_status(const HeaderShape& header) {
  // Tested in this order, so a header with two Host fields and an overlong target gets 400. The
  // limits are inclusive: a target of 8192 bytes passes, 8193 gets 414.
  if (header.host_fields > 1 || header.content_length_fields > 1) return 400;
  if (header.target_bytes > kMaxTargetBytes) return 414;
  if (header.fields > kMaxHeaderFields) return 431;
  return 0;
}

Admission admit_connection(std::span<const Slot> live, std::size_t max_connections, std::size_t max_idle) {
  std::size_t idle = 0;
  std::optional<std::size_t> oldest_idle;
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!live[i].idle) continue;
    ++idle;
    // Token-bearing idle slots count towards the idle limit but are never picked. The first match
    // is the oldest because the slots come oldest first.
    if (!live[i].trusted && !oldest_idle) oldest_idle = i;
  }
  const bool full = live.size() >= max_connections;
  if (!full && idle < max_idle) return {};
  if (oldest_idle) return {true, oldest_idle};
  // Reached with nobody to evict. Below the connection limit the newcomer still gets in, even if
  // pages alone have used up the idle limit.
  return {!full, std::nullopt};
}

Invoke make_invoke(std::string command, std::string window, std::string origin,
                   std::vector<std::pair<std::string, std::string>> headers, bool raw, std::string_view body) {
  Invoke call;
  call.command = std::move(command);
  call.window = std::move(window);
  call.origin = std::move(origin);
  call.headers = std::move(headers);
  // Raw is tested first, so an empty raw body stays an empty byte array and does not become {}.
  if (raw) {
    call.body = Bytes(body.begin(), body.end());
  } else if (body.empty()) {
    call.body = json::Value(json::Object{});
  } else if (auto parsed = json::parse(body)) {
    call.body = std::move(*parsed);
  } else {
    call.body = json::Value(json::Object{});
    // parsed was declared in the condition above and is still in scope in this branch, so its
    // error can be moved out.
    call.body_error = std::move(parsed.error());
  }
  return call;
}

namespace {

constexpr std::size_t kFrameLengthBytes = 4;

void put_length(std::string& out, std::size_t n) {
  // Highest byte first: 300 is written as 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
}

std::string answer_with(std::uint64_t id, std::string_view kind, std::string_view payload) {
  std::string header = "{\"answer\":";
  json::write_u64(header, id);
  // The kind goes in unescaped, so callers pass plain literals. For id 7 and "json" the header has
  // 26 bytes; the payload carries no length and runs to the end of the message.
  header.append(",\"kind\":\"").append(kind).append("\"}");
  std::string out;
  out.reserve(kFrameLengthBytes + header.size() + payload.size());
  put_length(out, header.size());
  out.append(header).append(payload);
  return out;
}

}  // namespace

// Compares bytes without parsing, so "call" must be the first key and no space may precede it.
bool is_socket_call(std::string_view text) { return text.starts_with("{\"call\":"); }

std::optional<SocketCall> read_socket_call(std::string_view message, bool binary) {
  std::string_view header;
  SocketCall out;
  out.raw = binary;
  if (binary) {
    // Must come before the subtraction below, which is unsigned and would wrap for a shorter
    // message.
    if (message.size() < kFrameLengthBytes) return std::nullopt;
    std::size_t length = 0;
    // The cast keeps bytes from 0x80 up from being sign-extended into the length where char is
    // signed.
    for (std::size_t i = 0; i < kFrameLengthBytes; ++i) length = length << 8 | static_cast<unsigned char>(message[i]);
    if (length > message.size() - kFrameLengthBytes) return std::nullopt;
    header = message.substr(kFrameLengthBytes, length);
    out.body = message.substr(kFrameLengthBytes + length);
  } else {
    // Only the first newline separates, so the header must fit on one line while the body may hold
    // more of them.
    const auto line_end = message.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    header = message.substr(0, line_end);
    out.body = message.substr(line_end + 1);
  }
  const auto value = json::parse(header);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* id = value->find("call");
  const auto* command = value->find("command");
  if (!id || !id->is_u64() || !command || !command->is_string()) return std::nullopt;
  out.id = id->as_u64();
  out.command = command->as_string();
  if (const auto* headers = value->find("headers")) {
    if (!headers->is_object()) return std::nullopt;
    for (const auto& [name, field] : headers->as_object()) {
      // One header value that is not a string rejects the whole call; nothing is passed on in
      // part.
      if (!field.is_string()) return std::nullopt;
      out.headers.emplace_back(name, field.as_string());
    }
  }
  return out;
}

std::string answer_message(std::uint64_t id, const Response& answer) {
  switch (answer.kind) {
    case Response::Kind::json:
      // An empty text becomes null, so the payload of a "json" answer is not left blank.
      return answer_with(id, "json", answer.text.empty() ? std::string_view("null") : std::string_view(answer.text));
    case Response::Kind::bytes:
      return answer_with(id, "bytes",
                         std::string_view(reinterpret_cast<const char*>(answer.bytes.data()), answer.bytes.size()));
    case Response::Kind::error:
    case Response::Kind::deferred:  // never handed to a transport: the resolver keeps it back
      break;
  }
  return answer_with(id, "error", answer.text);
}

std::string refusal_message(std::uint64_t id) { return answer_with(id, "refused", {}); }

std::string ipc_command(std::string_view target) {
  const auto path = path_of(target);
  constexpr std::string_view prefix = "/ipc/";
  if (!path.starts_with(prefix)) return {};
  // The query is cut off before decoding, so an escaped "%3F" becomes part of the command and does
  // not start a query.
  return percent_decode(path.substr(prefix.size()));
}

std::string event_frame(const EventMessage& message) {
  std::string out = "{\"event\":";
  json::write_string(out, message.event);
  out.append(",\"id\":");
  json::write_u64(out, message.id);
  out.append(",\"payload\":");
  out.append(message.payload.empty() ? std::string_view("null") : std::string_view(message.payload));
  out.push_back('}');
  return out;
}

PageMessage read_page_message(std::string_view text) {
  PageMessage out;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return out;
  // The first matching key wins: {"token":"abc","listen":{}} is a token message. A key with a
  // value of the wrong type is passed over and the next one is tried.
  if (const auto* token = value->find("token"); token && token->is_string()) {
    out.kind = PageMessage::Kind::token;
    out.token = token->as_string();
    return out;
  }
  if (auto* listen = value->as_object().find("listen"); listen && listen->is_object()) {
    out.kind = PageMessage::Kind::listen;
    out.body = std::move(*listen);
    return out;
  }
  if (auto* unlisten = value->as_object().find("unlisten"); unlisten && unlisten->is_object()) {
    out.kind = PageMessage::Kind::unlisten;
    out.body = std::move(*unlisten);
  }
  return out;
}

}  // namespace framework::detail
