// Many `quillet-cli create` runs into one running program (its real main page answering in
// headless Chromium), on a store of 1,000 corpus pages: every 1,000 creates the time of a few
// lists and searches and the memory of the program and of the program with its browser; then
// the same lists and searches after a restart on the same store, and the search index's own
// growth. Takes the number of creates (10,000 unless given) and the step (1,000).
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "storage/agent_query.hpp"
#include "storage/search_index.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 11;
constexpr int kClients = 4;
// Short expiries so the host's 256 receipts are enough for a steady stream of creates.
constexpr std::uint64_t kExpiryMs = 6'000;

struct Program {
  pid_t pid = 0;
  std::string instance;
};

std::string field(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  const auto at = line.find(quoted);
  if (at == std::string::npos) return {};
  auto from = at + quoted.size();
  if (line[from] == '"') {
    const auto end = line.find('"', from + 1);
    return line.substr(from + 1, end - from - 1);
  }
  const auto end = line.find_first_of(",}", from);
  return line.substr(from, end - from);
}

// The program once its page handles requests (the client starts it when none runs).
std::optional<Program> ready_program(const std::vector<std::string>& environment, const fs::path& printed) {
  for (const auto until = Clock::now() + std::chrono::seconds(90); Clock::now() < until;) {
    const bench::Spawned status = bench::spawn({QUILLET_CLI_BINARY, "--json", "status"}, environment, printed.string());
    if (status.pid > 0 && bench::reap(status.pid) == 0) {
      const std::string line = bench::read_text(printed);
      if (field(line, "handlerReady") == "true" && !field(line, "processId").empty()) {
        return Program{static_cast<pid_t>(std::atol(field(line, "processId").c_str())), field(line, "instanceId")};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The processes of this run: the program and the browser's (they name the run's folder).
std::vector<pid_t> run_processes(pid_t program, const fs::path& folder) {
  std::vector<pid_t> pids{program};
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (pid == program || pid == ::getpid()) continue;
    if (bench::read_text(entry.path() / "cmdline").find(folder.string()) != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

void stop(std::optional<pid_t> program, const fs::path& folder) {
  if (program && *program > 0) ::kill(*program, SIGTERM);
  for (const auto until = Clock::now() + std::chrono::seconds(15);
       program && *program > 0 && alive(*program) && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const pid_t pid : run_processes(-1, folder)) {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

// A "Key:   N kB" line of a /proc file, in MiB.
double kib_line(const fs::path& file, const std::string& key) {
  const std::string text = bench::read_text(file);
  const auto at = text.find(key + ":");
  if (at == std::string::npos) return 0;
  return std::atof(text.c_str() + at + key.size() + 1) / 1024.0;
}

struct Memory {
  double rss = 0;   // the program, MiB
  double anon = 0;  // of it, memory of its own (heap, stacks): not the mapped program and libraries
  double peak = 0;  // its high-water mark
  double pss = 0;   // the program with its browser
};

Memory memory_of(pid_t program, const fs::path& folder) {
  Memory memory;
  const fs::path self = fs::path("/proc") / std::to_string(program);
  memory.rss = kib_line(self / "status", "VmRSS");
  memory.anon = kib_line(self / "status", "RssAnon");
  memory.peak = kib_line(self / "status", "VmHWM");
  for (const pid_t pid : run_processes(program, folder)) {
    memory.pss += kib_line(fs::path("/proc") / std::to_string(pid) / "smaps_rollup", "Pss");
  }
  return memory;
}

struct Query {
  const char* label;
  std::vector<std::string> arguments;
};

const std::vector<Query> kQueries = {
    {"list --limit 1", {"list", "--limit", "1"}},
    {"list --scope archived", {"list", "--scope", "archived"}},
    {"search zq00042", {"search", "zq00042"}},
    {"search harbor --limit 1", {"search", "harbor", "--limit", "1"}},
};

// The median of each query in ms; negative where one failed.
std::vector<double> time_queries(const std::vector<std::string>& environment) {
  std::vector<double> medians;
  for (const Query& query : kQueries) {
    std::vector<std::string> argv{QUILLET_CLI_BINARY};
    argv.insert(argv.end(), query.arguments.begin(), query.arguments.end());
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) samples.push_back(bench::timed_run(argv, environment, 0));
    const bool failed = std::any_of(samples.begin(), samples.end(), [](double s) { return s < 0; });
    medians.push_back(failed ? -1 : bench::median(samples) / 1000.0);
  }
  return medians;
}

void print_row(const char* label, std::size_t created, const std::vector<double>& times, const Memory& memory) {
  std::printf("  %-9s %6zu", label, created);
  for (const double ms : times) std::printf(" %9.1f", ms);
  std::printf("   %7.1f %7.1f %7.1f %7.1f\n", memory.rss, memory.anon, memory.peak, memory.pss);
  std::fflush(stdout);
}

std::uint64_t unix_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Creates pages `from` to `to` (exclusive), a few clients at a time; false when one failed for
// another reason than the receipts being full.
bool create_pages(std::size_t from, std::size_t to, const Program& program, const std::vector<std::string>& environment,
                  const fs::path& folder, std::size_t& attempt) {
  struct Slot {
    pid_t pid = -1;
    std::size_t page = 0;
  };
  std::vector<Slot> slots(kClients);
  std::size_t next = from;
  std::vector<std::size_t> retry;
  auto start = [&](Slot& slot, std::size_t page) {
    char title[48];
    std::snprintf(title, sizeof title, "created %05zu", page);
    char text[96];
    std::snprintf(text, sizeof text, "A page made by the bench, number %zu, with its token zc%05zu.", page, page);
    const std::string out = (folder / ("create-" + std::to_string(&slot - slots.data()) + ".txt")).string();
    slot.page = page;
    slot.pid = bench::spawn({QUILLET_CLI_BINARY, "--request-id", program.instance + ":" + std::to_string(attempt++),
                             "--instance", program.instance, "--expires-at", std::to_string(unix_ms() + kExpiryMs),
                             "create", "--title", title, "--text", text},
                            environment, out)
                   .pid;
    return slot.pid > 0;
  };
  for (;;) {
    for (Slot& slot : slots) {
      if (slot.pid > 0) continue;
      if (!retry.empty()) {
        const std::size_t page = retry.back();
        retry.pop_back();
        if (!start(slot, page)) return false;
      } else if (next < to) {
        if (!start(slot, next++)) return false;
      }
    }
    if (std::all_of(slots.begin(), slots.end(), [](const Slot& s) { return s.pid <= 0; })) return true;
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, 0);
    if (done < 0) return false;
    for (Slot& slot : slots) {
      if (slot.pid != done) continue;
      slot.pid = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
      const std::string out = bench::read_text(folder / ("create-" + std::to_string(&slot - slots.data()) + ".txt"));
      // Full receipts, a busy page (its input changed under a create) and a request that
      // expired in the queue of a loaded machine (never started) all ask for a retry.
      const bool retry_asked = out.find("Receipt capacity") != std::string::npos ||
                               out.find("\"category\":\"busy\"") != std::string::npos ||
                               out.find("Request expired while queued") != std::string::npos;
      if (!retry_asked) {
        std::fprintf(stderr, "create %zu failed: %s\n", slot.page, out.c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      retry.push_back(slot.page);
      break;
    }
  }
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// The search index of the store at `root`, built in this process: allocated and counted MiB.
std::pair<double, double> index_memory(const fs::path& root) {
  auto storage = quillet::storage::open_notes_database(root);
  const struct mallinfo2 before = mallinfo2();
  double counted = 0;
  (void)storage.run([&](quillet::storage::OpenStore& store) -> tl::expected<void, std::string> {
    (void)quillet::storage::query_agent_pages(store, "warm", "all", 0, 1, {});
    if (auto* index = quillet::storage::detail::search_index_for(store.connection)) {
      counted = static_cast<double>(index->memory_bytes());
    }
    return {};
  });
  const struct mallinfo2 after = mallinfo2();
  const double allocated = static_cast<double>(after.uordblks + after.hblkhd) - static_cast<double>(before.uordblks + before.hblkhd);
  return {mib(allocated), mib(counted)};
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const std::size_t step = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1'000;
  const ::test_support::TempFolder temp("quillet-cli-create-bench");
  const fs::path& folder = temp.path();
  const fs::path data_root = folder / "local" / "Quillet" / "production";
  {
    search_bench::SearchStore store(search_bench::corpus(1'000, 2'000), data_root);
    store.close();
  }
  const auto index_before = index_memory(data_root);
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

  std::printf("quillet-cli create into one running program, 1,000 corpus pages stored first\n");
  std::printf("(whole client runs, median of %d, ms; memory MiB: program resident, of it anonymous, its peak, PSS with browser)\n",
              kRuns);
  std::printf("  %-9s %6s", "", "pages");
  for (const Query& query : kQueries) std::printf(" %9.9s", query.label);
  std::printf("   %7s %7s %7s %7s\n", "rss", "anon", "peak", "pss");

  auto program = ready_program(environment, folder / "status.txt");
  if (!program) {
    std::fprintf(stderr, "the program's page never handled requests\n");
    stop(std::nullopt, folder);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  print_row("created", 0, time_queries(environment), memory_of(program->pid, folder));
  std::size_t attempt = 0;
  const auto started = Clock::now();
  bool failed = false;
  for (std::size_t done = 0; done < total && !failed;) {
    const std::size_t to = std::min(total, done + step);
    failed = !create_pages(done, to, *program, environment, folder, attempt);
    done = to;
    // The last saves settle before the figures.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    print_row("created", done, time_queries(environment), memory_of(program->pid, folder));
  }
  const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;
  stop(program->pid, folder);
  if (failed) return 1;
  std::printf("  (%zu creates in %.1f min)\n", total, minutes);

  program = ready_program(environment, folder / "status.txt");
  if (!program) {
    std::fprintf(stderr, "the program did not start again\n");
    stop(std::nullopt, folder);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  print_row("restarted", total, time_queries(environment), memory_of(program->pid, folder));
  stop(program->pid, folder);

  const auto index_after = index_memory(data_root);
  std::printf("  search index: %.1f MiB allocated (%.1f counted) before, %.1f (%.1f) after: %.1f MiB of growth\n",
              index_before.first, index_before.second, index_after.first, index_after.second,
              index_after.first - index_before.first);
  return 0;
}
