// Recording of the left button's presses through RECORD: two connections of our own (the
// extension wants one for control and one that carries the recorded data), and a thread that
// reads the data until the recorder ends or the server goes away.
#include "x11_presses.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "x11_lost.hpp"

namespace platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A released press still answers for this long: the page's word of a quick drag comes after
// its release, a later stray word does not.
constexpr auto kReleasedPressKept = std::chrono::seconds(1);

// Owns both connections and the context. The reader thread feeds heard() through intercept(), and
// last_left_press() may be called from another thread, with the mutex between them.
class Recorder final : public PressRecorder {
 public:
  Recorder(Display* control, Display* data, XRecordContext context)
      : control_(control), data_(data), context_(context) {
    // Both connections share one flag, so losing either ends the recording.
    mark_lost_on_io_error(control_, &lost_);
    mark_lost_on_io_error(data_, &lost_);
    // The asynchronous form returns at once; the replies are handled later by run() on the thread.
    if (!XRecordEnableContextAsync(data_, context_, &Recorder::intercept, reinterpret_cast<XPointer>(this))) {
      lost_ = true;
      return;
    }
    XFlush(data_);
    thread_ = std::thread([this] { run(); });
  }

  ~Recorder() override {
    stop_ = true;
    if (!lost_) {
      // Sent on the control connection, as the data connection is taken up by the recording.
      XRecordDisableContext(control_, context_);
      XFlush(control_);
    }
    // The thread uses data_ and this object, so it ends before either goes. It was never started
    // if enabling failed.
    if (thread_.joinable()) thread_.join();
    // Read again, since the server may have gone away during the join.
    if (!lost_) {
      XRecordFreeContext(control_, context_);
      XCloseDisplay(data_);
      XCloseDisplay(control_);
    }
    release_connection(data_);
    release_connection(control_);
  }

  std::optional<PointerPress> last_left_press() const override {
    std::lock_guard lock(mutex_);
    if (!press_) return std::nullopt;
    // A press still held is returned however old it is; only a release starts the clock.
    if (press_->released_at && Clock::now() - released_ > kReleasedPressKept) return std::nullopt;
    return press_;
  }

 private:
  static void intercept(XPointer self, XRecordInterceptData* data) {
    auto* recorder = reinterpret_cast<Recorder*>(self);
    // data_len counts 4-byte units, so a 32-byte event needs at least 8. Other categories, such as
    // the start of the data, carry no event.
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
      const auto* event = reinterpret_cast<const xEvent*>(data->data);
      // The top bit only marks events made by a client's SendEvent.
      const int type = event->u.u.type & 0x7f;
      if ((type == ButtonPress || type == ButtonRelease) && event->u.u.detail == Button1) {
        recorder->heard(type == ButtonPress, {event->u.keyButtonPointer.rootX, event->u.keyButtonPointer.rootY});
      }
    }
    // Every record handed to the callback must be freed, including those passed over.
    XRecordFreeData(data);
  }

  void heard(bool press, PixelPoint at) {
    std::lock_guard lock(mutex_);
    if (press) {
      // The serial tells apart two presses at the same place.
      press_ = PointerPress{++serial_, at, std::nullopt};
    } else if (press_ && !press_->released_at) {
      press_->released_at = at;
      released_ = Clock::now();
    }
  }

  void run() {
    const int fd = ConnectionNumber(data_);
    while (!stop_ && !lost_) {
      pollfd poll_fd{fd, POLLIN, 0};
      // The 50 ms limit bounds how long the destructor waits for the thread to see stop_.
      if (::poll(&poll_fd, 1, 50) < 0) continue;
      if (stop_ || lost_) break;
      XRecordProcessReplies(data_);
    }
  }

  Display* control_;
  Display* data_;
  XRecordContext context_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<PointerPress> press_;
  std::uint64_t serial_ = 0;
  // Meaningful only while press_ has a released_at.
  Clock::time_point released_;
};

}  // namespace

std::unique_ptr<PressRecorder> record_presses(const std::string& display_name) {
  const char* name = display_name.empty() ? nullptr : display_name.c_str();
  Display* control = XOpenDisplay(name);
  if (control == nullptr) return nullptr;
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) {
    XCloseDisplay(control);
    return nullptr;
  }
  Display* data = XOpenDisplay(name);
  if (data == nullptr) {
    XCloseDisplay(control);
    return nullptr;
  }
  XRecordRange* range = XRecordAllocRange();
  if (range == nullptr) {
    XCloseDisplay(data);
    XCloseDisplay(control);
    return nullptr;
  }
  // The two event codes are adjacent, so the range takes in neither keys nor motion.
  range->device_events.first = ButtonPress;
  range->device_events.last = ButtonRelease;
  XRecordClientSpec clients = XRecordAllClients;
  const XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XFree(range);
  // The context is made on one connection and enabled on the other, and the server keeps no order
  // between them: it must exist before the Recorder enables it.
  XSync(control, False);
  if (context == 0) {
    XCloseDisplay(data);
    XCloseDisplay(control);
    return nullptr;
  }
  return std::make_unique<Recorder>(control, data, context);
}

}  // namespace platform::x11
