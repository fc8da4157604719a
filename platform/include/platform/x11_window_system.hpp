// The window system on an X display. The window model keeps every window's record, z-order,
// subclass chain and batches, as it does for the tests; each window bound to an X window (the
// browser's window of its page) is mirrored onto it exactly as the model holds it: position and
// size, the region as the XShape bounding and input shape, above the others when topmost, no
// decorations without frame bits, no taskbar or pager entry for tool windows, mapped or
// withdrawn (shown without taking the focus). A bound window moved or sized from outside moves
// the model's window, whose subclass chain hears it, and is reported to the binder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/native_window.hpp"
#include "platform/page_windows.hpp"

namespace platform {

class WindowModel;

class X11Windows : public WindowSystem, public PageWindowHost {
 public:
  // Binds `window` to the X window `native` at once (the tests' own windows; pages are bound
  // through find_page_window). A null `native` unbinds.
  virtual void bind_native(WindowHandle window, std::uint64_t native, PageWindowMoved moved,
                           PageWindowHints hints = {}) = 0;
};

// Opens `display_name` with its own connection and event thread, in front of `model`.
tl::expected<std::unique_ptr<X11Windows>, std::string> open_x11_windows(const std::string& display_name,
                                                                         WindowModel& model);

}  // namespace platform
