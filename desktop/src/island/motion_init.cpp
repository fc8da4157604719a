// The motion record's creation rules.
#include "island/motion_init.hpp"

#include <cmath>

#include "island/monitors.hpp"
#include "island/targets.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

// Creates a motion record at rest, either from defaults with the stored appearance and window
// memory, or from a previous record whose settings are carried over. create_motion_state chooses a
// monitor, derives the expanded size from its work area and fills in the monitor list and base
// channels. Only then does it place the island, through take_window_memory or a transition to the
// top edge, because placement reads the current monitor and the rectangles set before it.
json::MaterialKind material_named(std::string_view name) {
  if (name == "liquid") return json::MaterialKind::liquid;
  if (name == "glass") return json::MaterialKind::glass;
  // Any other name ends as black, without an error.
  return json::MaterialKind::black;
}

json::Edge edge_named(std::string_view name) {
  if (name == "right") return json::Edge::right;
  if (name == "left") return json::Edge::left;
  return json::Edge::top;
}

void carry_over(MotionState& state, const MotionState& previous) {
  // Settings and counters survive, while placement and the expanded state start afresh. The frame
  // count runs on because present_motion_material uses it as the layout's generation.
  state.generation = previous.generation + 1;
  state.frame_count = previous.frame_count;
  state.requested_material = previous.requested_material;
  state.reduced_motion = previous.reduced_motion;
  state.theme_setting = previous.theme_setting;
  state.opacity = previous.opacity;
  state.compact_width = previous.compact_width;
  state.compact_height = previous.compact_height;
  state.side_length = previous.side_length;
  state.animations = previous.animations;
  state.animation_speed = previous.animation_speed;
}

void take_appearance(MotionState& state, const Appearance& appearance) {
  state.requested_material = material_named(appearance.material);
  state.theme_setting = appearance.theme;
  state.opacity = appearance.opacity;
  state.compact_width = appearance.compact_width;
  state.compact_height = appearance.compact_height;
  state.side_length = appearance.side_length;
  state.animations = appearance.animations;
  state.animation_speed = appearance.animation_speed;
}

void take_window_memory(MotionState& state, const WindowMemory& memory, double work_width, double work_height,
                        bool agent_start) {
  // fmin and fmax let a NaN remembered size take the bound.
  state.expanded_width = std::fmax(kMinExpandedWidth, std::fmin(work_width - 32.0, memory.width));
  // The minimum is applied last. It cannot exceed the upper bound, since create_motion_state has
  // already refused smaller work areas.
  state.expanded_height = std::fmax(kMinExpandedHeight, std::fmin(work_height - 68.0, memory.height));
  const std::string& name = state.current_monitor().name;
  if (monitor_name_matches(name, memory.monitor)) {
    // A non-finite value leaves the centred side_y that the caller has set.
    if (std::isfinite(memory.side_y)) state.side_y = memory.side_y;
    state.edge = edge_named(memory.edge);
    // The fallback dock is built from the edge and side_y, so both must be settled first.
    state.dock_memory = memory.dock ? *memory.dock : DockMemory{name, state.edge, state.side_y};
  } else {
    // The dock is kept although its monitor is not the current one; its edge and side_y are not
    // applied here.
    state.dock_memory = memory.dock;
    state.edge = json::Edge::top;
  }
  state.floating = memory.floating;
  // Uses the remembered size, before the transition below may limit it.
  place_channels(state, floating_x_in_work_area(state, memory.x), floating_y_in_work_area(state, memory.y));
  transition_motion(state, memory.floating && !agent_start, std::nullopt);
}

}  // namespace

// Glass forces dark and liquid forces light, so the setting and the system theme count only for
// black.
json::Theme effective_theme(json::MaterialKind requested, json::Theme setting, bool system_light_theme) {
  if (requested == json::MaterialKind::glass) return json::Theme::dark;
  if (requested == json::MaterialKind::liquid) return json::Theme::light;
  if (setting == json::Theme::system) return system_light_theme ? json::Theme::light : json::Theme::dark;
  return setting;
}

// Returns an error text, not a partly filled record, when a monitor query fails, no monitor is
// found or the work area is too small. With a previous record, the startup's glass argument is
// ignored too, but its hidden flag, time and system theme still apply.
tl::expected<MotionState, std::string> create_motion_state(const std::optional<MotionState>& previous,
                                                           const MotionStartup& startup,
                                                           const platform::Monitors& monitors,
                                                           platform::PixelPoint window_origin) {
  MotionState state;
  if (previous) {
    carry_over(state, *previous);
  } else {
    state.requested_material = startup.glass_argument ? json::MaterialKind::glass : json::MaterialKind::black;
  }
  // A re-created record reads neither the memory nor the appearance.
  const WindowMemory* memory = previous || !startup.memory ? nullptr : &*startup.memory;

  auto current = monitors.monitor_from_point(window_origin);
  if (!current) return tl::unexpected(current.error());
  if (!*current) return base::fail(kNoMonitorText);
  auto attached = monitors.monitors();
  if (!attached) return tl::unexpected(attached.error());

  platform::MonitorInfo chosen = **current;
  if (memory) {
    for (const auto& m : *attached) {
      if (monitor_name_matches(monitor_entry(m).name, memory->monitor)) {
        chosen = m;
        break;
      }
    }
  }
  // Runs after the glass argument was read, so a stored appearance wins over it.
  if (!previous && startup.appearance) take_appearance(state, *startup.appearance);

  const MonitorEntry chosen_entry = monitor_entry(chosen);
  const double work_width = chosen_entry.work_rect.width;
  const double work_height = chosen_entry.work_rect.height;
  // A 400 by 500 work area gives 368 by 432; a 1920 by 1040 one reaches the caps of 440 and 480.
  state.expanded_width = std::fmin(work_width - 32.0, 440.0);
  state.expanded_height = std::fmin(work_height - 68.0, 480.0);
  // Written so that NaN fails too.
  if (!(state.expanded_height >= kMinExpandedHeight && state.expanded_width >= kMinExpandedWidth)) {
    return base::fail(kWorkAreaTooSmallText);
  }
  state.hidden = startup.hidden;

  auto listed = list_window_monitors(monitors, window_origin);
  if (!listed) return tl::unexpected(listed.error());
  state.monitors = std::move(listed->entries);
  // This index follows the window origin, while monitor_index follows the chosen monitor, which
  // the memory may have changed.
  state.fallback_monitor_index = listed->current;
  state.monitor_index = 0;
  // Monitors are matched by their top-left corner. The index found in one listing is used in the
  // other, so both must have the same order.
  for (std::size_t i = 0; i < attached->size() && i < state.monitors.size(); ++i) {
    if ((*attached)[i].bounds.x == chosen.bounds.x && (*attached)[i].bounds.y == chosen.bounds.y) {
      state.monitor_index = i;
      break;
    }
  }
  state.labels = label_monitors(*attached);

  const MonitorEntry& entry = state.current_monitor();
  state.channel(kWidth) = {248.0, 0.0, 248.0};
  state.channel(kHeight) = {32.0, 0.0, 32.0};
  state.channel(kTopWeight) = {1.0, 0.0, 1.0};
  state.last_frame_time = startup.now;
  state.scale = entry.scale;
  state.monitor_rect = entry.monitor_rect;
  state.work_rect = entry.work_rect;
  // Centres the expanded height on the whole monitor: 1080 high and 480 expanded give 300 from its
  // top.
  state.side_y = entry.monitor_rect.y + (entry.monitor_rect.height - state.expanded_height) / 2.0;
  state.effective_theme =
      effective_theme(state.requested_material, state.theme_setting, startup.system_light_theme);

  if (memory) {
    take_window_memory(state, *memory, work_width, work_height, startup.agent_start);
  } else {
    transition_motion(state, false, json::Edge::top);
  }
  // Puts the channels at rest on the targets just chosen, so a new record does not animate.
  snap_channels(state);
  return state;
}

}  // namespace quillet::island
