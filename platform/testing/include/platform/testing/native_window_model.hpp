// The window system's model: the record of every window (styles, rectangle, visibility,
// region, layered picture, attributes), the z-order, subclass chains and deferred batches, a
// log of the calls made and chosen calls made to fail. Regions and pictures come from a
// GdiModel, as the system takes them from its graphics objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_window.hpp"
#include "platform/testing/gdi_model.hpp"

namespace platform {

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

class WindowModel final : public WindowSystem {
 public:
  explicit WindowModel(GdiModel& gdi);

  bool register_class(std::string_view name) override;
  // Null for an unregistered class or an injected failure.
  WindowHandle create_window(const WindowSpec& spec) override;
  bool destroy_window(WindowHandle window) override;
  bool is_window(WindowHandle window) const override;
  // The model's pictures reach no screen.
  bool shows_window_pictures() const override { return false; }

  std::uint32_t style(WindowHandle window) const override;
  std::uint32_t ex_style(WindowHandle window) const override;
  void set_style(WindowHandle window, std::uint32_t style) override;
  void set_ex_style(WindowHandle window, std::uint32_t ex_style) override;

  bool set_window_pos(WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height, std::uint32_t flags) override;
  void show_window(WindowHandle window, bool show) override;
  bool is_visible(WindowHandle window) const override;
  bool is_iconic(WindowHandle window) const override;
  // The user minimises or restores the window.
  void set_iconic(WindowHandle window, bool iconic);

  bool set_window_region(WindowHandle window, RegionHandle region, bool redraw) override;
  bool update_layered_window(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, DcHandle source, std::int32_t source_x,
                             std::int32_t source_y) override;
  bool set_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value) override;

  bool set_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t reference) override;
  bool remove_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id) override;
  std::intptr_t def_subclass_proc(WindowHandle window, WindowMessage message, std::uintptr_t wparam,
                                  std::intptr_t lparam) override;
  std::size_t subclass_count(WindowHandle window) const;

  DeferBatch begin_defer(int expected) override;
  bool defer(DeferBatch batch, WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y, std::int32_t width,
             std::int32_t height, std::uint32_t flags) override;
  bool end_defer(DeferBatch batch) override;

  std::optional<WindowRecord> record(WindowHandle window) const;
  // Hands the window's layered picture to `read` under the model's lock (no copy of the record);
  // false when the window is unknown or has no picture.
  bool read_picture(WindowHandle window, const std::function<void(const LayeredPicture&)>& read) const;
  // Every window of the model, front first.
  std::vector<WindowHandle> z_order() const override;

  // Names of the calls made, in order ("SetWindowPos", "EndDeferWindowPos" ...).
  std::vector<std::string> calls() const;
  void clear_calls();
  // Whether calls are logged (on by default); a real backend mirroring every frame through the
  // model turns it off, or the log grows with every motion frame for as long as the program runs.
  void keep_calls(bool keep);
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
  bool keep_calls_ = true;
  std::set<WindowCall> failing_;
};

// The process's window model, the one model_facilities() installs.
WindowModel& window_model();

}  // namespace platform
