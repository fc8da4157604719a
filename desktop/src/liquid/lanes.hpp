// The eight-lane pieces that the liquid and the frost rows share; each gives in every lane what
// its scalar form in shaders.cpp gives.
#pragma once

#include <cstdint>

#include "base/simd.hpp"
#include "liquid/scene.hpp"

namespace quillet::liquid::lanes {

struct Distance8 {
  base::simd::f32x8 d, nx, ny;
};

// The signed distance of eight points of one row (one qy) to contour i; the normals are smoothed
// only with `smooth`.
Distance8 signed_distance(const Scene& s, std::size_t i, base::simd::f32x8 qx, float qy, bool shortcut,
                          float radius_scale, bool smooth);

// The linear read's addressing along one axis of `size` texels for eight texture coordinates: the
// texel each side and the weight of the second.
void address_axis(std::uint32_t size, base::simd::f32x8 coordinate, std::int32_t* low, std::int32_t* high,
                  float* weight);

}  // namespace quillet::liquid::lanes
