// The magnifier model over a virtual screen: windows of any process with pixel content over a
// desktop background, composed for each magnifier host from its source rectangle without its
// excluded windows. A test puts windows, stalls the callbacks, makes them deliver a wrong size
// or a short buffer, and makes a setup step fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/magnifier.hpp"

namespace platform {

struct ScreenWindow {
  ScreenWindowId id = 0;
  std::uint32_t process = 0;
  PixelRect rect;
  bool visible = true;
  std::vector<std::uint32_t> pixels;  // rows of rect.width words (blue low, alpha high), top first
};

enum class MagnifierCall { initialize, create_host, set_transform, set_callback, move_host, set_filter, enumerate };

class MagnifierModel final : public Magnifier {
 public:
  explicit MagnifierModel(std::uint32_t own_process = 1) : own_process_(own_process) {}

  std::uint32_t own_process() const override { return own_process_; }

  bool initialize() override;
  void uninitialize() override;
  std::optional<MagnifierHost> create_host(const PixelRect& rect, ScalingCallback callback) override;
  bool move_host(MagnifierHost host, const PixelRect& rect) override;
  bool set_filter(MagnifierHost host, const std::vector<ScreenWindowId>& excluded) override;
  void set_source(MagnifierHost host, const PixelRect& source) override;
  void invalidate(MagnifierHost host) override;
  void destroy_host(MagnifierHost host) override;
  // The program's own windows first, then the screen's (front first).
  std::optional<std::vector<std::pair<ScreenWindowId, std::uint32_t>>> enumerate() const override;
  bool is_visible(ScreenWindowId id) const override;
  void dispatch() override;

  // Model side.
  // The program's own top-level windows, listed beside the screen's (front first).
  using OwnWindows = std::function<std::vector<WindowListing>()>;
  void set_own_windows(OwnWindows source);
  void put_window(ScreenWindow window);
  void remove_window(ScreenWindowId id);
  void set_background(std::function<std::uint32_t(std::int32_t x, std::int32_t y)> background);
  // The next `times` calls fail.
  void fail_next(MagnifierCall call, int times = 1);
  void stall(bool stalled);
  // The next pictures come with this size, whatever the source.
  void deliver_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size);
  void short_buffer(bool short_buffer);
  bool initialized() const;
  std::size_t live_hosts() const;
  std::uint64_t callbacks() const;
  std::optional<std::vector<ScreenWindowId>> filter_of(MagnifierHost host) const;
  // The composed screen within a rectangle, leaving out `excluded`.
  std::vector<std::uint32_t> compose(const PixelRect& area, const std::vector<ScreenWindowId>& excluded) const;

 private:
  struct Host {
    PixelRect rect;
    PixelRect source;
    std::optional<std::vector<ScreenWindowId>> filter;
    ScalingCallback callback;
    bool invalid = false;
  };
  bool admit(MagnifierCall call) const;

  const std::uint32_t own_process_;
  mutable std::mutex mutex_;
  bool initialized_ = false;
  MagnifierHost next_ = 1;
  std::map<MagnifierHost, Host> hosts_;
  std::vector<ScreenWindow> windows_;  // bottom first
  std::function<std::uint32_t(std::int32_t, std::int32_t)> background_;
  OwnWindows own_windows_;
  mutable std::map<MagnifierCall, int> failures_;
  bool stalled_ = false;
  bool short_buffer_ = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size_;
  std::uint64_t callbacks_ = 0;
};

// The process's magnifier model, the one model_facilities() installs: the program's own windows
// are those of the window facility; this system reports no other program's windows.
MagnifierModel& magnifier_model();

}  // namespace platform
