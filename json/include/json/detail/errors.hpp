// The failure texts shared by every reader: descriptions of offending values, the name-list
// rule and the generic messages (missing, duplicate, unknown, invalid length/type/value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace json::detail {

// "null", "boolean `true`", "integer `5`", "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view s);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_double(double v);
std::string_view describe_bool(bool v);

// Too deeply nested, from the text reader and the tree reader alike.
inline constexpr std::string_view recursion_limit_text = "recursion limit exceeded";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string invalid_length(std::size_t n, std::string_view expecting);
std::string invalid_type(std::string_view unexpected, std::string_view expecting);
std::string invalid_value(std::string_view unexpected, std::string_view expecting);

// "K elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t k);
// PREFIX + " with K elements" / " with 1 element".
std::string with_elements(std::string_view prefix, std::size_t k);

// What a reader expected, kept as pieces so that the text is only built on failure.
struct Expecting {
  std::string_view a, b = {}, c = {}, d = {};
  std::string str() const {
    std::string s;
    s.reserve(a.size() + b.size() + c.size() + d.size());
    s.append(a).append(b).append(c).append(d);
    return s;
  }
};

}  // namespace json::detail
