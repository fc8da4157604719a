// The one Chromium process that shows the pages, and the DevTools protocol spoken with it over
// --remote-debugging-pipe (file descriptors 3 and 4, one JSON message per NUL-terminated
// record). Pages are opened over the pipe, so no page URL and no window token ever appears on
// a command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "json/value.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace framework {

struct BrowserOptions {
  std::filesystem::path program;      // the browser executable
  std::filesystem::path profile_dir;  // one private profile for every window
  bool headless = false;
  // A loopback debugging port beside the pipe; only tests ask for one.
  std::optional<std::uint16_t> devtools_port;
  // Chromium's sandbox cannot run as root.
  bool no_sandbox = false;
  std::vector<std::string> extra_arguments;
  // How long a starting browser may take to answer its first command on the pipe.
  std::chrono::milliseconds start_limit{20000};
};

// QUILLET_BROWSER (a path, or a name looked up in PATH), else "chromium" in PATH.
tl::expected<std::filesystem::path, std::string> find_browser(const platform::EnvironmentLookup& environment);

// Options from the environment: the browser, headless when neither DISPLAY nor WAYLAND_DISPLAY
// is set, QUILLET_DEVTOOLS_PORT, and no sandbox when running as root.
tl::expected<BrowserOptions, std::string> browser_options(const std::filesystem::path& profile_dir,
                                                          const platform::EnvironmentLookup& environment);

// The browser's argument vector after the program: quiet offline, no first-run, no startup
// window, the pipe, the profile.
std::vector<std::string> browser_arguments(const BrowserOptions& options);

// The profile's settings for windows on a display, merged into what the browser keeps there:
// the system's title bar (which the window system removes) instead of one the browser draws,
// no translation or password offers.
tl::expected<void, std::string> write_window_preferences(const std::filesystem::path& profile_dir);

// The title of the blank document an app window opens with, unique to `nonce`.
std::string app_window_title(std::string_view nonce);
// Asks the running browser for one more window without any browser chrome, showing a blank
// document titled app_window_title(nonce): a second start with the same profile hands its
// command line to the running browser and ends. No page URL goes on a command line. Waits for
// that start to end (a fraction of a second).
tl::expected<void, std::string> open_app_window(const BrowserOptions& options, std::string_view nonce);

using CdpResult = tl::expected<json::Value, std::string>;
using CdpCallback = std::function<void(CdpResult)>;
// An event of the browser or of one attached page (`session` empty for the browser).
using CdpEventHandler =
    std::function<void(const std::string& method, const json::Value& params, const std::string& session)>;

class Browser {
 public:
  // Starts the browser with the pipe on descriptors 3 and 4, in a process group of its own, and
  // waits for its first answer. A browser that ends first (also one that handed its start to
  // another browser holding the profile), stays silent or breaks the protocol is ended and
  // named in the error.
  static tl::expected<std::shared_ptr<Browser>, std::string> launch(const BrowserOptions& options);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Sends one command. `done` runs on the browser's reader thread with the result or the error
  // message; when the browser is already gone it runs at once with "browser closed". Callers
  // therefore hold none of their locks while sending.
  void send(std::string method, json::Value params, CdpCallback done = {}, std::string session = {});
  // Waits for the answer (a helper for tools and tests).
  CdpResult call(std::string method, json::Value params, std::string session = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Handlers run on the reader thread, in arrival order.
  void on_event(CdpEventHandler handler);

  platform::ProcessId pid() const;
  // Messages that were not JSON objects, each ignored.
  std::uint64_t malformed_messages() const;
  bool running() const;
  // Asks the browser to close, ends its processes if it does not, and reaps it.
  void close();

  struct Impl;

 private:
  explicit Browser(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace framework
