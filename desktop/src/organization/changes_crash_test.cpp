// Crash safety of organization changes: a child process moves a page between the daily list and
// the archive and reorders the daily list in a loop, and is killed with SIGKILL at random
// moments. After each kill the database must pass its quick check and hold every move the
// child had answered, with the page's state agreeing with its revision and a valid current page.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "organization/changes.hpp"
#include "storage/page_test_support.hpp"
#include "storage/reads.hpp"

namespace quillet::organizer {
namespace {

namespace fs = std::filesystem;
using storage::OpenStore;
using storage::Storage;

constexpr int kRounds = 150;

tl::expected<std::pair<std::string, std::int64_t>, std::string> mover_row(OpenStore& store) {
  auto select = store.connection.prepare("SELECT state, revision FROM pages WHERE page_id = 'mover'");
  if (!select) return tl::make_unexpected(select.error());
  auto row = select->step();
  if (!row || !*row) return tl::make_unexpected(std::string("no mover"));
  return std::make_pair(select->column_text(0), select->column_int64(1));
}

// The child: alternates a move of "mover" with a reorder of the daily list, and reports each
// answered move's new revision as one line on `out`.
[[noreturn]] void run_organizer(const fs::path& root, int out) {
  Storage storage = storage::open_notes_database(root);
  const auto placed = storage.run(mover_row);
  if (!placed) _exit(1);
  auto [state, revision] = *placed;
  (void)!write(out, "R\n", 2);
  for (std::int64_t now = 1'700'000'000'000;; now += 10) {
    const bool daily = state == "daily";
    const Change move = change::Move{"mover", static_cast<std::uint64_t>(revision), state, daily ? "archived" : "daily", "blank"};
    auto moved = storage.run([&](OpenStore& store) { return apply_organization_change(store, move, now, false); });
    if (!moved) {
      const std::string line = "E " + moved.error() + "\n";
      (void)!write(out, line.data(), line.size());
      _exit(1);
    }
    revision += 1;
    state = daily ? "archived" : "daily";
    const std::string line = std::to_string(revision) + "\n";
    (void)!write(out, line.data(), line.size());

    std::vector<std::string> ids;
    for (const auto& page : moved->index.pages) ids.push_back(page.page_id);
    std::reverse(ids.begin(), ids.end());
    if (!storage.run([&](OpenStore& store) { return apply_organization_change(store, change::Reorder{ids}, now, false); })) {
      _exit(1);
    }
  }
}

TEST(OrganizationCrashSafety, KilledOrganizerKeepsEveryAnsweredMove) {
  storage::test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  {
    Storage storage = storage::open_notes_database(root);
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
    auto seeded = storage.run([](OpenStore& store) {
      return store.connection.execute(
          "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position) VALUES"
          " ('a', 1, 1, 'A', '{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\"}]}', 0),"
          " ('b', 1, 1, 'B', '{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\"}]}', 1),"
          " ('mover', 1, 1, 'M', '{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\"}]}', 2)");
    });
    ASSERT_TRUE(seeded) << seeded.error();
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_micros(0, 15'000);
  std::int64_t answered = 1;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      run_organizer(root, fds[1]);
    }
    close(fds[1]);
    // Most rounds wait until the child is past its open, so that the kill lands among changes.
    if (round % 4 != 0) {
      char c = 0;
      while (read(fds[0], &c, 1) == 1 && c != '\n') {
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_micros(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      ASSERT_FALSE(line.starts_with("E ")) << line;
      if (!line.empty() && line != "R") answered = std::max<std::int64_t>(answered, std::stoll(line));
    }

    Storage storage = storage::open_notes_database(root);
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
    auto check = storage.run([](OpenStore& store) { return store.connection.query_text("PRAGMA quick_check"); });
    ASSERT_TRUE(check) << check.error();
    ASSERT_EQ(check->value_or(""), "ok");
    const auto mover = storage.run(mover_row);
    ASSERT_TRUE(mover) << mover.error();
    // The answered move, or one more the kill cut off before its answer.
    ASSERT_GE(mover->second, answered);
    ASSERT_LE(mover->second, answered + 1);
    ASSERT_EQ(mover->first, mover->second % 2 == 1 ? "daily" : "archived");
    answered = mover->second;
    auto index = storage.run(storage::load_page_index);
    ASSERT_TRUE(index) << index.error();
    ASSERT_EQ(index->warning, std::nullopt);
    ASSERT_EQ(index->pages.size(), mover->first == "daily" ? 3u : 2u);
    // The settings row is written in each change's transaction: its current page is a daily one.
    auto current = storage.run([](OpenStore& store) {
      return store.connection.query_text("SELECT json_extract(json, '$.currentPage') FROM settings WHERE id = 1");
    });
    ASSERT_TRUE(current) << current.error();
    if (current->has_value()) {
      ASSERT_TRUE(std::any_of(index->pages.begin(), index->pages.end(),
                              [&](const PageSummary& page) { return page.page_id == **current; }))
          << **current;
    }
  }
}

}  // namespace
}  // namespace quillet::organizer
