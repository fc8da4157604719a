/*
 * Exercises a mutex-like holder that turns poisoned when an exception leaves the scope of its
 * guard or callback. The tests change a value through lock() and with(), then look at
 * is_poisoned() and at what later accesses return. Poison refuses access but keeps the value, and
 * clear_poison() opens it again.
 */
#include "base/poisonable.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Poisonable, ValueChangesPersistWhileHealthy) {
  base::Poisonable<std::vector<int>> values(2, 7);
  {
    // The inner scope releases the guard before with() takes the lock again.
    auto guard = values.lock();
    ASSERT_TRUE(guard);
    (*guard)->push_back(9);
  }
  EXPECT_EQ(values.with([](std::vector<int>& v) { return v.size(); }), 3u);
  EXPECT_FALSE(values.is_poisoned());
}

TEST(Poisonable, AThrowingHolderPoisonsForGood) {
  enum class Holder { with_fn, guard_scope };
  // Both ways of holding the value must poison it alike, each starting from a fresh object.
  for (Holder holder : {Holder::with_fn, Holder::guard_scope}) {
    base::Poisonable<int> value(1);
    EXPECT_THROW(
        {
          if (holder == Holder::with_fn) {
            (void)value.with([](int& v) {
              v = 2;  // half-done change
              throw std::runtime_error("failed mid-way");
            });
          } else {
            auto guard = value.lock();
            **guard = 2;
            throw std::runtime_error("failed mid-way");
          }
        },
        std::runtime_error);

    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.lock());
    bool ran = false;
    EXPECT_FALSE(value.with([&](int&) { ran = true; }));
    // A refusal shows in the empty result and also in the callback not having run.
    EXPECT_FALSE(ran);
    const auto refused = value.lock_or("保存服务不可用");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "保存服务不可用");
    EXPECT_TRUE(value.is_poisoned());  // still, after every refusal

    value.clear_poison();
    auto guard = value.lock_or("unused");
    ASSERT_TRUE(guard);
    // Clearing the poison does not roll back: the 2 written before the throw is still there, not
    // the initial 1.
    EXPECT_EQ(**guard, 2);
  }
}

// Only an exception that leaves the holder's scope counts, not one handled inside it, nor one
// that was already in flight when the guard was taken.
struct LocksDuringUnwinding {
  base::Poisonable<int>& value;
  ~LocksDuringUnwinding() {
    auto guard = value.lock();
    if (guard) **guard += 1;
  }
};

TEST(Poisonable, ExceptionsThatDoNotLeaveTheHolderLeaveItHealthy) {
  base::Poisonable<int> value(0);
  {
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(value.is_poisoned());

  try {
    // Destroyed by the throw below, so its guard is taken and released while that exception is
    // unwinding the stack.
    LocksDuringUnwinding during{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  // The 1 proves the destructor did get the lock and add to the value.
  EXPECT_EQ(value.with([](int& v) { return v; }), 1);
}

}  // namespace
