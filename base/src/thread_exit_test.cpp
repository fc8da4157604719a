// A thread's thread_local objects are destroyed while the thread's storage is still whole: a
// destructor sees its own members and the thread's other thread_locals as the thread left them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

thread_local int t_count = 5;
std::string g_seen;

struct Witness {
  std::uint64_t mark = 0;
  std::string text;
  ~Witness() { g_seen = std::to_string(mark) + " " + text + " " + std::to_string(t_count); }
};
thread_local Witness t_witness;

TEST(ThreadExit, DestructorsSeeTheThreadsStorageAsItWasLeft) {
  for (int round = 0; round < 3; ++round) {
    g_seen.clear();
    std::thread([round] {
      t_witness.mark = 0x5151515151515151ULL;
      t_witness.text = std::string(64, static_cast<char>('a' + round));  // on the heap
      t_count = 7 + round;
    }).join();
    EXPECT_EQ(g_seen, std::to_string(0x5151515151515151ULL) + " " + std::string(64, static_cast<char>('a' + round)) +
                          " " + std::to_string(7 + round));
  }
}

}  // namespace
