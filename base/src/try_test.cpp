// The error idiom: values pass through once evaluated, errors leave the function or coroutine
// with their text unchanged, and nothing after a failed step runs.
#include "base/try.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/asio.hpp"

namespace {

using Result = tl::expected<int, std::string>;

// Scripted steps that log themselves before they succeed or fail, so ran shows a failing step too,
// and a step that was wrongly evaluated twice would appear twice.
struct Steps {
  std::vector<std::string> ran;

  Result number(int value, bool ok) {
    ran.push_back("number " + std::to_string(value));
    if (!ok) return base::fail("number " + std::to_string(value) + " failed");
    return value;
  }
  tl::expected<void, std::string> check(bool ok) {
    ran.push_back("check");
    if (!ok) return base::fail(std::string_view("check failed"));
    return {};
  }
};

// Each step runs once; the first failure ends the function with its own text.
tl::expected<std::string, std::string> chain(Steps& steps, bool first, bool second, bool third) {
  const int a = QUILLET_TRY(steps.number(1, first));
  QUILLET_TRY(steps.check(second));
  // The inner step must finish before the outer call can be made. With all steps succeeding it
  // gives 2, a is 1, so number 3 runs and b is 3; the function then returns "4". If the inner step
  // fails, the function ends before number 3 is logged.
  const int b = QUILLET_TRY(steps.number(QUILLET_TRY(steps.number(2, third)) + a, true));
  steps.ran.push_back("end");
  return std::to_string(a + b);
}

TEST(Try, PassesValuesAndStopsAtTheFirstError) {
  struct Case {
    bool first, second, third;
    tl::expected<std::string, std::string> answer;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {true, true, true, "4", {"number 1", "check", "number 2", "number 3", "end"}},
      {false, true, true, base::fail("number 1 failed"), {"number 1"}},
      {true, false, true, base::fail("check failed"), {"number 1", "check"}},
      {true, true, false, base::fail("number 2 failed"), {"number 1", "check", "number 2"}},
  };
  for (const Case& c : cases) {
    Steps steps;
    // The answer shows which error came out; the log compared next shows that no later step ran
    // and none ran twice.
    EXPECT_EQ(chain(steps, c.first, c.second, c.third), c.answer);
    EXPECT_EQ(steps.ran, c.ran);
  }
}

TEST(Try, MovesOutValuesThatCannotBeCopied) {
  const auto make = [](bool ok) -> tl::expected<std::unique_ptr<std::string>, std::string> {
    if (!ok) return base::fail("none");
    return std::make_unique<std::string>("held");
  };
  const auto take = [&](bool ok) -> tl::expected<std::string, std::string> {
    // A unique_ptr cannot be copied, so this line compiles only if the macro moves the value out
    // of the temporary result.
    std::unique_ptr<std::string> owned = QUILLET_TRY(make(ok));
    return *owned;
  };
  EXPECT_EQ(take(true), "held");
  EXPECT_EQ(take(false).error(), "none");

  // A named result goes in by std::move and keeps its error for the caller's own use.
  auto named = make(false);
  // The failed result would have held a unique_ptr while this function returns void: only the
  // error crosses over, so the value types need not match.
  const auto pass = [&]() -> tl::expected<void, std::string> {
    QUILLET_TRY(std::move(named));
    return {};
  };
  EXPECT_EQ(pass().error(), "none");
}

// Errors that are not texts (the client's own answers, frame errors) pass on the same way.
struct Refusal {
  int code;
  std::string text;
  // Lets the test compare a whole error, code and text together.
  bool operator==(const Refusal&) const = default;
};

TEST(Try, PassesErrorsOfAnyType) {
  const auto step = [](bool ok) -> tl::expected<std::string, Refusal> {
    if (!ok) return tl::unexpected(Refusal{7, "busy"});
    return "ready";
  };
  const auto twice = [&](bool first, bool second) -> tl::expected<std::size_t, Refusal> {
    const std::string a = QUILLET_TRY(step(first));
    const std::string b = QUILLET_TRY(step(second));
    return a.size() + b.size();
  };
  // "ready" has five characters, and both steps add up to 10.
  EXPECT_EQ(twice(true, true), 10u);
  EXPECT_EQ(twice(true, false).error(), (Refusal{7, "busy"}));
}

TEST(Try, FailTakesEveryKindOfText) {
  const std::string owned = "owned";
  constexpr std::string_view view = "视图";
  // The parameter type makes the result of fail() convert to an expected whose value type has
  // nothing to do with the text.
  const auto text_of = [](tl::expected<std::vector<int>, std::string> failed) { return failed.error(); };
  EXPECT_EQ(text_of(base::fail("literal")), "literal");
  EXPECT_EQ(text_of(base::fail(owned)), "owned");
  EXPECT_EQ(text_of(base::fail(view)), "视图");
  // The explicit length keeps the zero byte; built from a plain literal, the text would end after
  // "a".
  EXPECT_EQ(text_of(base::fail(std::string_view("a\0b", 3))), std::string("a\0b", 3));
}

asio::awaitable<Result> awaited_number(int value, bool ok) {
  if (!ok) co_return base::fail("awaited " + std::to_string(value) + " failed");
  co_return value;
}

// Awaits first and unwraps the named result afterwards. ran is a reference, so the caller's vector
// must live until the coroutine ends. It receives only the markers pushed here, since steps keeps
// a log of its own.
asio::awaitable<Result> co_chain(bool first, bool second, std::vector<std::string>& ran) {
  auto awaited = co_await awaited_number(5, first);
  const int a = QUILLET_CO_TRY(std::move(awaited));
  ran.push_back("after first");
  Steps steps;
  QUILLET_CO_TRY(steps.check(second));
  ran.push_back("after check");
  co_return a * 2;
}

TEST(Try, CoroutinesLeaveByCoReturn) {
  struct Case {
    bool first, second;
    Result answer;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {true, true, 10, {"after first", "after check"}},
      {false, true, base::fail("awaited 5 failed"), {}},
      {true, false, base::fail("check failed"), {"after first"}},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    std::vector<std::string> ran;
    std::optional<Result> answer;
    // The handler gets an exception pointer as well as the result. A failed step is an ordinary
    // co_return value, so the pointer must stay null even in the error cases.
    asio::co_spawn(io, co_chain(c.first, c.second, ran), [&](std::exception_ptr error, Result result) {
      EXPECT_FALSE(error);
      answer = std::move(result);
    });
    io.run();
    // run() returns once the coroutine has finished; an empty answer would mean that the handler
    // was never called.
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(ran, c.ran);
  }
}

}  // namespace
