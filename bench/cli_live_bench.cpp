// Whole `quillet-cli read`, `list` and `search` runs, from spawning the client to reaping it,
// against the real desktop program with its real main page answering as the live handler
// (headless Chromium), on a store of 10,000 corpus pages: the road an agent takes. The client
// launches the program itself, as it does for a new user; the first search three seconds on
// and medians of many runs are printed, with each search beside a read.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "process_runs.hpp"
#include "search_store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 101;

// The program's id from `quillet-cli status` once the page handles requests, else none.
std::optional<pid_t> ready_program(const std::vector<std::string>& environment, const fs::path& printed) {
  for (const auto until = Clock::now() + std::chrono::seconds(90); Clock::now() < until;) {
    const bench::Spawned status = bench::spawn({QUILLET_CLI_BINARY, "status"}, environment, printed.string());
    if (status.pid > 0 && bench::reap(status.pid) == 0) {
      const std::string line = bench::read_text(printed);
      const auto at = line.find("\"processId\":");
      if (line.find("\"handlerReady\":true") != std::string::npos && at != std::string::npos) {
        return static_cast<pid_t>(std::atol(line.c_str() + at + 12));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// SIGTERM to the program, then SIGKILL to whatever of this run is left (the browser's
// processes name the run's folder on their command lines).
void stop(std::optional<pid_t> program, const fs::path& folder) {
  if (program && *program > 0) ::kill(*program, SIGTERM);
  for (const auto until = Clock::now() + std::chrono::seconds(15);
       program && *program > 0 && alive(*program) && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = bench::read_text(entry.path() / "cmdline");
    const pid_t pid = std::atoi(name.c_str());
    if (pid > 0 && pid != ::getpid() && command.find(folder.string()) != std::string::npos) ::kill(pid, SIGKILL);
  }
}

}  // namespace

int main() {
  platform::ignore_broken_pipe_signal();
  const ::test_support::TempFolder temp("quillet-cli-live-bench");
  const fs::path& folder = temp.path();
  const fs::path data_root = folder / "local" / "Quillet" / "production";
  {
    search_bench::SearchStore store(search_bench::corpus(10'000, 5'000), data_root);
    store.close();
  }
  std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                       "HOME=" + folder.string(),
                                       "LOCALAPPDATA=" + (folder / "local").string(),
                                       "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                       "XDG_DATA_HOME=" + (folder / "data").string(),
                                       "XDG_CACHE_HOME=" + (folder / "cache").string()};
  const char* browser = std::getenv("QUILLET_BROWSER");
  environment.push_back(std::string("QUILLET_BROWSER=") + (browser != nullptr ? browser : "/usr/bin/chromium"));
  for (const char* name : {"XDG_RUNTIME_DIR", "LANG", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }

  // No program runs yet: the client launches it, and the page declares its handler.
  const auto program = ready_program(environment, folder / "status.txt");
  if (!program) {
    std::fprintf(stderr, "the program's page never handled requests\n");
    stop(std::nullopt, folder);
    return 1;
  }
  // A few seconds on, as an agent would come: the search index was read meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double first_search = bench::timed_run({QUILLET_CLI_BINARY, "search", "quantum"}, environment, 0);

  struct Run {
    const char* label;
    std::vector<std::string> arguments;
    std::optional<double> micros;
  };
  std::vector<Run> runs = {
      {"read note-4242", {"read", "note-4242"}, {}},
      {"read note-4242 --format text", {"read", "note-4242", "--format", "text"}, {}},
      {"list", {"list"}, {}},
      {"search harbor", {"search", "harbor"}, {}},
      {"search harbor --limit 100", {"search", "harbor", "--limit", "100"}, {}},
      {"search 数据库", {"search", "数据库"}, {}},
      {"search zq04242", {"search", "zq04242"}, {}},
  };
  bool failed = false;
  for (Run& run : runs) {
    std::vector<std::string> argv{QUILLET_CLI_BINARY};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    run.micros = bench::measure_process(argv, environment, 0, kRuns);
    if (!run.micros) {
      std::fprintf(stderr, "quillet-cli %s did not answer with exit 0\n", run.label);
      failed = true;
    }
  }
  stop(program, folder);

  std::printf("whole quillet-cli runs against quillet with its page as the live handler, 10,000 pages\n");
  std::printf("(spawn to reap, median of %d; goal: a search within 2x a read)\n", kRuns);
  if (first_search >= 0) std::printf("  %-32s %8.2f ms   (3 s after the page was ready)\n", "first search quantum", first_search / 1000.0);
  const double read = runs[0].micros.value_or(0);
  for (const Run& run : runs) {
    if (!run.micros) continue;
    std::printf("  %-32s %8.2f ms   %.2fx read\n", run.label, *run.micros / 1000.0, read > 0 ? *run.micros / read : 0.0);
  }
  return failed ? 1 : 0;
}
