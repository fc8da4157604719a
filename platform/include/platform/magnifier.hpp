// The screen magnifier: hidden host windows whose magnifier child copies a source rectangle of
// the screen, leaving out the windows of its exclusion filter, and hands the picture to the
// host's scaling callback while the sampler thread dispatches its messages; and the listing of
// the screen's top-level windows with their processes. The model in platform/testing
// (magnifier_model.hpp), over a virtual screen, is the test double.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/monitors.hpp"

namespace platform {

using ScreenWindowId = std::uint64_t;

// One of the program's own top-level windows, as the sampler keeps them out of its pictures.
struct WindowListing {
  ScreenWindowId id = 0;
  bool visible = false;
  friend bool operator==(const WindowListing&, const WindowListing&) = default;
};

// The callback's view of one picture: `size` bytes at `data`, rows `stride` apart from `offset`.
struct ScalingImage {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t offset = 0;
};
using ScalingCallback = std::function<void(std::uint64_t host, const ScalingImage& image)>;

using MagnifierHost = std::uint64_t;

class Magnifier {
 public:
  Magnifier() = default;
  Magnifier(const Magnifier&) = delete;
  Magnifier& operator=(const Magnifier&) = delete;
  virtual ~Magnifier() = default;

  // The process the program's own windows belong to.
  virtual std::uint32_t own_process() const = 0;

  virtual bool initialize() = 0;
  virtual void uninitialize() = 0;
  // The host window with its magnifier child, identity transform and callback: the steps in
  // order, the first failing one answering false.
  virtual std::optional<MagnifierHost> create_host(const PixelRect& rect, ScalingCallback callback) = 0;
  virtual bool move_host(MagnifierHost host, const PixelRect& rect) = 0;
  virtual bool set_filter(MagnifierHost host, const std::vector<ScreenWindowId>& excluded) = 0;
  virtual void set_source(MagnifierHost host, const PixelRect& source) = 0;
  virtual void invalidate(MagnifierHost host) = 0;
  virtual void destroy_host(MagnifierHost host) = 0;
  // Top-level windows in z order (front first) with their processes; none when the
  // enumeration fails.
  virtual std::optional<std::vector<std::pair<ScreenWindowId, std::uint32_t>>> enumerate() const = 0;
  virtual bool is_visible(ScreenWindowId id) const = 0;
  // The sampler thread's message dispatch: every invalidated magnifier renders and calls back.
  virtual void dispatch() = 0;
};

// The process's magnifier, as chosen at start-up.
Magnifier& system_magnifier();

}  // namespace platform
