// Finding and starting Chromium, and the DevTools protocol over its debugging pipe: one writer
// under a lock, one reader thread that answers the waiting commands and hands on events.
#include "framework/chromium.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/os_error.hpp"
#include "base/try.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"
#include "platform/browser_process.hpp"
#include "platform/descriptor.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace framework {

namespace {

#if defined(_WIN32)
constexpr char kPathSeparator = ';';
// The system's own Chromium-based browser first, then the others that register themselves.
constexpr std::string_view kRegisteredBrowsers[] = {"msedge.exe", "chrome.exe", "brave.exe", "vivaldi.exe",
                                                    "chromium.exe"};
#else
constexpr char kPathSeparator = ':';
#endif

std::optional<std::filesystem::path> search_path(std::string_view name, const platform::EnvironmentLookup& env) {
#if defined(_WIN32)
  const auto path = env("PATH").value_or("");
#else
  const auto path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
#endif
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(kPathSeparator, start);
    if (end == std::string::npos) end = path.size();
    const auto dir = path.substr(start, end - start);
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / name;
      if (platform::is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A name the user gave: where the system registers it, else in PATH.
std::optional<std::filesystem::path> find_named(std::string name, const platform::EnvironmentLookup& env) {
#if defined(_WIN32)
  if (std::filesystem::path(name).extension().empty()) name += ".exe";
  if (auto registered = platform::registered_program(name)) return registered;
#endif
  return search_path(name, env);
}

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

tl::expected<std::filesystem::path, std::string> find_browser(const platform::EnvironmentLookup& environment) {
  const auto chosen = environment("QUILLET_BROWSER");
  if (set(chosen)) {
    if (std::filesystem::path(*chosen).has_parent_path()) {
      if (platform::is_executable_file(*chosen)) return std::filesystem::path(*chosen);
      return tl::unexpected("QUILLET_BROWSER is not an executable file: " + *chosen);
    }
    if (auto found = find_named(*chosen, environment)) return *found;
    return tl::unexpected("QUILLET_BROWSER names no program in PATH: " + *chosen);
  }
#if defined(_WIN32)
  for (const auto name : kRegisteredBrowsers) {
    if (auto found = platform::registered_program(name)) return *found;
  }
  return base::fail(
      "no Chromium-based browser found (none registered under App Paths as msedge.exe, chrome.exe, brave.exe, "
      "vivaldi.exe or chromium.exe; set QUILLET_BROWSER)");
#else
  if (auto found = search_path("chromium", environment)) return *found;
  return base::fail("chromium not found in PATH (install Debian's chromium or set QUILLET_BROWSER)");
#endif
}

tl::expected<BrowserOptions, std::string> browser_options(const std::filesystem::path& profile_dir,
                                                          const platform::EnvironmentLookup& environment) {
  auto program = QUILLET_TRY(find_browser(environment));
  BrowserOptions options;
  options.program = std::move(program);
  options.profile_dir = profile_dir;
#if defined(_WIN32)
  // A Windows session always has its desktop.
  options.headless = false;
#else
  options.headless = !set(environment("DISPLAY")) && !set(environment("WAYLAND_DISPLAY"));
#endif
  if (const auto port = environment("QUILLET_DEVTOOLS_PORT"); set(port)) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size() || value == 0 || value > 65535) {
      return tl::unexpected("invalid QUILLET_DEVTOOLS_PORT: " + *port);
    }
    options.devtools_port = static_cast<std::uint16_t>(value);
  }
#if !defined(_WIN32)
  // Only Linux's sandbox refuses the superuser; an elevated Windows browser keeps its own.
  options.no_sandbox = platform::running_as_superuser();
#endif
  return options;
}

std::vector<std::string> browser_arguments(const BrowserOptions& options) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--no-startup-window",
      "--disable-gpu",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      // Nothing of the browser's own runs beside the pages, nor keeps it alive after them.
      "--disable-extensions",
      "--disable-background-mode",
      "--disable-breakpad",
      "--password-store=basic",
      // The program decides when a page sleeps (lifecycle freeze); Chromium's own guesses about
      // hidden or occluded windows must not lower a renderer's priority or slow its timers,
      // which would delay the calls and events of a window that is merely not shown.
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
  };
  if (options.headless) args.emplace_back("--headless");
  if (options.devtools_port) args.push_back("--remote-debugging-port=" + std::to_string(*options.devtools_port));
  if (options.no_sandbox) {
    args.emplace_back("--no-sandbox");
    // Else every window shows a bar warning of the flag above its page.
    if (!options.headless) args.emplace_back("--test-type");
  }
  if (!options.headless) args.emplace_back("--disable-features=Translate");
  args.insert(args.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  return args;
}

tl::expected<void, std::string> write_window_preferences(const std::filesystem::path& profile_dir) {
  const auto folder = profile_dir / "Default";
  if (auto made = platform::create_private_folder(folder); !made) return tl::unexpected(made.error());
  const auto path = folder / "Preferences";
  json::Value preferences = json::Object{};
  if (const auto text = platform::read_file(path)) {
    if (auto parsed = json::parse(*text); parsed && parsed->is_object()) preferences = std::move(*parsed);
  }
  json::Object& root = preferences.as_object();
  auto section = [&](std::string_view name) -> json::Object& {
    json::Value* found = root.find(name);
    if (found == nullptr || !found->is_object()) found = &root.insert_or_assign(std::string(name), json::Object{});
    return found->as_object();
  };
  // The window manager's title bar, which the window system then removes, instead of one the
  // browser draws itself.
  section("browser").insert_or_assign("custom_chrome_frame", false);
  section("translate").insert_or_assign("enabled", false);
  section("profile").insert_or_assign("password_manager_enabled", false);
  root.insert_or_assign("credentials_enable_service", false);
  std::string out;
  json::write_value(out, preferences);
  return platform::write_file_atomic(path, out);
}

std::string app_window_title(std::string_view nonce) { return "quillet-page-" + std::string(nonce); }

tl::expected<void, std::string> open_app_window(const BrowserOptions& options, std::string_view nonce) {
  // A blank document named after the nonce, so that the new page and its X window are known.
  std::vector<std::string> args = {"--user-data-dir=" + options.profile_dir.string(), "--no-first-run",
                                   "--no-default-browser-check",
                                   "--app=data:text/html,<title>" + app_window_title(nonce) + "</title>"};
  // The running browser reads this command line too: the same warning bar else.
  if (options.no_sandbox) args.insert(args.end(), {"--no-sandbox", "--test-type"});
  platform::SpawnOptions spawn;
  spawn.null_stdio = true;
  const auto pid = platform::spawn_process(options.program, args, spawn);
  if (!pid) return tl::unexpected("cannot start " + options.program.string() + ": " + pid.error());
  const auto ended = platform::wait_process(*pid);
  if (!ended) return tl::unexpected(ended.error());
  if (*ended != 0) return tl::unexpected("the browser refused a new window (" + std::to_string(*ended) + ")");
  return {};
}

// ---- Browser ----

struct Browser::Impl {
  ~Impl() { shut(); }

  void read_loop();
  void dispatch(std::string_view text);
  void fail_pending();
  // `ask_first`: a browser that answers is asked to close and given time to save its profile.
  void shut(bool ask_first = true);

  platform::ProcessId pid = -1;
  platform::Descriptor to_browser;
  platform::Descriptor from_browser;
  std::thread reader;

  std::mutex write_mutex;
  std::mutex mutex;  // guards the fields below
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, CdpCallback> pending;
  std::vector<std::shared_ptr<CdpEventHandler>> handlers;
  bool closed = false;
  bool reaped = false;
  bool ready = false;  // answered its first command
  std::optional<int> exit_status;
  std::string problem;  // why the reader stopped, when the browser broke the protocol
  std::uint64_t malformed = 0;
};

namespace {

// No message the framework asks for comes near this; more is a browser gone wrong, and holding
// it would take the program's memory with it.
constexpr std::size_t kMaxMessageBytes = 32u << 20;

}  // namespace

void Browser::Impl::read_loop() {
  std::string buffer;
  char chunk[64 * 1024];
  for (;;) {
    const auto n = platform::read_some(from_browser.get(), chunk, sizeof chunk);
    if (!n || *n == 0) break;
    // Only the new bytes are searched: a long message comes in many pieces.
    const std::size_t searched = buffer.size();
    buffer.append(chunk, *n);
    std::size_t start = 0;
    for (auto end = buffer.find('\0', searched); end != std::string::npos; end = buffer.find('\0', start)) {
      dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxMessageBytes) {
      {
        std::lock_guard lock(mutex);
        problem = "the browser sent a DevTools message over " + std::to_string(kMaxMessageBytes >> 20) + " MiB";
      }
      std::fprintf(stderr, "quillet: %s; its pipe is closed\n", problem.c_str());
      break;
    }
  }
  bool gone_by_itself = false;
  {
    std::lock_guard lock(mutex);
    gone_by_itself = ready && !reaped;
  }
  // Not asked to end: the browser went away on its own (killed, crashed, its display gone). It
  // is not started again.
  if (gone_by_itself) {
    std::fprintf(stderr, "quillet: the browser ended; no window shows until the program starts again, the data and the agent pipe stay\n");
  }
  fail_pending();
}

void Browser::Impl::dispatch(std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) {
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = malformed++ == 0;
    }
    if (first) std::fprintf(stderr, "quillet: the browser sent a DevTools message that is not a JSON object; ignored\n");
    return;
  }
  if (const auto* id = message->find("id"); id && id->is_u64()) {
    CdpCallback done;
    {
      std::lock_guard lock(mutex);
      const auto found = pending.find(id->as_u64());
      if (found == pending.end()) return;
      done = std::move(found->second);
      pending.erase(found);
    }
    if (!done) return;
    if (const auto* error = message->find("error")) {
      const auto* text_value = error->find("message");
      done(tl::unexpected(text_value && text_value->is_string() ? text_value->as_string() : json::to_text(*error)));
      return;
    }
    const auto* result = message->find("result");
    done(result ? *result : json::Value());
    return;
  }
  const auto* method = message->find("method");
  if (!method || !method->is_string()) return;
  const auto* params = message->find("params");
  const auto* session = message->find("sessionId");
  std::vector<std::shared_ptr<CdpEventHandler>> copy;
  {
    std::lock_guard lock(mutex);
    copy = handlers;
  }
  const json::Value none;
  const std::string session_id = session && session->is_string() ? session->as_string() : std::string();
  for (const auto& h : copy) (*h)(method->as_string(), params ? *params : none, session_id);
}

void Browser::Impl::fail_pending() {
  std::map<std::uint64_t, CdpCallback> failed;
  {
    std::lock_guard lock(mutex);
    closed = true;
    failed.swap(pending);
  }
  for (auto& [id, done] : failed) {
    if (done) done(base::fail("browser closed"));
  }
}

void Browser::Impl::shut(bool ask_first) {
  {
    std::lock_guard lock(mutex);
    if (reaped) return;
    reaped = true;
  }
  if (pid > 0) {
    // Ask first: the browser then saves its profile and ends its helpers itself.
    if (ask_first && to_browser.valid()) {
      std::lock_guard lock(write_mutex);
      static constexpr std::string_view close_message = "{\"id\":0,\"method\":\"Browser.close\"}";
      std::string text(close_message);
      text.push_back('\0');
      (void)platform::write_all(to_browser.get(), text);
    }
    if (ask_first) (void)platform::wait_process_end(pid, std::chrono::seconds(5));
    // The leader is not reaped yet, so its group id still names only the browser's processes.
    platform::end_process_group(pid);
    if (const auto status = platform::wait_process(pid)) {
      std::lock_guard lock(mutex);
      exit_status = *status;
    }
  }
  if (to_browser.valid()) {
    std::lock_guard lock(write_mutex);
    to_browser.reset();
  }
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id()) {
      reader.detach();
    } else {
      reader.join();
    }
  }
  from_browser.reset();
  fail_pending();
}

Browser::Browser(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Browser::~Browser() { close(); }

tl::expected<std::shared_ptr<Browser>, std::string> Browser::launch(const BrowserOptions& options) {
  if (auto made = platform::create_private_folder(options.profile_dir); !made) {
    return tl::unexpected("cannot create the browser profile " + options.profile_dir.string() + ": " + made.error());
  }

  if (!options.headless) QUILLET_TRY(write_window_preferences(options.profile_dir));

  auto to_child = QUILLET_TRY(platform::create_pipe());
  auto from_child = QUILLET_TRY(platform::create_pipe());

  // The debugging pipe is the child's descriptors 3 and 4. Nothing else of ours reaches the
  // browser: the bridge's sockets (Asio does not mark them close-on-exec) would keep the port
  // and its connections alive in it.
  platform::SpawnOptions spawn;
  spawn.new_process_group = true;
  spawn.null_stdio = true;
  // The profile's history holds window URLs and their tokens: all it writes is the user's alone.
  spawn.private_files = true;
  spawn.error_log = options.profile_dir / "quillet-browser.log";
  spawn.inherited = {{to_child.read_end.get(), 3}, {from_child.write_end.get(), 4}};
  const auto pid = platform::spawn_process(options.program, browser_arguments(options), spawn);
  to_child.read_end.reset();
  from_child.write_end.reset();
  if (!pid) return tl::unexpected("cannot start " + options.program.string() + ": " + pid.error());

  auto impl = std::make_shared<Impl>();
  impl->pid = *pid;
  impl->to_browser = std::move(to_child.write_end);
  impl->from_browser = std::move(from_child.read_end);
  // The reader keeps the state alive: a callback may drop the last handle to the browser.
  impl->reader = std::thread([self = impl] { self->read_loop(); });
  auto browser = std::shared_ptr<Browser>(new Browser(impl));

  // A browser that answers is ready; one that ends or stays silent is said so, and ended.
  auto promise = std::make_shared<std::promise<CdpResult>>();
  auto future = promise->get_future();
  browser->send("Browser.getVersion", json::Object{},
                [promise](CdpResult r) { promise->set_value(std::move(r)); }, {});
  const bool in_time = future.wait_for(options.start_limit) == std::future_status::ready;
  if (in_time && future.get()) {
    std::lock_guard lock(impl->mutex);
    impl->ready = true;
    return browser;
  }
  // Failed within the limit: the pipe ended, or the question met a pipe the browser had already
  // closed by ending (before the reader saw the end). Either way it ended rather than kept silent.
  bool ended = false;
  {
    std::lock_guard lock(impl->mutex);
    ended = (impl->closed || in_time) && impl->problem.empty();
  }
  if (ended) ended = platform::wait_process_end(impl->pid, std::chrono::seconds(5));
  impl->shut(false);
  std::string problem;
  std::optional<int> status;
  {
    std::lock_guard lock(impl->mutex);
    problem = impl->problem;
    status = impl->exit_status;
  }
  const std::string program = options.program.string();
  if (!problem.empty()) return tl::unexpected(program + ": " + problem);
  if (!ended) {
    return tl::unexpected(program + " did not answer on its DevTools pipe within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.start_limit).count()) +
                          " s; it was ended");
  }
  // A second start on a profile in use hands its command line over to the browser holding it,
  // and ends.
  if (platform::browser_profile_in_use(options.profile_dir)) {
    return tl::unexpected("another browser is already using the profile " + options.profile_dir.string() +
                          "; close it and start Quillet again");
  }
  return tl::unexpected(program + " ended at start" + (status ? " with status " + std::to_string(*status) : "") +
                        "; its messages are in " + (options.profile_dir / "quillet-browser.log").string());
}

void Browser::send(std::string method, json::Value params, CdpCallback done, std::string session) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->closed) {
      id = impl_->next_id++;
      impl_->pending.emplace(id, std::move(done));
    }
  }
  if (id == 0) {
    if (done) done(base::fail("browser closed"));
    return;
  }
  std::string text = "{\"id\":";
  json::write_u64(text, id);
  text.append(",\"method\":");
  json::write_string(text, method);
  text.append(",\"params\":");
  json::write_value(text, params.is_null() ? json::Value(json::Object{}) : params);
  if (!session.empty()) {
    text.append(",\"sessionId\":");
    json::write_string(text, session);
  }
  text.append("}");
  text.push_back('\0');

  bool written = false;
  {
    std::lock_guard lock(impl_->write_mutex);
    std::size_t at = 0;
    while (impl_->to_browser.valid() && at < text.size()) {
      const auto n = platform::write_some(impl_->to_browser.get(), std::string_view(text).substr(at));
      if (!n || *n == 0) break;
      at += *n;
    }
    written = at == text.size();
  }
  if (written) return;
  CdpCallback failed;
  {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->pending.find(id);
    if (found != impl_->pending.end()) {
      failed = std::move(found->second);
      impl_->pending.erase(found);
    }
  }
  if (failed) failed(base::fail("browser closed"));
}

CdpResult Browser::call(std::string method, json::Value params, std::string session,
                        std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<CdpResult>>();
  auto future = promise->get_future();
  const std::string name = method;
  send(std::move(method), std::move(params), [promise](CdpResult r) { promise->set_value(std::move(r)); },
       std::move(session));
  if (future.wait_for(timeout) != std::future_status::ready) {
    return tl::unexpected("browser did not answer " + name);
  }
  return future.get();
}

void Browser::on_event(CdpEventHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers.push_back(std::make_shared<CdpEventHandler>(std::move(handler)));
}

platform::ProcessId Browser::pid() const { return impl_->pid; }

std::uint64_t Browser::malformed_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->malformed;
}

bool Browser::running() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->closed;
}

void Browser::close() { impl_->shut(); }

}  // namespace framework
