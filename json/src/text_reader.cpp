// Text reader: failures and positions, structure (brackets, commas, colons), numbers and strings.
// The free-value parser and the typed reads are in text_values.cpp.
#include "json/detail/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace json::detail {

// The views point at static text, so they stay valid without an owner. The texts become part of
// the final message, and tests that compare whole messages depend on their exact wording.
std::string_view syntax_text(Syntax s) {
  switch (s) {
    case Syntax::eof_list: return "EOF while parsing a list";
    case Syntax::eof_object: return "EOF while parsing an object";
    case Syntax::eof_string: return "EOF while parsing a string";
    case Syntax::eof_value: return "EOF while parsing a value";
    case Syntax::expected_colon: return "expected `:`";
    case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
    case Syntax::expected_ident: return "expected ident";
    case Syntax::expected_value: return "expected value";
    case Syntax::expected_quote: return "expected `\"`";
    case Syntax::invalid_escape: return "invalid escape";
    case Syntax::invalid_number: return "invalid number";
    case Syntax::number_out_of_range: return "number out of range";
    case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
    case Syntax::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_a_string: return "key must be a string";
    case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Syntax::trailing_comma: return "trailing comma";
    case Syntax::trailing_characters: return "trailing characters";
    case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Syntax::recursion_limit_exceeded: return recursion_limit_text;
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new enumerator has no text.
  return "expected value";
}

// --- failures ---------------------------------------------------------------------------------

bool TextReader::syntax(Syntax s) {
  // For failures found after the offending byte was consumed: the position is the current index.
  // It returns false so that callers can write return syntax(...).
  failed_ = true;
  positioned_ = true;
  error_pos_ = index();
  error_.assign(syntax_text(s));
  return false;
}

bool TextReader::peek_syntax(Syntax s) {
  failed_ = true;
  positioned_ = true;
  // The offending byte is still unread, so it is counted in with + 1; at the end of input the
  // clamp keeps the position inside the text. In "[1 2]" the 2 at offset 3 is peeked, which gives
  // position 4 and column 4.
  error_pos_ = std::min(index() + 1, static_cast<std::size_t>(end_ - begin_));
  error_.assign(syntax_text(s));
  return false;
}

// Records a text without a position, because the reader may still move before the place is known.
// A later fix() sets it.
bool TextReader::fail(std::string text) {
  failed_ = true;
  positioned_ = false;
  error_ = std::move(text);
  return false;
}

// Does nothing once a position is set, so the first call after fail() wins. Nested containers can
// each call it while unwinding, and the innermost one decides.
void TextReader::fix() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_pos_ = index();
  }
}

std::string TextReader::message() const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < error_pos_; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string s = error_;
  s.append(" at line ").append(std::to_string(line));
  s.append(" column ").append(std::to_string(error_pos_ - line_start));
  return s;
}

// Names the value that was found instead of the wanted one, and returns false on every path. A
// scalar is read in full first, so a malformed one reports its own syntax error, and the position
// falls after it: a lone "abc" with its quotes gives column 5. An array or object is not entered,
// so the position stays in front of its bracket.
bool TextReader::peek_invalid_type(const Expecting& expecting) {
  std::string unexpected;
  // The cast keeps bytes from 0x80 up from turning negative. The end of input becomes 0 and falls
  // to the default case.
  const int c = cur_ < end_ ? static_cast<unsigned char>(*cur_) : 0;
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      unexpected = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      unexpected = describe_bool(true);
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      unexpected = describe_bool(false);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      const bool positive = c != '-';
      // parse_number expects the sign to be consumed already and looks one byte back for it.
      if (!positive) eat();
      Number n;
      if (!parse_number(positive, n)) return false;
      unexpected = n.kind == Number::Kind::u64   ? describe_unsigned(n.u)
                   : n.kind == Number::Kind::i64 ? describe_signed(n.i)
                                                 : describe_double(n.f);
      break;
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_str(s)) return false;
      unexpected = describe_string(s);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      return peek_syntax(Syntax::expected_value);
  }
  fail(invalid_type(unexpected, expecting.str()));
  // Pins the position right here, before an enclosing close_seq or close_map moves on.
  fix();
  return false;
}

// --- structure --------------------------------------------------------------------------------

bool TextReader::enter() {
  // The decrement comes before the test, so with 3 left two nested containers open and the third
  // fails. close_seq and close_map give the level back through leave().
  if (--remaining_depth_ == 0) return peek_syntax(Syntax::recursion_limit_exceeded);
  return true;
}

// Returns the bracket it consumed, or 0 after recording a failure. The caller uses it to choose
// between the sequence and the map path, and ends with the matching close call.
int TextReader::open(const Expecting& expecting, bool array_ok, bool object_ok) {
  const int c = skip_ws();
  if (c < 0) {
    peek_syntax(Syntax::eof_value);
    return 0;
  }
  if ((c == '[' && array_ok) || (c == '{' && object_ok)) {
    // Checked before the bracket is eaten, so that the depth failure is placed on the bracket
    // itself.
    if (!enter()) return 0;
    eat();
    return c;
  }
  peek_invalid_type(expecting);
  return 0;
}

// ok says whether the contents were read. If they were, anything but a closing bracket is an
// error; a comma is looked past to tell a trailing comma from extra elements, which can occur when
// the caller reads a fixed number of them.
bool TextReader::close_seq(bool ok) {
  if (ok) {
    const int c = skip_ws();
    if (c == ']') {
      eat();
    } else if (c == ',') {
      eat();
      ok = skip_ws() == ']' ? peek_syntax(Syntax::trailing_comma) : peek_syntax(Syntax::trailing_characters);
    } else if (c < 0) {
      ok = peek_syntax(Syntax::eof_list);
    } else {
      ok = peek_syntax(Syntax::trailing_characters);
    }
  } else {
    // The contents failed already, so this only moves the place that fix() records for an error
    // without a position. If such a failure leaves the reader just after the 1 in "[1, 2]", the
    // comma and the space are skipped and the position becomes 4. An error that has a position
    // keeps it.
    const int c = skip_ws();
    if (c == ']') {
      eat();
    } else if (c == ',') {
      eat();
      skip_ws();
    }
  }
  // Runs on success and on failure alike, to balance the enter() made in open().
  leave();
  if (!ok) fix();
  return ok;
}

// Takes the closing brace even when the contents failed, which moves the position of an error that
// has none yet. Unlike close_seq, it does not step over a comma: after good contents a comma is
// reported as trailing straight away.
bool TextReader::close_map(bool ok) {
  const int c = skip_ws();
  if (c == '}') {
    eat();
  } else if (ok) {
    ok = c == ',' ? peek_syntax(Syntax::trailing_comma)
         : c < 0  ? peek_syntax(Syntax::eof_object)
                  : peek_syntax(Syntax::trailing_characters);
  }
  leave();
  if (!ok) fix();
  return ok;
}

// The caller starts with first set to true and calls this before each element. With more true, the
// reader stands on the first byte of the element, unread. With more false, the bracket is also
// left unread, because close_seq consumes it.
bool TextReader::next_element(bool& first, bool& more) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_list);
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return peek_syntax(Syntax::expected_list_comma_or_end);
  eat();
  const int d = skip_ws();
  if (d == ']') return peek_syntax(Syntax::trailing_comma);
  // After a comma a value is due, so the end of input is reported as a missing value and not as an
  // unfinished list.
  if (d < 0) return peek_syntax(Syntax::eof_value);
  more = true;
  return true;
}

// Works like next_element, but more is set to true only when a quote comes next. The caller then
// goes on with key(), colon() and the value, in that order.
bool TextReader::next_key(bool& first, bool& more) {
  const int c = skip_ws();
  if (c < 0) return peek_syntax(Syntax::eof_object);
  if (c == '}') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"') return peek_syntax(Syntax::key_must_be_a_string);
    more = true;
    return true;
  }
  if (c != ',') return peek_syntax(Syntax::expected_object_comma_or_end);
  eat();
  const int d = skip_ws();
  if (d == '"') {
    more = true;
    return true;
  }
  if (d == '}') return peek_syntax(Syntax::trailing_comma);
  if (d < 0) return peek_syntax(Syntax::eof_value);
  return peek_syntax(Syntax::key_must_be_a_string);
}

// Eats the opening quote without checking it, which relies on next_key having seen it. The view
// may point into scratch_, so it must be used or copied before another string with escapes is
// read.
bool TextReader::key(std::string_view& out) {
  eat();
  return parse_str(out);
}

bool TextReader::colon() {
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return c < 0 ? peek_syntax(Syntax::eof_object) : peek_syntax(Syntax::expected_colon);
}

bool TextReader::end() {
  // Whitespace after the top-level value is allowed; any other byte is an error.
  if (skip_ws() >= 0) return peek_syntax(Syntax::trailing_characters);
  return true;
}

// The first letter was eaten by the caller. A byte is consumed before it is compared, so the
// position includes the wrong one: "nuxl" fails at column 3. What follows the word is not checked
// here, so the x of "nullx" is left for the next structural check.
bool TextReader::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (cur_ == end_) return syntax(Syntax::eof_value);
    if (*cur_++ != *rest) return syntax(Syntax::expected_ident);
  }
  return true;
}

// --- numbers ----------------------------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a number text that from_chars found out of range: does it overflow (rather than
// underflow)? Out-of-range magnitudes are far above 1e300 or far below 1e-300, so the decimal
// exponent of the first significant digit decides.
bool overflows(const char* p, const char* end) {
  if (*p == '-') ++p;
  long long int_digits = 0;
  long long leading_fraction_zeros = 0;
  // The text has passed the number grammar, which forbids extra leading zeros, so a first digit of
  // 0 means the integer part is zero.
  bool nonzero_int = *p != '0';
  while (p < end && is_digit(*p)) {
    ++int_digits;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p == '0') {
      ++leading_fraction_zeros;
      ++p;
    }
    while (p < end && is_digit(*p)) ++p;
  }
  // Cannot overflow: parse_fraction_exponent handles exponents beyond 32 bits before it calls
  // from_chars. It has also made sure that a digit follows the e and its sign.
  long long exp = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (p < end && is_digit(*p)) exp = exp * 10 + (*p++ - '0');
    if (neg) exp = -exp;
  }
  // Gives the place of the leading digit relative to the decimal point. 1e400 gives 1 + 400 = 401,
  // an overflow; 0.001e-400 gives -400 - 2 = -402, an underflow.
  const long long magnitude = nonzero_int ? int_digits + exp : exp - leading_fraction_zeros;
  return magnitude > 0;
}

}  // namespace

bool TextReader::parse_number(bool positive, Number& out) {
  // Includes the minus sign, because from_chars later converts the text from here. When positive
  // is false, the byte before cur_ must be that sign.
  const char* start = positive ? cur_ : cur_ - 1;
  if (cur_ == end_) return syntax(Syntax::eof_value);
  const char c = *cur_++;
  std::uint64_t sig = 0;
  if (c == '0') {
    if (cur_ < end_ && is_digit(*cur_)) return peek_syntax(Syntax::invalid_number);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    while (cur_ < end_ && is_digit(*cur_)) {
      const auto d = static_cast<std::uint64_t>(*cur_ - '0');
      // Tests before multiplying, so sig cannot wrap. The limit 18446744073709551615 still fits;
      // with a last digit of 6, d exceeds max % 10, which is 5, and the number becomes a double.
      if (sig >= max / 10 && (sig > max / 10 || d > max % 10)) {
        // Too long for an integer: a double.
        while (cur_ < end_ && is_digit(*cur_)) ++cur_;
        return parse_fraction_exponent(start, false, out);
      }
      sig = sig * 10 + d;
      ++cur_;
    }
  } else {
    return syntax(Syntax::invalid_number);
  }
  if (cur_ < end_ && (*cur_ == '.' || *cur_ == 'e' || *cur_ == 'E')) return parse_fraction_exponent(start, sig == 0, out);
  if (positive) {
    out.kind = Number::Kind::u64;
    out.u = sig;
  } else if (sig == 0) {
    // Integers have no negative zero, so "-0" is kept as a double to preserve its sign.
    out.kind = Number::Kind::f64;
    out.f = -0.0;
  } else if (sig <= (std::uint64_t{1} << 63)) {
    out.kind = Number::Kind::i64;
    out.i = static_cast<std::int64_t>(0 - sig);
  } else {
    out.kind = Number::Kind::f64;
    out.f = -static_cast<double>(sig);
  }
  return true;
}

// zero tells whether the digits so far are all 0, and the fraction loop clears it at the first
// other digit. It matters for huge exponents, where a zero stays zero however large the exponent
// is.
bool TextReader::parse_fraction_exponent(const char* start, bool zero, Number& out) {
  const bool negative = *start == '-';
  if (cur_ < end_ && *cur_ == '.') {
    ++cur_;
    const char* digits = cur_;
    while (cur_ < end_ && is_digit(*cur_)) {
      if (*cur_ != '0') zero = false;
      ++cur_;
    }
    if (cur_ == digits) return cur_ < end_ ? peek_syntax(Syntax::invalid_number) : peek_syntax(Syntax::eof_value);
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    bool positive_exp = true;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) positive_exp = *cur_++ == '+';
    if (cur_ == end_) return syntax(Syntax::eof_value);
    const char c = *cur_++;
    if (!is_digit(c)) return syntax(Syntax::invalid_number);
    std::int32_t exp = c - '0';
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    while (cur_ < end_ && is_digit(*cur_)) {
      const std::int32_t d = *cur_++ - '0';
      // Stops before the exponent passes 2147483647. From there 1e2147483648 is out of range,
      // while 0e2147483648 and 1e-2147483648 become zero, with the remaining digits skipped.
      if (exp >= max / 10 && (exp > max / 10 || d > max % 10)) {
        if (!zero && positive_exp) return syntax(Syntax::number_out_of_range);
        while (cur_ < end_ && is_digit(*cur_)) ++cur_;
        out.kind = Number::Kind::f64;
        out.f = negative ? -0.0 : 0.0;
        return true;
      }
      exp = exp * 10 + d;
    }
  }
  double value = 0;
  const auto res = std::from_chars(start, cur_, value);
  // from_chars leaves value unchanged in this case and does not say which way the number went, so
  // overflows() decides. 1e400 is an error; 1e-400 becomes a zero with the sign of the text.
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(start, cur_)) return syntax(Syntax::number_out_of_range);
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != cur_) {
    return syntax(Syntax::invalid_number);
  }
  out.kind = Number::Kind::f64;
  out.f = value;
  return true;
}

// --- strings ----------------------------------------------------------------------------------

namespace {

// Length of the valid UTF-8 sequence at p, 0 when it is not one.
inline std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  const auto left = end - p;
  // Turns away stray continuation bytes (80 to BF) and the leads C0 and C1, which could only start
  // overlong forms. The caller guarantees at least one byte at p.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (c < 0xF0) {
    if (left < 3) return 0;
    const unsigned c1 = p[1];
    // After E0 a second byte below A0 would be overlong, and after ED one above 9F would encode a
    // surrogate.
    const bool ok1 = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : (c1 & 0xC0) == 0x80;
    return ok1 && (p[2] & 0xC0) == 0x80 ? 3 : 0;
  }
  if (c < 0xF5) {
    if (left < 4) return 0;
    const unsigned c1 = p[1];
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would go past
    // U+10FFFF.
    const bool ok1 = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : (c1 & 0xC0) == 0x80;
    return ok1 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 0;
  }
  return 0;
}

// Skips bytes that need no attention inside a string: not '"', '\\', a control or non-ASCII.
inline const char* skip_plain(const char* p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t q = x ^ (ones * '"');
    const std::uint64_t b = x ^ (ones * '\\');
    // Tests eight bytes at once. The xor turns a matching byte into 0, and the subtraction then
    // sets its high bit; the other terms mark bytes below 0x20 and from 0x80 up. A borrow can mark
    // a neighbour as well, but only when a real match is in the word, so the byte loop below finds
    // the exact place.
    const std::uint64_t special = ((q - ones) & ~q) | ((b - ones) & ~b) | ((x - ones * 0x20) & ~x) | x;
    if (special & highs) break;
    p += 8;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

// Does not check for surrogates; parse_unicode_escape keeps them out. U+00E9 takes the second
// branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void push_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// After the opening quote. Invalid UTF-8 is reported once the string is closed, as a whole-string
// check would; other failures come first, in text order.
bool TextReader::parse_str(std::string_view& out) {
  const char* p = cur_;
  // Start of the text not yet copied to scratch_. A string without escapes is returned as a view
  // of the input with no copy; otherwise out views scratch_, which the next string with an escape
  // overwrites.
  const char* run = p;
  bool copied = false;
  bool bad_utf8 = false;
  for (;;) {
    p = skip_plain(p, end_);
    if (p == end_) {
      cur_ = end_;
      return syntax(Syntax::eof_string);
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (copied) {
        scratch_.append(run, p);
        out = scratch_;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(p - run));
      }
      cur_ = p + 1;
      if (bad_utf8) return syntax(Syntax::invalid_unicode_code_point);
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        copied = true;
        scratch_.clear();
      }
      scratch_.append(run, p);
      // p is local, so cur_ has to be brought up to date before parse_escape reads from it.
      // Afterwards p and run restart behind the escape.
      cur_ = p + 1;
      if (!parse_escape()) return false;
      p = run = cur_;
      continue;
    }
    if (c < 0x20) {
      cur_ = p + 1;
      return syntax(Syntax::control_character);
    }
    // A run of non-ASCII text (Chinese, emoji) is checked sequence by sequence in one go.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const auto* uend = reinterpret_cast<const unsigned char*>(end_);
    while (u < uend && *u >= 0x80) {
      const std::size_t n = utf8_length(u, uend);
      if (n == 0) {
        // Goes on one byte further instead of failing, so an unfinished string, a bad escape or a
        // control character later in the text is reported first.
        bad_utf8 = true;
        ++u;
      } else {
        u += n;
      }
    }
    p = reinterpret_cast<const char*>(u);
  }
}

// Appends the decoded character to scratch_, where parse_str has already put the text before the
// backslash.
bool TextReader::parse_escape() {
  if (cur_ == end_) return syntax(Syntax::eof_string);
  const char c = *cur_++;
  switch (c) {
    case '"': scratch_.push_back('"'); return true;
    case '\\': scratch_.push_back('\\'); return true;
    case '/': scratch_.push_back('/'); return true;
    case 'b': scratch_.push_back('\b'); return true;
    case 'f': scratch_.push_back('\f'); return true;
    case 'n': scratch_.push_back('\n'); return true;
    case 'r': scratch_.push_back('\r'); return true;
    case 't': scratch_.push_back('\t'); return true;
    case 'u': return parse_unicode_escape();
    default: return syntax(Syntax::invalid_escape);
  }
}

bool TextReader::decode_hex(std::uint32_t& out) {
  // Four bytes must remain in the whole input, not just in the string; with fewer, the failure is
  // placed at the end of input.
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return syntax(Syntax::eof_string);
  }
  const char* p = cur_;
  // Moves past the four bytes before checking them, so a bad digit in any place is reported after
  // the group.
  cur_ += 4;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(p[i]);
    if (v < 0) return syntax(Syntax::invalid_escape);
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return true;
}

bool TextReader::parse_unicode_escape() {
  std::uint32_t n = 0;
  if (!decode_hex(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return syntax(Syntax::lone_leading_surrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(scratch_, n);
    return true;
  }
  // A high surrogate means nothing alone, so another escape with u must follow at once. Each byte
  // is consumed before the test, which puts the position after the wrong one.
  for (const char expected : {'\\', 'u'}) {
    if (cur_ == end_) return syntax(Syntax::eof_string);
    if (*cur_++ != expected) return syntax(Syntax::unexpected_end_of_hex_escape);
  }
  std::uint32_t n2 = 0;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax(Syntax::lone_leading_surrogate);
  push_utf8(scratch_, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

}  // namespace json::detail
