// The desktop backdrop sampler: one "glass-backdrop" thread that keeps a magnifier host for
// every open backdrop sink, points it at the sink's screen area with the program's own windows
// excluded, keeps a picture only when it differs from the last one, paces itself at 16, 50 or
// 150 ms, gives up on a host that stops calling back, and wakes the sink's owner through the
// material wake. The sink is what a renderer holds: the latest picture, the requested area and
// the failed and closed flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "liquid/scene.hpp"
#include "platform/magnifier.hpp"

namespace quillet::liquid {

inline constexpr std::string_view kSamplingInterruptedText = "桌面取样已中断";
inline constexpr std::string_view kSamplerStoppedText = "桌面取样线程已停止";
inline constexpr std::int32_t kMaxSampleSide = 8192;

struct BackdropFrame {
  base::Clock::SteadyTime captured_at{};
  // Rows of width x 4 bytes, top row first, as the magnifier delivers them (B, G, R, A).
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  Rect source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class BackdropSink {
 public:
  BackdropSink(Rect region, std::uint8_t slot) : region_(region), slot_(slot) {}
  std::uint8_t slot() const { return slot_; }

  std::optional<BackdropFrame> frame() const;
  void store_frame(BackdropFrame frame);
  Rect region() const;
  void set_region(Rect region);
  bool take_region_changed() { return region_changed_.exchange(false); }

  std::atomic<bool> failed{false};
  std::atomic<bool> closed{false};

 private:
  mutable std::mutex frame_mutex_;
  std::optional<BackdropFrame> frame_;
  mutable std::mutex region_mutex_;
  Rect region_;
  std::atomic<bool> region_changed_{false};
  const std::uint8_t slot_;
};

// What the sampler reaches of the world.
struct SamplerPorts {
  platform::Magnifier* magnifier = nullptr;
  base::Clock* clock = nullptr;
  std::function<std::uint64_t()> own_window_generation;
  std::function<void(std::uint8_t slot)> wake_owner;
};

class BackdropSampler {
 public:
  explicit BackdropSampler(SamplerPorts ports);
  BackdropSampler(const BackdropSampler&) = delete;
  BackdropSampler& operator=(const BackdropSampler&) = delete;
  ~BackdropSampler();

  // The channel of new sinks; false once the thread stopped receiving.
  bool receive(std::shared_ptr<BackdropSink> sink);
  // Wakes the thread early (a new sink, a region change, a closed sink, a window event).
  void wake();
  // One turn of the thread's loop; the earliest due check of a host, none without hosts.
  std::optional<base::Clock::SteadyTime> run_pass();
  bool has_waiting_sinks() const;
  std::size_t host_count() const;

  // The thread's side: called by `wake` and `receive`.
  void set_waker(std::function<void()> waker);
  void stop_receiving();

 private:
  struct Host;
  struct Entry;
  void mark_failed(BackdropSink& sink);
  void open_host(const std::shared_ptr<BackdropSink>& sink, base::Clock::SteadyTime now);
  void refresh_own_windows(base::Clock::SteadyTime now);
  bool update_sampler_region(Host& host, base::Clock::SteadyTime now);
  bool pace_sampler_host(Host& host, base::Clock::SteadyTime now);
  void close_sampler_host(Host& host);
  void on_picture(platform::MagnifierHost host, const platform::ScalingImage& image);

  SamplerPorts ports_;
  mutable std::mutex channel_mutex_;
  std::vector<std::shared_ptr<BackdropSink>> waiting_;
  bool receiving_ = true;
  std::function<void()> waker_;

  // The thread's own state.
  std::vector<Host> hosts_;
  std::map<platform::MagnifierHost, Entry> entries_;
  bool initialized_ = false;
  std::vector<platform::WindowListing> own_windows_;
  std::optional<base::Clock::SteadyTime> last_enumeration_;
  std::uint64_t enumerated_generation_ = 0;
};

// A renderer's hold on its sink.
struct BackdropSinkHandle {
  std::shared_ptr<BackdropSink> sink;
  std::shared_ptr<BackdropSampler> sampler;
};

tl::expected<BackdropSinkHandle, std::string> open_backdrop_sink(const std::shared_ptr<BackdropSampler>& sampler,
                                                                 Rect region, std::uint8_t slot);
void set_backdrop_region(const BackdropSinkHandle& handle, Rect region);
tl::expected<std::optional<BackdropFrame>, std::string> latest_backdrop_frame(const BackdropSinkHandle& handle);
void close_backdrop_sink(const BackdropSinkHandle& handle);

// The process's sampler with its "glass-backdrop" thread, started on first use; the start
// error's text when the thread could not start.
tl::expected<std::shared_ptr<BackdropSampler>, std::string> start_glass_backdrop_worker(SamplerPorts ports);

}  // namespace quillet::liquid
