// Tree reader: typed reads of single parsed values.
#include "json/detail/tree_reader.hpp"

namespace json::detail {

bool TreeReader::read_bool(const Value& v, bool& out) {
  if (const bool* b = v.if_bool()) {
    out = *b;
    return true;
  }
  return invalid_type(v, {"a boolean"});
}

// Any integer has the right type, so one that does not fit is a wrong value. With a max of 255,
// 300 and -1 are both invalid values, while 2.0 is an invalid type.
bool TreeReader::read_unsigned(const Value& v, std::uint64_t max, std::string_view width, std::uint64_t& out) {
  if (const std::uint64_t* u = v.if_u64()) {
    if (*u <= max) {
      out = *u;
      return true;
    }
    return fail(invalid_value(describe_unsigned(*u), width));
  }
  if (const std::int64_t* i = v.if_i64()) return fail(invalid_value(describe_signed(*i), width));
  return invalid_type(v, {width});
}

bool TreeReader::read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view width,
                             std::int64_t& out) {
  if (const std::uint64_t* u = v.if_u64()) {
    // The unsigned comparison comes before the cast, so large numbers cannot wrap to negative; max
    // must not be negative.
    if (*u <= static_cast<std::uint64_t>(max)) {
      out = static_cast<std::int64_t>(*u);
      return true;
    }
    return fail(invalid_value(describe_unsigned(*u), width));
  }
  if (const std::int64_t* i = v.if_i64()) {
    // Value stores non-negative integers as u64, so what arrives here is negative and needs no
    // test against max.
    if (*i >= min) {
      out = *i;
      return true;
    }
    return fail(invalid_value(describe_signed(*i), width));
  }
  return invalid_type(v, {width});
}

bool TreeReader::read_f64(const Value& v, double& out) {
  if (const double* d = v.if_f64()) {
    out = *d;
  } else if (const std::uint64_t* u = v.if_u64()) {
    out = static_cast<double>(*u);
  } else if (const std::int64_t* i = v.if_i64()) {
    out = static_cast<double>(*i);
  } else {
    return invalid_type(v, {"f64"});
  }
  return true;
}

bool TreeReader::read_string(const Value& v, std::string& out) {
  if (const std::string* s = v.if_string()) {
    out = *s;
    return true;
  }
  return invalid_type(v, {"a string"});
}

// A held tree may contain unsorted objects with duplicate keys, which Object's binary searches
// cannot work on. The copy is normalized and v stays as it was.
bool TreeReader::read_free(const Value& v, Value& out) {
  out = v;
  if (held()) normalize(out);
  return true;
}

bool TreeReader::read_identifier(const Value& v, std::span<const std::string_view> names, std::size_t& index) {
  const std::string* s = v.if_string();
  if (!s) return invalid_type(v, {"variant identifier"});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *s) {
      index = i;
      return true;
    }
  }
  return fail(unknown_variant(*s, names));
}

// Takes a string or a map with one member. index may already be set when the member's value is
// then refused.
bool TreeReader::read_unit_enum(const Value& v, std::span<const std::string_view> names, std::size_t& index) {
  if (v.is_string()) return read_identifier(v, names, index);
  const Object* o = v.if_object();
  if (!o) return invalid_type(v, {"string or map"});
  // A held tree still counts duplicates, so {"a":null,"a":null} has size 2 there and fails, while
  // a sorted tree has merged them into one.
  if (o->size() != 1) return fail(invalid_value("map", "map with a single key"));
  const Member& m = o->members().front();
  // The key is wrapped in a temporary Value so that it goes through the same lookup and errors as
  // the plain string form.
  if (!read_identifier(Value(m.first), names, index)) return false;
  const Value& unit = m.second;
  if (unit.is_null()) return true;
  // Held trees alone may also give the unit as an empty object; elsewhere only null passes.
  if (held()) {
    if (const Object* e = unit.if_object(); e && e->empty()) return true;
  }
  return invalid_type(unit, {"unit"});
}

}  // namespace json::detail
