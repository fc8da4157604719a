// Top-level native windows, as a model: class registration, creation and destruction, styles,
// placement and z-order (front first, topmost windows before the others), visibility, the
// window region, the picture of a layered window, compositor attributes, subclass procedures
// and deferred batch moves. Position changes reach the subclass chain synchronously, as the
// system sends them. A test reads every record back, keeps a log of the calls and makes chosen
// calls fail.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
// Extended styles the model knows by these bits of its own.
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

// The picture a layered window shows: its screen position, size and premultiplied pixels.
struct LayeredPicture {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

struct WindowRecord {
  WindowHandle handle;
  std::string class_name;
  std::string title;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  WindowHandle owner;
  RegionRect rect;  // screen pixels
  bool visible = false;
  bool iconic = false;
  bool topmost = false;
  std::optional<std::vector<RegionRect>> region;  // window-relative; none: the whole window
  std::optional<LayeredPicture> picture;
  std::map<std::uint32_t, std::uint32_t> attributes;
};

struct DeferBatch {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
};

enum class WindowCall {
  create_window,
  set_window_pos,
  set_window_region,
  update_layered_window,
  set_attribute,
  set_subclass,
  begin_defer,
  defer,
  end_defer,
};

class WindowModel {
 public:
  explicit WindowModel(GdiModel& gdi);
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;

  // False when the class is already registered (harmless to callers).
  bool register_class(std::string_view name);
  // Null for an unregistered class or an injected failure. Windows start hidden at the back.
  WindowHandle create_window(const WindowSpec& spec);
  // Sends the last message to the subclass chain first; false for an unknown window.
  bool destroy_window(WindowHandle window);
  bool is_window(WindowHandle window) const;

  std::uint32_t style(WindowHandle window) const;
  std::uint32_t ex_style(WindowHandle window) const;
  void set_style(WindowHandle window, std::uint32_t style);
  void set_ex_style(WindowHandle window, std::uint32_t ex_style);

  // Moves, sizes, re-orders, shows or hides as the flags say; a change of place or size reaches
  // the subclass chain before this returns.
  bool set_window_pos(WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height, std::uint32_t flags);
  // Shown without activation, or hidden.
  void show_window(WindowHandle window, bool show);
  bool is_visible(WindowHandle window) const;
  bool is_iconic(WindowHandle window) const;
  void set_iconic(WindowHandle window, bool iconic);

  // On success the window owns the region (it leaves the graphics objects).
  bool set_window_region(WindowHandle window, RegionHandle region, bool redraw);
  // Copies width × height pixels from (source_x, source_y) of the context's bitmap and places
  // the window at (x, y) with that size.
  bool update_layered_window(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, DcHandle source, std::int32_t source_x, std::int32_t source_y);
  bool set_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value);

  bool set_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t reference);
  bool remove_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id);
  // Inside a subclass procedure: hands the message to the next procedure of the chain (0 at its end).
  std::intptr_t def_subclass_proc(WindowHandle window, WindowMessage message, std::uintptr_t wparam,
                                  std::intptr_t lparam);
  std::size_t subclass_count(WindowHandle window) const;

  // A batch of moves applied together by end_defer; each window's change then reaches its
  // subclass chain.
  DeferBatch begin_defer(int expected);
  bool defer(DeferBatch batch, WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y, std::int32_t width,
             std::int32_t height, std::uint32_t flags);
  bool end_defer(DeferBatch batch);

  std::optional<WindowRecord> record(WindowHandle window) const;
  // Front first.
  std::vector<WindowHandle> z_order() const;

  // Names of the calls made, in order ("SetWindowPos", "EndDeferWindowPos" ...).
  std::vector<std::string> calls() const;
  void clear_calls();
  void fail(WindowCall call, bool failing = true);
  // Forgets every window, class, batch, log entry and injected failure.
  void reset();

 private:
  struct Subclass {
    SubclassProc proc;
    std::uintptr_t id;
    std::uintptr_t reference;
  };
  struct Window {
    WindowRecord record;
    std::vector<Subclass> subclasses;  // the latest first
  };
  struct Move {
    WindowHandle window;
    ZPlace place;
    std::int32_t x, y, width, height;
    std::uint32_t flags;
  };

  // Applies a move under the lock; true when the place or size changed.
  bool apply_locked(const Move& move);
  void place_locked(WindowHandle window, ZPlace place);
  void log_locked(std::string_view call);
  bool failing_locked(WindowCall call) const { return failing_.contains(call); }
  // Runs the chain without the lock.
  void send(WindowHandle window, WindowMessage message);

  GdiModel& gdi_;
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0x10000;
  std::set<std::string, std::less<>> classes_;
  std::map<std::uint64_t, Window> windows_;
  std::vector<WindowHandle> z_;
  std::map<std::uint64_t, std::vector<Move>> batches_;
  std::vector<std::string> calls_;
  std::set<WindowCall> failing_;
};

// The process's windows (their regions and pictures come from system_gdi()).
WindowModel& system_windows();

}  // namespace platform
