// Outline polygons of the island and the popups, in device-independent pixels: quadratic
// corners sampled at 25 points with near-duplicates dropped, rounded rectangles with square
// corners on a docked side, the clipboard popup's arc outline and the round close control.
#pragma once

#include <cstdint>

#include "island_shape/raster.hpp"
#include "records/island.hpp"

namespace quillet::island_shape {

// Appends the quadratic curve start → control → end sampled at t = k/24, k = 0..24; a sample
// within squared distance 1e-8 of the last appended point is skipped.
void append_quadratic(Contour& points, GeometryPoint start, GeometryPoint control, GeometryPoint end);
// Appends one point unless it repeats the last one (squared distance below 1e-8).
void append_distinct(Contour& points, GeometryPoint point);
// Drops the last point when more than one exist and it repeats the first.
void close_outline(Contour& points);

// Corner mode 1: square left corners; 2: square right corners; any other (3): all rounded.
Contour build_rounded_outline(const GeometryRect& rect, double radius, std::uint8_t corner_mode);

// The search popup of width × height DIP: an 18 DIP margin, corners of radius 16.
IslandGeometry build_search_outline(double width, double height);

// The clipboard popup of width × height DIP: an 18 DIP margin, arcs of radius up to 20.
IslandGeometry build_arc_outline(double width, double height);

// 96 points on a circle of radius 14 around (cx, cy), starting at angle 0.
Contour close_control_outline(double cx, double cy);

}  // namespace quillet::island_shape
