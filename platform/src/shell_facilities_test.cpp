// The facilities the desktop shell adds to the platform layer: threads with a chosen stack,
// termination requests taken off the signal handler, and the clipboard model.
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/testing/clipboard_model.hpp"
#include "platform/termination.hpp"
#include "platform/thread.hpp"

namespace platform {
namespace {

TEST(ThreadWithStack, RunsOnAStackOfTheAskedSize) {
  std::size_t stack = 0;
  std::thread::id id;
  // The closure writes stack and id by reference and the test reads them straight after the call,
  // so the call has to return only once the closure has finished on its thread.
  const auto ran = run_on_thread_with_stack(8 * 1024 * 1024, "stack-test", [&]() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      (void)pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
    id = std::this_thread::get_id();
  });
  ASSERT_TRUE(ran) << ran.error();
  // A failed attribute read leaves stack at 0 and so fails here instead of passing unnoticed. A
  // larger stack than asked is accepted.
  EXPECT_GE(stack, 8U * 1024 * 1024);
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ThreadWithStack, AnImpossibleStackIsTheSystemsRefusal) {
  bool ran = false;
  // One byte is far below the least stack a POSIX thread may have. The closure must not run on
  // some other thread instead, which ran would show.
  const auto refused = run_on_thread_with_stack(1, "tiny", [&]() noexcept { ran = true; });
  EXPECT_FALSE(refused);
  EXPECT_FALSE(ran);
}

TEST(TerminationWatch, HandsEachSignalToItsThread) {
  std::promise<int> first;
  auto received = first.get_future();
  std::atomic<int> count{0};
  auto watch = TerminationWatch::start([&](int signal_number) {
    // A promise takes one value and throws on a second set_value. fetch_add returns the count
    // before the addition, so only the first signal sees 0.
    if (count.fetch_add(1) == 0) first.set_value(signal_number);
  });
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_FALSE(TerminationWatch::start([](int) {}));  // one at a time
  ASSERT_EQ(::raise(SIGTERM), 0);
  // The handler runs on another thread, so the test waits for it, at most ten seconds.
  ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(received.get(), SIGTERM);
  watch->reset();
  // The default handling is back, and a new watch may start.
  struct sigaction current {};
  // With a null new action, sigaction only reports the current one.
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  EXPECT_TRUE(TerminationWatch::start([](int) {}));
}

TEST(ClipboardModel, FormatsAndSequenceNumber) {
  ClipboardModel clipboard;
  const auto start = clipboard.sequence_number();
  EXPECT_FALSE(clipboard.is_format_available(kClipboardFileList));
  // CF_HDROP is given twice: the later data wins, the format is listed once at its first place,
  // and three entries still raise the sequence number by one.
  clipboard.set_contents({{"CF_HDROP", "/a"}, {"HTML Format", "<b>"}, {"CF_HDROP", "/b"}});
  EXPECT_EQ(clipboard.sequence_number(), start + 1);
  EXPECT_TRUE(clipboard.is_format_available(kClipboardFileList));
  EXPECT_EQ(clipboard.formats(), (std::vector<std::string>{"CF_HDROP", "HTML Format"}));
  EXPECT_EQ(clipboard.data("CF_HDROP"), "/b");
  clipboard.clear();
  EXPECT_EQ(clipboard.sequence_number(), start + 2);
  EXPECT_TRUE(clipboard.formats().empty());
}

}  // namespace
}  // namespace platform
