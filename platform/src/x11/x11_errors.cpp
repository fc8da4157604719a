/*
 * Routes Xlib errors by display through one process-wide handler. An error goes to the display's
 * innermost trap, else is dropped if the display is adopted, else passes to the handler installed
 * before. Traps on one display nest and must end in reverse order.
 */
#include "platform/x11_errors.hpp"

#include <map>
#include <mutex>
#include <set>

namespace platform::x11 {

int handle_error(Display* display, XErrorEvent* event);

namespace {

// The handler never calls Xlib while holding this, and no holder of it calls Xlib.
std::mutex g_mutex;
std::map<Display*, ErrorTrap*> g_traps;
std::set<Display*> g_adopted;
XErrorHandler g_previous = nullptr;

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(handle_error); });
}

}  // namespace

int handle_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (const auto found = g_traps.find(display); found != g_traps.end()) {
      // Later errors are swallowed too: BadWindow, then BadMatch, leaves BadWindow.
      if (found->second->first_error_ == Success) found->second->first_error_ = event->error_code;
      return 0;
    }
    if (g_adopted.count(display) != 0) return 0;
    previous = g_previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void adopt_connection(Display* display) {
  install_once();
  std::lock_guard lock(g_mutex);
  g_adopted.insert(display);
}

void release_connection(Display* display) {
  std::lock_guard lock(g_mutex);
  g_adopted.erase(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  install_once();
  std::lock_guard lock(g_mutex);
  // The outermost trap gets a fresh null entry here; its null outer_ later tells the destructor to
  // erase the entry.
  auto& top = g_traps[display_];
  outer_ = top;
  top = this;
}

ErrorTrap::~ErrorTrap() {
  // Errors of requests still unanswered belong to this trap, not to whatever comes next.
  XSync(display_, False);
  std::lock_guard lock(g_mutex);
  if (outer_ != nullptr) {
    g_traps[display_] = outer_;
  } else {
    g_traps.erase(display_);
  }
}

int ErrorTrap::sync() {
  // Comes before the lock: the handler runs inside XSync and takes g_mutex itself, so holding it
  // here would deadlock.
  XSync(display_, False);
  std::lock_guard lock(g_mutex);
  return first_error_;
}

}  // namespace platform::x11
