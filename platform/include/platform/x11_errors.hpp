// X protocol errors, for every connection of the process. Xlib has one error handler for the
// whole process while each of our connections is used on a thread of its own: a handler swapped
// in around one thread's requests catches another thread's errors, or restores Xlib's default
// handler under it, which ends the process. So one handler is installed once and never swapped.
#pragma once

#include <X11/Xlib.h>

namespace platform::x11 {

// A connection of ours: its errors outside any trap are answers about windows that went away
// meanwhile, and are dropped. Other connections keep the handler that was there before.
void adopt_connection(Display* display);
// Before the connection closes.
void release_connection(Display* display);

// Catches the errors of the requests made on `display` while it lives, on the thread that
// makes them. Traps on one connection nest; the innermost one catches.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server's answer to every request made so far: the first error code among
  // the requests made under the trap, Success when there was none.
  int sync();

 private:
  friend int handle_error(Display* display, XErrorEvent* event);
  Display* display_;
  ErrorTrap* outer_ = nullptr;
  int first_error_ = Success;
};

}  // namespace platform::x11
