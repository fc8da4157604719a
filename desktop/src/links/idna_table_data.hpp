// The generated tables the table-backed UTS #46 ToASCII reads (idna_tables writes them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::links::idna_table::data {

// Inclusive ranges with one value, sorted and apart; code points in none have the default.
struct ValueRange {
  char32_t first;
  char32_t last;
  int value;
};

// A character's full mapping: `length` code points of kMappingPool from `offset`.
struct Mapping {
  char32_t from;
  std::uint32_t offset;
  std::uint8_t length;
};

struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

extern const ValueRange kDisallowed[];
extern const std::size_t kDisallowed_size;
extern const Mapping kMapping[];
extern const std::size_t kMapping_size;
extern const char32_t kMappingPool[];
extern const Composition kComposition[];
extern const std::size_t kComposition_size;
extern const ValueRange kCombiningClass[];
extern const std::size_t kCombiningClass_size;
// ICU's UCharDirection values.
extern const ValueRange kDirection[];
extern const std::size_t kDirection_size;
// ICU's UJoiningType values.
extern const ValueRange kJoiningType[];
extern const std::size_t kJoiningType_size;
extern const ValueRange kMark[];
extern const std::size_t kMark_size;

}  // namespace quillet::links::idna_table::data
