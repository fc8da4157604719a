// The island's motion record: eight spring channels plus the facts they derive from (monitor,
// dock edge, flags, remembered dock, appearance copies, the close control's eased animation
// and the gesture in progress), and the managed state `Motion` that holds it. Lengths are
// device-independent pixels (DIP) of the current monitor, positions absolute.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "base/poisonable.hpp"
#include "json/shared_enums.hpp"
#include "records/settings.hpp"

namespace quillet::island {

inline constexpr std::string_view kMotionUnavailableText = "Motion unavailable";
inline constexpr std::string_view kMotionNotInitializedText = "Motion not initialized";

struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One attached monitor in DIP: physical values divided by its scale.
struct MonitorEntry {
  std::string name;
  double scale = 1.0;
  Rect monitor_rect;
  Rect work_rect;
  friend bool operator==(const MonitorEntry&, const MonitorEntry&) = default;
};

struct SpringChannel {
  double position = 0.0;
  double velocity = 0.0;
  double target = 0.0;
  friend bool operator==(const SpringChannel&, const SpringChannel&) = default;
};

// Channel indices, in the record's fixed order.
enum Channel : std::size_t { kX, kY, kWidth, kHeight, kOpenness, kTopWeight, kLeftWeight, kRightWeight };
inline constexpr std::size_t kChannelCount = 8;
using Channels = std::array<SpringChannel, kChannelCount>;

// Values of the close control handed to the presentation.
struct FeedbackValues {
  double scale = 1.0;
  double tint = 0.0;
  double cross = 0.0;
  bool focus = false;
  friend bool operator==(const FeedbackValues&, const FeedbackValues&) = default;
};

// The eased animation of the close control; durations per channel: scale, tint, cross.
struct ControlFeedback {
  double elapsed = 0.0;
  std::array<double, 3> duration{};
  FeedbackValues current;
  FeedbackValues from;
  FeedbackValues to;
  bool ease_out_cubic_scale = false;
};

// The pointer gesture in progress; it is also the whole undo information of a cancel.
struct GestureRecord {
  std::string kind;  // "move" or a resize handle "n", "s", "e", "w", "ne", "nw", "se", "sw"
  std::string monitor_name;
  double monitor_scale = 1.0;
  Rect monitor_rect;
  Rect work_rect;
  Point pointer_start;  // physical cursor / scale
  double start_x = 0.0;
  double start_y = 0.0;
  double start_width = 0.0;
  double start_height = 0.0;
  double start_openness = 0.0;
  double start_top = 0.0;
  double start_left = 0.0;
  double start_right = 0.0;
  double start_expanded_width = 0.0;
  double start_expanded_height = 0.0;
  double start_side_y = 0.0;
  Channels channel_snapshot{};
  bool moved = false;
  bool start_floating = false;
  bool start_expanded = false;
  json::Edge start_edge = json::Edge::top;
  std::uint64_t press = 0;  // the system's serial of the press it started from, 0 when none
};

// What the presentation remembers of the last frame; the motion code only invalidates it.
struct PresentationCache {
  bool valid = false;  // the presented bounds below; cleared by the moves that relocate the island
  // The window rectangle of the last region presentation (physical pixels).
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  // floor(x·scale + 1e-7) − 1 and the same of y at that presentation; only overwritten.
  bool origin_valid = false;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

namespace motion {

struct MotionState {
  // monitors
  std::vector<std::string> labels;
  std::vector<MonitorEntry> monitors;
  std::size_t monitor_index = 0;
  std::size_t fallback_monitor_index = 0;
  Rect monitor_rect;
  Rect work_rect;
  double scale = 1.0;
  // dock memory
  std::optional<DockMemory> dock_memory;
  // geometry
  double expanded_width = 440.0;
  double expanded_height = 480.0;
  double side_y = 0.0;
  json::Edge edge = json::Edge::top;
  std::optional<json::Edge> snap_edge;  // none outside a move gesture
  // flags
  bool expanded = false;
  bool link_prompt = false;
  bool floating = false;
  bool pump_running = false;
  bool hidden = false;
  bool reduced_motion = false;
  bool animations = true;
  Channels channels{};
  ControlFeedback control_feedback;
  std::optional<GestureRecord> gesture;
  // The serial of the last press a gesture started from: one press starts one gesture.
  std::uint64_t gesture_press = 0;
  // appearance copies
  double opacity = 0.9;
  double compact_width = 248.0;
  double compact_height = 32.0;
  double side_length = 80.0;
  double animation_speed = 1.0;
  json::MaterialKind requested_material = json::MaterialKind::black;
  json::MaterialKind effective_material = json::MaterialKind::black;
  json::Theme theme_setting = json::Theme::dark;
  json::Theme effective_theme = json::Theme::dark;  // light or dark
  // counters
  std::uint64_t generation = 1;
  std::uint64_t transition_id = 0;
  std::uint64_t frame_count = 0;
  std::uint64_t revision = 0;
  base::Clock::SteadyTime last_frame_time{};
  // presentation
  std::optional<std::string> fallback_text;
  PresentationCache presentation;

  SpringChannel& channel(Channel c) { return channels[c]; }
  const SpringChannel& channel(Channel c) const { return channels[c]; }
  // The entry the island lives on; an empty entry for a record without monitors.
  const MonitorEntry& current_monitor() const;
};

// Managed state: a mutex over the optional record, absent until `init_motion` stores one.
// A holder that leaves by an exception poisons it ("Motion unavailable" from then on).
class Motion {
 public:
  using Guard = base::Poisonable<std::optional<MotionState>>::Guard;

  // "Motion unavailable" when poisoned.
  tl::expected<Guard, std::string> lock();
  // Without waiting: none while another holder has it or once poisoned.
  std::optional<Guard> try_lock();
  // A copy of the record; none when absent or poisoned.
  std::optional<MotionState> snapshot();
  void set(MotionState state);
  void clear();

 private:
  base::Poisonable<std::optional<MotionState>> state_;
};

}  // namespace motion

using motion::MotionState;

// Sets position := target and velocity := 0 on every channel.
void snap_channels(MotionState& state);

}  // namespace quillet::island
