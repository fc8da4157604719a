// The resolver's once-only answer and its answer on drop.
#include "framework/invoke.hpp"

#include <atomic>

#include "json/write.hpp"

namespace framework {

// Gives each call at most one answer, however many copies of its resolver exist. The copies share
// one State, whose atomic flag lets the first answer through and turns later ones away. When the
// last copy goes without an answer, the State's destructor sends an error in its place.
std::string ended_without_answer(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" ended without an answer");
  return text;
}

struct Resolver::State {
  State(std::string c, Responder r) : command(std::move(c)), responder(std::move(r)) {}
  ~State() {
    if (!answered.exchange(true)) deliver(Response::error(ended_without_answer(command)));
  }

  bool answer(Response response) {
    // exchange both tests and sets the flag, so of two racing threads exactly one sees false and
    // delivers.
    if (answered.exchange(true)) return false;
    deliver(std::move(response));
    return true;
  }

  void deliver(Response response) noexcept {
    if (!responder) return;
    // The transport must not throw into a command body or a destructor; a failing transport
    // loses this one answer only.
    try {
      responder(std::move(response));
    } catch (...) {
    }
    // Releases whatever the responder captured, even while resolver copies live on.
    responder = nullptr;
  }

  std::string command;
  Responder responder;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(std::string command, Responder responder)
    : state_(std::make_shared<State>(std::move(command), std::move(responder))) {}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

bool Resolver::respond(Response response) {
  // Returns before the flag is touched, so another copy can still answer.
  if (response.kind == Response::Kind::deferred) return false;
  return state_ && state_->answer(std::move(response));
}

bool Resolver::resolve(const json::Value& value) {
  // Skips writing the JSON when the answer would be refused; respond still makes the final
  // decision.
  if (!state_ || state_->answered.load()) return false;
  return respond(Response::json(json::to_text(value)));
}

bool Resolver::resolve_json(std::string json_text) { return respond(Response::json(std::move(json_text))); }

bool Resolver::resolve_bytes(Bytes bytes) { return respond(Response::raw(std::move(bytes))); }

bool Resolver::reject(std::string text) { return respond(Response::error(std::move(text))); }

bool Resolver::respond(const tl::expected<json::Value, std::string>& result) {
  if (result) return resolve(*result);
  return reject(result.error());
}

}  // namespace framework
