// The fuzz targets run without the program's facilities: code page 0 is the models' 1252.
#include "platform/locale.hpp"

namespace platform {

std::uint32_t system_ansi_code_page() { return 1252; }

}  // namespace platform
