// A whole `quillet-cli result --request-id …` run, from spawning the process to reaping it,
// against a running `quillet --agent-start` (no browser, a temporary data root), beside a
// minimal in-process client that only connects and exchanges the same request frame, and the
// spawn and reap of /bin/true for the cost of a process alone. Medians of many runs.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/frame.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "agent/protocol.hpp"
#include "base/clock.hpp"
#include "platform/process.hpp"
#include "pipe_exchange.hpp"
#include "process_runs.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shared by the quillet-cli and /bin/true measurements, so their two medians rest on the same
// number of runs.
constexpr int kProcessRuns = 300;
constexpr int kClientRuns = 3000;

using bench::reap;
using bench::spawn;
using bench::Spawned;

// Gives the median round trip in microseconds, or nullopt as soon as one exchange fails, so a
// median never rests on a partial set of samples.
std::optional<double> measure_client(const platform::LocalEndpoint& socket_path, const std::string& request) {
  // A hundred untimed exchanges come first, so that first-use costs on either side stay out of the
  // samples.
  for (int i = 0; i < 100; ++i) {
    if (!bench::round_trip(socket_path, request)) return std::nullopt;
  }
  std::vector<double> samples;
  for (int i = 0; i < kClientRuns; ++i) {
    const auto start = Clock::now();
    if (!bench::round_trip(socket_path, request)) return std::nullopt;
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return bench::median(std::move(samples));
}

// Returns 1 so that main can report, clean up and leave in one statement. Pass -1 while no host
// runs.
int fail(const char* what, pid_t host) {
  std::fprintf(stderr, "%s\n", what);
  // The guard matters: kill() with -1 would signal every process this user may signal, and with 0
  // the bench's own process group.
  if (host > 0) {
    ::kill(host, SIGKILL);
    (void)reap(host);
  }
  return 1;
}

}  // namespace

int main() {
  platform::ignore_broken_pipe_signal();
  const ::test_support::TempFolder temp("quillet-cli-bench");
  const fs::path& folder = temp.path();
  const fs::path local = folder / "local";
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local.string(),
                                             "HOME=" + folder.string(), "QUILLET_WEBVIEW=none"};
  // Built from the same folder that LOCALAPPDATA gives the host; if the two differed, the polling
  // below would wait on an endpoint the host does not serve.
  const auto name = agent::agent_pipe_name(local / "Quillet" / "production", "production");
  if (!name) return fail(name.error().c_str(), -1);
  const auto socket_path = agent::agent_pipe_endpoint(*name);
  if (!socket_path) return fail(socket_path.error().c_str(), -1);

  // From here on, early exits pass host.pid to fail(), otherwise the host would outlive the bench.
  const Spawned host = spawn({QUILLET_BINARY, "--agent-start"}, environment);
  if (host.pid < 0) return fail("cannot start quillet", -1);
  agent::Request hello;
  hello.request_id = "5b0c1d1e-0000-4000-8000-000000000000";
  hello.operation = agent::op::Hello{};
  std::optional<std::string> hello_answer;
  // The host needs time before it answers, so hello is retried every 2 ms for up to 20 s. The
  // deadline is only checked between attempts.
  for (const auto until = Clock::now() + std::chrono::seconds(20); !hello_answer && Clock::now() < until;) {
    hello_answer = bench::round_trip(*socket_path, agent::encode_request_body(hello));
    if (!hello_answer) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!hello_answer) return fail("quillet --agent-start did not serve its pipe", host.pid);
  const auto greeting = agent::decode_response_body(*hello_answer);
  if (!greeting) return fail("hello answer unreadable", host.pid);

  // A lookup of a receipt the host never held: the host answers it at once from its cache.
  agent::Request lookup;
  lookup.instance_id = greeting->instance_id;
  lookup.request_id = lookup.instance_id + ":" + agent::new_instance_id();
  // 500,000 ms is 500 s. This one expiry serves the checked run and all the timed ones, so it has
  // to outlast them together.
  lookup.expires_at = static_cast<std::uint64_t>(base::system_clock().unix_millis()) + 500'000;
  lookup.operation = agent::op::Result{};
  const std::vector<std::string> cli{QUILLET_CLI_BINARY, "result",      "--request-id", lookup.request_id,
                                     "--instance",       lookup.instance_id, "--expires-at",
                                     std::to_string(lookup.expires_at)};

  // One checked run: its printed line and exit status, kept as the status every timed run must give.
  const fs::path printed = folder / "printed.txt";
  const Spawned checked = spawn(cli, environment, printed.string());
  if (checked.pid < 0) return fail("cannot start quillet-cli", host.pid);
  // Reaping before reading the file ensures the client has finished writing. The status may be
  // nonzero; it becomes the expected one.
  const int cli_status = reap(checked.pid);
  const std::string line = bench::read_text(printed);
  // Without this check on the text, a client that failed before reaching the host would set its
  // failure status as the baseline, and the timed runs would measure that failure.
  if (line.find("\"unknownRequest\"") == std::string::npos) {
    std::fprintf(stderr, "quillet-cli printed: %s", line.c_str());
    return fail("quillet-cli did not reach the host", host.pid);
  }

  const std::string request = agent::encode_request_body(lookup);
  // The three measurements run one after another, so they do not compete with each other. Their
  // failures are examined only after the host has been stopped and reaped.
  const auto client = measure_client(*socket_path, request);
  const auto whole = bench::measure_process(cli, environment, cli_status, kProcessRuns);
  const auto bare_process = bench::measure_process({"/bin/true"}, environment, 0, kProcessRuns);

  ::kill(host.pid, SIGTERM);
  const int host_status = reap(host.pid);
  if (!client || !whole || !bare_process) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("quillet-cli result --request-id against a running quillet --agent-start (exit %d):\n", cli_status);
  std::printf("  whole quillet-cli run, spawn to reap   %9.1f us  (median of %d)\n", *whole, kProcessRuns);
  std::printf("  minimal client, connect + one frame    %9.1f us  (median of %d)\n", *client, kClientRuns);
  std::printf("  /bin/true, spawn to reap               %9.1f us  (median of %d)\n", *bare_process, kProcessRuns);
  std::printf("  ratio whole run / minimal client       %9.1f\n", *whole / *client);
  // A host that did not end cleanly on SIGTERM fails the bench even though the figures were
  // printed.
  return host_status == 0 ? 0 : 1;
}
