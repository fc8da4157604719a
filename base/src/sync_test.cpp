/*
 * Drives the asynchronous semaphore, FIFO lock and read-write gate through queueing, hand-over,
 * withdrawal and teardown. The step-by-step tests use an io_context that runs only inside
 * settle(), so coroutines advance just when the test lets them and the state between steps is
 * fixed. start() spawns an acquisition whose slot stays empty until it completes, and resetting a
 * slot gives its permit back. The last test instead runs many coroutines on a pool of four
 * threads, where each holder checks exclusion through shared counters.
 */
#include <atomic>
#include <optional>
#include <stop_token>
#include <vector>

#include <gtest/gtest.h>

#include "base/asio.hpp"
#include "base/rw_gate.hpp"
#include "base/semaphore.hpp"

namespace {

using base::FairRwGate;

// Runs an acquisition as its own coroutine and keeps the result in `slot` (set once done).
template <class R>
asio::awaitable<void> store(asio::awaitable<R> pending, std::optional<R>& slot) {
  slot.emplace(co_await std::move(pending));
}

// The coroutine keeps a reference to slot, so the slot must live until the acquisition completes
// or its context is destroyed. Nothing runs before the next settle().
template <class R>
void start(asio::io_context& context, asio::awaitable<R> pending, std::optional<R>& slot) {
  asio::co_spawn(context, store(std::move(pending), slot), asio::detached);
}

// Runs everything that is ready. A context that ran out of work stops and needs a restart.
void settle(asio::io_context& context) {
  context.restart();
  // poll() does not wait, so a coroutine still queued for a permit cannot hold up the test.
  context.poll();
}

// Posts the rest of the calling coroutine to its own executor, which lets other ready handlers run
// in between.
asio::awaitable<void> yield() {
  const auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

// Holds the permit across a yield: a second holder would find inside at 1 instead of 0. The permit
// is destroyed after the final decrement, so the next holder starts from 0 again.
asio::awaitable<void> take_in_turn(base::FifoLock& lock, std::vector<int>& order, int& inside,
                                   int id) {
  auto permit = co_await lock.acquire();
  EXPECT_EQ(inside++, 0);
  order.push_back(id);
  co_await yield();  // others run meanwhile, but none of them gets in
  --inside;
}

TEST(FifoLock, HandsOverInArrivalOrderWithoutBarging) {
  base::FifoLock lock;
  asio::io_context context;
  auto held = lock.try_acquire();
  ASSERT_TRUE(held);
  std::vector<int> order;
  int inside = 0;
  for (int id = 0; id < 4; ++id) {
    // The coroutines first run in the order they were spawned, so ids 0 to 3 queue in that order
    // behind the held permit.
    asio::co_spawn(context, take_in_turn(lock, order, inside, id), asio::detached);
  }
  settle(context);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(lock.waiting(), 4u);

  held->release();
  // The optional is still engaged after release(); it is the permit inside it that is now empty.
  EXPECT_FALSE(held.value());
  EXPECT_FALSE(lock.try_acquire());  // already handed to the first waiter
  settle(context);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(lock.try_acquire());
}

TEST(Semaphore, PermitsReturnOnDestructionAndMoveWithTheirOwner) {
  base::Semaphore semaphore(2);
  {
    auto first = semaphore.try_acquire();
    auto second = semaphore.try_acquire();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(semaphore.try_acquire());
    // From here moved holds the first permit and second its own, so both remain taken.
    base::Semaphore::Permit moved = std::move(*first);
    first.reset();  // the moved-from permit gives nothing back
    EXPECT_EQ(semaphore.available(), 0u);
    moved = std::move(*second);  // assigning over a held permit returns that one
    // The first permit came back when it was overwritten, while the second now lives in moved
    // until the scope ends.
    EXPECT_EQ(semaphore.available(), 1u);
  }
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(Semaphore, StoppedWaiterLeavesTheQueueAndTakesNothing) {
  base::Semaphore semaphore(1);
  asio::io_context context;
  auto held = semaphore.try_acquire();
  std::stop_source stop_first;
  std::stop_source stop_second;
  // Two layers: the outer optional is empty while the acquisition is pending, the inner one is
  // empty when it ended by a stop. The acquisition without a token needs only one layer.
  std::optional<std::optional<base::Semaphore::Permit>> first;
  std::optional<std::optional<base::Semaphore::Permit>> second;
  std::optional<base::Semaphore::Permit> third;
  start(context, semaphore.acquire(stop_first.get_token()), first);
  start(context, semaphore.acquire(stop_second.get_token()), second);
  start(context, semaphore.acquire(), third);
  settle(context);
  ASSERT_EQ(semaphore.waiting(), 3u);

  stop_first.request_stop();
  settle(context);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_EQ(semaphore.waiting(), 2u);

  // The first waiter has left, so the permit passes to the second here, before its coroutine has
  // resumed.
  held.reset();
  stop_second.request_stop();  // after the hand-over: too late to matter
  settle(context);
  ASSERT_TRUE(second && *second);
  EXPECT_FALSE(third);
  // Clears the inner optional, which returns the permit and lets the third waiter have it.
  second->reset();
  settle(context);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(Semaphore, WaiterDestroyedWithItsContextLosesNoPermit) {
  base::Semaphore semaphore(1);
  // Queued when the context goes: it leaves the queue.
  {
    auto held = semaphore.try_acquire();
    // Declared outside the context's scope, because destroying the context destroys the suspended
    // coroutine, which still refers to this slot and to the semaphore.
    std::optional<base::Semaphore::Permit> never;
    {
      asio::io_context context;
      start(context, semaphore.acquire(), never);
      settle(context);
      EXPECT_EQ(semaphore.waiting(), 1u);
    }
    EXPECT_EQ(semaphore.waiting(), 0u);
    EXPECT_FALSE(never);
  }
  EXPECT_EQ(semaphore.available(), 1u);
  // Granted but never resumed: the grant comes back, passes to the next waiter of the dying
  // context, and comes back again.
  {
    auto held = semaphore.try_acquire();
    std::optional<base::Semaphore::Permit> never1, never2;
    {
      asio::io_context context;
      start(context, semaphore.acquire(), never1);
      start(context, semaphore.acquire(), never2);
      settle(context);
      held.reset();  // handed to the first waiter, whose context never runs again
      // The permit already belongs to the first waiter although its coroutine has not resumed, so
      // it does not count as available and only the second waiter is queued.
      EXPECT_EQ(semaphore.available(), 0u);
      EXPECT_EQ(semaphore.waiting(), 1u);
    }
    EXPECT_FALSE(never1 || never2);
    EXPECT_EQ(semaphore.waiting(), 0u);
  }
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(FairRwGate, ReadersShareAndAWriterWaitsForAllOfThem) {
  FairRwGate gate;
  asio::io_context context;
  std::optional<FairRwGate::ReadPermit> first;
  std::optional<FairRwGate::ReadPermit> second;
  start(context, gate.read(), first);
  start(context, gate.read(), second);
  settle(context);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(gate.readers(), 2u);
  // The temporary permit is returned at the end of this statement, so two readers remain for the
  // steps below.
  EXPECT_TRUE(gate.try_read());  // no writer waiting: a newcomer shares too
  EXPECT_FALSE(gate.try_write());

  std::optional<FairRwGate::WritePermit> writer;
  start(context, gate.write(), writer);
  settle(context);
  EXPECT_FALSE(writer);
  // One reader is left, which is enough to keep the writer out.
  first.reset();
  settle(context);
  EXPECT_FALSE(writer);
  second.reset();
  settle(context);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(gate.write_held());
  EXPECT_FALSE(gate.try_read());
  writer.reset();
  EXPECT_FALSE(gate.write_held());
  EXPECT_TRUE(gate.try_write());
}

TEST(FairRwGate, ArrivalsWaitBehindAWaitingWriterAndGoInTurn) {
  FairRwGate gate;
  asio::io_context context;
  auto running = gate.try_read();
  std::optional<FairRwGate::WritePermit> w1, w2;
  std::optional<FairRwGate::ReadPermit> r1, r2, r3;
  start(context, gate.write(), w1);
  // Lets the writer join the queue first; without this step try_read() would find no writer
  // waiting and succeed.
  settle(context);
  EXPECT_FALSE(gate.try_read());  // fair: no overtaking the waiting writer
  start(context, gate.read(), r1);
  start(context, gate.read(), r2);
  start(context, gate.write(), w2);
  start(context, gate.read(), r3);
  settle(context);
  // The queue is now w1, r1, r2, w2, r3, and each release below admits the next writer or run of
  // readers.
  EXPECT_EQ(gate.waiting(), 5u);

  running.reset();
  settle(context);
  EXPECT_TRUE(w1 && !r1 && !r2 && !w2 && !r3);
  w1.reset();
  settle(context);
  EXPECT_TRUE(r1 && r2 && !w2 && !r3);  // the readers in a row go together
  r1.reset();
  r2.reset();
  settle(context);
  EXPECT_TRUE(w2 && !r3);
  w2.reset();
  settle(context);
  EXPECT_TRUE(r3);
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(FairRwGate, WithdrawnWriterLetsTheQueuedReadersGo) {
  FairRwGate gate;
  asio::io_context context;
  auto running = gate.try_read();
  std::stop_source deadline;
  std::optional<std::optional<FairRwGate::WritePermit>> writer;
  std::optional<FairRwGate::ReadPermit> r1, r2;
  start(context, gate.write(deadline.get_token()), writer);
  start(context, gate.read(), r1);
  start(context, gate.read(), r2);
  settle(context);
  // Only a reader is running, yet r1 and r2 wait because the writer is ahead of them.
  EXPECT_FALSE(writer || r1 || r2);

  deadline.request_stop();
  settle(context);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(*writer);
  EXPECT_TRUE(r1 && r2);
  // The running reader plus r1 and r2: once the writer withdraws, they join without waiting for
  // the first to finish.
  EXPECT_EQ(gate.readers(), 3u);
  EXPECT_FALSE(gate.write_held());
  running.reset();
  r1.reset();
  r2.reset();
  EXPECT_TRUE(gate.try_write());
}

// Many coroutines on a thread pool; the invariants are checked by each holder.
struct Tally {
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> faults{0};
  std::atomic<int> finished{0};
  int counter = 0;  // only touched under the FIFO lock
};

// Takes the stop_source by value: the copy shares the stop state and keeps it alive even if the
// caller's round is already over.
asio::awaitable<void> request_stop_soon(std::stop_source stop) {
  co_await yield();
  stop.request_stop();
}

// Role 0 reads, role 1 writes and role 2 writes with a stop token, so its permit may come back
// empty and the round goes on to the FIFO lock regardless.
asio::awaitable<void> use_gate(FairRwGate& gate, base::FifoLock& lock, Tally& tally, int role) {
  for (int round = 0; round < 40; ++round) {
    if (role == 0) {
      auto permit = co_await gate.read();
      if (tally.writers.load() != 0) ++tally.faults;
      ++tally.readers;
      co_await yield();
      // Lowered while the permit is still held; otherwise the next writer could enter and count a
      // departing reader as a fault.
      --tally.readers;
    } else {
      std::optional<FairRwGate::WritePermit> permit;
      if (role == 1) {
        permit = co_await gate.write();
      } else {
        // A withdrawal racing the hand-over from another thread.
        std::stop_source stop;
        const auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, request_stop_soon(stop), asio::detached);
        permit = co_await gate.write(stop.get_token());
      }
      if (permit) {
        // fetch_add returns the count before this writer, so anything but 0 means that another
        // writer is inside.
        if (tally.writers.fetch_add(1) != 0 || tally.readers.load() != 0) ++tally.faults;
        co_await yield();
        --tally.writers;
      }
    }
    auto held = co_await lock.acquire();
    // The read and the write-back are split by a yield on purpose: a second holder in the gap
    // would read the same value and one increment would be lost.
    const int before = tally.counter;
    co_await yield();
    tally.counter = before + 1;
  }
  ++tally.finished;
}

TEST(AsyncLocks, HoldTheirRulesOnAThreadPool) {
  FairRwGate gate;
  base::FifoLock lock;
  Tally tally;
  {
    // The pool is the innermost object, so the gate, lock and tally outlive every coroutine that
    // refers to them.
    asio::thread_pool pool(4);
    for (int i = 0; i < 24; ++i) {
      asio::co_spawn(pool, use_gate(gate, lock, tally, i % 3), asio::detached);
    }
    pool.join();
  }
  EXPECT_EQ(tally.faults.load(), 0);
  EXPECT_EQ(tally.finished.load(), 24);
  // Every coroutine adds one per round, whether or not its write was withdrawn: 24 * 40 = 960.
  EXPECT_EQ(tally.counter, 24 * 40);
  EXPECT_EQ(gate.waiting(), 0u);
  EXPECT_TRUE(gate.try_write());
  EXPECT_TRUE(lock.try_acquire());
}

}  // namespace
