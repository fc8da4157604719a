// Durability of the store: a child process records captures and is killed with SIGKILL at
// random moments; every capture it had answered must be in the history afterwards, whole.
// And a long run of mixed captures keeps the limit and the stored bytes exact.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>

#include "clipboard/derived.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/merge.hpp"
#include "clipboard/store.hpp"
#include "clipboard/testing/utf16.hpp"
#include "image/fixtures.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::clipboard_history {
namespace {

namespace fs = std::filesystem;

using test_support::utf16z;

// Capture n: text, HTML, RTF or a small picture, each distinct.
FormatList capture_formats(int n) {
  const std::string label = "capture " + std::to_string(n) + " 数据";
  // The remainder picks the format, so any four numbers in a row cover all of them. Number 8 is
  // text with 8 * 40 = 320 trailing letters; the longest tail is 96 * 40 = 3840.
  switch (n % 4) {
    case 0: return {{"CF_UNICODETEXT", utf16z(label + std::string(static_cast<std::size_t>(n % 97) * 40, 'x'))}};
    case 1: return {{"CF_UNICODETEXT", utf16z(label)}, {"HTML Format", build_cf_html("<b>" + label + "</b>")}};
    case 2: return {{"Rich Text Format", "{\\rtf1 {\\b " + std::to_string(n) + "} \\u25968?}"}};
    default: {
      // Width runs from 2 to 6 and the fill byte is the low byte of n: capture 3 is 5 by 3 pixels
      // of value 3. The two together repeat after 1280 numbers, far beyond the 100 entries the
      // second test keeps.
      auto picture = image::allocate_image(2 + n % 5, 3, image::ColorType::rgb8).value();
      std::memset(picture.pixels.data(), n & 0xFF, picture.pixels.size());
      return {{"PNG", image::fixtures::png_of(picture)}};
    }
  }
}

// Counts the payload only, not the format names, to match what stored_bytes sums in the database.
std::size_t bytes_of(const FormatList& formats) {
  std::size_t total = 0;
  for (const auto& format : formats) total += format.bytes.size();
  return total;
}

std::int64_t stored_bytes(Connection& db) {
  // SUM over no rows is NULL in SQL; COALESCE turns that into 0 for an empty history.
  return db.query_int64("SELECT COALESCE(SUM(length(bytes)), 0) FROM formats")->value();
}

// Runs in the forked child and never returns. It leaves through _exit, so the exit handlers and
// output buffers inherited from the test process are not run or flushed a second time. The codes 1
// to 4 tell which step failed.
[[noreturn]] void run_recorder(const fs::path& root, int first, int out) {
  storage::OpenStore store;
  store.data_root = root;
  auto db = open_clipboard_history(store);
  if (!db) _exit(1);
  for (int n = first;; ++n) {
    const FormatList formats = capture_formats(n);
    auto capture = build_history_capture(formats);
    if (!capture) _exit(2);
    auto id = record_clipboard_capture(**db, formats, *capture, 1000 + n);
    if (!id) _exit(3);
    // The line is built only after the store has returned an id, so a number in the pipe means an
    // answered capture.
    const std::string line = std::to_string(n) + " " + std::to_string(*id) + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }
}

TEST(HistoryDurability, AKilledRecorderLosesNoAnsweredCapture) {
  storage::test_support::TempDir dir;
  // The fixed seed repeats the same wanted counts on every run; where the kill lands within a
  // capture still depends on timing.
  std::mt19937 random(36);
  std::map<int, std::int64_t> answered;  // capture number → entry id
  int next = 0;
  for (int round = 0; round < 12; ++round) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_ends[0]);
      run_recorder(dir.path(), next, pipe_ends[1]);
    }
    // The parent must drop its copy of the write end, or its reads would never see the end of the
    // pipe once the child is dead.
    close(pipe_ends[1]);
    // Between 3 and 42 answers are awaited before the kill.
    const int wanted = 3 + static_cast<int>(random() % 40);
    std::string pending;
    int got = 0;
    char buffer[256];
    while (got < wanted) {
      const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        int number = 0;
        long long id = 0;
        ASSERT_EQ(std::sscanf(pending.substr(0, newline).c_str(), "%d %lld", &number, &id), 2);
        answered[number] = id;
        // The next round starts after the highest number answered, so its captures are new
        // content.
        next = std::max(next, number + 1);
        pending.erase(0, newline + 1);
        ++got;
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so it cannot still be writing when the store is opened
    // below.
    waitpid(child, &status, 0);
    // Anything it wrote after our last read may also have been answered.
    while (true) {
      const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      int number = 0;
      long long id = 0;
      if (std::sscanf(pending.substr(0, newline).c_str(), "%d %lld", &number, &id) == 2) {
        answered[number] = id;
        next = std::max(next, number + 1);
      }
      pending.erase(0, newline + 1);
    }
    close(pipe_ends[0]);
    ++next;  // the capture in flight may or may not have landed: never reuse its content

    // Local to the round, so the next fork does not inherit an open store.
    storage::OpenStore store;
    store.data_root = dir.path();
    auto db = open_clipboard_history(store);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ((*db)->query_text("PRAGMA quick_check")->value(), "ok");
    // Goes through the answers of all rounds so far, so a later crash that damages an older entry
    // is caught too.
    for (const auto& [number, id] : answered) {
      const auto stored = read_history_formats(**db, id);
      ASSERT_TRUE(stored) << "capture " << number << ": " << stored.error();
      // The expected content is rebuilt from the capture number alone, so nothing but numbers and
      // ids has to pass through the pipe.
      EXPECT_EQ(check_clipboard_payload(*stored).value(), check_clipboard_payload(capture_formats(number)).value())
          << "capture " << number;
    }
  }
  EXPECT_GT(answered.size(), 12u);
}

TEST(HistoryDurability, MixedCapturesKeepTheLimitAndTheirBytes) {
  storage::test_support::TempDir dir;
  storage::OpenStore store;
  store.data_root = dir.path();
  Connection& db = *open_clipboard_history(store).value();
  ASSERT_TRUE(set_history_limit(db, 100, Settings{500, 0}).value().saved);
  std::map<std::int64_t, std::size_t> expected;  // entry id → bytes, the newest 100 distinct
  std::vector<std::int64_t> recency;
  for (int i = 0; i < 10'000; ++i) {
    // At i = 6 the content of capture 3 comes again, at i = 13 that of capture 10. It is only
    // three steps old, so it is still in the history and must keep its id.
    const int n = i % 7 == 6 ? i - 3 : i;  // now and then the same content again
    const FormatList formats = capture_formats(n);
    const auto id = record_clipboard_capture(db, formats, build_history_capture(formats).value(), i).value();
    expected[id] = bytes_of(formats);
    // A repeated id is moved to the newest place instead of being listed twice.
    std::erase(recency, id);
    recency.push_back(id);
    // Mirrors the limit of 100: the entry least recently captured goes, along with its bytes.
    if (recency.size() > 100) {
      expected.erase(recency.front());
      recency.erase(recency.begin());
    }
  }
  // Asks for far more than the limit, so surplus entries would show up.
  const auto list = list_history_entries(db, "", 5000).value();
  EXPECT_EQ(list.count, 100u);
  // An assertion, because the loop below indexes recency by position in this list.
  ASSERT_EQ(list.entries.size(), 100u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    // The list is newest first and recency is oldest first, so entry 0 is compared with
    // recency[99].
    EXPECT_EQ(list.entries[i].id, recency[recency.size() - 1 - i]);
    total += expected.at(list.entries[i].id);
  }
  // Equal sums show that dropped entries left no bytes behind and that repeats were not stored
  // twice.
  EXPECT_EQ(stored_bytes(db), static_cast<std::int64_t>(total));
  EXPECT_EQ(db.query_int64("SELECT count(*) FROM thumbnails")->value(),
            db.query_int64("SELECT count(*) FROM entries WHERE kind = 'image'")->value());
}

}  // namespace
}  // namespace quillet::clipboard_history
