// The magnifier model: host bookkeeping and the composition of the virtual screen.
#include "platform/testing/magnifier_model.hpp"

#include <algorithm>

#include "platform/native_window.hpp"

namespace platform {

// Plays a screen magnifier in memory: hosts are created, given a source and filter and marked
// invalid, and dispatch() then composes each marked host's picture and hands it to that host's
// callback. Screen windows are kept bottom first, so composing paints forwards and listing runs
// backwards. One mutex guards this state, while host callbacks and the source of the program's own
// windows run after it is released. Injected failures are counted per call and used up as calls
// are tried: with a count of 2, two calls fail and the third succeeds. The lock must be held for
// that counting.
bool MagnifierModel::admit(MagnifierCall call) const {
  const auto found = failures_.find(call);
  if (found == failures_.end()) return true;
  if (--found->second <= 0) failures_.erase(found);
  return false;
}

bool MagnifierModel::initialize() {
  std::lock_guard lock(mutex_);
  if (!admit(MagnifierCall::initialize)) return false;
  initialized_ = true;
  return true;
}

void MagnifierModel::uninitialize() {
  std::lock_guard lock(mutex_);
  initialized_ = false;
}

std::optional<MagnifierHost> MagnifierModel::create_host(const PixelRect& rect, ScalingCallback callback) {
  std::lock_guard lock(mutex_);
  // The checks stop at the first refusal, so a failure set for a later step stays pending, and a
  // call before initialize() uses up none.
  if (!initialized_ || !admit(MagnifierCall::create_host) || !admit(MagnifierCall::set_transform) ||
      !admit(MagnifierCall::set_callback)) {
    return std::nullopt;
  }
  const MagnifierHost id = next_++;
  // The source starts as the host's own rectangle, so a host invalidated before set_source() shows
  // the screen beneath it.
  hosts_[id] = Host{rect, rect, std::nullopt, std::move(callback), false};
  return id;
}

bool MagnifierModel::move_host(MagnifierHost host, const PixelRect& rect) {
  std::lock_guard lock(mutex_);
  const auto found = hosts_.find(host);
  if (found == hosts_.end() || !admit(MagnifierCall::move_host)) return false;
  found->second.rect = rect;
  return true;
}

bool MagnifierModel::set_filter(MagnifierHost host, const std::vector<ScreenWindowId>& excluded) {
  std::lock_guard lock(mutex_);
  const auto found = hosts_.find(host);
  if (found == hosts_.end() || !admit(MagnifierCall::set_filter)) return false;
  found->second.filter = excluded;
  return true;
}

void MagnifierModel::set_source(MagnifierHost host, const PixelRect& source) {
  std::lock_guard lock(mutex_);
  if (const auto found = hosts_.find(host); found != hosts_.end()) found->second.source = source;
}

void MagnifierModel::invalidate(MagnifierHost host) {
  std::lock_guard lock(mutex_);
  // Only marks the host; several calls before the next dispatch() yield one picture.
  if (const auto found = hosts_.find(host); found != hosts_.end()) found->second.invalid = true;
}

void MagnifierModel::destroy_host(MagnifierHost host) {
  std::lock_guard lock(mutex_);
  hosts_.erase(host);
}

std::optional<std::vector<std::pair<ScreenWindowId, std::uint32_t>>> MagnifierModel::enumerate() const {
  OwnWindows own_windows;
  std::vector<std::pair<ScreenWindowId, std::uint32_t>> screen;
  {
    std::lock_guard lock(mutex_);
    if (!admit(MagnifierCall::enumerate)) return std::nullopt;
    own_windows = own_windows_;
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) screen.emplace_back(it->id, it->process);
  }
  // The window model is asked without our lock held.
  std::vector<std::pair<ScreenWindowId, std::uint32_t>> list;
  if (own_windows) {
    for (const auto& own : own_windows()) list.emplace_back(own.id, own_process_);
  }
  list.insert(list.end(), screen.begin(), screen.end());
  return list;
}

bool MagnifierModel::is_visible(ScreenWindowId id) const {
  OwnWindows own_windows;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_) {
      // A screen window settles the answer even when hidden; the program's own windows are asked
      // only for an id not found here.
      if (w.id == id) return w.visible;
    }
    own_windows = own_windows_;
  }
  if (own_windows) {
    for (const auto& own : own_windows()) {
      if (own.id == id) return own.visible;
    }
  }
  return false;
}

void MagnifierModel::set_own_windows(OwnWindows source) {
  std::lock_guard lock(mutex_);
  own_windows_ = std::move(source);
}

// Takes no lock, because dispatch() calls it with the mutex held and a std::mutex cannot be locked
// twice by one thread. For the same reason the background function must not call the model's
// locking methods.
std::vector<std::uint32_t> MagnifierModel::compose(const PixelRect& area,
                                                   const std::vector<ScreenWindowId>& excluded) const {
  // Negative sizes count as zero here and the loops then do not run, giving an empty picture.
  std::vector<std::uint32_t> out(static_cast<std::size_t>(std::max(area.width, 0)) * std::max(area.height, 0));
  for (std::int32_t y = 0; y < area.height; ++y) {
    for (std::int32_t x = 0; x < area.width; ++x) {
      out[static_cast<std::size_t>(y) * area.width + x] =
          background_ ? background_(area.x + x, area.y + y) : 0xFF000000U;
    }
  }
  // Bottom to front, so later windows overwrite earlier ones; pixels replace what is beneath
  // without blending, whatever their alpha.
  for (const auto& w : windows_) {
    if (!w.visible || std::find(excluded.begin(), excluded.end(), w.id) != excluded.end()) continue;
    // Visits just the overlap of window and area. A window at x -5, 20 wide, over an area at x 0,
    // 10 wide, gives x 0 to 9, read from window columns 5 to 14.
    for (std::int32_t y = std::max(w.rect.y, area.y); y < std::min(w.rect.y + w.rect.height, area.y + area.height);
         ++y) {
      for (std::int32_t x = std::max(w.rect.x, area.x); x < std::min(w.rect.x + w.rect.width, area.x + area.width);
           ++x) {
        const std::size_t from = static_cast<std::size_t>(y - w.rect.y) * w.rect.width + (x - w.rect.x);
        // A window with fewer pixels than its rectangle needs leaves what lies beneath showing in
        // the rest.
        if (from < w.pixels.size()) out[static_cast<std::size_t>(y - area.y) * area.width + (x - area.x)] = w.pixels[from];
      }
    }
  }
  return out;
}

// Works in two passes: pictures are built under the lock, then delivered. Each delivery owns its
// bytes and a copy of the callback, so a callback may destroy its host; a host destroyed by an
// earlier callback in the same pass still gets its picture. The bytes live only until this method
// returns.
void MagnifierModel::dispatch() {
  struct Delivery {
    MagnifierHost host;
    ScalingCallback callback;
    std::vector<std::uint8_t> bytes;
    ScalingImage image;
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, host] : hosts_) {
      if (!host.invalid) continue;
      // Cleared before the stall check, so an invalidation met while stalled is dropped; after the
      // stall ends the host needs a new one.
      host.invalid = false;
      if (stalled_) continue;
      // The magnifier renders at its window's size; it shows its filter-less picture never.
      PixelRect area = host.source;
      // Replaces only the size; the picture still starts at the source's corner.
      if (size_) {
        area.width = static_cast<std::int32_t>(size_->first);
        area.height = static_cast<std::int32_t>(size_->second);
      }
      const auto words = compose(area, host.filter.value_or(std::vector<ScreenWindowId>{}));
      Delivery d{id, host.callback, {}, {}};
      const std::uint32_t offset = 16;
      // Rows carry 8 bytes of padding and the pixels start 16 bytes in, so a reader must use the
      // stride and offset. At width 4 the stride is 24, and pixel (1, 2) lies at 16 + 2 * 24 + 4 =
      // 68. Header and padding keep the 0xCD fill.
      const std::uint32_t stride = static_cast<std::uint32_t>(area.width) * 4 + 8;
      d.bytes.assign(offset + static_cast<std::size_t>(stride) * area.height, 0xCD);
      for (std::int32_t y = 0; y < area.height; ++y) {
        for (std::int32_t x = 0; x < area.width; ++x) {
          const std::uint32_t v = words[static_cast<std::size_t>(y) * area.width + x];
          std::uint8_t* p = d.bytes.data() + offset + static_cast<std::size_t>(y) * stride + x * 4;
          // Writes the word low byte first, so blue comes first and alpha last on any host byte
          // order.
          p[0] = static_cast<std::uint8_t>(v);
          p[1] = static_cast<std::uint8_t>(v >> 8);
          p[2] = static_cast<std::uint8_t>(v >> 16);
          p[3] = static_cast<std::uint8_t>(v >> 24);
        }
      }
      // Nine bytes reach past the last row's padding into its last pixel: a 4 x 3 picture has 88
      // bytes, and the reported 79 lack that pixel's alpha. Only the reported size shrinks.
      const std::size_t size = short_buffer_ ? d.bytes.size() - 9 : d.bytes.size();
      d.image = {nullptr, size, static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height),
                 stride, offset};
      ++callbacks_;
      deliveries.push_back(std::move(d));
    }
  }
  // Called without the lock, as the system calls back from inside the dispatch.
  for (auto& d : deliveries) {
    // Set only now, when the bytes have reached their final place in the list.
    d.image.data = d.bytes.data();
    if (d.callback) d.callback(d.host, d.image);
  }
}

void MagnifierModel::put_window(ScreenWindow window) {
  std::lock_guard lock(mutex_);
  // Putting a known id again replaces the window and also brings it to the front, since the new
  // one goes last.
  std::erase_if(windows_, [&](const ScreenWindow& w) { return w.id == window.id; });
  windows_.push_back(std::move(window));
}

void MagnifierModel::remove_window(ScreenWindowId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const ScreenWindow& w) { return w.id == id; });
}

void MagnifierModel::set_background(std::function<std::uint32_t(std::int32_t, std::int32_t)> background) {
  std::lock_guard lock(mutex_);
  background_ = std::move(background);
}

void MagnifierModel::fail_next(MagnifierCall call, int times) {
  std::lock_guard lock(mutex_);
  // Replaces any count still pending for this call; counts do not add up.
  failures_[call] = times;
}

void MagnifierModel::stall(bool stalled) {
  std::lock_guard lock(mutex_);
  stalled_ = stalled;
}

void MagnifierModel::deliver_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  std::lock_guard lock(mutex_);
  size_ = size;
}

void MagnifierModel::short_buffer(bool value) {
  std::lock_guard lock(mutex_);
  short_buffer_ = value;
}

bool MagnifierModel::initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

std::size_t MagnifierModel::live_hosts() const {
  std::lock_guard lock(mutex_);
  return hosts_.size();
}

std::uint64_t MagnifierModel::callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

std::optional<std::vector<ScreenWindowId>> MagnifierModel::filter_of(MagnifierHost host) const {
  std::lock_guard lock(mutex_);
  const auto found = hosts_.find(host);
  if (found == hosts_.end()) return std::nullopt;
  return found->second.filter;
}

MagnifierModel& magnifier_model() {
  // The inner function runs once, on first use, so the source of own windows is in place before
  // any caller gets the model.
  static MagnifierModel& model = []() -> MagnifierModel& {
    static MagnifierModel made;
    made.set_own_windows([] {
      std::vector<WindowListing> own;
      // Looked up at each listing, so the answer follows the window system's present order and
      // visibility.
      auto& windows = system_windows();
      for (const auto handle : windows.z_order()) own.push_back({handle.value, windows.is_visible(handle)});
      return own;
    });
    return made;
  }();
  return model;
}

}  // namespace platform
