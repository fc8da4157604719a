// The text reader on free values: syntax failures with their positions, number kinds, strings,
// the nesting limit.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "json/codec.hpp"
#include "test_records.hpp"

namespace {

// Feeds short JSON inputs to json::parse and compares one string per input: `ok ` plus the value
// written back as text, or the failure with its position. parsed makes that string and check runs
// it over a table of cases. Tests that need what the written text cannot show directly, such as
// the kind of a number, call json::parse themselves. No state is shared, so cases can be added or
// moved freely.
std::string parsed(std::string_view input) {
  auto v = json::parse(input);
  return v ? "ok " + json::to_text(*v) : v.error();
}

void check(const std::vector<jt::Case>& cases) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every failing input of the
  // table.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << "input: " << c.input;
}

TEST(Syntax, Structure) {
  check({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[]a", "trailing characters at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"{1", "key must be a string at line 1 column 2"},
      {"{ \"a\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"{}a", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"falsy", "expected ident at line 1 column 5"},
      {"NaN", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"[1,\n2,\n x]", "expected value at line 3 column 2"},
      {"{\"a\":[1,\r\n{\"b\" 2}]}", "expected `:` at line 2 column 6"},
      {" \t\r\n[ \t\r\n1 \t\r\n] \t\r\n", "ok [1]"},
  });
}

// Integers stay exact up to 18446744073709551615 and down to -9223372036854775808; one step
// further they become doubles. A result too large for a double fails, but one too small becomes
// zero and keeps its sign, so `-1e-400` gives -0.0. A zero mantissa stays zero under any exponent.
// With `100e777...` the failure comes at the tenth exponent digit, column 14, without reading the
// rest.
TEST(Syntax, Numbers) {
  check({
      {"+", "expected value at line 1 column 1"},
      {".", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"00", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"0x80", "trailing characters at line 1 column 2"},
      {".0", "expected value at line 1 column 1"},
      {"0.", "EOF while parsing a value at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1.e1", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1a", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"-100e777777777777777777777777777", "number out of range at line 1 column 15"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"1" + std::string(300, '0') + ".0e9", "number out of range at line 1 column 305"},
      {"[1e-400,-1e-400,0e99999999999,1e-99999999999,0.0e400]", "ok [0.0,-0.0,0.0,0.0,0.0]"},
      {"[0,-0,-1,1.0,1e2,1E+2,1e-2,-0.0,2.5]", "ok [0,-0.0,-1,1.0,100.0,100.0,0.01,-0.0,2.5]"},
      {"[18446744073709551615,18446744073709551616]", "ok [18446744073709551615,1.8446744073709552e19]"},
      {"[-9223372036854775808,-9223372036854775809]", "ok [-9223372036854775808,-9.223372036854776e18]"},
      {"123456789012345678901234567890", "ok 1.2345678901234568e29"},
      {"4.9e-324", "ok 5e-324"},
      {"0.1e1", "ok 1.0"},
  });
}

TEST(Syntax, NumberKinds) {
  auto kind = [](std::string_view text) {
    auto v = json::parse(text);
    // A failed parse shows up as null, a kind that no expectation below uses, so it cannot pass
    // unnoticed.
    return v ? v->kind() : json::Value::Kind::null;
  };
  EXPECT_EQ(kind("0"), json::Value::Kind::unsigned_integer);
  EXPECT_EQ(kind("18446744073709551615"), json::Value::Kind::unsigned_integer);
  EXPECT_EQ(kind("-1"), json::Value::Kind::negative_integer);
  EXPECT_EQ(kind("-9223372036854775808"), json::Value::Kind::negative_integer);
  // `-0` is floating because an integer zero would lose the sign.
  for (const char* d : {"-0", "1.0", "1e3", "18446744073709551616", "-9223372036854775809", "0.5"})
    EXPECT_EQ(kind(d), json::Value::Kind::floating) << d;
  auto minus_zero = json::parse("-0");
  ASSERT_TRUE(minus_zero);
  // The sign bit is tested because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(minus_zero->as_f64()));
}

TEST(Syntax, Strings) {
  check({
      {"\"", "EOF while parsing a string at line 1 column 1"},
      {"\"lol", "EOF while parsing a string at line 1 column 4"},
      {"\"lol\"a", "trailing characters at line 1 column 6"},
      {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {std::string("\"a\0\"", 4), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDE00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83D\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83D\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD83Dx\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD83D\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD83D", "EOF while parsing a string at line 1 column 7"},
      {"\"\\uD83D\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\u0000\\u001f\\u00e9\\uD83D\\uDE00\"", "ok \"\\u0000\\u001f\xc3\xa9\xf0\x9f\x98\x80\""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "ok \"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      // Invalid UTF-8 is reported after the closing quote, like a check of the whole string.
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xc3\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      {"\"\xff\\q\"", "invalid escape at line 1 column 4"},
      {"\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\"",
       "ok \"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},
      {"\"0123456789abcdef\\u0041xyz\xc3\xa9" + std::string(40, 'q') + "\"",
       "ok \"0123456789abcdefAxyz\xc3\xa9" + std::string(40, 'q') + "\""},
  });
}

TEST(Syntax, NestingLimit) {
  auto nested = [](int n, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // 127 levels are the deepest accepted; the 128th opening bracket fails at its own column, before
  // any closing bracket is read.
  auto deep = json::parse(nested(127, "[", "]"));
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(json::to_text(*deep), nested(127, "[", "]"));
  EXPECT_EQ(parsed(nested(128, "[", "]")), "recursion limit exceeded at line 1 column 128");
  // Each opening is 5 bytes, so 127 * 5 is the gap between the openings and the closings, and
  // replacing 0 bytes there inserts the innermost value an object needs. In the next check the
  // 128th brace follows 127 * 5 = 635 bytes, hence column 636.
  EXPECT_TRUE(json::parse(nested(127, "{\"a\":", "}").replace(127 * 5, 0, "1")));
  EXPECT_EQ(parsed(nested(128, "{\"a\":", "}").replace(128 * 5, 0, "1")),
            "recursion limit exceeded at line 1 column 636");
  // A huge depth fails fast without exhausting the stack.
  EXPECT_EQ(parsed(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
