// The tests' accessible program: an X server and a session bus of their own (which starts the
// accessibility bus when first asked), and a GTK 3 program with a focused text entry that
// prints where its toolkit lays out the character at its caret.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/xvfb.hpp"

namespace platform::test_support {

// An entry focused with its caret after "caret"; prints, once its window is active, the caret
// character's rectangle on the screen as GTK lays it out, the way its accessible reads it.
inline constexpr const char* kClient = R"(
import os, sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib, Pango
win = Gtk.Window()
win.move(40, 30)
entry = Gtk.Entry()
entry.set_text('caret here')
win.add(entry)
win.show_all()
def report():
    if not win.is_active() or not entry.has_focus():
        win.present()
        entry.grab_focus()
        return True
    entry.set_position(5)
    index = entry.text_index_to_layout_index(5)
    rect = entry.get_layout().index_to_pos(index)
    lx, ly = entry.get_layout_offsets()
    alloc = entry.get_allocation()
    _, ox, oy = entry.get_window().get_origin()
    left = rect.x // Pango.SCALE
    top = rect.y // Pango.SCALE
    right = -((-(rect.x + rect.width)) // Pango.SCALE)
    bottom = -((-(rect.y + rect.height)) // Pango.SCALE)
    print('caret', os.getpid(), ox + alloc.x + lx + left, oy + alloc.y + ly + top, right - left, bottom - top, flush=True)
    return False
GLib.timeout_add(100, report)
Gtk.main()
)";

inline bool has_gtk3() {
  return run_on(":0", {"sh", "-c",
                                     "/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                                     "from gi.repository import Gtk\" 2>/dev/null"}) == 0;
}

// A child of the test with `environment`, its standard output read line by line.
class Child {
 public:
  Child(std::vector<std::string> arguments, std::vector<std::string> environment) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The next line within `limit`; empty when none came.
  std::string line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[256];
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end = buffer_.find('\n');
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

inline std::vector<std::string> environment_with(std::vector<std::string> extra) {
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
        entry.starts_with("AT_SPI_BUS_ADDRESS=") || entry.starts_with("NO_AT_BRIDGE=")) {
      continue;
    }
    extra.emplace_back(entry);
  }
  return extra;
}

// The caret the program reported: its process, and x, y, width, height.
struct ReportedCaret {
  pid_t process = 0;
  double x = 0, y = 0, width = 0, height = 0;
};
inline std::optional<ReportedCaret> read_reported_caret(const std::string& line) {
  if (line.rfind("caret ", 0) != 0) return std::nullopt;
  std::istringstream fields(line.substr(6));
  ReportedCaret caret;
  if (!(fields >> caret.process >> caret.x >> caret.y >> caret.width >> caret.height) || caret.process <= 0 ||
      caret.height <= 0) {
    return std::nullopt;
  }
  return caret;
}

// The X server and the session bus, whose address this process uses while it lives.
class AccessibleSession {
 public:
  // Empty when something the tests need is not installed.
  static std::string missing() {
    if (!on_path("Xvfb") || !on_path("dbus-daemon") || ::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0 ||
        !has_gtk3()) {
      return "Xvfb, dbus-daemon, at-spi2-core or GTK 3 for python3 (gir1.2-gtk-3.0) is not installed";
    }
    return {};
  }
  AccessibleSession() {
    server_ = std::make_unique<Xvfb>();
    if (server_->name().empty()) return;
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        environment_with({"DISPLAY=" + server_->name()}));
    address_ = bus_->line(std::chrono::seconds(10));
    if (address_.empty()) return;
    if (const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = saved;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
  }
  ~AccessibleSession() {
    for (const pid_t pid : clients_) ::kill(pid, SIGTERM);
    if (address_.empty()) return;
    if (saved_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  AccessibleSession(const AccessibleSession&) = delete;
  AccessibleSession& operator=(const AccessibleSession&) = delete;

  bool ready() const { return !address_.empty(); }
  std::string display() const { return server_->name(); }
  // The accessible program on this session's display and bus, started apart from this process
  // (a program's own children count as its own windows); its caret once it is focused.
  std::optional<ReportedCaret> start_client() {
    Child shell({"sh", "-c", "/usr/bin/python3 -c \"$0\" &", kClient},
                environment_with({"DISPLAY=" + display(), "DBUS_SESSION_BUS_ADDRESS=" + address_}));
    auto caret = read_reported_caret(shell.line(std::chrono::seconds(30)));
    if (caret) clients_.push_back(caret->process);
    return caret;
  }
  // Another program on the display, its output dropped.
  std::unique_ptr<Child> start(std::vector<std::string> arguments) const {
    return std::make_unique<Child>(std::move(arguments), environment_with({"DISPLAY=" + display()}));
  }

 private:
  std::unique_ptr<Xvfb> server_;
  std::unique_ptr<Child> bus_;
  std::string address_;
  std::optional<std::string> saved_;
  std::vector<pid_t> clients_;
};

}  // namespace platform::test_support
