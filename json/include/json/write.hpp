// The compact JSON writer: strings, numbers (the shortest round-trip double layout) and free
// values. Everything appends to a buffer the caller owns; nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace json {

// A quoted string: `"` and `\` escaped, \b \t \n \f \r, other controls as \u00xx, the rest as is.
void write_string(std::string& out, std::string_view s);
// Shortest digits that read back to d; plain for 1e-5 <= |d| < 1e16 with at least one fraction
// digit ("1.0", "0.00001"), else exponent form ("1e16", "1.5e-7"); "-0.0"; non-finite as null.
void write_double(std::string& out, double d);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
// Writes without recursion, so any depth of tree is safe.
void write_value(std::string& out, const Value& v);

// The double layout without the null case: what error texts show for a floating point value.
std::string format_double(double d);

inline std::string to_text(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

}  // namespace json
