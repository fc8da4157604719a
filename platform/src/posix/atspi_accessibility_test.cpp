// The AT-SPI backend against a real GTK 3 program on an X server and a session bus of the
// test's own: the caret the backend reports is where the program's own toolkit lays out the
// character at its caret; without a bus, or for a program that is not on it, nothing is offered.
#include "platform/atspi_accessibility.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/xvfb.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using test_support::Xvfb;

// An entry focused with its caret after "caret"; prints, once its window is active, the caret
// character's rectangle on the screen as GTK lays it out, the way its accessible reads it.
constexpr const char* kClient = R"(
import sys, gi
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
    print('caret', ox + alloc.x + lx + left, oy + alloc.y + ly + top, right - left, bottom - top, flush=True)
    return False
GLib.timeout_add(100, report)
Gtk.main()
)";

bool has_gtk3() {
  return test_support::run_on(":0", {"sh", "-c",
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

std::vector<std::string> environment_with(std::vector<std::string> extra) {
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

class AtspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::on_path("Xvfb") || !test_support::on_path("dbus-daemon") ||
        ::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0 || !has_gtk3()) {
      GTEST_SKIP() << "Xvfb, dbus-daemon, at-spi2-core or GTK 3 for python3 (gir1.2-gtk-3.0) is not installed";
    }
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->name().empty());
    // The session bus starts the accessibility bus's launcher when it is first asked for.
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        environment_with({"DISPLAY=" + server_->name()}));
    address_ = bus_->line(10s);
    ASSERT_FALSE(address_.empty()) << "dbus-daemon did not start";
    saved_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
  }
  void TearDown() override {
    if (!address_.empty()) {
      if (saved_.empty()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      } else {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
      }
    }
  }

  std::unique_ptr<Xvfb> server_;
  std::unique_ptr<Child> bus_;
  std::string address_;
  std::string saved_;
};

TEST_F(AtspiTest, TheFocusedEntrysCaretIsWhereItsToolkitLaysItOut) {
  Child client({"/usr/bin/python3", "-c", kClient},
               environment_with({"DISPLAY=" + server_->name(), "DBUS_SESSION_BUS_ADDRESS=" + address_}));
  const std::string reported = client.line(20s);
  ASSERT_EQ(reported.rfind("caret ", 0), 0U) << "the client did not report its caret";
  std::istringstream fields(reported.substr(6));
  double x = 0, y = 0, width = 0, height = 0;
  fields >> x >> y >> width >> height;
  ASSERT_GT(height, 0);

  constexpr DesktopWindowId kWindow = 77;
  auto accessibility = open_atspi_accessibility(
      [&]() -> std::optional<ForegroundApplication> {
        return ForegroundApplication{kWindow, static_cast<std::uint32_t>(client.pid())};
      },
      1s);
  ASSERT_TRUE(accessibility) << accessibility.error();
  ASSERT_TRUE((*accessibility)->automation_available());

  // The bridge registers the program on the bus shortly after it starts.
  std::optional<AutomationElement> focused;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    focused = (*accessibility)->focused_element();
    if (focused && focused->caret_range && focused->caret_range->second.rects) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(focused) << "no focused object of the program";
  EXPECT_TRUE(focused->keyboard_focus);
  EXPECT_FALSE(focused->offscreen);
  EXPECT_EQ(focused->native_window, kWindow);
  ASSERT_TRUE(focused->caret_range);
  EXPECT_TRUE(focused->caret_range->first);
  EXPECT_TRUE(focused->caret_range->second.empty);
  const auto& rects = focused->caret_range->second.rects;
  ASSERT_TRUE(rects);
  ASSERT_EQ(rects->values.size(), 4U);
  EXPECT_NEAR(rects->values[0], x, 1) << reported;
  EXPECT_NEAR(rects->values[1], y, 1) << reported;
  EXPECT_NEAR(rects->values[2], width, 1) << reported;
  EXPECT_NEAR(rects->values[3], height, 1) << reported;
  // The element asked for again is the same, still focused.
  const auto again = (*accessibility)->element(focused->id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->keyboard_focus);
  EXPECT_EQ((*accessibility)->focused_element()->id, focused->id);
  EXPECT_FALSE((*accessibility)->parent(focused->id));
  EXPECT_FALSE((*accessibility)->caret_object(kWindow));
}

TEST_F(AtspiTest, AProgramNotOnTheBusOrNoForegroundOffersNothing) {
  std::optional<ForegroundApplication> front = ForegroundApplication{5, static_cast<std::uint32_t>(::getpid())};
  auto accessibility = open_atspi_accessibility([&] { return front; }, 1s);
  ASSERT_TRUE(accessibility) << accessibility.error();
  EXPECT_FALSE((*accessibility)->focused_element());
  front.reset();
  EXPECT_FALSE((*accessibility)->focused_element());
  EXPECT_FALSE((*accessibility)->element(1));
}

TEST(AtspiNoBus, WithoutASessionBusTheBackendDoesNotOpen) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus", 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  const auto start = std::chrono::steady_clock::now();
  auto accessibility = open_atspi_accessibility([] { return std::optional<ForegroundApplication>{}; }, 200ms);
  EXPECT_FALSE(accessibility);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  if (kept.empty()) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  }
}

}  // namespace
}  // namespace platform
