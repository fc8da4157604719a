// The motion frame record the pages receive inside "island-layout", built from the record at
// presentation time, and its JSON forms.
#pragma once

#include <string>

#include "island/motion_state.hpp"
#include "records/island.hpp"

namespace quillet::island {

// The frame of the record as it stands; the presentation fills in the material status and its
// timings. `frame` is the record's frameCount, so it is built after the count moved on.
MotionFrame build_motion_frame(const MotionState& state);

// JSON object in the record's key order; non-finite numbers are written as null.
std::string write_motion_frame_json(const MotionFrame& frame);
// "black", "glass" or "liquid" as a JSON string.
std::string write_material_name(json::MaterialKind material);

}  // namespace quillet::island
