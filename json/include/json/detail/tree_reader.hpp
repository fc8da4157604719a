// The tree reader: reads from an already parsed value. Two modes share it:
//  - value: a free value (command arguments); objects are sorted with unique keys;
//  - held: the members of a tagged object kept while its tag was found; objects keep document
//    order and may repeat a key, a unit variant also accepts {} under its key, and a surplus
//    array value is counted "in sequence".
// Failures carry no position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/detail/errors.hpp"
#include "json/value.hpp"

namespace json::detail {

class TreeReader {
 public:
  enum class Mode : std::uint8_t { value, held };
  explicit TreeReader(Mode mode, int depth = 0) : mode_(mode), depth_(depth) {}
  int depth() const { return depth_; }

  bool held() const { return mode_ == Mode::held; }
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }
  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }

  bool invalid_type(const Value& v, const Expecting& expecting) {
    return fail(json::detail::invalid_type(describe(v), expecting.str()));
  }
  // An array with values beyond what its reader took.
  bool too_long(std::size_t total, std::size_t taken) {
    return fail(invalid_length(total, held() ? elements_in_sequence(taken) : std::string("fewer elements in array")));
  }
  // Nesting guard for trees built in code; parsed trees never reach it.
  bool enter() {
    if (++depth_ > max_tree_depth) return fail(std::string(recursion_limit_text));
    return true;
  }
  void leave() { --depth_; }

  bool read_bool(const Value& v, bool& out);
  bool read_unsigned(const Value& v, std::uint64_t max, std::string_view width, std::uint64_t& out);
  bool read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view width, std::int64_t& out);
  bool read_f64(const Value& v, double& out);
  bool read_string(const Value& v, std::string& out);
  // A copy; held trees are sorted and deduplicated on the way.
  bool read_free(const Value& v, Value& out);
  bool read_unit_enum(const Value& v, std::span<const std::string_view> names, std::size_t& index);
  bool read_identifier(const Value& v, std::span<const std::string_view> names, std::size_t& index);

 private:
  static constexpr int max_tree_depth = 127;
  Mode mode_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace json::detail
