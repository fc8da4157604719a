// The caret worker, the thread `clipboard-caret`: it finds the text caret of the window the
// user was typing in so that the clipboard window can open beside it. Lookups in another
// process can block, so they run here, one request at a time, each bounded by its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "clipboard/history.hpp"
#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/input.hpp"
#include "platform/monitors.hpp"

namespace quillet::clipboard_history {

using CaretAnswer = std::promise<std::optional<platform::PixelPoint>>;

struct CaretRequest {
  PasteTarget target;
  // The requester holds the answer while it waits; once it has gone the request is dropped.
  std::weak_ptr<CaretAnswer> reply;
  std::chrono::steady_clock::time_point deadline;
  // Called on the worker once the answer is set, so that an asynchronous requester wakes.
  std::function<void()> answered;
};

// Holds at most one pending request; closed once the sending side goes.
class CaretChannel {
 public:
  bool try_send(CaretRequest request);
  // Waits for a request; none once closed.
  std::optional<CaretRequest> receive();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<CaretRequest> pending_;
  bool closed_ = false;
};

struct CaretPorts {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The target window still exists with its thread and process, is in front, and its thread's
  // focus is the request's.
  std::function<bool(const PasteTarget&)> target_unchanged;
  // Absent when the automation object cannot be made.
  std::function<std::optional<platform::PixelPoint>(const CaretRequest&)> locate_by_automation;
  std::function<std::optional<platform::PixelPoint>(const CaretRequest&)> locate_by_accessibility;
};

// One request: at most three attempts 35 ms apart, none after the deadline.
std::optional<platform::PixelPoint> locate_caret(const CaretPorts& ports, const CaretRequest& request);

// The thread's body: serves requests until the channel closes.
void run_caret_worker(std::shared_ptr<CaretChannel> channel, CaretPorts ports);

// The caret lookups through the accessibility interfaces, over the desktop and its input.
struct CaretContext {
  const platform::Desktop* desktop = nullptr;
  const platform::Input* input = nullptr;
  const platform::Accessibility* accessibility = nullptr;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Physical screen pixels.
struct CaretRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The requester still waits, the deadline has not passed, and the target still has the
// foreground with the same focus.
bool check_caret_target(const CaretContext& context, const CaretRequest& request);
// The focused element's caret range (or its one empty selection), when the element belongs to
// the target window and keeps the focus throughout.
std::optional<platform::PixelPoint> locate_caret_by_automation(const CaretContext& context,
                                                               const CaretRequest& request);
// The caret object of the target's focus window, then of the target window.
std::optional<platform::PixelPoint> locate_caret_by_accessibility(const CaretContext& context,
                                                                  const CaretRequest& request);
// Exactly one line's rectangle: a one-dimensional array of four doubles.
std::optional<CaretRect> read_rect_safearray(const std::optional<platform::RectArray>& array);
// The caret's lower left corner, when the caret lies wholly inside the target window.
std::optional<platform::PixelPoint> caret_rect_to_anchor(const platform::Desktop& desktop,
                                                         platform::DesktopWindowId window, const CaretRect& rect);
// The worker's ports over these lookups; without automation only the caret object is asked.
CaretPorts caret_ports(CaretContext context, std::function<void(std::chrono::milliseconds)> sleep);

// The sending side, once per process: the channel of the detached thread started on first
// use, or none when no thread can be made.
std::shared_ptr<CaretChannel> start_caret_worker(CaretPorts ports);

}  // namespace quillet::clipboard_history
