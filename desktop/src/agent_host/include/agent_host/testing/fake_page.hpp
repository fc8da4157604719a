// A fake main page for agent tests: the window "main" with a page that listens to
// "agent-request" (and "icon-library-changed"), records every request it receives and answers
// it the way the test says: at once, later by hand, or never. It reaches the agent through the
// same bodies the page's agent commands call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_host/agent_state.hpp"
#include "framework/app.hpp"
#include "json/value.hpp"

namespace quillet::agent_host::test_support {

// One "agent-request" as the page received it.
struct SeenRequest {
  std::string request_id;
  std::uint64_t expires_at = 0;
  json::Value operation;
  json::Value attachments;
  std::string payload;  // the event's JSON text, unchanged
};

class FakePage {
 public:
  // The page's answer to a request; nothing keeps it waiting (answer it later by hand).
  using Answer = std::function<std::optional<Outcome>(const SeenRequest&)>;

  FakePage(framework::AppHandle app, std::shared_ptr<Agent> agent);
  ~FakePage();
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  // What agent_ready does.
  void declare_ready(bool closing = false);
  void answer_with(Answer answer);

  // What agent_resolve and agent_progress do.
  tl::expected<void, std::string> resolve(const std::string& request_id, Outcome outcome);
  tl::expected<void, std::string> progress(const std::string& request_id, Outcome outcome);

  std::vector<SeenRequest> requests() const;
  // Waits (real time, with the harness's safety limit) until `count` requests have arrived.
  bool wait_for_requests(std::size_t count) const;
  std::size_t icon_library_changes() const;

 private:
  void receive(const framework::EventMessage& message);

  framework::AppHandle app_;
  std::shared_ptr<Agent> agent_;
  std::uint64_t session_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  Answer answer_;
  std::vector<SeenRequest> requests_;
  std::size_t icon_changes_ = 0;
};

}  // namespace quillet::agent_host::test_support
