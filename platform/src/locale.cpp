// The locale table: the common locales by their primary language.
#include "platform/locale.hpp"

namespace platform {

// The full id is tried first, for languages where it decides the code page. Chinese needs this:
// 0x0804 gives 936 and 0x0404 gives 950, though both share the primary language 0x04.
std::optional<std::uint32_t> locale_ansi_code_page(std::uint32_t lcid) {
  switch (lcid) {
    case 0x0804: case 0x1004: return 936;           // Chinese (simplified)
    case 0x0404: case 0x0c04: case 0x1404: return 950;  // Chinese (traditional)
    case 0x0411: return 932;                        // Japanese
    case 0x0412: return 949;                        // Korean
    case 0x041e: return 874;                        // Thai
    case 0x042a: return 1258;                       // Vietnamese
    default: break;
  }
  // The low ten bits drop the regional part, so 0x0409 and 0x0809 both become 0x09 and give 1252.
  // An id found in neither switch gives no value, and the caller has to choose a fallback.
  switch (lcid & 0x3ff) {  // primary language
    case 0x09: case 0x07: case 0x0c: case 0x0a: case 0x10: case 0x13: case 0x16: case 0x1d: case 0x14: case 0x06:
    case 0x0b: case 0x0f: case 0x03: case 0x2d: case 0x56: case 0x36: return 1252;
    case 0x05: case 0x0e: case 0x15: case 0x1b: case 0x24: case 0x18: case 0x1a: case 0x1c: return 1250;
    case 0x19: case 0x22: case 0x23: case 0x02: case 0x2f: return 1251;
    case 0x08: return 1253;
    case 0x1f: return 1254;
    case 0x0d: return 1255;
    case 0x01: case 0x20: case 0x29: return 1256;
    case 0x25: case 0x26: case 0x27: return 1257;
    default: return std::nullopt;
  }
}

}  // namespace platform
