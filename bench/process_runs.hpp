// What the quillet-cli benchmarks share: starting a program with its own environment and
// output, reaping it, and timing whole runs from spawn to reap.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pipe_exchange.hpp"

namespace bench {

struct Spawned {
  pid_t pid = -1;
};

// Starts `argv` with `environment`, standard input from /dev/null and output to `out` (or
// /dev/null).
inline Spawned spawn(std::vector<std::string> argv_text, std::vector<std::string> environment,
                     const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Spawned spawned;
  if (posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) spawned.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// The exit status, or -1 when the process did not exit normally.
inline int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Microseconds from spawn to reap; negative when the run failed or exited with another status.
inline double timed_run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        int expected_status) {
  const auto start = std::chrono::steady_clock::now();
  const Spawned child = spawn(argv, environment);
  if (child.pid < 0) return -1;
  const int status = reap(child.pid);
  const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return status == expected_status ? micros : -1;
}

// The median of `runs` timed runs after ten untimed ones; none when a run fails.
inline std::optional<double> measure_process(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment, int expected_status,
                                             int runs) {
  for (int i = 0; i < 10; ++i) {
    if (timed_run(argv, environment, expected_status) < 0) return std::nullopt;
  }
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const double micros = timed_run(argv, environment, expected_status);
    if (micros < 0) return std::nullopt;
    samples.push_back(micros);
  }
  return median(std::move(samples));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace bench
