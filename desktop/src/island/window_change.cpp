// Size and dock changes from the settings window.
#include "island/window_change.hpp"

#include <cmath>

#include "island/monitors.hpp"
#include "island/targets.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

// Validates a size or dock change and writes it into the motion record. apply_window_change
// refuses while a gesture is set, then visits the variant; both branches check their whole input
// before the first write, so a refused change leaves the record as it was. After success a common
// tail raises the revision, snaps the channels and marks the presentation invalid.
// side_position_percent reverses the side_y formula of apply_dock, so the two must change
// together.
tl::expected<void, std::string> fail(std::string_view text) { return base::fail(text); }

tl::expected<void, std::string> apply_size(MotionState& state, const window_change::Size& size) {
  // Written so that NaN fails.
  if (!(size.width >= kMinExpandedWidth && size.width <= kMaxExpandedWidth && size.height >= kMinExpandedHeight &&
        size.height <= kMaxExpandedHeight)) {
    return fail(kSizeOutOfRangeText);
  }
  state.link_prompt = false;
  state.expanded_width = size.width;
  state.expanded_height = size.height;
  clamp_expanded_size(state);
  // The new size may push a floating island past the work area, so its current position is clamped
  // again, after the size is set.
  if (state.floating) {
    place_channels(state, floating_x_in_work_area(state, state.channel(kX).position),
                   floating_y_in_work_area(state, state.channel(kY).position));
  }
  transition_motion(state, state.expanded, std::nullopt);
  return {};
}

tl::expected<void, std::string> apply_dock(MotionState& state, const window_change::Dock& dock) {
  if (!(dock.side_position >= 0.0 && dock.side_position <= 100.0)) return fail(kSidePositionRangeText);
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < state.monitors.size(); ++i) {
    if (state.monitors[i].name == dock.monitor) {
      index = i;
      break;
    }
  }
  if (!index) return fail(kMonitorDisconnectedText);
  state.link_prompt = false;
  select_motion_monitor(state, *index, kKeepPhysicalPosition);
  const Rect& a = state.work_rect;
  // With height 1040, side length 80 and position 25 the span is 928, so side_y lies 232 below the
  // margin. A work area too short for the side gives span 0.
  state.side_y = a.y + kEdgeMargin + dock.side_position * std::fmax(a.height - state.side_length - 32.0, 0.0) / 100.0;
  transition_motion(state, state.expanded, dock.edge);
  return {};
}

}  // namespace

tl::expected<void, std::string> apply_window_change(MotionState& state, const WindowChange& change) {
  if (state.gesture) return fail(kFinishDragFirstText);
  auto applied = std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, window_change::Size>) {
          return apply_size(state, variant);
        } else {
          return apply_dock(state, variant);
        }
      },
      static_cast<const WindowChange::variant&>(change));
  if (!applied) return applied;
  state.link_prompt = false;
  state.revision += 1;
  snap_channels(state);
  state.presentation.valid = false;
  return {};
}

double side_position_percent(const MotionState& state) {
  const Rect& a = state.work_rect;
  // The floor is 1 here, not 0 as in apply_dock, because the span is a divisor.
  const double span = std::fmax(a.height - state.side_length - 32.0, 1.0);
  return clamp_between((state.side_y - a.y - kEdgeMargin) / span * 100.0, 0.0, 100.0);
}

}  // namespace quillet::island
