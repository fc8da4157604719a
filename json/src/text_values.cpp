// Text reader: the free-value parser and the typed reads of single values.
#include <utility>

#include "json/detail/text_reader.hpp"

namespace json::detail {

namespace {

// The value keeps the kind that parse_number chose, so 5 and 5.0 stay different. The return after
// the switch only serves a kind outside the three enumerators.
Value number_value(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return Value(n.u);
    case Number::Kind::i64: return Value(n.i);
    case Number::Kind::f64: return Value(n.f);
  }
  return Value();
}

}  // namespace

// Recursive descent over one value of any kind; sorted goes unchanged to every nested value and
// decides only how objects are built. On failure out may already hold a partly filled array, so
// callers must not use it after false.
bool TextReader::parse_any(Value& out, bool sorted) {
  // The byte is only peeked, so each case eats its own first byte. That is why the literal cases
  // pass ident() the word without its first letter.
  const int c = skip_ws();
  switch (c) {
    case -1:
      return peek_syntax(Syntax::eof_value);
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      out = Value(false);
      return true;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      const bool positive = c != '-';
      // Only the sign is eaten here; the first digit stays for parse_number, which learns of the
      // sign through its first argument.
      if (!positive) eat();
      Number n;
      if (!parse_number(positive, n)) return false;
      out = number_value(n);
      return true;
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_str(s)) return false;
      out = Value(std::string(s));
      return true;
    }
    case '[': {
      // enter() can refuse, and it is asked before the bracket is eaten. leave() balances it on
      // the success path only, since a failure ends the whole read.
      if (!enter()) return false;
      eat();
      out = Value(Array());
      Array& array = out.as_array();
      bool first = true;
      for (;;) {
        bool more = false;
        if (!next_element(first, more)) return false;
        if (!more) break;
        // The nested call writes only to the new element and never to array itself, so the element
        // reference stays good while it is being filled.
        if (!parse_any(array.emplace_back(), sorted)) return false;
      }
      eat();  // ']'
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      // members_ is one stack shared by all objects still open, and base marks where this one's
      // members begin. For {"a":1,"b":{"c":2}} the outer base is 0 and "a" takes slot 0; the inner
      // object gets base 1, puts "c" in slot 1 and cuts back to 1; then "b" takes slot 1. The cut
      // keeps each object's members in one unbroken run.
      const std::size_t base = members_.size();
      bool first = true;
      for (;;) {
        bool more = false;
        if (!next_key(first, more)) return false;
        if (!more) break;
        std::string_view k;
        if (!key(k)) return false;
        // The key is copied out of its view before colon() and the nested parse move the reader
        // on.
        std::string name(k);
        if (!colon()) return false;
        // Parsed into a local and pushed afterwards, because a nested object uses members_ itself
        // while it is read.
        Value member;
        if (!parse_any(member, sorted)) return false;
        members_.emplace_back(std::move(name), std::move(member));
      }
      eat();  // '}'
      leave();
      // Moves out only this object's run; the emptied slots above base are then dropped, leaving
      // the enclosing objects' members as they were.
      std::vector<Member> list(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
                               std::make_move_iterator(members_.end()));
      members_.resize(base);
      // The sorting constructor lets the last of equal keys win. The unordered form keeps text
      // order and duplicates, so it needs normalize() before lookups that rely on key order.
      out = sorted ? Value(Object(std::move(list))) : Value(Object::unordered(std::move(list)));
      return true;
    }
    default:
      return peek_syntax(Syntax::expected_value);
  }
}

bool TextReader::read_free(Value& out) { return parse_any(out, true); }

// Objects stay in text order with their duplicates, which puts the cost of sorting off until a
// value is really wanted as a free one.
bool TextReader::read_held(Value& out) { return parse_any(out, false); }

// The value is parsed in full, so a skipped value must still be well formed. It is not sorted
// because it is thrown away at once.
bool TextReader::skip() {
  Value dropped;
  return parse_any(dropped, false);
}

// out is set before the rest of the word is checked, so it means something only when the result is
// true.
bool TextReader::read_bool(bool& out) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_value);
  if (c == 't') {
    eat();
    out = true;
    return ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return ident("alse");
  }
  return peek_invalid_type({"a boolean"});
}

// Picks the error for a number that parsed but does not fit: a float is a wrong type, an integer
// out of range a wrong value. With a max of 255, 1.5 gives the first and 300 the second. The
// result is false in every case, so callers can return it directly.
bool TextReader::number_failure(const Number& n, std::string_view width) {
  if (n.kind == Number::Kind::f64) {
    fail(invalid_type(describe_double(n.f), width));
  } else if (n.kind == Number::Kind::u64) {
    fail(invalid_value(describe_unsigned(n.u), width));
  } else {
    fail(invalid_value(describe_signed(n.i), width));
  }
  fix();
  return false;
}

bool TextReader::read_unsigned(std::uint64_t max, std::string_view width, std::uint64_t& out) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_value);
  Number n;
  // A negative number is still parsed whole, so that the error can name it.
  if (c == '-') {
    eat();
    if (!parse_number(false, n)) return false;
  } else if (c >= '0' && c <= '9') {
    if (!parse_number(true, n)) return false;
  } else {
    return peek_invalid_type({width});
  }
  if (n.kind == Number::Kind::u64 && n.u <= max) {
    out = n.u;
    return true;
  }
  return number_failure(n, width);
}

bool TextReader::read_signed(std::int64_t min, std::int64_t max, std::string_view width, std::int64_t& out) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_value);
  Number n;
  if (c == '-') {
    eat();
    if (!parse_number(false, n)) return false;
  } else if (c >= '0' && c <= '9') {
    if (!parse_number(true, n)) return false;
  } else {
    return peek_invalid_type({width});
  }
  // Compared as unsigned, so a number above the int64 range is refused before the cast could wrap
  // it. max must not be negative, or the cast would turn it into a huge limit.
  if (n.kind == Number::Kind::u64 && n.u <= static_cast<std::uint64_t>(max)) {
    out = static_cast<std::int64_t>(n.u);
    return true;
  }
  // Only min is tested, which relies on this kind holding negative numbers. For -128 to 127, -129
  // fails here and 200 fails the test above.
  if (n.kind == Number::Kind::i64 && n.i >= min) {
    out = n.i;
    return true;
  }
  return number_failure(n, width);
}

bool TextReader::read_f64(double& out) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_value);
  Number n;
  if (c == '-') {
    eat();
    if (!parse_number(false, n)) return false;
  } else if (c >= '0' && c <= '9') {
    if (!parse_number(true, n)) return false;
  } else {
    return peek_invalid_type({"f64"});
  }
  // Integers are accepted too; beyond 2^53 the conversion may round.
  out = n.kind == Number::Kind::u64   ? static_cast<double>(n.u)
        : n.kind == Number::Kind::i64 ? static_cast<double>(n.i)
                                      : n.f;
  return true;
}

bool TextReader::read_string(std::string& out) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_value);
  if (c != '"') return peek_invalid_type({"a string"});
  eat();
  std::string_view s;
  if (!parse_str(s)) return false;
  out.assign(s);
  return true;
}

// A probe to run before the typed read: when the next byte is not 'n' it succeeds and leaves that
// byte in place. End of input also counts as not null, so the read that follows reports it.
bool TextReader::read_null(bool& was_null) {
  if (skip_ws() == 'n') {
    eat();
    was_null = true;
    return ident("ull");
  }
  was_null = false;
  return true;
}

// The position in names is the result, so the caller's list order matters; index is left alone
// when no name matches.
bool TextReader::read_identifier(std::span<const std::string_view> names, std::size_t& index) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_value);
  if (c != '"') return peek_invalid_type({"variant identifier"});
  eat();
  std::string_view s;
  if (!parse_str(s)) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) {
      index = i;
      return true;
    }
  }
  fail(unknown_variant(s, names));
  fix();
  return false;
}

// Accepts "name" or {"name":null}. The quote is not eaten before read_identifier, which looks for
// it itself.
bool TextReader::read_unit_enum(std::span<const std::string_view> names, std::size_t& index) {
  const int c = skip_ws();
  if (c == '"') return read_identifier(names, index);
  if (c < 0) return peek_syntax(Syntax::eof_value);
  if (c != '{') return peek_syntax(Syntax::expected_value);
  if (!enter()) return false;
  eat();
  if (!read_identifier(names, index) || !colon()) return false;
  const int d = skip_ws();
  if (d < 0) return peek_syntax(Syntax::eof_value);
  if (d != 'n') return peek_invalid_type({"unit"});
  eat();
  if (!ident("ull")) return false;
  leave();
  // Only the closing brace may follow, so a comma that starts a second key is a syntax error.
  const int e = skip_ws();
  if (e == '}') {
    eat();
    return true;
  }
  return e < 0 ? syntax(Syntax::eof_object) : syntax(Syntax::expected_value);
}

}  // namespace json::detail
