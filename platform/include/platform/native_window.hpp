// Top-level native windows: class registration, creation and destruction, styles, placement and
// z-order (front first, topmost windows before the others), visibility, the window region, the
// picture of a layered window, compositor attributes, subclass procedures and deferred batch
// moves. Position changes reach the subclass chain synchronously, as the system sends them.
// The test double is WindowModel in platform/testing, which keeps every window's record and a
// log of the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.hpp"

namespace platform {

struct WindowHandle {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
};

// Frame bits of the style word: caption, system menu, sizing frame, minimise and maximise boxes.
inline constexpr std::uint32_t kFrameStyleBits = 0x00CF0000;
// Frame bits of the extended style word: dialog frame, raised edge, sunken edge.
inline constexpr std::uint32_t kFrameExStyleBits = 0x301;
inline constexpr std::uint32_t kPopupStyle = 0x80000000;
// Extended styles the window system knows by these bits of its own.
inline constexpr std::uint32_t kExNoActivate = 0x08000000;
inline constexpr std::uint32_t kExLayered = 0x00080000;
inline constexpr std::uint32_t kExToolWindow = 0x00000080;
inline constexpr std::uint32_t kExTransparent = 0x00000020;

// Compositor attributes: the colour of the system's window outline, and the value that
// turns it off.
inline constexpr std::uint32_t kDwmBorderColor = 34;
inline constexpr std::uint32_t kDwmColorNone = 0xFFFFFFFE;

// Placement flags of a position change.
enum PlacementFlag : std::uint32_t {
  kNoSize = 1u << 0,
  kNoMove = 1u << 1,
  kNoZOrder = 1u << 2,
  kNoActivate = 1u << 3,
  kFrameChanged = 1u << 4,
  kShowWindow = 1u << 5,
  kHideWindow = 1u << 6,
  kNoOwnerZOrder = 1u << 7,
};

// Where a position change puts the window in the z-order.
struct ZPlace {
  enum class Kind { none, after, topmost };
  Kind kind = Kind::none;
  WindowHandle window;  // for `after`: directly beneath this window
  static ZPlace none() { return {}; }
  static ZPlace after(WindowHandle w) { return {Kind::after, w}; }
  static ZPlace topmost() { return {Kind::topmost, {}}; }
};

enum class WindowMessage : std::uint32_t { window_pos_changed, nc_destroy };

using SubclassProc = std::intptr_t (*)(WindowHandle window, WindowMessage message, std::uintptr_t wparam,
                                       std::intptr_t lparam, std::uintptr_t id, std::uintptr_t reference);

struct WindowSpec {
  std::uint32_t ex_style = 0;
  std::string class_name;
  std::string title;
  std::uint32_t style = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  WindowHandle owner;
};

struct DeferBatch {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
};

class WindowSystem {
 public:
  WindowSystem() = default;
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;
  virtual ~WindowSystem() = default;

  // Whether the pictures drawn into layered windows reach the screen. Where they do not (the
  // models, or a page shown in another program's window), the page draws what they would show.
  virtual bool shows_window_pictures() const = 0;

  // False when the class is already registered (harmless to callers).
  virtual bool register_class(std::string_view name) = 0;
  // Null for an unregistered class or a failure. Windows start hidden at the back.
  virtual WindowHandle create_window(const WindowSpec& spec) = 0;
  // Sends the last message to the subclass chain first; false for an unknown window.
  virtual bool destroy_window(WindowHandle window) = 0;
  virtual bool is_window(WindowHandle window) const = 0;

  virtual std::uint32_t style(WindowHandle window) const = 0;
  virtual std::uint32_t ex_style(WindowHandle window) const = 0;
  virtual void set_style(WindowHandle window, std::uint32_t style) = 0;
  virtual void set_ex_style(WindowHandle window, std::uint32_t ex_style) = 0;

  // Moves, sizes, re-orders, shows or hides as the flags say; a change of place or size reaches
  // the subclass chain before this returns.
  virtual bool set_window_pos(WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height, std::uint32_t flags) = 0;
  // Shown without activation, or hidden.
  virtual void show_window(WindowHandle window, bool show) = 0;
  virtual bool is_visible(WindowHandle window) const = 0;
  virtual bool is_iconic(WindowHandle window) const = 0;

  // On success the window owns the region (it leaves the graphics objects).
  virtual bool set_window_region(WindowHandle window, RegionHandle region, bool redraw) = 0;
  // Copies width × height pixels from (source_x, source_y) of the context's bitmap and places
  // the window at (x, y) with that size.
  virtual bool update_layered_window(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height, DcHandle source, std::int32_t source_x,
                                     std::int32_t source_y) = 0;
  virtual bool set_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value) = 0;

  virtual bool set_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t reference) = 0;
  virtual bool remove_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id) = 0;
  // Inside a subclass procedure: hands the message to the next procedure of the chain (0 at its end).
  virtual std::intptr_t def_subclass_proc(WindowHandle window, WindowMessage message, std::uintptr_t wparam,
                                          std::intptr_t lparam) = 0;

  // A batch of moves applied together by end_defer; each window's change then reaches its
  // subclass chain.
  virtual DeferBatch begin_defer(int expected) = 0;
  virtual bool defer(DeferBatch batch, WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y,
                     std::int32_t width, std::int32_t height, std::uint32_t flags) = 0;
  virtual bool end_defer(DeferBatch batch) = 0;

  // The process's own top-level windows, front first.
  virtual std::vector<WindowHandle> z_order() const = 0;

  // Runs `calls` (calls of this window system) and returns once they have run, where they cost
  // least: a system whose windows belong to one thread runs them there in one hand-over instead
  // of one per call. What the calls do and answer is the same.
  virtual void run_together(const std::function<void()>& calls) { calls(); }
};

// The process's windows (their regions and pictures come from system_gdi()).
WindowSystem& system_windows();

}  // namespace platform
