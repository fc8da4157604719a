#include "json/write.hpp"

#include <cmath>
#include <limits>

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
