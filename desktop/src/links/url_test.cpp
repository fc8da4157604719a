// The parser against the serializations of Node's built-in URL (url_cases.json, made by
// scripts/url-cases.mjs).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/codec.hpp"
#include "links/url.hpp"

namespace quillet::links {
namespace {

// Runs parse_url over each case in the table and compares the serialized form and parts of the
// result. Where the table has a null href, the parse must fail.
TEST(UrlParser, AgreesWithTheReferenceTable) {
  std::ifstream file(QUILLET_URL_CASES);
  std::stringstream text;
  text << file.rdbuf();
  const auto cases = json::parse(text.str());
  ASSERT_TRUE(cases && cases->is_array());
  // Guards against a cut-down table, with which the loop would pass while checking little.
  ASSERT_GT(cases->as_array().size(), 90U);
  for (const json::Value& c : cases->as_array()) {
    const std::string& input = c.find("input")->as_string();
    const json::Value& href = *c.find("href");
    const auto parsed = parse_url(input);
    if (href.is_null()) {
      EXPECT_FALSE(parsed) << input << " gave " << (parsed ? parsed->href() : "");
      continue;
    }
    // Stops the test here, since the lines below read the parsed value.
    ASSERT_TRUE(parsed) << input << " should give " << href.as_string();
    EXPECT_EQ(parsed->href(), href.as_string()) << input;
    EXPECT_EQ(parsed->username, c.find("username")->as_string()) << input;
    EXPECT_EQ(parsed->password, c.find("password")->as_string()) << input;
    // Hosts are compared for special schemes only; for others href covers them.
    if (parsed->special()) {
      EXPECT_EQ(parsed->host.value_or(""), c.find("host")->as_string()) << input;
    }
  }
}

}  // namespace
}  // namespace quillet::links
