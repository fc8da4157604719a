// The invoke: one command call from a page, independent of how it travelled. It carries the
// command name, the calling window's label, the page's origin, the argument object (or the raw
// request body) and a resolver that answers the page exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "json/arguments.hpp"
#include "json/value.hpp"

namespace framework {

using Bytes = std::vector<std::uint8_t>;

// What the page receives: a JSON text, raw bytes, or one error text. `deferred` is no answer:
// the body handed the call's resolver on, and the call is answered through that copy.
struct Response {
  enum class Kind { json, bytes, error, deferred };

  Kind kind = Kind::json;
  std::string text;  // the JSON text or the error text
  Bytes bytes;

  static Response json(std::string text) { return {Kind::json, std::move(text), {}}; }
  static Response raw(Bytes bytes) { return {Kind::bytes, {}, std::move(bytes)}; }
  static Response error(std::string text) { return {Kind::error, std::move(text), {}}; }
  static Response deferred() { return {Kind::deferred, {}, {}}; }
};

// Hands the answer to the transport; called at most once per call, on the answering thread.
using Responder = std::function<void(Response)>;

// The answer to a call the resolver was dropped for: "Command NAME ended without an answer".
std::string ended_without_answer(std::string_view command);

// Copies share one call. The first answer goes to the page and later ones are ignored (they
// return false). When the last copy goes away unanswered, the page gets ended_without_answer,
// so a call never hangs on a lost resolver.
class Resolver {
 public:
  Resolver() = default;  // answers nothing; valid() is false
  Resolver(std::string command, Responder responder);

  bool valid() const { return state_ != nullptr; }
  bool answered() const;

  bool resolve(const json::Value& value);
  bool resolve_json(std::string json_text);
  bool resolve_bytes(Bytes bytes);
  bool reject(std::string text);
  // The usual end of a command body: the value, or its error text unchanged.
  bool respond(const tl::expected<json::Value, std::string>& result);
  // A deferred response sends nothing and leaves the call open (false).
  bool respond(Response response);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;
  std::string window;  // label of the calling window
  std::string origin;  // origin of the calling page, e.g. "http://127.0.0.1:4100"
  std::variant<json::Value, Bytes> body;
  std::vector<std::pair<std::string, std::string>> headers;
  Resolver resolver;
  // A body that could not be read: the call is refused with this text once it passed the
  // permission check.
  std::optional<std::string> body_error = std::nullopt;

  const json::Value* json_body() const { return std::get_if<json::Value>(&body); }
  const Bytes* raw_body() const { return std::get_if<Bytes>(&body); }
  // The argument reader for this call; refers to this invoke, which must outlive it. A raw
  // body makes every argument read fail with the bytes-payload text.
  json::Arguments arguments() const {
    if (const auto* value = json_body()) return json::Arguments(command, *value);
    return json::Arguments::bytes(command);
  }
};

}  // namespace framework
