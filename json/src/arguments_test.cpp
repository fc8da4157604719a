/*
 * Checks how one named argument is taken from a command's JSON body and read as a C++ type, down
 * to the exact error text. body() parses the test's text, arg() asks Arguments for a key and folds
 * value or error into one string, so most cases compare plain text. The bytes case builds its
 * Arguments directly, as there is no JSON body to parse.
 */
#include "json/arguments.hpp"

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace {

// A text that does not parse fails the test but does not stop it: null is returned, which holds no
// keys.
json::Value body(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

// The "ok " prefix keeps a value that was read apart from an error text.
template <class T>
std::string arg(std::string_view command, std::string_view key, std::string_view text) {
  const json::Value b = body(text);
  auto r = json::Arguments(command, b).get<T>(key);
  return r ? "ok " + json::to_json(*r) : r.error();
}

TEST(Arguments, ReadWithTheValueRules) {
  EXPECT_EQ(arg<json::Edge>("configure_island", "edge", R"({"edge":{"left":null}})"), R"(ok "left")");
  EXPECT_EQ(arg<json::Edge>("configure_island", "edge", R"({"edge":0})"),
            "invalid args `edge` for command `configure_island`: invalid type: integer `0`, expected string or map");
  // In array form the place of a nullable field must still be filled, so two of three elements
  // fail; the object form below may leave out `error`, which becomes null.
  EXPECT_EQ(arg<jt::Outcome>("agent_resolve", "outcome", R"({"requestId":"r","outcome":["saved",null]})"),
            "invalid args `outcome` for command `agent_resolve`: invalid length 2, expected struct Outcome with 3 elements");
  EXPECT_EQ(arg<jt::Outcome>("agent_resolve", "outcome", R"({"outcome":["saved",null,null,1]})"),
            "invalid args `outcome` for command `agent_resolve`: invalid length 4, expected fewer elements in array");
  EXPECT_EQ(arg<jt::Outcome>("agent_resolve", "outcome", R"({"outcome":{"state":"saved","data":null}})"),
            R"(ok {"state":"saved","data":null,"error":null})");
  EXPECT_EQ(arg<std::string>("agent_resolve", "requestId", R"({"requestId":5})"),
            "invalid args `requestId` for command `agent_resolve`: invalid type: integer `5`, expected a string");
}

TEST(Arguments, MissingKeys) {
  const std::string missing =
      "invalid args `outcome` for command `agent_resolve`: command agent_resolve missing required key outcome";
  EXPECT_EQ(arg<jt::Outcome>("agent_resolve", "outcome", R"({"requestId":"r"})"), missing);
  // A body that is not an object has no keys.
  EXPECT_EQ(arg<jt::Outcome>("agent_resolve", "outcome", R"([{"state":"s","data":null}])"), missing);
  EXPECT_EQ(arg<jt::Outcome>("agent_resolve", "outcome", "null"), missing);
  // Null is a value for a required argument: the reader judges it.
  EXPECT_EQ(arg<jt::Outcome>("agent_resolve", "outcome", R"({"outcome":null})"),
            "invalid args `outcome` for command `agent_resolve`: invalid type: null, expected struct Outcome");
}

TEST(Arguments, OptionalArguments) {
  using Opt = std::optional<json::Theme>;
  EXPECT_EQ(arg<Opt>("c", "theme", R"({})"), "ok null");
  EXPECT_EQ(arg<Opt>("c", "theme", R"({"theme":null})"), "ok null");
  // The body 7 has no keys, so the optional argument counts as absent.
  EXPECT_EQ(arg<Opt>("c", "theme", "7"), "ok null");
  EXPECT_EQ(arg<Opt>("c", "theme", R"({"theme":"dark"})"), R"(ok "dark")");
  // Optional covers absent and null only; a wrong value still fails.
  EXPECT_EQ(arg<Opt>("c", "theme", R"({"theme":"dim"})"),
            "invalid args `theme` for command `c`: unknown variant `dim`, expected one of `system`, `light`, `dark`");
}

TEST(Arguments, BytesPayload) {
  const auto args = json::Arguments::bytes("storage_save");
  EXPECT_EQ(args.get<jt::Outcome>("page").error(),
            "invalid args `page` for command `storage_save`: command storage_save expected a value for key page but "
            "the IPC call used a bytes payload");
  // Even an optional argument is an error here, not empty.
  EXPECT_FALSE(args.get<std::optional<std::string>>("requestId"));
}

}  // namespace
