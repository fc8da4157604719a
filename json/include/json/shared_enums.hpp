// The enumerations without data that records of several families hold: the dock edge, the
// colour theme and the backdrop material. Shared by both programs.
#pragma once

#include "json/enum.hpp"

namespace json {

// The edge of the monitor's work area at which the docked island sits.
enum class Edge { top, left, right };
// "system" follows the desktop's app theme.
enum class Theme { system, light, dark };
// Plain dark colour, frosted glass, liquid glass.
enum class MaterialKind { black, glass, liquid };

constexpr auto json_form(Tag<Edge>) { return unit_enum<Edge>("Edge", "top", "left", "right"); }
constexpr auto json_form(Tag<Theme>) { return unit_enum<Theme>("Theme", "system", "light", "dark"); }
constexpr auto json_form(Tag<MaterialKind>) { return unit_enum<MaterialKind>("MaterialKind", "black", "glass", "liquid"); }

}  // namespace json
