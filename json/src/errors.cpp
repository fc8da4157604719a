// Failure texts shared by the text and value readers.
#include "json/detail/errors.hpp"

#include <charconv>

#include "json/write.hpp"

namespace json::detail {

// Builds the wording of read failures as plain strings. The describe functions turn an offending
// value into a phrase such as integer `5`, naming only the kind for arrays and objects, and
// invalid_type and invalid_value join a ready phrase to the text of what was expected.
// unknown_field and unknown_variant list the permitted names through name_list. Nothing here holds
// state or knows a position in the input, so the texts carry no line or column.
std::string describe_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  out.reserve(s.size() + 10);
  for (char ch : s) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass the `c < 0x20` test and
    // index hex out of range. As unsigned it reaches the last branch, so UTF-8 sequences are
    // copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      case '\n': out.append("\\n"); break;
      case 0: out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append("\\u{");
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_unsigned(std::uint64_t v) {
  std::string s = "integer `";
  write_u64(s, v);
  s.push_back('`');
  return s;
}

std::string describe_signed(std::int64_t v) {
  std::string s = "integer `";
  write_i64(s, v);
  s.push_back('`');
  return s;
}

std::string describe_double(double v) { return "floating point `" + format_double(v) + "`"; }

std::string_view describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return std::string(describe_bool(v.as_bool()));
    case Value::Kind::unsigned_integer: return describe_unsigned(v.as_u64());
    case Value::Kind::negative_integer: return describe_signed(v.as_i64());
    case Value::Kind::floating: return describe_double(v.as_f64());
    case Value::Kind::string: return describe_string(v.as_string());
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  // Every case above returns, so this is reached only by a kind that none of them lists.
  return "null";
}

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`. An empty span would
// leave a bare "one of ", so callers must deal with that case first, as unknown_field and
// unknown_variant do.
std::string name_list(std::span<const std::string_view> names) {
  std::string s;
  if (names.size() == 1) {
    s.append("`").append(names[0]).append("`");
  } else if (names.size() == 2) {
    s.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) s.append(", ");
      s.append("`").append(names[i]).append("`");
    }
  }
  return s;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string s = "unknown field `" + std::string(key) + "`, ";
  if (keys.empty()) return s + "there are no fields";
  return s + "expected " + name_list(keys);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string s = "unknown variant `" + std::string(name) + "`, ";
  if (names.empty()) return s + "there are no variants";
  return s + "expected " + name_list(names);
}

std::string invalid_length(std::size_t n, std::string_view expecting) {
  std::string s = "invalid length ";
  write_u64(s, n);
  s.append(", expected ").append(expecting);
  return s;
}

std::string invalid_type(std::string_view unexpected, std::string_view expecting) {
  std::string s = "invalid type: ";
  s.append(unexpected).append(", expected ").append(expecting);
  return s;
}

std::string invalid_value(std::string_view unexpected, std::string_view expecting) {
  std::string s = "invalid value: ";
  s.append(unexpected).append(", expected ").append(expecting);
  return s;
}

std::string elements_in_sequence(std::size_t k) {
  // Only 1 takes the singular; 0 falls through and gives "0 elements in sequence".
  if (k == 1) return "1 element in sequence";
  std::string s;
  write_u64(s, k);
  return s + " elements in sequence";
}

std::string with_elements(std::string_view prefix, std::size_t k) {
  std::string s(prefix);
  if (k == 1) return s + " with 1 element";
  s.append(" with ");
  write_u64(s, k);
  return s + " elements";
}

}  // namespace json::detail
