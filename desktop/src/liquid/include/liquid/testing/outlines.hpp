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

// The rectangle at (x, y) of w × h with corners of radius r, each a quadratic curve of 25 points.
inline std::vector<GeometryPoint> rounded_rectangle(double x, double y, double w, double h, double r) {
  const GeometryPoint corners[4][3] = {{{x, y + r}, {x, y}, {x + r, y}},
                                       {{x + w - r, y}, {x + w, y}, {x + w, y + r}},
                                       {{x + w, y + h - r}, {x + w, y + h}, {x + w - r, y + h}},
                                       {{x + r, y + h}, {x, y + h}, {x, y + h - r}}};
  std::vector<GeometryPoint> points;
  for (const auto& c : corners) {
    for (int k = 0; k <= 24; ++k) {
      const double t = k / 24.0;
      points.push_back({(1 - t) * (1 - t) * c[0].x + 2 * t * (1 - t) * c[1].x + t * t * c[2].x,
                        (1 - t) * (1 - t) * c[0].y + 2 * t * (1 - t) * c[1].y + t * t * c[2].y});
    }
  }
  return points;
}

}  // namespace quillet::liquid::test_support
