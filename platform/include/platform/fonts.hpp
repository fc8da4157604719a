// The font families installed on the system.
#pragma once

#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// The family name of every installed font, in the order the system lists them (duplicates
// included: one entry per font file and style). Fails when the font service cannot be reached.
tl::expected<std::vector<std::string>, std::string> installed_font_families();

}  // namespace platform
