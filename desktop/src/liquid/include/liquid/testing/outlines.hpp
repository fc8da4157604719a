// Test support: island outlines made of plain contours for the scene and shader tests.
#pragma once

#include <utility>
#include <vector>

#include "liquid/scene.hpp"

namespace quillet::liquid::test_support {

inline IslandGeometry outline_of(std::vector<std::vector<GeometryPoint>> contours) {
  IslandGeometry g;
  g.contours = std::move(contours);
  return g;
}

// The square of `side` whose top-left corner is (x0, y0), clockwise.
inline std::vector<GeometryPoint> square(double x0, double y0, double side) {
  return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

}  // namespace quillet::liquid::test_support
