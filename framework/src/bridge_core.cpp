// Window tokens, request routing and the event socket's texts.
#include "bridge_core.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/random.hpp"
#include "framework/web_assets.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"

namespace framework::detail {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view path_of(std::string_view target) {
  const auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

}  // namespace

std::optional<WindowToken> parse_window_token(std::string_view hex) {
  WindowToken token{};
  if (hex.size() != token.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    token[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return token;
}

std::string TokenRegistry::issue(std::string_view label) {
  const std::string hex = base::random_hex(32);
  const auto token = *parse_window_token(hex);
  std::lock_guard lock(mutex_);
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
  const std::string* found = nullptr;
  for (const auto& [label, known] : entries_) {
    const bool same = CRYPTO_memcmp(known.data(), token->data(), known.size()) == 0;
    if (same) found = &label;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

Route route_request(const RequestFacts& request, std::string_view expected_host, std::string_view app_origin) {
  if (request.host != expected_host) return Route::refuse;
  const bool own_origin = request.origin && *request.origin == app_origin;
  const auto path = path_of(request.target);
  if (path.starts_with("/ipc/")) {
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
    if (!live[i].trusted && !oldest_idle) oldest_idle = i;
  }
  const bool full = live.size() >= max_connections;
  if (!full && idle < max_idle) return {};
  if (oldest_idle) return {true, oldest_idle};
  return {!full, std::nullopt};
}

std::string ipc_command(std::string_view target) {
  const auto path = path_of(target);
  constexpr std::string_view prefix = "/ipc/";
  if (!path.starts_with(prefix)) return {};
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
