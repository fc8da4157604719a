// The operation executor. Every refusal is an Outcome; the operation lock, the intake gate and
// the update guard are RAII holds given back on every path.
#include "agent_host/execute.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "agent_host/clock_timer.hpp"
#include "agent/limits.hpp"
#include "agent_host/live_reply.hpp"
#include "base/try.hpp"
#include "image/intake_gate.hpp"
#include "platform/process.hpp"
#include "platform/ui_thread.hpp"

namespace quillet::agent_host {
namespace {

namespace op = agent::op;
using agent::failure_outcome;
using agent::outcome_with_data;

Outcome expired_while_queued() {
  return failure_outcome(agent::state::unknown, agent::category::request_expired,
                         "Request expired while queued; inspect before issuing a new request");
}
Outcome handler_not_ready() { return failure_outcome(agent::state::not_applied, agent::category::not_ready, "Live request handler not ready"); }
Outcome application_closing() {
  return failure_outcome(agent::state::not_applied, "closing", "Application is saving for exit or update");
}
// The state is unknown because the request has already been posted to the main thread. The page
// may still carry it out after the wait ends, so the caller cannot assume that nothing changed.
Outcome live_timeout() {
  return failure_outcome(agent::state::unknown, agent::category::timeout, "Live operation may still complete; inspect before retrying");
}
Outcome import_failed(std::string_view text) { return failure_outcome(agent::state::not_applied, "importFailed", text); }
Outcome asset_unavailable(std::string_view text) { return failure_outcome(agent::state::not_applied, "assetUnavailable", text); }

// The body's result, or the text of what it threw.
template <class R>
tl::expected<R, std::string> guarded_call(const std::function<tl::expected<R, std::string>()>& body) {
  // Exceptions become error text here, so a throwing body and one that returns an error reach the
  // caller the same way. A runtime_error("decoder crashed") comes back as the failure "decoder
  // crashed".
  try {
    return body();
  } catch (const std::exception& e) {
    return base::fail(e.what());
  } catch (...) {
    return base::fail("blocking task failed");
  }
}

// Takes the body by value so that the coroutine frame owns the function for as long as it runs on
// the pool.
template <class R>
asio::awaitable<tl::expected<R, std::string>> call_body(std::function<tl::expected<R, std::string>()> body) {
  co_return guarded_call<R>(body);
}

// Runs a blocking body on the blocking pool and resumes on the caller's executor.
template <class R>
asio::awaitable<tl::expected<R, std::string>> run_blocking(const asio::any_io_executor& pool,
                                                           std::function<tl::expected<R, std::string>()> body) {
  auto task = call_body<R>(std::move(body));
  // Spawning on the pool's executor runs the body there, while awaiting the result with
  // use_awaitable suspends this coroutine and does not block its own thread.
  auto done = asio::co_spawn(pool, std::move(task), asio::use_awaitable);
  tl::expected<R, std::string> result = co_await std::move(done);
  co_return result;
}

bool is_object_or_null(const json::Value& value) { return value.is_null() || value.is_object(); }

asio::awaitable<Outcome> import_icon(const op::ImportIcon& icon, const HostContext& host) {
  AgentServices& services = *host.services;
  // Does not wait: if another intake holds the gate, the import is refused at once as busy. The
  // permit is a local, so it stays held until this coroutine returns.
  auto gate = services.intake_gate->try_acquire();
  if (!gate) co_return failure_outcome(agent::state::not_applied, agent::category::busy, image::kIntakeBusyText);
  auto guard = co_await services.guard_update();
  if (!guard) co_return import_failed(guard.error());
  // Capturing by reference works because this coroutine stays suspended until the body has
  // finished, which keeps the icon and the services reachable for the whole call.
  std::function<tl::expected<IconImport, std::string>()> body = [&services, &icon] {
    return services.storage.import_icon(icon);
  };
  auto saved = co_await run_blocking<IconImport>(services.blocking, std::move(body));
  // The update guard covers only the storage work. It is given back before the event and the reply
  // are built, while the gate is kept to the end.
  guard->release();
  if (!saved) co_return import_failed(saved.error());
  (void)host.app.emit(kIconLibraryChangedEvent, nullptr);
  json::Value data;
  data["iconId"] = saved->icon_id;
  data["name"] = saved->name;
  data["frames"] = saved->frames;
  data["poster"] = saved->poster;
  co_return outcome_with_data("saved", std::move(data));
}

// Accepts 1 to kMaxAttachPaths paths, each at most kMaxAttachPathBytes long, counted in bytes and
// not characters. A path of exactly the limit passes. Whether a file exists is not checked here.
bool attach_paths_valid(const op::Attach& attach) {
  if (attach.paths.empty() || attach.paths.size() > kMaxAttachPaths) return false;
  for (const auto& path : attach.paths) {
    if (path.size() > kMaxAttachPathBytes) return false;
  }
  return true;
}

// The intake result for the page, or the outcome that ends the operation.
asio::awaitable<tl::expected<json::Value, Outcome>> take_in_files(const op::Attach& attach, const HostContext& host) {
  AgentServices& services = *host.services;
  // The paths are checked before the gate is tried, so a malformed request gets invalid_input even
  // while another intake is running.
  if (!attach_paths_valid(attach)) {
    co_return tl::unexpected(failure_outcome(agent::state::not_applied, agent::category::invalid_input, "Expected 1\u201364 local file paths"));
  }
  auto gate = services.intake_gate->try_acquire();
  if (!gate) co_return tl::unexpected(failure_outcome(agent::state::not_applied, agent::category::busy, "Another image import is in progress"));
  auto guard = co_await services.guard_update();
  if (!guard) co_return tl::unexpected(import_failed(guard.error()));
  std::function<tl::expected<json::Value, std::string>()> body = [&services, &attach] {
    return services.storage.intake_files(attach);
  };
  auto intake = co_await run_blocking<json::Value>(services.blocking, std::move(body));
  if (!intake) co_return tl::unexpected(import_failed(intake.error()));
  // Gate and guard are locals and end with this return, before run_operation hands the request to
  // the page. A slow page answer therefore does not block other intakes.
  co_return std::move(*intake);
}

asio::awaitable<Outcome> hand_over_live(const Request& request, json::Value attachments, const HostContext& host) {
  Agent& agent = *host.agent;
  auto reply = make_live_reply();
  ReplyReceiver receiver = std::move(reply.second);
  // The entry must be in place before the event is posted. The page can answer as soon as it sees
  // the request, and that answer is matched to the waiting receiver by request id.
  auto entered = insert_live_request(agent, request.request_id, std::move(reply.first));
  if (!entered) co_return failure_outcome(agent::state::not_applied, agent::category::not_ready, entered.error());

  agent::AgentRequest live{request.request_id, request.expires_at, request.operation, std::move(attachments)};
  // The closure owns copies of the host context and the request, so it uses nothing from this
  // coroutine's frame even if it runs after the wait has timed out.
  auto posted = host.app.run_on_main_thread([host, live = std::move(live)] { emit_agent_request(host, live); });
  if (!posted) {
    remove_live_request(agent, request.request_id, receiver);
    co_return failure_outcome(agent::state::not_applied, agent::category::not_ready, platform::kUiThreadUnavailable);
  }
  // The answer comes either from the page or from emit_agent_request reporting a failed delivery.
  // An empty result means the time limit passed first. The entry is removed in both cases, so none
  // is left behind.
  std::optional<Outcome> answer = co_await receiver.wait_for(agent.clock(), agent::live_answer_timeout);
  remove_live_request(agent, request.request_id, receiver);
  if (!answer) co_return live_timeout();
  co_return std::move(*answer);
}

// Overwrites members of the same name from the page: an answer with handlerReady false goes out
// with true, since this point is reached only after the handler was ready and answered. Null data
// becomes an object on the first assignment.
void complete_status(Outcome& answer, const HostContext& host) {
  json::Value& data = answer.data;
  data["processId"] = static_cast<std::uint64_t>(platform::current_process_id());
  data["appVersion"] = host.app.package_version();
  data["profile"] = platform::profile_word(host.services->host.profile);
  data["handlerReady"] = true;
  data["connectionReady"] = true;
}

asio::awaitable<Outcome> complete_image(const op::Image& image, Outcome answer, const HostContext& host) {
  AgentServices& services = *host.services;
  // Waits for its turn at the gate, where import_icon and take_in_files would refuse as busy. The
  // gate is taken before the update guard, the same order as in those two.
  base::Semaphore::Permit gate = co_await services.intake_gate->acquire();
  auto guard = co_await services.guard_update();
  if (!guard) co_return asset_unavailable(guard.error());
  std::function<tl::expected<json::Object, std::string>()> body = [&services, &image] {
    return services.storage.export_image(image.asset);
  };
  auto exported = co_await run_blocking<json::Object>(services.blocking, std::move(body));
  guard->release();
  if (!exported) co_return asset_unavailable(exported.error());
  // Exported members win over the page's own. With page data {assetId: a, path: stale} and an
  // export of path and mime, assetId stays, path is replaced and mime is added.
  for (const auto& [key, value] : *exported) answer.data[key] = value;
  co_return answer;
}

asio::awaitable<Outcome> complete_attachments(Outcome answer, const HostContext& host) {
  AgentServices& services = *host.services;
  // Moved out: the member is replaced by the described list below.
  json::Array items;
  // Absent items, null data or items that are not an array leave the list empty. Storage is still
  // called with that empty list, and the answer then carries an empty items array.
  if (json::Object* object = answer.data.if_object()) {
    if (json::Value* listed = object->find("items"); listed != nullptr && listed->is_array()) {
      items = std::move(listed->as_array());
    }
  }
  auto guard = co_await services.guard_update();
  // The page's list has already been moved out of the answer by now, but on failure the whole
  // answer is dropped, so the emptied member is never sent.
  if (!guard) co_return asset_unavailable(guard.error());
  std::function<tl::expected<json::Array, std::string>()> body = [&services, items = std::move(items)] {
    return services.storage.resolve_attachments(items);
  };
  auto resolved = co_await run_blocking<json::Array>(services.blocking, std::move(body));
  guard->release();
  if (!resolved) co_return asset_unavailable(resolved.error());
  answer.data["items"] = std::move(*resolved);
  co_return answer;
}

// The host's additions to a successful page answer. An answer whose data cannot take members
// (neither an object nor null) is passed on as the page gave it.
asio::awaitable<Outcome> complete_answer(const Operation& operation, Outcome answer, const HostContext& host) {
  // Testing the error first means that a page refusal skips the host's work: a failed image read
  // never reaches export_image.
  if (answer.error || !is_object_or_null(answer.data)) co_return answer;
  if (std::holds_alternative<op::Status>(operation)) {
    complete_status(answer, host);
    co_return answer;
  }
  if (const auto* image = std::get_if<op::Image>(&operation)) {
    auto completing = complete_image(*image, std::move(answer), host);
    Outcome completed = co_await std::move(completing);
    co_return completed;
  }
  if (std::holds_alternative<op::Attachments>(operation)) {
    auto completing = complete_attachments(std::move(answer), host);
    Outcome completed = co_await std::move(completing);
    co_return completed;
  }
  co_return answer;
}

// Everything after the operation lock is held.
asio::awaitable<Outcome> run_operation(const Request& request, const HostContext& host) {
  Agent& agent = *host.agent;
  base::Clock& clock = agent.clock();
  // Checked only once the lock is held, so time spent queued counts. Expiry is inclusive: a
  // request whose expires_at equals the current time is refused.
  if (request.expires_at <= now_unix_millis(clock)) co_return expired_while_queued();

  // The limit is measured on the steady clock, so wall clock changes do not shift it. Elapsed time
  // must exceed the limit: with 15 s and 20 ms polls, the test's refusal comes at 15.02 s.
  const auto start = clock.steady_now();
  while (!agent.handler_ready.load()) {
    if (clock.steady_now() - start > agent::handler_ready_timeout) co_return handler_not_ready();
    co_await sleep_for(clock, agent::handler_ready_poll_interval);
  }
  // Tested after the wait because closing or an install may begin while it sleeps, and before any
  // branch that touches storage or the page.
  if (agent.closing.load() || host.services->update_installing()) co_return application_closing();

  if (const auto* icon = std::get_if<op::ImportIcon>(&request.operation)) {
    auto importing = import_icon(*icon, host);
    Outcome imported = co_await std::move(importing);
    co_return imported;
  }
  // Stays null for operations other than Attach, and the page then receives "attachments":null.
  json::Value attachments;
  if (const auto* attach = std::get_if<op::Attach>(&request.operation)) {
    auto intake = co_await take_in_files(*attach, host);
    if (!intake) co_return std::move(intake.error());
    attachments = std::move(*intake);
  }
  auto handing = hand_over_live(request, std::move(attachments), host);
  Outcome answer = co_await std::move(handing);
  auto completing = complete_answer(request.operation, std::move(answer), host);
  Outcome completed = co_await std::move(completing);
  co_return completed;
}

}  // namespace

// The permit lives in this frame, so one operation holds the lock through the handler wait, the
// page's answer and the completion. The request is taken by reference: the caller must keep it
// alive until the awaitable finishes. The host context is a copy owned by the frame.
asio::awaitable<Outcome> execute_agent_operation(const Request& request, HostContext host) {
  base::Semaphore::Permit turn = co_await host.agent->operation_lock.acquire();
  auto running = run_operation(request, host);
  Outcome outcome = co_await std::move(running);
  co_return outcome;
}

// Runs on the main thread with no caller to return an error to. A failure is instead delivered
// through the pending entry, which wakes hand_over_live with the text long before its time limit.
// If the page cannot be woken, nothing is emitted.
void emit_agent_request(const HostContext& host, const agent::AgentRequest& request) {
  std::optional<std::string> failure;
  if (auto woken = host.services->wake_main_page(); !woken) {
    failure = std::move(woken.error());
  } else {
    std::string payload;
    agent::write_agent_request_json(payload, request);
    auto sent =
        host.app.emit_to(framework::EventTarget::any_label(std::string(kMainWindowLabel)), kAgentRequestEvent, payload);
    if (!sent) failure = std::move(sent.error());
  }
  if (failure) fail_live_request(*host.agent, request.request_id, *failure);
}

}  // namespace quillet::agent_host
