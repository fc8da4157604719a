// The program's own effect and geometry objects that the compositor reads: the frost blur, the
// frost colour matrix in its light and dark variants, and the outline geometry source. They
// are agile, reference counted, and never change after creation except for the effect name.
#pragma once

#include <array>
#include <atomic>
#include <shared_mutex>
#include <string>

#include "platform/composition.hpp"

namespace quillet::material {

inline constexpr float kMaxBlurAmount = 250.0F;

// The 5 x 4 colour matrix, row by row (input R, G, B, A, offset; columns R, G, B, A out).
std::array<float, 20> frost_color_matrix(bool light);

// Creates an effect with one reference for the caller; `source` gets a reference of its own.
platform::GraphicsEffect* create_frost_blur_effect(std::u16string name, platform::GraphicsEffectSource* source,
                                                   float blur_amount);
platform::GraphicsEffect* create_frost_color_effect(std::u16string name, platform::GraphicsEffectSource* source,
                                                    bool light);
// A geometry source holding `geometry`; one reference for the caller.
platform::GeometrySource* create_outline_geometry_source(platform::PathGeometryRef geometry);

// The live effect and geometry objects, to find leaks.
std::size_t live_effect_objects();

}  // namespace quillet::material
