#include "json/write.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/codec.hpp"

namespace {

TEST(Write, DoubleLayout) {
  const struct {
    double d;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.25, "0.25"},
      {160.0, "160.0"},
      {248.0, "248.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {0.00001, "0.00001"},
      {0.001234, "0.001234"},
      {0.000001, "1e-6"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.2345e16, "1.2345e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e21, "1e21"},
      {1e100, "1e100"},
      {1.5e300, "1.5e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5e-10, "-2.5e-10"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::write_double(out, c.d);
    EXPECT_EQ(out, c.text) << c.text;
    // Every written form reads back to the same double.
    auto back = json::parse(out);
    ASSERT_TRUE(back) << out;
    ASSERT_TRUE(back->is_f64()) << out;
    EXPECT_EQ(std::signbit(back->as_f64()), std::signbit(c.d)) << out;
    EXPECT_EQ(back->as_f64(), c.d) << out;
  }
}

TEST(Write, NonFiniteDoublesAreNull) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    json::write_double(out, d);
    EXPECT_EQ(out, "null");
  }
}

TEST(Write, StringEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string("\x01\t/\xc3\xa9\x7f"), std::string("\"\\u0001\\t/\xc3\xa9\x7f\"")},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x1f", 2), R"("\u0000\u001f")"},
      {"\xe2\x80\xa8 </script>", "\"\xe2\x80\xa8 </script>\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::write_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// The plain byte-by-byte form of write_string, to hold the word-at-a-time writer against.
std::string plainly_escaped(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Every length up to 140 with each kind of escape at every position, alone, in pairs and in
// runs, written alone, after text already in the buffer and inside a value: the sixty-four-,
// sixteen- and eight-byte paths, the short-text path and the tail that overlaps the bytes
// before it.
TEST(Write, StringsMatchThePlainEscaperAtEveryLengthAndPosition) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xe4\xb8\xad"};
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 140; ++length) {
    const std::string clean(length, 'a');
    texts.push_back(clean);
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string& special : specials) {
        std::string one = clean;
        one.replace(at, 1, special);
        texts.push_back(one);
        std::string runs = one;
        for (std::size_t i = at; i < runs.size(); i += 3) runs[i] = '"';
        texts.push_back(runs);
      }
    }
  }
  for (const std::string& text : texts) {
    std::string alone;
    json::write_string(alone, text);
    ASSERT_EQ(alone, plainly_escaped(text)) << text;
    std::string appended = "prefix";
    json::write_string(appended, text);
    ASSERT_EQ(appended, "prefix" + plainly_escaped(text)) << text;
    ASSERT_EQ(json::to_text(json::Value(json::Array{json::Value(text), json::Value(text)})),
              "[" + plainly_escaped(text) + "," + plainly_escaped(text) + "]")
        << text;
  }
}

// A walk that writes a tree piece by piece through the sink gives write_value's text.
TEST(Write, SinkPiecesMatchTheWholeValue) {
  auto v = json::parse(R"({"a":[1,-2,2.5,null,true,"t\"x"],"b":{"c":{}},"long key of more than sixteen":"v"})");
  ASSERT_TRUE(v) << v.error();
  std::string pieces = "[";
  {
    json::TextSink sink(pieces);
    for (const auto& [key, value] : v->as_object()) {
      sink.put_string(key);
      sink.put(':');
      sink.put_value(value);
      sink.put(',');
    }
  }
  std::string expected = "[";
  for (const auto& [key, value] : v->as_object()) expected += json::to_text(json::Value(key)) + ":" + json::to_text(value) + ",";
  EXPECT_EQ(pieces, expected);
}

// A sink that starts at the front of a kept buffer leaves only its own text, whether the old
// one was longer or shorter.
TEST(Write, OverwritingSinkLeavesOnlyItsText) {
  const std::string long_text(3'000, 'q');
  const struct {
    std::string old_bytes;
    std::string text;
  } cases[] = {{"a much longer text that was there before", "ab"}, {"xy", long_text}, {"", "t"}, {"old", ""}};
  for (const auto& c : cases) {
    std::string buffer = c.old_bytes;
    {
      json::TextSink sink(buffer, json::TextSink::OverwriteTag{});
      sink.put_string(c.text);
    }
    EXPECT_EQ(buffer, json::to_text(json::Value(c.text))) << c.old_bytes;
  }
}

TEST(Write, FreeValuesRoundTrip) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {"[1e16,1.5e-7,0.00001,-0,80.0,100,1e2]", "[1e16,1.5e-7,0.00001,-0.0,80.0,100,100.0]"},
      {R"( { "x" : [ true , false , null , -7 , "s" ] , "e" : { } , "a" : [ ] } )",
       R"({"a":[],"e":{},"x":[true,false,null,-7,"s"]})"},
      {R"("\u00e9\ud83d\ude00\/")", "\"\xc3\xa9\xf0\x9f\x98\x80/\""},
      {R"({"k\u0061":1,"ka":2})", R"({"ka":2})"},  // an escaped key matches the plain one
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error();
    EXPECT_EQ(json::to_text(*v), c.out);
  }
}

TEST(Write, DeepTreesAreWrittenWithoutRecursion) {
  json::Value v;
  for (int i = 0; i < 100000; ++i) {
    json::Array a;
    a.push_back(std::move(v));
    v = json::Value(std::move(a));
  }
  const std::string out = json::to_text(v);
  EXPECT_EQ(out.size(), 100000u * 2 + 4);
  EXPECT_EQ(out.substr(0, 3), "[[[");
  EXPECT_EQ(out.substr(100000 - 1, 6), "[null]");
  // Take it apart from the top so that the test itself stays shallow.
  while (json::Array* a = v.if_array()) {
    json::Value inner = std::move(a->front());
    v = std::move(inner);
  }
}

}  // namespace
