// The resolver answers exactly once, and a dropped resolver still answers the page.
#include "framework/invoke.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace framework {
namespace {

// Collects what a resolver sends so the tests can count the answers as well as read them. Most
// cases put the resolvers in an inner scope and check the log after it closes, because dropping
// the last copy may itself send an answer. The rest cover deferral, a resolver with no call behind
// it, and how an invoke exposes raw and JSON bodies.
struct ResponseLog {
  std::shared_ptr<std::vector<Response>> got = std::make_shared<std::vector<Response>>();
  Responder responder() const {
    // The lambda holds its own shared pointer to the vector, so every copy of the responder
    // appends to the same log.
    return [got = got](Response r) { got->push_back(std::move(r)); };
  }
};

// Runs each way of answering through the same steps: the first answer succeeds on one copy, then
// later attempts on either copy return false.
TEST(Resolver, AnswersExactlyOnce) {
  struct Case {
    const char* name;
    std::function<bool(Resolver&)> first;
    Response::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"json",
       [](Resolver& r) {
         // The keys go in as b then a, while the expected text has a first.
         return r.resolve(json::Object{{"b", 1}, {"a", true}});
       },
       Response::Kind::json, R"({"a":true,"b":1})"},
      {"text", [](Resolver& r) { return r.resolve_json("null"); }, Response::Kind::json, "null"},
      {"bytes",
       [](Resolver& r) {
         return r.resolve_bytes({1, 2, 3});
       },
       Response::Kind::bytes, ""},
      {"error", [](Resolver& r) { return r.reject("此窗口无页面管理权限"); }, Response::Kind::error,
       "此窗口无页面管理权限"},
      {"expected", [](Resolver& r) { return r.respond(tl::expected<json::Value, std::string>(tl::unexpect, "x")); },
       Response::Kind::error, "x"},
  };
  for (const auto& c : cases) {
    ResponseLog answers;
    {
      Resolver resolver("storage_page", answers.responder());
      Resolver copy = resolver;  // copies answer the same call
      EXPECT_TRUE(c.first(copy)) << c.name;
      // The answer went through the copy, so this shows the flag is shared.
      EXPECT_TRUE(resolver.answered());
      EXPECT_FALSE(resolver.resolve_json("1")) << c.name;
      EXPECT_FALSE(resolver.resolve_bytes({9}));
      EXPECT_FALSE(copy.reject("late"));
    }  // dropping an answered resolver adds nothing
    // Counted after the scope ends, so an extra answer from the destructor would show up here.
    ASSERT_EQ(answers.got->size(), 1U) << c.name;
    EXPECT_EQ(answers.got->front().kind, c.kind) << c.name;
    EXPECT_EQ(answers.got->front().text, c.text) << c.name;
    if (c.kind == Response::Kind::bytes) {
      EXPECT_EQ(answers.got->front().bytes, (Bytes{1, 2, 3}));
    }
  }
}

// Deferring reports false, leaves the call unanswered and sends nothing. The other copy can then
// give the real answer, and the closing scope adds no second one.
TEST(Resolver, ADeferredResponseLeavesTheCallToAnotherCopy) {
  ResponseLog answers;
  {
    Resolver resolver("storage_index", answers.responder());
    Resolver later = resolver;
    EXPECT_FALSE(resolver.respond(Response::deferred()));
    EXPECT_FALSE(resolver.answered());
    EXPECT_TRUE(answers.got->empty());
    EXPECT_TRUE(later.resolve_json("[]"));
  }
  ASSERT_EQ(answers.got->size(), 1U);
  EXPECT_EQ(answers.got->front().text, "[]");

  ResponseLog dropped;
  { EXPECT_FALSE(Resolver("storage_index", dropped.responder()).respond(Response::deferred())); }
  ASSERT_EQ(dropped.got->size(), 1U);  // deferred to no one: the page is still answered
  EXPECT_EQ(dropped.got->front().text, "Command storage_index ended without an answer");
}

TEST(Resolver, DroppedWithoutAnswerRejects) {
  ResponseLog answers;
  {
    // The invoke holds a resolver copy of its own, so the State lives until the invoke and kept
    // are both gone.
    Invoke call{"storage_save", "main", "http://127.0.0.1:1",
                json::Object{}, {},     Resolver("storage_save", answers.responder())};
    Resolver kept = call.resolver;
    // Moving the invoke must not trigger the answer; exactly one is expected after the scope.
    Invoke moved = std::move(call);
  }  // the invoke and every copy of its resolver are gone
  ASSERT_EQ(answers.got->size(), 1U);
  EXPECT_EQ(answers.got->front().kind, Response::Kind::error);
  EXPECT_EQ(answers.got->front().text, "Command storage_save ended without an answer");

  // A default-constructed resolver has no State, so answering returns false and does not crash.
  Resolver empty;  // no call behind it
  EXPECT_FALSE(empty.valid());
  EXPECT_FALSE(empty.reject("x"));
}

TEST(Invoke, RawBodyArgumentsFailWithTheBytesText) {
  Invoke call{"image_import", "main", "", Bytes{0x89, 0x50}, {}, {}};
  // A body is either bytes or JSON, and the accessor for the other form returns null.
  ASSERT_NE(call.raw_body(), nullptr);
  EXPECT_EQ(call.json_body(), nullptr);
  const auto key = call.arguments().get<std::string>("name");
  ASSERT_FALSE(key);
  // Reading a named argument from a bytes body gives an error that mentions the payload form, not
  // a missing key.
  EXPECT_NE(key.error().find("but the IPC call used a bytes payload"), std::string::npos);

  Invoke json_call{"storage_page", "main", "", json::Object{{"id", "p1"}}, {}, {}};
  EXPECT_EQ(json_call.arguments().get<std::string>("id").value_or(""), "p1");
}

}  // namespace
}  // namespace framework
