// The host harness: clock, application, runtime, server and raw client.
#include "agent_host/testing/host_harness.hpp"

#include <system_error>
#include <utility>

#include "agent_host/connection.hpp"
#include "agent_host/execute.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "agent/protocol.hpp"
#include "platform/local_socket.hpp"
#include "base/try.hpp"

namespace quillet::agent_host::test_support {
namespace {

// A harness has no notes storage: it is never ready, and each body refuses with the name of its
// operation. Tests that need a body give their own.
StorageBodies without_storage() {
  // Every body returns an error and does not throw, so a test that reaches storage by accident
  // sees a named refusal.
  return StorageBodies(
      [] { return false; },
      [](const agent::op::ImportIcon&) -> tl::expected<IconImport, std::string> {
        return base::fail("not built yet: importIcon");
      },
      [](const agent::op::Attach&) -> tl::expected<json::Value, std::string> {
        return base::fail("not built yet: attach");
      },
      [](const std::string&) -> tl::expected<json::Object, std::string> { return base::fail("not built yet: image"); },
      [](json::Array) -> tl::expected<json::Array, std::string> { return base::fail("not built yet: attachments"); });
}

}  // namespace

TimerClock::TimerClock(std::int64_t start_unix_millis) : clock_(start_unix_millis) {}

// Forwards to the inner clock and counts the subscription, so that a test can wait until a
// deadline is armed before it moves the time. `active_` falls again on unsubscribe while `armed_`
// keeps the total: two subscriptions and one removal leave 1 active and 2 armed.
std::uint64_t TimerClock::subscribe(std::function<void()> on_advance) {
  const auto id = clock_.subscribe(std::move(on_advance));
  {
    std::lock_guard lock(mutex_);
    ++active_;
    ++armed_;
  }
  changed_.notify_all();
  return id;
}

// The inner clock is called outside the lock, as in subscribe(), so this mutex is not held while
// the clock does its own work.
void TimerClock::unsubscribe(std::uint64_t id) {
  clock_.unsubscribe(id);
  {
    std::lock_guard lock(mutex_);
    --active_;
  }
  changed_.notify_all();
}

std::size_t TimerClock::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::uint64_t TimerClock::armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

// Waits in real time, up to the safety limit, for a condition on state that other threads change.
// Returns whether it was met.
bool TimerClock::wait_for(const std::function<bool()>& done) const {
  const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
  std::unique_lock lock(mutex_);
  while (true) {
    // The condition runs unlocked because it may call active() or armed(), which lock this same
    // mutex.
    lock.unlock();
    const bool ok = done();
    lock.lock();
    if (ok) return true;
    // Woken by any deadline coming or going; the short period covers conditions that change
    // without one (a lock taken, a page answer).
    if (changed_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 5ms)) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until) {
      // One last look after the limit, so a condition that came true during the final wait still
      // counts.
      lock.unlock();
      return done();
    }
  }
}

bool TimerClock::wait_for_active(std::size_t count) const {
  return wait_for([this, count] { return active() == count; });
}

// Polls each millisecond and checks at least once, for conditions that have nothing to signal
// them.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

HostHarness::HostHarness() : HostHarness(Options{}) {}

// Starts the workers first, then builds the agent, the services and the application that manages
// them, and last the UI thread if asked for.
HostHarness::HostHarness(Options options) : data_root_(folder_.path() / "Quillet" / "automation") {
  // Without this work guard the workers' run() would return at once, as nothing is queued yet.
  work_.emplace(io_.get_executor());
  // Two threads, so handlers can really run at the same time and code that relies on a strand is
  // put to the test.
  for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
  agent_ = std::make_shared<Agent>(agent::new_instance_id(), clock_);
  services_ =
      std::make_shared<AgentServices>(HostFacts{data_root_, options.profile}, blocking_.get_executor(), without_storage());

  framework::Context context{"Quillet", options.version, "app.quillet.desktop", nullptr, {}};
  framework::Builder builder(std::move(context));
  // The setup entry finds its host context through these managed objects; an application without
  // them ends it at once.
  builder.manage(agent_).manage(services_);
  auto built = builder.build();
  if (!built) std::abort();
  app_.emplace(std::move(*built));
  if (options.run_ui) {
    ui_ = std::thread([this] { (void)app_->run(); });
    const platform::UiThread& loop = app_->handle().ui_thread();
    // The constructor returns only once the UI loop runs, so a test does not start against a loop
    // that is still coming up.
    if (!eventually([&loop] { return loop.running(); })) std::abort();
  }
}

HostHarness::~HostHarness() {
  // The UI loop first (its closures answer live requests on the workers' timers), then the
  // workers, then the blocking pool (whose answers go to the stopped context), then the rest.
  if (ui_.joinable()) {
    // Makes run() return on the UI thread; the join after it would otherwise wait forever.
    app_->handle().exit(0);
    ui_.join();
  }
  work_.reset();
  // Dropping the guard is not enough, since a pending accept also keeps run() busy; stop() makes
  // the workers return regardless.
  io_.stop();
  for (auto& worker : workers_) worker.join();
  blocking_.join();
}

HostContext HostHarness::host() const { return HostContext{app_->handle(), agent_, services_}; }

// Opens the pipe on the calling thread, so the socket can be connected to as soon as this returns,
// even if the accept loop has not run yet.
tl::expected<platform::LocalEndpoint, std::string> HostHarness::start_server() {
  auto pipe = open_agent_pipe(host());
  if (!pipe) return tl::unexpected(std::move(pipe.error()));
  // Endpoint and permits are copied out here because the pipe is moved into the accept loop below.
  socket_path_ = pipe->listener.endpoint();
  permits_ = pipe->connection_permits;
  auto serving = serve_agent_pipe(std::move(*pipe), host());
  // The handler holds its own share of the flag and sets it whether the loop returned or threw.
  asio::co_spawn(io_, std::move(serving), [ended = server_ended_](const std::exception_ptr&) { ended->store(true); });
  return socket_path_;
}

// Builds a request for this harness's instance: suffix "x" gives "<instance>:x", and an empty
// suffix gets a fresh ID.
Request HostHarness::request(Operation operation, std::string id_suffix, std::chrono::milliseconds expires_in) const {
  Request request;
  request.request_id = agent_->instance_id + ":" + (id_suffix.empty() ? agent::new_instance_id() : id_suffix);
  request.instance_id = agent_->instance_id;
  // A negative duration works through unsigned wrap-around: 1000 with -1 gives 999, a request that
  // has already expired.
  request.expires_at = clock_.now_millis() + static_cast<std::uint64_t>(expires_in.count());
  request.operation = std::move(operation);
  return request;
}

namespace {

// Holds request and host by value, so they stay alive in its frame until the awaited call is done.
// `checked` picks the answering path, otherwise the operation is executed directly.
asio::awaitable<Outcome> run_request(Request request, HostContext host, bool checked) {
  if (checked) {
    auto answering = answer_agent_request(request, host);
    Outcome outcome = co_await std::move(answering);
    co_return outcome;
  }
  auto executing = execute_agent_operation(request, host);
  Outcome outcome = co_await std::move(executing);
  co_return outcome;
}

}  // namespace

// Each request gets a strand of its own, since two workers serve the context. The future lets the
// test thread block on the outcome.
std::future<Outcome> HostHarness::spawn(Request request, bool checked) {
  auto running = run_request(std::move(request), host(), checked);
  return asio::co_spawn(asio::make_strand(io_), std::move(running), asio::use_future);
}

std::future<Outcome> HostHarness::execute(Request request) { return spawn(std::move(request), false); }

std::future<Outcome> HostHarness::answer(Request request) { return spawn(std::move(request), true); }

// ---- RawClient ----

namespace {

// Uses the real clock, because the harness clock moves only when a test advances it and would
// never end a stuck read.
agent::Deadline safety_deadline() {
  return agent::Deadline{&base::system_clock(), base::system_clock().steady_now() + kSafetyLimit};
}

}  // namespace

tl::expected<RawClient, std::string> RawClient::connect(const platform::LocalEndpoint& socket_path) {
  // A busy pipe is tried again, as the command-line client does: on Windows a client that
  // comes before the server has made the next instance of the pipe finds it busy.
  const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
  while (true) {
    auto socket = agent::connect_pipe(socket_path);
    if (socket) return RawClient(std::move(*socket));
    // Only a busy pipe is tried again, until the limit; other errors return at once, which lets a
    // test check that nobody listens.
    if (socket.error().kind != platform::LocalConnectError::Kind::busy || std::chrono::steady_clock::now() > until) {
      return tl::unexpected(std::move(socket.error().text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Sends everything or returns false; an empty input succeeds at once. The bytes go out as given,
// so malformed frames can be sent too.
bool RawClient::send_bytes(std::string_view bytes) {
  const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
  while (!bytes.empty()) {
    const auto sent = platform::send_now(socket_.get(), bytes);
    if (sent && *sent > 0) {
      // A send may take just part: 4 of 10 bytes leave 6 for the next round.
      bytes.remove_prefix(*sent);
      continue;
    }
    if (!sent && sent.error().would_block) {
      // The limit is looked at only when the socket would block, so a transfer that keeps moving
      // is not cut off.
      if (std::chrono::steady_clock::now() >= until) return false;
      (void)platform::wait_ready(socket_.get(), platform::Readiness::writable, std::chrono::milliseconds(100));
      continue;
    }
    return false;
  }
  return true;
}

// Puts the length header and the body into one buffer. The body is not checked against the request
// budget.
bool RawClient::send_frame(std::string_view body) {
  const auto header = agent::frame_header(static_cast<std::uint32_t>(body.size()));
  const std::string bytes =
      std::string(reinterpret_cast<const char*>(header.data()), header.size()) + std::string(body);
  return send_bytes(bytes);
}

bool RawClient::send_request(const Request& request) { return send_frame(agent::encode_request_body(request)); }

tl::expected<std::string, agent::FrameError> RawClient::read_body() {
  return agent::read_frame(socket_.get(), agent::response_frame_budget, safety_deadline());
}

// Gives one error type for a frame that did not arrive and a body that does not decode.
tl::expected<Response, agent::FrameError> RawClient::read_response() {
  auto body = read_body();
  if (!body) return tl::unexpected(std::move(body.error()));
  return agent::decode_response_body(*body);
}

// One request on a connection of its own, which ends with the local client when this returns. Each
// failure comes back as text.
tl::expected<Response, std::string> RawClient::exchange(const platform::LocalEndpoint& socket_path,
                                                       const Request& request) {
  auto client = connect(socket_path);
  if (!client) return tl::unexpected(std::move(client.error()));
  if (!client->send_request(request)) return base::fail("the request could not be sent");
  auto answer = client->read_response();
  if (!answer) return tl::unexpected(std::move(answer.error().text));
  return std::move(*answer);
}

// Tells a silent close from an answer: a read of 0 bytes is the end of the stream and true, a read
// of 1 byte is an answer and false. A connection still open at the limit also gives false.
bool RawClient::closed_without_bytes() {
  const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
  for (;;) {
    char byte = 0;
    const auto got = platform::receive_now(socket_.get(), &byte, 1);
    if (got) return *got == 0;
    // The host closed with our unread bytes in its queue: the system reports a reset.
    if (got.error().connection_reset) return true;
    if (!got.error().would_block) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    (void)platform::wait_ready(socket_.get(), platform::Readiness::readable, std::chrono::milliseconds(100));
  }
}

// The text that the check rows compare with, such as "notApplied invalidInput Invalid request
// identity or expiry"; without an error it is the state alone.
std::string describe(const Outcome& outcome) {
  std::string text = outcome.state;
  if (outcome.error) text += " " + outcome.error->category + " " + outcome.error->message;
  return text;
}

}  // namespace quillet::agent_host::test_support
