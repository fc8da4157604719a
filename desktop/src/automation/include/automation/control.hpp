// The automation profile's control channel, never started in the production profile: a test that
// starts the program for an automation run hands it one end of a socket (its number in
// QUILLET_AUTOMATION_CONTROL), sends one JSON request a line and reads one JSON answer a line. Through it the test does what the user and other programs do
// to the platform layer's models — copies text, puts another program's window with a text caret
// in front, covers the monitor with a full-screen window, presses a global shortcut — and reads back the inputs the program sent and what the
// clipboard holds.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "json/value.hpp"
#include "platform/descriptor.hpp"

namespace quillet::automation {

// The variable that names the control socket's number.
inline constexpr std::string_view kControlVariable = "QUILLET_AUTOMATION_CONTROL";

// The window the `target` request puts in front, and the process and thread it belongs to.
inline constexpr std::uint64_t kTargetWindow = 0x7a0001;
inline constexpr std::uint32_t kTargetProcess = 4242;
inline constexpr std::uint32_t kTargetThread = 4243;
// The borderless window the `fullscreen` request puts over the first monitor, of the same program.
inline constexpr std::uint64_t kFullscreenWindow = 0x7a0002;

// One request, run on the UI thread where the system delivers what it models:
//   {"op":"copy","text":T}          T on the clipboard as another program's copy; {"sequence":N}
//   {"op":"target","rect":R,"caret":C}  the target window at R ({x,y,width,height}) in front,
//                                   focused, its caret C ({x,y,height}, in the window); {"window":W}
//   {"op":"fullscreen","shown":B}   B true: the program's borderless window covers the first
//                                   monitor, in front; false: it is destroyed; {"window":W}
//   {"op":"press","shortcut":S}     presses and releases the global shortcut S; {"pressed":bool}
//   {"op":"state"}                  {"sent":[{"key","up","foreground"}...],"foreground":W,
//                                   "clipboard":the clipboard's text or null}
tl::expected<json::Value, std::string> run_request(const framework::AppHandle& app, const json::Value& request);

// The answer line (without its newline) to one request line: {"id":..,"result":..} or
// {"id":..,"error":text}.
std::string answer_line(const framework::AppHandle& app, std::string_view line);

// Serves the socket on a thread of its own from `start` until it is destroyed or the test closes
// its end.
class Control {
 public:
  explicit Control(platform::Descriptor socket) : socket_(std::move(socket)) {}
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control();

  // The socket named by the variable, taken over before anything is started; none without it.
  static std::optional<platform::Descriptor> inherited_socket();

  void start(framework::AppHandle app);

 private:
  void serve(framework::AppHandle app);

  platform::Descriptor socket_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quillet::automation
