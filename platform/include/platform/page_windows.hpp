// Pages shown in another program's windows (the browser's): the program's own window of a
// label stands for the page, and where a real window system runs, it mirrors that window onto
// the browser's window of the page (place, size, shape, stacking, decorations, taskbar hints,
// visibility) and hands back what the user or the window manager did to it. Without one (the
// models, headless runs) nothing is bound and these calls answer at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/native_window.hpp"

namespace platform {

// What the page's window asks for beyond the window's own record (the web view's settings):
// each adds to what the record says.
struct PageWindowHints {
  bool decorated = false;
  bool above = false;
  bool skip_taskbar = false;
};

struct PageWindowQuery {
  std::string label;
  std::int64_t process = 0;  // the browser's process
  std::string title;         // the title its new window has, unique to this query
  std::chrono::milliseconds wait{5000};
  PageWindowHints hints;
  // The title the window takes once its page has loaded (the window's own), which also finds
  // it when the page is not held back for the lookup; empty for none.
  std::string page_title;
};

// Physical pixels on the screen; the window's page fills all of it.
using PageWindowMoved = std::function<void(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)>;

class PageWindowHost {
 public:
  virtual ~PageWindowHost() = default;
  virtual void set_page_label(WindowHandle window, std::string_view label) = 0;
  virtual void find_page_window(PageWindowQuery query, std::function<void(bool found)> found,
                                PageWindowMoved moved) = 0;
  virtual void forget_page_window(std::string_view label) = 0;
  // Whether a window of the program's own stands for the label's page, whose place it then puts
  // on the page's window.
  virtual bool places_page_window(std::string_view) const { return false; }
  // Whether the label's page window is a child of the label's own window: it fills it and shows
  // and hides with it, so the browser is told neither its place nor its state.
  virtual bool contains_page_window(std::string_view) const { return false; }
  // Moves the label's page window with the pointer until the left button comes up, as a title
  // bar drags its window; for a window no window of the program's own places, or, where page
  // windows are held inside ours, the label's own window with the page in it.
  virtual void drag_page_window(std::string_view) {}
  // Gives the keyboard focus to the label's page window, where the host holds it inside a window
  // of ours (a browser cannot take the focus into a window it no longer owns at the top).
  virtual void focus_page_window(std::string_view) {}
  // Whether every page window is shown inside a window of the program's own: a label without
  // one is then given one by its owner, or its page is never placed, shown or dragged by us.
  virtual bool holds_page_windows() const { return false; }
};

// The host chosen for the run (none: nothing is bound). Set once, before windows open.
void install_page_window_host(PageWindowHost* host);
bool hosts_page_windows();
// The host's contains_page_window; false without a host.
bool contains_page_window(std::string_view label);

// The host's holds_page_windows; false without a host.
bool holds_page_windows();
// The host's focus_page_window; nothing without a host.
void focus_page_window(std::string_view label);
// Names the label whose page `window` stands for.
void set_page_label(WindowHandle window, std::string_view label);
// Looks for the browser's top-level window of `process` titled `title` and binds it to the
// label's window; `found` runs once, on another thread, with whether it was bound. A host that
// holds page windows answers false at once when the window is not there yet, so that nothing
// waits on it, and binds it when it appears. `moved` runs on that thread whenever the bound
// window is moved or sized from outside (or dragged by drag_page_window).
void find_page_window(PageWindowQuery query, std::function<void(bool found)> found, PageWindowMoved moved);
// The label's page window is gone: nothing is mirrored onto it any more.
void forget_page_window(std::string_view label);
// True when the label's page window takes its place from a window of the program's own: the
// browser is then not told a place of its own for it.
bool places_page_window(std::string_view label);
// The page's own title bar pressed: its window follows the pointer while the button is held.
void drag_page_window(std::string_view label);

}  // namespace platform
