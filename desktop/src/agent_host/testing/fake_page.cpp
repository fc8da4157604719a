// The fake main page.
#include "agent_host/testing/fake_page.hpp"

#include <utility>

#include "agent_host/execute.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "json/codec.hpp"

namespace quillet::agent_host::test_support {

// Stands in for the page: creates a hidden main window, attaches a receiver to it and then listens
// for the two events, so that both arrive in receive().
FakePage::FakePage(framework::AppHandle app, std::shared_ptr<Agent> agent)
    : app_(std::move(app)), agent_(std::move(agent)) {
  framework::WindowConfig config;
  config.label = std::string(kMainWindowLabel);
  config.url = "index.html?window=main";
  config.visible = false;
  (void)app_.create_window(std::move(config));
  framework::EventHub& events = app_.events();
  session_ = events.attach(kMainWindowLabel, [this](const framework::EventMessage& message) { receive(message); });
  (void)events.listen(kMainWindowLabel, std::string(kAgentRequestEvent), framework::EventTarget::any(), 1);
  (void)events.listen(kMainWindowLabel, std::string(kIconLibraryChangedEvent), framework::EventTarget::any(), 2);
}

// The attached receiver captures this object, so it has to be detached before the members go.
FakePage::~FakePage() { app_.events().detach(kMainWindowLabel, session_); }

void FakePage::declare_ready(bool closing) { set_agent_ready(*agent_, closing); }

// Affects requests that arrive later. An empty answer leaves them open, for the test to resolve by
// hand.
void FakePage::answer_with(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

tl::expected<void, std::string> FakePage::resolve(const std::string& request_id, Outcome outcome) {
  return resolve_agent_request(*agent_, request_id, std::move(outcome));
}

tl::expected<void, std::string> FakePage::progress(const std::string& request_id, Outcome outcome) {
  return record_agent_progress(*agent_, request_id, std::move(outcome));
}

// Records each agent request and then answers it if an answer is set. Events of other names are
// ignored.
void FakePage::receive(const framework::EventMessage& message) {
  if (message.event == kIconLibraryChangedEvent) {
    std::lock_guard lock(mutex_);
    ++icon_changes_;
    return;
  }
  if (message.event != kAgentRequestEvent) return;
  SeenRequest seen;
  seen.payload = message.payload;
  // Fields that are missing or of the wrong type keep their defaults, and the request is still
  // recorded, so a test can inspect a malformed payload.
  if (auto parsed = json::parse(message.payload); parsed && parsed->is_object()) {
    if (const auto* id = parsed->find("requestId"); id && id->is_string()) seen.request_id = id->as_string();
    if (const auto* at = parsed->find("expiresAt"); at && at->is_u64()) seen.expires_at = at->as_u64();
    if (const auto* operation = parsed->find("operation")) seen.operation = *operation;
    if (const auto* attachments = parsed->find("attachments")) seen.attachments = *attachments;
  }
  Answer answer;
  {
    // The answer is copied under the lock and called after it is released, so it may itself use
    // requests() or answer_with(), which take the same mutex.
    std::lock_guard lock(mutex_);
    requests_.push_back(seen);
    answer = answer_;
  }
  arrived_.notify_all();
  if (!answer) return;
  // An answer that returns nothing leaves the request pending. The request is recorded before
  // this, so a waiting test may wake before the outcome is resolved.
  if (auto outcome = answer(seen)) (void)resolve(seen.request_id, std::move(*outcome));
}

std::vector<SeenRequest> FakePage::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Satisfied by `count` or more requests since the page was made; false when the safety limit
// passes first.
bool FakePage::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, kSafetyLimit, [&] { return requests_.size() >= count; });
}

std::size_t FakePage::icon_library_changes() const {
  std::lock_guard lock(mutex_);
  return icon_changes_;
}

}  // namespace quillet::agent_host::test_support
