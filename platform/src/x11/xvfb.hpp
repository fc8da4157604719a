// The tests' own X server: Xvfb on a free display, and whether a helper program is installed.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::test_support {

using namespace std::chrono_literals;

// Whether `program` is an executable on PATH.
inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    if (::access((dirs.substr(start, colon - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

// Xvfb on a display number it picks itself (-displayfd), written once it accepts clients.
class Xvfb {
 public:
  Xvfb() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end, kept open across exec as descriptor 3; the server's talk to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: the check below is the first client, and a server resetting after its last
    // client left refuses the next one for a moment.
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                       "-screen", "0", "640x480x24"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out[0], POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (::poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      char c = 0;
      if (::read(out[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(out[0]);
    if (number.empty()) return;
    // Opened once to know the server answers.
    Display* display = XOpenDisplay((":" + number).c_str());
    if (display == nullptr) return;
    XCloseDisplay(display);
    name_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N" once the server runs, empty when it did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace platform::test_support
