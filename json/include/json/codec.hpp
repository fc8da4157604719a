// Codecs: how one C++ type is read from text, read from a parsed value, and written. This file
// holds the codecs of the built-in types (bool, integer widths, f64, string, optional, vector,
// string-keyed map, free value) and the three entry points read_text, read_value and write.
// Records and enumerations get theirs from their declarations (json/record.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "json/detail/text_reader.hpp"
#include "json/detail/tree_reader.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace json {

// The argument of a type's declaration function json_form(json::Tag<T>), found by ADL.
template <class T>
struct Tag {};

// Codec<T> has:
//   static bool read(detail::TextReader&, T&);
//   static bool read(detail::TreeReader&, const Value&, T&);
//   static void write(std::string&, const T&);
template <class T, class = void>
struct Codec;

namespace detail {

template <class T>
concept Declared = requires { json_form(Tag<T>{}); };

// The declaration of T, built once.
template <class T>
const auto& form_of() {
  static const auto form = json_form(Tag<T>{});
  return form;
}

// Implemented per kind of declaration (record, enumerations) in json/record.hpp and json/enum.hpp.
template <class Form, class T>
struct FormCodec;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class I, class Width>
struct IntCodec {
  static bool read(TextReader& r, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v = 0;
      if (!r.read_unsigned(std::numeric_limits<I>::max(), Width::name, v)) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v = 0;
      if (!r.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Width::name, v)) return false;
      out = static_cast<I>(v);
    }
    return true;
  }
  static bool read(TreeReader& r, const Value& node, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v = 0;
      if (!r.read_unsigned(node, std::numeric_limits<I>::max(), Width::name, v)) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v = 0;
      if (!r.read_signed(node, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Width::name, v))
        return false;
      out = static_cast<I>(v);
    }
    return true;
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      write_u64(out, v);
    } else {
      write_i64(out, v);
    }
  }
};

#define QUILLET_JSON_WIDTH(NAME) \
  struct Width_##NAME {          \
    static constexpr std::string_view name = #NAME; \
  };
QUILLET_JSON_WIDTH(u8)
QUILLET_JSON_WIDTH(u16)
QUILLET_JSON_WIDTH(u32)
QUILLET_JSON_WIDTH(u64)
QUILLET_JSON_WIDTH(usize)
QUILLET_JSON_WIDTH(i8)
QUILLET_JSON_WIDTH(i16)
QUILLET_JSON_WIDTH(i32)
QUILLET_JSON_WIDTH(i64)
#undef QUILLET_JSON_WIDTH

}  // namespace detail

template <> struct Codec<std::uint8_t> : detail::IntCodec<std::uint8_t, detail::Width_u8> {};
template <> struct Codec<std::uint16_t> : detail::IntCodec<std::uint16_t, detail::Width_u16> {};
template <> struct Codec<std::uint32_t> : detail::IntCodec<std::uint32_t, detail::Width_u32> {};
template <> struct Codec<std::uint64_t> : detail::IntCodec<std::uint64_t, detail::Width_u64> {};
template <> struct Codec<std::int8_t> : detail::IntCodec<std::int8_t, detail::Width_i8> {};
template <> struct Codec<std::int16_t> : detail::IntCodec<std::int16_t, detail::Width_i16> {};
template <> struct Codec<std::int32_t> : detail::IntCodec<std::int32_t, detail::Width_i32> {};
template <> struct Codec<std::int64_t> : detail::IntCodec<std::int64_t, detail::Width_i64> {};

// An unsigned 64-bit member whose texts name it "usize": member(...).as<json::Usize>().
using Usize = detail::IntCodec<std::uint64_t, detail::Width_usize>;

template <>
struct Codec<bool> {
  static bool read(detail::TextReader& r, bool& out) { return r.read_bool(out); }
  static bool read(detail::TreeReader& r, const Value& v, bool& out) { return r.read_bool(v, out); }
  static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
};

// "f64": accepts every number; a non-finite value is written as null.
template <>
struct Codec<double> {
  static bool read(detail::TextReader& r, double& out) { return r.read_f64(out); }
  static bool read(detail::TreeReader& r, const Value& v, double& out) { return r.read_f64(v, out); }
  static void write(std::string& out, double v) { write_double(out, v); }
};

template <>
struct Codec<std::string> {
  static bool read(detail::TextReader& r, std::string& out) { return r.read_string(out); }
  static bool read(detail::TreeReader& r, const Value& v, std::string& out) { return r.read_string(v, out); }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
};

// A free value: any JSON value as it came, objects sorted.
template <>
struct Codec<Value> {
  static bool read(detail::TextReader& r, Value& out) { return r.read_free(out); }
  static bool read(detail::TreeReader& r, const Value& v, Value& out) { return r.read_free(v, out); }
  static void write(std::string& out, const Value& v) { write_value(out, v); }
};

// Null or absent is none; otherwise the inner type's rules.
template <class T, class C = Codec<T>>
struct OptionalCodec {
  static bool read(detail::TextReader& r, std::optional<T>& out) {
    bool null = false;
    if (!r.read_null(null)) return false;
    if (null) {
      out.reset();
      return true;
    }
    out.emplace();
    return C::read(r, *out);
  }
  static bool read(detail::TreeReader& r, const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return C::read(r, v, *out);
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      C::write(out, *v);
    } else {
      out.append("null");
    }
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// "a sequence".
template <class T, class C = Codec<T>>
struct VectorCodec {
  static bool read(detail::TextReader& r, std::vector<T>& out) {
    if (!r.open({"a sequence"}, true, false)) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      bool more = false;
      if (!(ok = r.next_element(first, more)) || !more) break;
      T item{};
      if (!(ok = C::read(r, item))) break;
      out.push_back(std::move(item));
    }
    return r.close_seq(ok);
  }
  static bool read(detail::TreeReader& r, const Value& v, std::vector<T>& out) {
    const Array* a = v.if_array();
    if (!a) return r.invalid_type(v, {"a sequence"});
    if (!r.enter()) return false;
    out.clear();
    out.reserve(a->size());
    for (const Value& e : *a) {
      T item{};
      if (!C::read(r, e, item)) return false;
      out.push_back(std::move(item));
    }
    r.leave();
    return true;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    bool first = true;
    for (const T& e : v) {
      if (!first) out.push_back(',');
      first = false;
      C::write(out, e);
    }
    out.push_back(']');
  }
};
template <class T>
struct Codec<std::vector<T>> : VectorCodec<T> {};

// "a map": string keys, a later duplicate wins; written in key order.
template <class T, class C = Codec<T>>
struct MapCodec {
  static bool read(detail::TextReader& r, std::map<std::string, T>& out) {
    if (!r.open({"a map"}, false, true)) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      bool more = false;
      if (!(ok = r.next_key(first, more)) || !more) break;
      std::string_view k;
      if (!(ok = r.key(k))) break;
      std::string name(k);
      if (!(ok = r.colon())) break;
      T item{};
      if (!(ok = C::read(r, item))) break;
      out.insert_or_assign(std::move(name), std::move(item));
    }
    return r.close_map(ok);
  }
  static bool read(detail::TreeReader& r, const Value& v, std::map<std::string, T>& out) {
    const Object* o = v.if_object();
    if (!o) return r.invalid_type(v, {"a map"});
    if (!r.enter()) return false;
    out.clear();
    for (const Member& m : *o) {
      T item{};
      if (!C::read(r, m.second, item)) return false;
      out.insert_or_assign(m.first, std::move(item));
    }
    r.leave();
    return true;
  }
  static void write(std::string& out, const std::map<std::string, T>& v) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      C::write(out, e);
    }
    out.push_back('}');
  }
};
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<T> {};

// Records and enumerations: their declaration decides.
template <class T>
  requires detail::Declared<T>
struct Codec<T> : detail::FormCodec<std::remove_cvref_t<decltype(json_form(Tag<T>{}))>, T> {};

// --- entry points -----------------------------------------------------------------------------

// Reads T from the whole text; failures end with " at line L column C".
template <class T>
tl::expected<T, std::string> read_text(std::string_view text) {
  detail::TextReader in(text);
  T out{};
  if (Codec<T>::read(in, out) && in.end()) return out;
  in.fix();
  return tl::unexpected(in.message());
}

// Reads T from a parsed value (object keys in sorted order); failures carry no position.
template <class T>
tl::expected<T, std::string> read_value(const Value& v) {
  detail::TreeReader in(detail::TreeReader::Mode::value);
  T out{};
  if (Codec<T>::read(in, v, out)) return out;
  return tl::unexpected(in.take_error());
}

// Appends the compact JSON text of v.
template <class T>
void write(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

// Parses a free value from text (the same reader and nesting limit as every text reader).
inline tl::expected<Value, std::string> parse(std::string_view text) { return read_text<Value>(text); }

}  // namespace json
