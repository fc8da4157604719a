// Crash safety of the page writer: a child process saves pages in a loop and is killed with
// SIGKILL at random moments (while opening, mid-transaction, during a checkpoint). After each
// kill the database must open, pass its quick check, and hold every save the child had
// answered, at its revision, with rows that agree with one another.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "storage/page_test_support.hpp"
#include "storage/reads.hpp"
#include "storage/save.hpp"

namespace quillet::storage {
namespace {

namespace fs = std::filesystem;
using test_support::doc;
using test_support::image_node;
using test_support::make_page;
using test_support::paragraph;

constexpr int kRounds = 220;
constexpr int kPages = 4;
constexpr std::string_view kAssetBytes = "crash test picture";

std::string page_id_of(int index) { return "page-" + std::to_string(index); }

// Several database pages of text, so that each save spans overflow pages and WAL frames.
std::string body_of(std::string_view page_id, std::uint64_t revision) {
  std::string text = std::string(page_id) + " revision " + std::to_string(revision);
  while (text.size() < 9'000) text += " lorem ipsum 数据库 " + std::to_string(revision);
  return text;
}

// Odd revisions carry the image, so the reference rows change on every save.
Page page_at(std::string_view page_id, std::uint64_t revision) {
  std::vector<json::Value> blocks{paragraph(body_of(page_id, revision))};
  if (revision % 2 == 1) blocks.push_back(image_node(base::sha256_hex(kAssetBytes)));
  return make_page(page_id, revision, "rev " + std::to_string(revision), doc(std::move(blocks)));
}

// The child: saves round-robin and reports each answered save as one line on `out`.
[[noreturn]] void run_writer(const fs::path& root, int out) {
  Storage storage = open_notes_database(root);
  if (storage.unavailable_text()) {
    const std::string line = "E open " + *storage.unavailable_text() + "\n";
    (void)!::write(out, line.data(), line.size());
    _exit(1);
  }
  (void)!::write(out, "R\n", 2);
  std::map<std::string, std::uint64_t> revisions;
  for (int i = 0; i < kPages; ++i) {
    const std::string id = page_id_of(i);
    auto stored = storage.run([&](OpenStore& store) { return query_page_content(store, id); });
    revisions[id] = stored && *stored ? static_cast<std::uint64_t>((*stored)->revision) : 0;
  }
  for (int i = 0;; i = (i + 1) % kPages) {
    const std::string id = page_id_of(i);
    const std::uint64_t revision = revisions[id] + 1;
    auto saved = storage.run([&](OpenStore& store) { return save_page(store, "crash", page_at(id, revision)); });
    const std::string line = saved ? id + " " + std::to_string(revision) + "\n" : "E save " + saved.error() + "\n";
    (void)!::write(out, line.data(), line.size());
    if (!saved) _exit(1);
    revisions[id] = revision;
  }
}

std::string read_to_end(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(SaveCrashSafety, KilledWriterKeepsEveryAnsweredSave) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  {
    Storage storage = open_notes_database(root);
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
    const std::string id = base::sha256_hex(kAssetBytes);
    std::ofstream(root / "assets" / id, std::ios::binary) << kAssetBytes;
    auto inserted = storage.run([&](OpenStore& store) -> tl::expected<void, std::string> {
      auto insert = store.connection.prepare("INSERT INTO assets (asset_id, mime, bytes) VALUES (?1, 'image/png', ?2)");
      if (!insert) return tl::make_unexpected(insert.error());
      (void)insert->bind(1, id);
      (void)insert->bind(2, static_cast<std::int64_t>(kAssetBytes.size()));
      return insert->run();
    });
    ASSERT_TRUE(inserted) << inserted.error();
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_micros(0, 15'000);

  std::map<std::string, std::uint64_t> answered;
  int answered_saves = 0;
  int cut_off = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      run_writer(root, fds[1]);
    }
    close(fds[1]);
    // One round in four may end anywhere in the open; the others after the open and zero to
    // two answered saves, so that most kills land among the saves however fast the disk is.
    std::string output;
    const std::size_t wait_lines = round % 4 == 0 ? 0 : 1 + static_cast<std::size_t>(round % 3);
    while (static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) < wait_lines) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      output += c;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_micros(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // Every save line the child wrote was written after its save had committed.
    std::istringstream lines(output + read_to_end(fds[0]));
    close(fds[0]);
    std::string line;
    while (std::getline(lines, line)) {
      ASSERT_FALSE(line.starts_with("E ")) << line;
      if (line == "R") continue;
      const auto space = line.find(' ');
      answered[line.substr(0, space)] = std::stoull(line.substr(space + 1));
      ++answered_saves;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own: " << status;

    Storage storage = open_notes_database(root);
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
    auto check = storage.run([](OpenStore& store) { return store.connection.query_text("PRAGMA quick_check"); });
    ASSERT_TRUE(check) << check.error();
    ASSERT_EQ(check->value_or(""), "ok");

    // Each page at its answered revision, or one further for the save the kill cut off before
    // its answer; everything of a page agrees with its revision.
    auto snapshot = storage.run(load_daily_pages);
    ASSERT_TRUE(snapshot) << snapshot.error();
    std::uint64_t unanswered = 0;
    for (const Page& page : snapshot->pages) {
      const std::uint64_t floor = answered.count(page.page_id) ? answered[page.page_id] : 0;
      ASSERT_GE(page.revision, floor) << page.page_id;
      unanswered += page.revision - floor;
      EXPECT_EQ(page, page_at(page.page_id, page.revision));
      auto rows = storage.run([&](OpenStore& store) -> tl::expected<std::string, std::string> {
        auto select = store.connection.prepare(
            "SELECT search_text = ?2, (SELECT count(*) FROM page_asset_refs WHERE page_id = ?1)"
            " FROM pages WHERE page_id = ?1");
        if (!select) return tl::make_unexpected(select.error());
        (void)select->bind(1, page.page_id);
        (void)select->bind(2, body_of(page.page_id, page.revision));
        if (!*select->step()) return tl::make_unexpected(std::string("no row"));
        return std::to_string(select->column_int64(0)) + " " + std::to_string(select->column_int64(1));
      });
      ASSERT_TRUE(rows) << rows.error();
      EXPECT_EQ(*rows, std::string("1 ") + (page.revision % 2 == 1 ? "1" : "0")) << page.page_id;
    }
    for (const auto& [id, revision] : answered) {
      const bool present = std::any_of(snapshot->pages.begin(), snapshot->pages.end(),
                                       [&](const Page& page) { return page.page_id == id; });
      ASSERT_TRUE(present) << id << " lost at revision " << revision;
    }
    ASSERT_LE(unanswered, 1u);
    cut_off += static_cast<int>(unanswered);
    // What survived is the next round's floor.
    for (const Page& page : snapshot->pages) answered[page.page_id] = page.revision;
    if (::testing::Test::HasFailure()) return;
  }
  RecordProperty("answered_saves", answered_saves);
  RecordProperty("saves_cut_off_before_their_answer", cut_off);
}

}  // namespace
}  // namespace quillet::storage
