// Finding and starting Chromium, and the DevTools protocol over its debugging pipe: one writer
// under a lock, one reader thread that answers the waiting commands and hands on events.
#include "framework/chromium.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/os_error.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"

extern char** environ;

namespace framework {

namespace {

bool is_executable(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> search_path(std::string_view name, const platform::EnvironmentLookup& env) {
  const auto path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const auto dir = path.substr(start, end - start);
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / name;
      if (is_executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

tl::expected<std::filesystem::path, std::string> find_browser(const platform::EnvironmentLookup& environment) {
  const auto chosen = environment("QUILLET_BROWSER");
  if (set(chosen)) {
    if (chosen->find('/') != std::string::npos) {
      if (is_executable(*chosen)) return std::filesystem::path(*chosen);
      return tl::unexpected("QUILLET_BROWSER is not an executable file: " + *chosen);
    }
    if (auto found = search_path(*chosen, environment)) return *found;
    return tl::unexpected("QUILLET_BROWSER names no program in PATH: " + *chosen);
  }
  if (auto found = search_path("chromium", environment)) return *found;
  return tl::unexpected(std::string("chromium not found in PATH (install Debian's chromium or set QUILLET_BROWSER)"));
}

tl::expected<BrowserOptions, std::string> browser_options(const std::filesystem::path& profile_dir,
                                                          const platform::EnvironmentLookup& environment) {
  auto program = find_browser(environment);
  if (!program) return tl::unexpected(program.error());
  BrowserOptions options;
  options.program = std::move(*program);
  options.profile_dir = profile_dir;
  options.headless = !set(environment("DISPLAY")) && !set(environment("WAYLAND_DISPLAY"));
  if (const auto port = environment("QUILLET_DEVTOOLS_PORT"); set(port)) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size() || value == 0 || value > 65535) {
      return tl::unexpected("invalid QUILLET_DEVTOOLS_PORT: " + *port);
    }
    options.devtools_port = static_cast<std::uint16_t>(value);
  }
  options.no_sandbox = ::geteuid() == 0;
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
  if (options.no_sandbox) args.emplace_back("--no-sandbox");
  args.insert(args.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  return args;
}

// ---- Browser ----

struct Browser::Impl {
  ~Impl() { shut(); }

  void read_loop();
  void dispatch(std::string_view text);
  void fail_pending();
  void shut();

  pid_t pid = -1;
  int to_browser = -1;
  int from_browser = -1;
  std::thread reader;

  std::mutex write_mutex;
  std::mutex mutex;  // guards the fields below
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, CdpCallback> pending;
  std::vector<std::shared_ptr<CdpEventHandler>> handlers;
  bool closed = false;
  bool reaped = false;
};

void Browser::Impl::read_loop() {
  std::string buffer;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from_browser, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0', start)) {
      dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    buffer.erase(0, start);
  }
  fail_pending();
}

void Browser::Impl::dispatch(std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return;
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
    if (done) done(tl::unexpected(std::string("browser closed")));
  }
}

void Browser::Impl::shut() {
  {
    std::lock_guard lock(mutex);
    if (reaped) return;
    reaped = true;
  }
  if (pid > 0) {
    // Ask first: the browser then saves its profile and ends its helpers itself.
    if (to_browser >= 0) {
      std::lock_guard lock(write_mutex);
      static constexpr std::string_view close_message = "{\"id\":0,\"method\":\"Browser.close\"}";
      std::string text(close_message);
      text.push_back('\0');
      (void)::write(to_browser, text.data(), text.size());
    }
    siginfo_t info{};
    bool exited = false;
    for (int i = 0; i < 250 && !exited; ++i) {
      info.si_pid = 0;
      exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The leader is not reaped yet, so its group id still names only the browser's processes.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (to_browser >= 0) {
    std::lock_guard lock(write_mutex);
    ::close(to_browser);
    to_browser = -1;
  }
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id()) {
      reader.detach();
    } else {
      reader.join();
    }
  }
  if (from_browser >= 0) {
    ::close(from_browser);
    from_browser = -1;
  }
  fail_pending();
}

namespace {

// Moves a descriptor above the ones the child gets, keeping it close-on-exec.
int high_fd(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Browser::Browser(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Browser::~Browser() { close(); }

tl::expected<std::shared_ptr<Browser>, std::string> Browser::launch(const BrowserOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.profile_dir, ec);
  if (ec) return tl::unexpected("cannot create the browser profile " + options.profile_dir.string() + ": " + ec.message());

  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return tl::unexpected(base::os_error_text(errno));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(to_child[0]);
    ::close(to_child[1]);
    return tl::unexpected(base::os_error_text(error));
  }
  for (int* fd : {&to_child[0], &to_child[1], &from_child[0], &from_child[1]}) *fd = high_fd(*fd);

  const auto log = (options.profile_dir / "quillet-browser.log").string();
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, to_child[0], 3);
  posix_spawn_file_actions_adddup2(&setup.actions, from_child[1], 4);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Nothing else of ours reaches the browser: the bridge's sockets (Asio does not mark them
  // close-on-exec) would keep the port and its connections alive in it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 5);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  const auto program = options.program.string();
  auto arguments = browser_arguments(options);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (error != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return tl::unexpected("cannot start " + program + ": " + base::os_error_text(error));
  }

  auto impl = std::make_shared<Impl>();
  impl->pid = pid;
  impl->to_browser = to_child[1];
  impl->from_browser = from_child[0];
  // The reader keeps the state alive: a callback may drop the last handle to the browser.
  impl->reader = std::thread([self = impl] { self->read_loop(); });
  return std::shared_ptr<Browser>(new Browser(std::move(impl)));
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
    if (done) done(tl::unexpected(std::string("browser closed")));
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
    while (impl_->to_browser >= 0 && at < text.size()) {
      const ssize_t n = ::write(impl_->to_browser, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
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
  if (failed) failed(tl::unexpected(std::string("browser closed")));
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

pid_t Browser::pid() const { return impl_->pid; }

bool Browser::running() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->closed;
}

void Browser::close() { impl_->shut(); }

}  // namespace framework
