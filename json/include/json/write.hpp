// The compact JSON writer: strings, numbers (the shortest round-trip double layout) and free
// values. Everything appends to a buffer the caller owns; nothing here fails.
#pragma once

#include <cstdint>
#include <cstring>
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

// Appends JSON text to `out` piece by piece, for walks that write a tree while they do other
// work on it; the caller puts the punctuation. While the sink lives, `out` holds unused room
// at its end, cut when the sink goes. Texts and values come out as write_string and
// write_value write them.
class TextSink {
 public:
  explicit TextSink(std::string& out) : TextSink(out, 1024, true) {}
  // Writes from the start of `out`, over the bytes it holds, before growing it: a buffer kept
  // from an earlier text gives its room without the zeros a resize writes. Past its end it
  // grows a slack at a time, so a text a little longer than the last zeroes a little, not the
  // rest of the capacity.
  struct OverwriteTag {};
  TextSink(std::string& out, OverwriteTag) : TextSink(out, 1024, false) { length_ = 0; }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  ~TextSink() { out_.resize(length_); }

  [[gnu::always_inline]] void put(char c) {
    *room(1) = c;
    ++length_;
  }
  // A quoted, escaped text.
  void put_string(std::string_view s);
  void put_value(const Value& v);

  // At least n writable bytes at the end; valid until the next call of room.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (out_.size() - length_ < n) grow(n);
    return out_.data() + length_;
  }
  // Takes the bytes up to `end`, a pointer into the latest room.
  void commit(const char* end) { length_ = static_cast<std::size_t>(end - out_.data()); }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    length_ += s.size();
  }

 private:
  friend void write_string(std::string& out, std::string_view s);
  // Room grows by `slack` bytes beyond the request, at least doubling when `geometric`: one
  // sink writing a whole value reallocates a few times, not once per piece.
  TextSink(std::string& out, std::size_t slack, bool geometric)
      : out_(out), length_(out.size()), slack_(slack), geometric_(geometric) {}
  void grow(std::size_t n);

  std::string& out_;
  std::size_t length_;
  std::size_t slack_;
  bool geometric_;
};

// The double layout without the null case: what error texts show for a floating point value.
std::string format_double(double d);

inline std::string to_text(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

}  // namespace json
