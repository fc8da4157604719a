// The real program on an X server of the bench's own: a copy by another program (xclip) until
// its entry is in the clipboard history's file, p50 and p99, for a 1 KB text and a 4 MP PNG,
// beside `xclip -o` reading the same content in the same run.
//   clipboard_x11_bench [text rounds] [picture rounds]
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/fixtures.hpp"
#include "image/image.hpp"
#include "platform/testing/xvfb.hpp"
#include "support/page_post.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Picks the nearest rank from a sorted copy, so the caller's rounds keep their order. Of 60 values
// p50 is index 30 (29.5 + 0.5) and p99 is index 58 (58.41 + 0.5, cut). Of 12 values p99 is index
// 11, the slowest round. Needs at least one value, since size() - 1 is unsigned.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The newest entry's id in the history file, or 0.
long long newest_entry(const fs::path& database) {
  sqlite3* db = nullptr;
  long long id = 0;
  // Read-only keeps the poll from creating the file, so until the program has made it the answer
  // is simply 0.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    // max(id) over an empty table is NULL, which COALESCE turns into 0, the same answer as for a
    // table that can't be read yet.
    if (sqlite3_prepare_v2(db, "SELECT COALESCE(max(id), 0) FROM entries", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      id = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  // SQLite wants the handle closed even after a failed open, and closing a null one does nothing.
  sqlite3_close(db);
  return id;
}

// Both lists get one value a round, in step, so the size of one is the round count of both.
struct Figures {
  std::vector<double> stored;
  std::vector<double> xclip;
};

}  // namespace

int main(int argc, char** argv) {
  const int text_rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int picture_rounds = argc > 2 ? std::atoi(argv[2]) : 12;
  // Missing tools count as a skip with exit code 0, not as a failed run.
  if (!platform::test_support::on_path("Xvfb") || !platform::test_support::on_path("xclip")) {
    std::puts("clipboard_x11_bench: skipped: Xvfb or xclip is not installed");
    return 0;
  }
  platform::test_support::Xvfb server;
  if (server.name().empty()) return 1;
  ::test_support::TempFolder folder;
  const fs::path local = folder.path() / "local";
  // Must match the folder the program derives from the LOCALAPPDATA given to it below, or the
  // polling would watch a file that never changes.
  const fs::path database = local / "Quillet" / "production" / "clipboard-history" / "history.db";
  quillet::test_support::ProgramRun run(
      QUILLET_BINARY, {},
      {"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local.string(), "HOME=" + folder.path().string(),
       "XDG_CONFIG_HOME=" + (folder.path() / "config").string(), "QUILLET_WEBVIEW=none", "DISPLAY=" + server.name()},
      folder.path(), folder.path());
  // The page's address is read out of this same output, so the wait has to come before it.
  if (!run.wait_for_output("webview main ", 30s)) {
    std::fprintf(stderr, "the program did not start: %s\n", run.err().c_str());
    return 1;
  }
  const auto main_page = quillet::test_support::page_address(run.out(), "main");
  if (quillet::test_support::post_command(main_page, "motion_action", R"({"action":{"type":"ready"}})").status != 200) {
    return 1;
  }

  const fs::path content = folder.path() / "content";
  // Gives the time to the stored entry and the time of the xclip read, in ms, or -1 for both when
  // a step fails or times out. Callers test only the first.
  auto measure = [&](const std::string& target, const std::string& bytes, int round) -> std::pair<double, double> {
    // The temporary stream closes at the end of the statement, so the whole content is on file
    // before xclip opens it.
    std::ofstream(content, std::ios::binary | std::ios::trunc) << bytes;
    // Taken before the copy. Read afterwards, it could already include the new entry and the loop
    // would wait for another.
    const long long before = newest_entry(database);
    const auto start = Clock::now();
    // xclip's parent ends once it owns the selection; its child serves it.
    if (platform::test_support::run_on(server.name(), {"xclip", "-selection", "clipboard", "-t", target, "-i",
                                                       content.string()}) != 0) {
      return {-1, -1};
    }
    while (newest_entry(database) == before) {
      if (ms_since(start) > 30'000) return {-1, -1};
      // Each turn opens the database anew, so the stored time can run over by about one pause and
      // one query.
      std::this_thread::sleep_for(200us);
    }
    const double stored = ms_since(start);
    // Another program reading the same content from the same owner.
    const auto read_start = Clock::now();
    // The shell is there for the redirection, and its start is part of the time measured.
    if (platform::test_support::run_on(server.name(), {"sh", "-c",
                                                       "xclip -selection clipboard -o -t " + target + " > /dev/null"}) !=
        0) {
      return {-1, -1};
    }
    (void)round;
    return {stored, ms_since(read_start)};
  };

  Figures text;
  for (int i = 0; i < text_rounds; ++i) {
    // The round number makes each text differ from the ones before it.
    std::string bytes = "round " + std::to_string(i) + ": ";
    while (bytes.size() < 1024) bytes += "the quick brown fox jumps over the lazy dog ";
    // The filling runs past 1024 and is cut back to exactly 1 KB. The text is ASCII, so the cut
    // can't split a character.
    bytes.resize(1024);
    const auto [stored, xclip] = measure("UTF8_STRING", bytes, i);
    if (stored < 0) return 1;
    text.stored.push_back(stored);
    text.xclip.push_back(xclip);
  }
  Figures picture;
  for (int i = 0; i < picture_rounds; ++i) {
    auto image = quillet::image::allocate_image(2000, 2000, quillet::image::ColorType::rgb8).value();
    // A gradient with noise: about as hard to compress as a photograph.
    std::uint32_t noise = 2463534242U + static_cast<std::uint32_t>(i);
    for (std::size_t p = 0; p < image.pixels.size(); ++p) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // One row is 2000 pixels of 3 bytes, so p / 6000 is the row and the noise adds 0 to 31. The
      // sum wraps at 256: row 250 with noise 10 gives 4.
      image.pixels.data()[p] = static_cast<std::uint8_t>((p / 6000 + (noise & 0x1F)) & 0xFF);
    }
    const std::string png = quillet::image::fixtures::png_of(image);
    const auto [stored, xclip] = measure("image/png", png, i);
    if (stored < 0) return 1;
    picture.stored.push_back(stored);
    picture.xclip.push_back(xclip);
    if (i == 0) std::printf("4 MP PNG: %.1f MB\n", static_cast<double>(png.size()) / 1e6);
  }
  auto line = [](const char* what, const Figures& f) {
    std::printf("%-12s copy → stored entry p50 %8.1f ms  p99 %8.1f ms   xclip -o p50 %7.1f ms  p99 %7.1f ms  (%zu rounds)\n",
                what, percentile(f.stored, 0.5), percentile(f.stored, 0.99), percentile(f.xclip, 0.5),
                percentile(f.xclip, 0.99), f.stored.size());
  };
  line("1 KB text", text);
  line("4 MP PNG", picture);
  // The program must also end with code 0 within 20 s of the signal for the bench to succeed.
  run.signal(SIGTERM);
  return run.wait(20s) == 0 ? 0 : 1;
}
