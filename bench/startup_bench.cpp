// Cold start of the desktop program without a browser (QUILLET_WEBVIEW=none): from spawning
// `quillet` until its agent pipe accepts a connection, on a new data root (the notes database
// is created) and on one that exists. Median and spread of several runs; each run is ended with
// SIGTERM and must exit with status 0.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/pipe.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 15;

// One start: milliseconds until the pipe accepts, or a negative number on failure.
double start_once(const fs::path& local) {
  const fs::path root = local / "Quillet" / "production";
  const auto name = agent::agent_pipe_name(root, "production");
  if (!name) return -1;
  const auto socket = agent::agent_pipe_endpoint(*name);
  if (!socket) return -1;

  platform::SpawnOptions options;
  options.null_stdio = true;
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local.string(),
                                                 "HOME=" + local.string(), "QUILLET_WEBVIEW=none"};
  const auto begin = Clock::now();
  const auto pid = platform::spawn_process(QUILLET_BINARY, {}, options);
  if (!pid) return -1;
  double elapsed = -1;
  while (Clock::now() - begin < std::chrono::seconds(20)) {
    if (platform::connect_local_socket(*socket)) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(*pid, SIGTERM);
  const auto status = platform::wait_process(*pid);
  if (!status || *status != 0) return -1;
  return elapsed;
}

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  if (times.empty()) {
    std::printf("%-28s failed\n", what);
    return;
  }
  std::printf("%-28s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu runs)\n", what, times[times.size() / 2],
              times.front(), times.back(), times.size());
}

}  // namespace

int main() {
  const ::test_support::TempFolder folder("quillet-startup-bench");
  const fs::path& base = folder.path();
  std::vector<double> fresh;
  std::vector<double> existing;
  for (int i = 0; i < kRuns; ++i) {
    const fs::path local = base / std::to_string(i);
    fs::create_directories(local);
    const double first = start_once(local);
    const double again = start_once(local);
    if (first >= 0) fresh.push_back(first);
    if (again >= 0) existing.push_back(again);
  }
  std::printf("quillet cold start until the agent pipe accepts (no browser; goal: under 150 ms)\n");
  report("new data root", fresh);
  report("existing data root", existing);
  return fresh.empty() || existing.empty() ? 1 : 0;
}
