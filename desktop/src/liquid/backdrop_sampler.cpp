// The desktop backdrop sampler's hosts, pacing, staleness and pictures, and its thread.
#include "liquid/backdrop_sampler.hpp"
#include "base/try.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace quillet::liquid {

using SteadyTime = base::Clock::SteadyTime;
using std::chrono::milliseconds;

// Samples the screen behind given regions and hands the pictures to their owners through shared
// BackdropSink objects. Owners queue a sink, change its region or close it, and wake the worker;
// run_pass then opens, updates or closes the matching magnifier hosts and says when it wants to
// run next. Pictures come back through on_picture, which checks them and stores changed ones in
// the sink. Sinks and the queue have locks or atomics, while hosts_ and entries_ have none and
// belong to the thread that runs run_pass.
std::optional<BackdropFrame> BackdropSink::frame() const {
  std::lock_guard lock(frame_mutex_);
  return frame_;
}

void BackdropSink::store_frame(BackdropFrame frame) {
  std::lock_guard lock(frame_mutex_);
  frame_ = std::move(frame);
}

Rect BackdropSink::region() const {
  std::lock_guard lock(region_mutex_);
  return region_;
}

void BackdropSink::set_region(Rect region) {
  {
    std::lock_guard lock(region_mutex_);
    region_ = region;
  }
  // Set after the region is written, so a pass that takes the flag reads the new region or a later
  // one.
  region_changed_.store(true);
}

// The pass's own view of one open host: when it is due, and which region and window list were last
// applied. A difference from the current values is what triggers an update.
struct BackdropSampler::Host {
  std::vector<platform::WindowListing> own_windows;
  SteadyTime next_due{};
  SteadyTime last_change{};
  std::shared_ptr<BackdropSink> sink;
  platform::MagnifierHost host = 0;
  Rect source;
  std::uint64_t window_generation = 0;
  bool filter_ok = false;
};

// What on_picture needs to judge a picture, found by host id. It is kept apart from Host because
// run_pass moves the Host objects between vectors.
struct BackdropSampler::Entry {
  SteadyTime last_callback{};
  std::optional<BackdropFrame> last_frame;
  std::shared_ptr<BackdropSink> sink;
  Rect source;
  bool filter_ok = false;
};

BackdropSampler::BackdropSampler(SamplerPorts ports) : ports_(std::move(ports)) {}
BackdropSampler::~BackdropSampler() = default;
std::size_t BackdropSampler::host_count() const { return hosts_.size(); }

// Returns false once stop_receiving was called, and the sink is then not queued.
bool BackdropSampler::receive(std::shared_ptr<BackdropSink> sink) {
  std::function<void()> waker;
  {
    std::lock_guard lock(channel_mutex_);
    if (!receiving_) return false;
    waiting_.push_back(std::move(sink));
    waker = waker_;
  }
  // Called after channel_mutex_ is released. The worker's waker locks the park, and the parked
  // thread calls has_waiting_sinks while holding the park, so calling it under the lock could
  // deadlock.
  if (waker) waker();
  return true;
}

void BackdropSampler::wake() {
  std::function<void()> waker;
  {
    std::lock_guard lock(channel_mutex_);
    waker = waker_;
  }
  if (waker) waker();
}

bool BackdropSampler::has_waiting_sinks() const {
  std::lock_guard lock(channel_mutex_);
  return !waiting_.empty();
}

void BackdropSampler::set_waker(std::function<void()> waker) {
  std::lock_guard lock(channel_mutex_);
  waker_ = std::move(waker);
}

void BackdropSampler::stop_receiving() {
  std::lock_guard lock(channel_mutex_);
  receiving_ = false;
}

void BackdropSampler::mark_failed(BackdropSink& sink) {
  sink.failed.store(true);
  if (ports_.wake_owner) ports_.wake_owner(sink.slot());
}

// Starts the magnifier on the first host only. If that or the host creation fails, just this sink
// is marked failed, and the next sink tries again.
void BackdropSampler::open_host(const std::shared_ptr<BackdropSink>& sink, SteadyTime now) {
  auto& magnifier = *ports_.magnifier;
  if (!initialized_) {
    if (!magnifier.initialize()) {
      mark_failed(*sink);
      return;
    }
    initialized_ = true;
  }
  const Rect region = sink->region();
  const auto host = magnifier.create_host(
      {region.left, region.top, region.width(), region.height()},
      [this](platform::MagnifierHost id, const platform::ScalingImage& image) { on_picture(id, image); });
  if (!host) {
    mark_failed(*sink);
    return;
  }
  // Setting last_callback to now starts the wait for the first picture, which pace_sampler_host
  // limits to 750 ms.
  entries_[*host] = Entry{now, std::nullopt, sink, region, false};
  hosts_.push_back(Host{{}, now, now, sink, *host, region, 0, false});
  // Forces a new window listing in this same pass, before the new host gets its filter.
  last_enumeration_.reset();
}

// Lists the windows again when there is no listing, when the generation changed or after two
// seconds. In between, only their visibility is read again.
void BackdropSampler::refresh_own_windows(SteadyTime now) {
  const std::uint64_t generation = ports_.own_window_generation ? ports_.own_window_generation() : 0;
  const bool due = !last_enumeration_ || generation != enumerated_generation_ ||
                   now - *last_enumeration_ >= milliseconds(2000);
  auto& magnifier = *ports_.magnifier;
  if (due) {
    // If the listing fails the list stays empty, and update_sampler_region then lets no picture
    // through.
    own_windows_.clear();
    if (const auto listed = magnifier.enumerate()) {
      for (const auto& [id, process] : *listed) {
        if (process == magnifier.own_process()) own_windows_.push_back({id, magnifier.is_visible(id)});
      }
      // A fixed order keeps a mere reshuffle of the listing from looking like a change to
      // update_sampler_region.
      std::stable_sort(own_windows_.begin(), own_windows_.end(),
                       [](const auto& a, const auto& b) { return a.id < b.id; });
    }
    last_enumeration_ = now;
    enumerated_generation_ = generation;
  }
  for (auto& window : own_windows_) window.visible = magnifier.is_visible(window.id);
}

// Returns the time of the next due host, or nothing when no host is open and the thread can sleep
// until woken.
std::optional<SteadyTime> BackdropSampler::run_pass() {
  auto& magnifier = *ports_.magnifier;
  const SteadyTime now = ports_.clock->steady_now();
  // Runs on the pass after the last host closed, before new sinks are opened, which start the
  // magnifier again.
  if (hosts_.empty() && initialized_) {
    magnifier.uninitialize();
    own_windows_.clear();
    last_enumeration_.reset();
    initialized_ = false;
  }
  std::vector<std::shared_ptr<BackdropSink>> arrived;
  {
    std::lock_guard lock(channel_mutex_);
    arrived.swap(waiting_);
  }
  for (const auto& sink : arrived) {
    // A sink closed while still queued never gets a host.
    if (!sink->closed.load()) open_host(sink, now);
  }
  if (hosts_.empty()) return std::nullopt;

  refresh_own_windows(now);
  std::vector<Host> kept;
  for (auto& host : hosts_) {
    if (host.sink->closed.load()) {
      close_sampler_host(host);
    } else if (!update_sampler_region(host, now)) {
      // Must come before the close, which drops the host's reference to the sink.
      mark_failed(*host.sink);
      close_sampler_host(host);
    } else {
      kept.push_back(std::move(host));
    }
  }
  hosts_ = std::move(kept);
  magnifier.dispatch();
  if (hosts_.empty()) return std::nullopt;
  SteadyTime earliest = hosts_.front().next_due;
  for (const auto& host : hosts_) earliest = std::min(earliest, host.next_due);
  return earliest;
}

// Brings one host up to date; false means the host is beyond use and run_pass fails its sink.
bool BackdropSampler::update_sampler_region(Host& host, SteadyTime now) {
  const std::uint64_t generation = enumerated_generation_;
  // A new region makes the host due at once and puts it back on the fastest pace.
  if (host.sink->take_region_changed()) host.last_change = host.next_due = now;
  // A host that is not due is still updated when our own windows changed, so that a new window is
  // filtered out without waiting.
  if (now < host.next_due && host.own_windows == own_windows_ && host.window_generation == generation) return true;
  const Rect region = host.sink->region();
  const std::int32_t width = region.width(), height = region.height();
  if (width < 1 || width > kMaxSampleSide || height < 1 || height > kMaxSampleSide) return false;
  auto& magnifier = *ports_.magnifier;
  if (region != host.source) {
    if (!magnifier.move_host(host.host, {region.left, region.top, width, height})) return false;
    host.source = region;
  }
  if (!host.filter_ok || host.own_windows != own_windows_ || host.window_generation != generation) {
    host.own_windows = own_windows_;
    host.window_generation = generation;
    std::vector<platform::ScreenWindowId> excluded;
    for (const auto& window : own_windows_) excluded.push_back(window.id);
    // No picture is ever taken without our own windows left out.
    host.filter_ok = !excluded.empty() && magnifier.set_filter(host.host, excluded);
  }
  // on_picture sees only the entry, so source and filter state are copied there before the new
  // picture is requested.
  auto& entry = entries_[host.host];
  entry.source = host.source;
  entry.filter_ok = host.filter_ok;
  magnifier.set_source(host.host, {host.source.left, host.source.top, width, height});
  magnifier.invalidate(host.host);
  return pace_sampler_host(host, now);
}

// Sets the next due time by how long the picture has been still, and returns false when pictures
// have stopped coming.
bool BackdropSampler::pace_sampler_host(Host& host, SteadyTime now) {
  const Entry& entry = entries_[host.host];
  SteadyTime reference = host.last_change;
  if (entry.last_frame) reference = std::max(reference, entry.last_frame->captured_at);
  // Clamped at zero, as a frame may carry a later time than the `now` read at the start of the
  // pass.
  const auto since = std::max(now - reference, SteadyTime::duration::zero());
  // A change 200 ms ago gives 16 ms, one 3 s ago gives 50 ms, and anything over 5 s gives 150 ms.
  const milliseconds interval = since < milliseconds(500)    ? milliseconds(16)
                                : since <= milliseconds(5000) ? milliseconds(50)
                                                              : milliseconds(150);
  host.next_due = now + interval;
  const auto quiet = now - entry.last_callback;
  // A host may be silent for 750 ms before its first frame and for 2 s after it. Pictures dropped
  // for a missing filter do not count as a callback, so a host that never gets its filter fails
  // here too.
  return quiet <= (entry.last_frame ? milliseconds(2000) : milliseconds(750));
}

void BackdropSampler::close_sampler_host(Host& host) {
  // The entry goes first, so a picture arriving during the destruction finds none and is ignored.
  entries_.erase(host.host);
  ports_.magnifier->destroy_host(host.host);
  host.sink.reset();
}

// Drops a picture that is malformed, unfiltered or of another size than the current source. One
// that equals the last frame only counts as a sign of life.
void BackdropSampler::on_picture(platform::MagnifierHost host, const platform::ScalingImage& image) {
  // Widened to 64 bits so that the size products below do not overflow.
  const std::uint64_t w = image.width, h = image.height;
  if (image.data == nullptr || w == 0 || h == 0 || image.stride < w * 4 || w > kMaxSampleSide ||
      h > kMaxSampleSide) {
    return;
  }
  // The last row needs only its pixels, not the full stride: width 2, height 3 and stride 12 take
  // 24 + 8 = 32 bytes.
  if (image.offset + static_cast<std::uint64_t>(image.stride) * (h - 1) + w * 4 > image.size) return;
  const auto found = entries_.find(host);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  if (!entry.filter_ok) return;
  if (static_cast<std::int64_t>(w) != entry.source.width() || static_cast<std::int64_t>(h) != entry.source.height()) {
    return;
  }
  const SteadyTime now = ports_.clock->steady_now();
  // Set before the comparison, so an unchanged screen does not look like a stalled host.
  entry.last_callback = now;
  const std::size_t row = w * 4;
  auto row_at = [&](std::uint64_t i) { return image.data + image.offset + i * image.stride; };
  if (entry.last_frame && entry.last_frame->source == entry.source && entry.last_frame->width == w &&
      entry.last_frame->height == h) {
    bool same = true;
    for (std::uint64_t i = 0; i < h && same; ++i) {
      // Compared row by row because the source rows may have padding, while stored frames are
      // packed.
      same = std::memcmp(row_at(i), entry.last_frame->pixels->data() + i * row, row) == 0;
    }
    // captured_at stays at the last real change, which lets the pace slow down.
    if (same) return;
  }
  // Each changed picture gets its own buffer, so a frame handed out earlier is not overwritten.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(row * h, 0);
  for (std::uint64_t i = 0; i < h; ++i) std::memcpy(pixels->data() + i * row, row_at(i), row);
  BackdropFrame frame{now, std::move(pixels), entry.source, static_cast<std::uint32_t>(w),
                      static_cast<std::uint32_t>(h)};
  entry.last_frame = frame;
  entry.sink->store_frame(std::move(frame));
  if (ports_.wake_owner) ports_.wake_owner(entry.sink->slot());
}

// Only queues the sink; the host is opened by a later pass, and a failure there shows up in
// latest_backdrop_frame.
tl::expected<BackdropSinkHandle, std::string> open_backdrop_sink(const std::shared_ptr<BackdropSampler>& sampler,
                                                                 Rect region, std::uint8_t slot) {
  auto sink = std::make_shared<BackdropSink>(region, slot);
  if (!sampler->receive(sink)) return base::fail(kSamplerStoppedText);
  return BackdropSinkHandle{std::move(sink), sampler};
}

void set_backdrop_region(const BackdropSinkHandle& handle, Rect region) {
  handle.sink->set_region(region);
  handle.sampler->wake();
}

tl::expected<std::optional<BackdropFrame>, std::string> latest_backdrop_frame(const BackdropSinkHandle& handle) {
  // Checked first, so a failed sink reports the error and not its last, outdated frame.
  if (handle.sink->failed.load()) return base::fail(kSamplingInterruptedText);
  return handle.sink->frame();
}

// Marks the sink and wakes the worker, whose next pass destroys the host. A handle without a sink
// is ignored.
void close_backdrop_sink(const BackdropSinkHandle& handle) {
  if (!handle.sink) return;
  handle.sink->closed.store(true);
  handle.sampler->wake();
}

namespace {

// The thread's park: a wake-up ends it early; several wakes collapse into one.
struct Park {
  std::mutex mutex;
  std::condition_variable signal;
  bool woken = false;
};

}  // namespace

tl::expected<std::shared_ptr<BackdropSampler>, std::string> start_glass_backdrop_worker(SamplerPorts ports) {
  // A function-local static, so the worker starts once per process. Later calls get the same
  // result, a failure included, and their ports are not used.
  static const auto record = [&]() -> tl::expected<std::shared_ptr<BackdropSampler>, std::string> {
    auto sampler = std::make_shared<BackdropSampler>(std::move(ports));
    auto park = std::make_shared<Park>();
    sampler->set_waker([park] {
      {
        std::lock_guard lock(park->mutex);
        park->woken = true;
      }
      park->signal.notify_one();
    });
    try {
      // The thread holds its own references, so sampler and park live on even if the callers let
      // go of theirs.
      std::thread thread([sampler, park] {
        pthread_setname_np(pthread_self(), "glass-backdrop");
        for (;;) {
          const auto due = sampler->run_pass();
          std::unique_lock lock(park->mutex);
          if (due) {
            // A wake during run_pass has already set `woken`, so the wait returns at once and no
            // request is lost.
            park->signal.wait_until(lock, *due, [&] { return park->woken; });
          } else {
            // Waiting sinks are checked as well, so one that is already queued does not depend on
            // the wake-up.
            park->signal.wait(lock, [&] { return park->woken || sampler->has_waiting_sinks(); });
          }
          park->woken = false;
        }
      });
      thread.detach();
    } catch (const std::exception& error) {
      return base::fail(error.what());
    }
    return sampler;
  }();
  return record;
}

}  // namespace quillet::liquid
