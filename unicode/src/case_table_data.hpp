// The generated tables the table-backed Unicode functions read (unicode_case_tables writes them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::unicode::data {

struct Lower {
  char32_t from;
  char32_t to[3];
  std::uint8_t length;
};

// Inclusive, sorted and apart.
struct Range {
  char32_t first;
  char32_t last;
};

extern const char kUnicodeVersion[];
extern const Lower kLower[];
extern const std::size_t kLower_size;
extern const Range kCased[];
extern const std::size_t kCased_size;
extern const Range kCaseIgnorable[];
extern const std::size_t kCaseIgnorable_size;
extern const Range kWhiteSpace[];
extern const std::size_t kWhiteSpace_size;

}  // namespace quillet::unicode::data
