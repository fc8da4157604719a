// Building and writing the motion frame record.
#include "island/motion_frame.hpp"

#include "island/spring.hpp"
#include "island/targets.hpp"
#include "json/codec.hpp"

namespace quillet::island {

// Copies a motion record into a flat frame record and turns that frame, or a single material, into
// JSON text. The builder only reads the state, so whatever the caller changed beforehand, such as
// the frame count or the effective material, is what the frame reports.
MotionFrame build_motion_frame(const MotionState& state) {
  MotionFrame frame;
  frame.transition_id = state.transition_id;
  frame.frame = state.frame_count;
  frame.active = is_motion_animating(state);
  frame.floating = state.floating;
  frame.gesture = state.gesture.has_value();
  frame.snap_edge = state.snap_edge;
  frame.openness = state.channel(kOpenness).position;
  frame.velocity = state.channel(kOpenness).velocity;
  frame.content_width = state.expanded_width;
  frame.content_height = state.expanded_height;
  frame.material = state.effective_material;
  frame.requested_material = state.requested_material;
  frame.fallback = state.fallback_text;
  frame.theme = state.effective_theme;
  frame.opacity = state.opacity;
  frame.memory = build_window_memory(state);
  // Timings and the resized flag are not filled in here; present_motion_material sets them on the
  // returned frame.
  return frame;
}

std::string write_motion_frame_json(const MotionFrame& frame) { return json::to_json(frame); }

std::string write_material_name(json::MaterialKind material) { return json::to_json(material); }

}  // namespace quillet::island
