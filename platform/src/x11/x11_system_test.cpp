// The display's desktop, monitors, pointer and refresh against a real X server: what the
// facilities answer is what xrandr, xprop and xwininfo read from the same server, and changes
// made there reach the receivers and hooks on their UI thread.
#include "platform/x11_system.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/pointer_model.hpp"
#include "platform/ui_thread.hpp"
#include "platform/testing/xvfb.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using test_support::on_path;
using test_support::Xvfb;

// Builds the null-terminated pointer array that posix_spawn expects for arguments and environment.
// The pointers lead into the given strings' own buffers, so the vector must stay alive and
// unchanged until the spawn call has returned. Two strings give three entries, the last one null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The new DISPLAY goes in first and the inherited one is left out, so the child finds exactly the
// server under test and not the desktop the tests may be running on.
std::vector<std::string> environment_on(const std::string& display) {
  std::vector<std::string> environment{"DISPLAY=" + display};
  for (char** e = environ; *e != nullptr; ++e) {
    // The equals sign is part of the comparison, so a variable whose name merely begins with
    // DISPLAY is still passed on.
    if (!std::string_view(*e).starts_with("DISPLAY=")) environment.emplace_back(*e);
  }
  return environment;
}

// Starts a program found on PATH and returns its process id, or -1 when it could not be started.
// Standard output goes to the descriptor given, or to /dev/null with the default of -1. The caller
// must wait for the process, since nothing here reaps it.
pid_t spawn(std::vector<std::string> arguments, const std::string& display, int out = -1) {
  auto environment = environment_on(display);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    // The duplicate on descriptor 1 does not inherit close-on-exec, so the child keeps its
    // standard output while the pipe's original descriptors close on exec.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Both arrays point into the local vectors arguments and environment, which live until this
  // function returns and so outlast the spawn.
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t pid = -1;
  // The call reports failure through its return value and leaves the process id unspecified then,
  // so -1 is put back for callers that test for a positive id.
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A tool's standard output once it has ended.
std::string output_of(std::vector<std::string> arguments, const std::string& display) {
  int pipe[2];
  // Close-on-exec keeps the child from holding the pipe's read end or a second copy of the write
  // end.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  // The parent's write end is closed straight after this. Were it left open, the read loop below
  // would never see the end of the output.
  const pid_t pid = spawn(std::move(arguments), display, pipe[1]);
  ::close(pipe[1]);
  std::string out;
  char buffer[4096];
  // Reads until the tool closes its output, and is skipped when nothing was started. Reading comes
  // before waiting because a tool that fills the pipe would otherwise block on its write while
  // this side waited for it to end.
  for (ssize_t n; pid > 0 && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe[0]);
  int status = 0;
  // The exit status is collected but not passed on: a tool that fails is noticed only by what its
  // output lacks. Returning after the tool has ended also lets tests use this call to run xdotool
  // steps in order.
  if (pid > 0) ::waitpid(pid, &status, 0);
  return out;
}

// Repeats the condition on the calling thread about every 20 ms for up to 10 seconds. Server
// changes reach the system through another connection and another thread, so tests poll with this
// instead of asserting at once. The condition may run many times and must tolerate that.
bool eventually(const std::function<bool()>& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last try after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

// What receivers and hooks heard, and whether each came on the UI thread.
struct Heard {
  // Guards the lists, which the callbacks fill on the UI thread while the test thread searches
  // them.
  std::mutex mutex;
  std::vector<Broadcast> broadcasts;
  std::vector<std::pair<WindowEvent, DesktopWindowId>> events;
  // Once a callback has run on another thread this stays false, because each callback combines its
  // own answer with the earlier value.
  bool all_on_ui = true;

  // Takes the mutex itself, and the mutex is not recursive, so it must not be called by code that
  // already holds it.
  std::size_t count(Broadcast what) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(broadcasts.begin(), broadcasts.end(), what));
  }
  // Looks for this event with this window anywhere in the history. Order and repetition do not
  // matter, so it also finds an event that came before the call.
  bool heard(WindowEvent event, DesktopWindowId window) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), std::pair{event, window}) != events.end();
  }
};

// Each test gets a fresh server with two separate connections to it: display_ plays the part of
// other programs and changes things, while system_ has to notice them by itself. Heard collects
// what the callbacks were told.
class X11SystemTest : public testing::Test {
 protected:
  // The order matters: the server has to run before anything connects, and the system and the UI
  // thread have to exist before the receiver and hook are registered. A skip or a failed assertion
  // leaves early and TearDown still runs, so TearDown has to cope with a half-finished setup.
  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    display_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
    // The system gets the server's name and not display_, so it makes a connection of its own.
    auto opened = open_x11_system(server_->name());
    ASSERT_TRUE(opened) << opened.error();
    system_ = std::move(*opened);
    ASSERT_TRUE(ui_.start());
    // Registered from the UI thread, as the lifecycle registers them.
    auto receiver = ui_.call([&] {
      return system_->desktop().create_receiver([&](Broadcast what) {
        std::lock_guard lock(heard_.mutex);
        heard_.broadcasts.push_back(what);
        heard_.all_on_ui = heard_.all_on_ui && is_ui_thread();
      });
    });
    // Two things are checked: that the call on the UI thread gave a result, and that the result
    // holds a receiver.
    ASSERT_TRUE(receiver && *receiver);
    // The range from foreground to location also takes in the hide and destroy events that later
    // tests wait for, so it depends on the order of the WindowEvent values.
    auto hook = ui_.call([&] {
      return system_->desktop().hook_window_events(
          WindowEvent::foreground, WindowEvent::location, false,
          [&](WindowEvent event, DesktopWindowId window, std::int32_t, std::int32_t) {
            std::lock_guard lock(heard_.mutex);
            heard_.events.emplace_back(event, window);
            heard_.all_on_ui = heard_.all_on_ui && is_ui_thread();
          });
    });
    ASSERT_TRUE(hook && *hook);
  }

  // The UI thread stops first and the system goes next, while heard_, which the callbacks write
  // to, still exists. The connection is null when setup stopped early or when a test has closed
  // it, and the window manager's id is positive only when one was started.
  void TearDown() override {
    ui_.quit();
    system_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
    if (window_manager_ > 0) {
      ::kill(window_manager_, SIGTERM);
      // Waiting after the signal reaps the window manager, so it does not stay behind as a zombie
      // between tests.
      int status = 0;
      ::waitpid(window_manager_, &status, 0);
    }
  }

  // openbox, ready once it takes a probe window: it drops the windows mapped while it starts.
  void start_window_manager() {
    // The skip returns only from this helper. A test that calls it has to check IsSkipped and
    // HasFatalFailure itself before going on.
    if (!on_path("openbox")) GTEST_SKIP() << "openbox is not installed";
    window_manager_ = spawn({"openbox", "--sm-disable"}, server_->name());
    ASSERT_GT(window_manager_, 0);
    const Window probe = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
    const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    // A window mapped too early is never picked up later, so each round unmaps the probe and maps
    // it again. The window manager puts WM_STATE on a window it manages, which makes that property
    // the sign of readiness. The pause gives it time to answer before the property is read.
    const bool managed = eventually([&] {
      XUnmapWindow(display_, probe);
      XMapWindow(display_, probe);
      XSync(display_, False);
      std::this_thread::sleep_for(100ms);
      return !longs(probe, wm_state, wm_state).empty();
    });
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    ASSERT_TRUE(managed) << "openbox did not start";
  }

  // Reads up to 64 items of a 32-bit property. The result is empty when the property is missing,
  // has another type or is not in 32-bit format, so callers can use emptiness to mean "not set".
  std::vector<long> longs(Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    XGetWindowProperty(display_, window, property, 0, 64, False, type, &actual, &format, &count, &after, &data);
    // Xlib hands out 32-bit items as an array of long, even where long has 64 bits, so the buffer
    // must be read as long and not as a 32-bit type.
    if (data != nullptr && format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    // The buffer belongs to the caller even when its contents were not used, hence the separate
    // test for null.
    if (data != nullptr) XFree(data);
    return out;
  }

  // A small program window with a process id and a class, shown.
  Window make_window(int x, int y, int width, int height, long pid, const char* name) {
    // The border width is 0, so the position and size given are exactly those of the window's
    // rectangle.
    const Window w = XCreateSimpleWindow(display_, root_, x, y, width, height, 0, 0, 0xFFFFFF);
    // Set before the window is mapped, so the process id can already be read when the window first
    // shows. The value is passed as a long because Xlib expects that for format 32.
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    // The casts only satisfy the structure's plain char pointers: Xlib reads the strings and does
    // not write to them. The second field is the class, the one a window's record reports as its
    // class name.
    XClassHint hint{const_cast<char*>(name), const_cast<char*>("QuilletProbe")};
    XSetClassHint(display_, w, &hint);
    XStoreName(display_, w, name);
    XMapWindow(display_, w);
    // Waits until the server has handled all the requests above. Without it they could still sit
    // in this connection's buffer while the system asks about the window over its own.
    XSync(display_, False);
    return w;
  }

  // Plays the window manager's part by publishing a property on the root window. The length is the
  // number of longs, not of bytes, and an empty list leaves a property with no items.
  void set_root_longs(const char* property, Atom type, std::vector<long> values) {
    XChangeProperty(display_, root_, XInternAtom(display_, property, False), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    XSync(display_, False);
  }

  // Declared first and therefore destroyed last, after the members that may still use the server.
  std::unique_ptr<Xvfb> server_;
  Display* display_ = nullptr;
  Window root_ = None;
  std::unique_ptr<X11System> system_;
  UiThread ui_;
  Heard heard_;
  // Stays -1 unless start_window_manager ran, and TearDown signals positive ids only.
  pid_t window_manager_ = -1;
};

TEST_F(X11SystemTest, TheMonitorsAreTheScreensOutputsWithTheWorkAreaClippedToEach) {
  // As xrandr reads it: "screen connected primary 640x480+0+0" or without "primary".
  const auto query = output_of({"xrandr", "--query"}, server_->name());
  // Asserted before the system is asked, so an unexpected server setup fails here and not as a
  // wrong answer from the facility.
  ASSERT_NE(query.find("640x480+0+0"), std::string::npos) << query;

  auto monitors = system_->monitors().monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().name, "screen");
  EXPECT_EQ(monitors->front().bounds, (PixelRect{0, 0, 640, 480}));
  // No window manager: no work area, so the monitor is its own.
  EXPECT_EQ(monitors->front().work_area, (PixelRect{0, 0, 640, 480}));
  EXPECT_EQ(monitors->front().scale, 1.0);

  // A second monitor on the right half, as `xrandr --setmonitor` makes one, and a panel's strut
  // at the top of the desktop. A virtual monitor comes without any notice, so the list is the
  // server's at every call.
  XRRMonitorInfo* right = XRRAllocateMonitor(display_, 0);
  // It was allocated with no outputs, which makes it a purely virtual monitor. The top position is
  // not set here and stays zero from the allocation.
  right->name = XInternAtom(display_, "RIGHT", False);
  right->x = 320;
  right->width = 320;
  right->height = 480;
  // The size in millimetres fits about 96 dots per inch: 480 pixels over 127 mm is 96, and 320
  // over 85 mm is just under.
  right->mwidth = 85;
  right->mheight = 127;
  XRRSetMonitor(display_, root_, right);
  XFree(right);
  // The four values are x, y, width and height: a strip of 24 pixels is kept free at the top, and
  // 24 + 456 gives the full height of 480.
  set_root_longs("_NET_WORKAREA", XA_CARDINAL, {0, 24, 640, 456});
  ASSERT_TRUE(eventually([&] { return heard_.count(Broadcast::setting_change) > 0; })) << "no work area change";
  const auto listed = output_of({"xrandr", "--listmonitors"}, server_->name());
  ASSERT_NE(listed.find("Monitors: 2"), std::string::npos) << listed;

  // A current desktop past the published work areas takes the first one.
  set_root_longs("_NET_CURRENT_DESKTOP", XA_CARDINAL, {-1});
  // As an unsigned 32-bit value, -1 reads as 4294967295, far past the single work area published
  // above.
  monitors = system_->monitors().monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  // The order of the two monitors is not part of what is tested, so the new one is found by name.
  const auto& added = monitors->front().name == "RIGHT" ? monitors->front() : monitors->back();
  EXPECT_EQ(added.bounds, (PixelRect{320, 0, 320, 480}));
  // The desktop's work area spans x 0 to 640 and y 24 to 480. Cut to the right half it begins at x
  // 320 and keeps 320 by 456.
  EXPECT_EQ(added.work_area, (PixelRect{320, 24, 320, 456}));
  // No monitor holds this point, so the answer has to come from the distance and not from
  // containment.
  const auto nearest = system_->monitors().monitor_from_point({5000, 100});
  ASSERT_TRUE(nearest && *nearest);
  EXPECT_EQ((*nearest)->name, "RIGHT");
  // The virtual monitor has to go before the output is switched off, or the server would still
  // list one monitor and the case without any would not be reached.
  XRRDeleteMonitor(display_, root_, XInternAtom(display_, "RIGHT", False));
  XSync(display_, False);

  // The output switched off while the program listens: the change arrives, and the screen
  // stands for the monitor that is gone.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->ncrtc, 1);
  // A controller set to no mode and no outputs is switched off.
  XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  XRRFreeScreenResources(resources);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return heard_.count(Broadcast::display_change) > 0; })) << "no display change";
  const auto off = output_of({"xrandr", "--listactivemonitors"}, server_->name());
  ASSERT_NE(off.find("Monitors: 0"), std::string::npos) << off;
  monitors = system_->monitors().monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().bounds, (PixelRect{0, 0, 640, 480}));
  // The work area published earlier is still on the root window, so the whole screen is cut to it
  // just as a real monitor would be.
  EXPECT_EQ(monitors->front().work_area, (PixelRect{0, 24, 640, 456}));
  EXPECT_TRUE(heard_.all_on_ui);
}

TEST_F(X11SystemTest, ACompositingManagerComingAndGoingIsACompositionChange) {
  // A compositing manager announces itself by owning a selection named after the screen number,
  // _NET_WM_CM_S0 for the first screen.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  const Window manager = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False), manager, CurrentTime);
  XSync(display_, False);
  // The exact count matters here and below: one notice for the manager's arrival and one more for
  // its end.
  EXPECT_TRUE(eventually([&] { return heard_.count(Broadcast::composition_changed) == 1; }));
  // The server drops a selection when its owner window is destroyed, so this stands for a manager
  // that quits without giving it up.
  XDestroyWindow(display_, manager);
  XSync(display_, False);
  EXPECT_TRUE(eventually([&] { return heard_.count(Broadcast::composition_changed) == 2; }));
}

// The scale is the resource's dots per inch over 96: 288 gives 3.0 and 120 gives 1.25. A value
// that is not a number gives 1.0, and that case comes last so that it has to replace a scale of
// 1.25 and cannot pass on the starting value.
TEST_F(X11SystemTest, TheScaleIsTheDesktopsXftDpi) {
  const struct {
    const char* resources;
    double scale;
  } cases[] = {{"Xft.dpi:\t288\n", 3.0}, {"Xft.dpi:\t120\nXft.antialias:\t1\n", 1.25}, {"Xft.dpi:\tlarge\n", 1.0}};
  for (const auto& c : cases) {
    XChangeProperty(display_, root_, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(c.resources), static_cast<int>(std::strlen(c.resources)));
    XSync(display_, False);
    // Polled because the system learns of the changed resources from the server in its own time.
    EXPECT_TRUE(eventually([&] {
      const auto monitors = system_->monitors().monitors();
      return monitors && !monitors->empty() && monitors->front().scale == c.scale;
    })) << c.resources;
  }
}

TEST_F(X11SystemTest, TheRefreshRateIsTheModesAndSixtyWithoutOne) {
  // Xvfb's own mode has no dot clock.
  EXPECT_EQ(system_->refresh_rate(), kX11FallbackRefreshRate);

  // A 75 Hz mode of the same size, as a real monitor's: 31.5 MHz over 840 x 500.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  // These checks come before outputs[0] and crtcs[0] are used below.
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->noutput, 1);
  ASSERT_GE(resources->ncrtc, 1);
  // A writable array, since the mode structure holds a plain char pointer. Its length is given
  // without the terminating null: 11 bytes make a length of 10.
  char name[] = "640x480_75";
  XRRModeInfo info{};
  info.width = 640;
  info.height = 480;
  // The rate is the dot clock over the total size with blanking: 840 x 500 is 420,000 dots a
  // frame, and 31,500,000 / 420,000 is 75. The visible 640 x 480 plays no part in it.
  info.dotClock = 31'500'000;
  info.hSyncStart = 656;
  info.hSyncEnd = 720;
  info.hTotal = 840;
  info.vSyncStart = 481;
  info.vSyncEnd = 484;
  info.vTotal = 500;
  info.name = name;
  info.nameLength = sizeof name - 1;
  const RRMode mode = XRRCreateMode(display_, root_, &info);
  // The output must list the mode before a controller can drive that output with it.
  XRRAddOutputMode(display_, resources->outputs[0], mode);
  XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0, resources->outputs,
                   1);
  XRRFreeScreenResources(resources);
  XSync(display_, False);
  const auto query = output_of({"xrandr", "--query"}, server_->name());
  // The asterisk is xrandr's mark for the mode in use, so this shows that the server really
  // switched.
  ASSERT_NE(query.find("75.00*"), std::string::npos) << query;

  // Waits for any change from the fallback and compares afterwards, so a wrong rate is shown by
  // its value and not as a timeout.
  ASSERT_TRUE(eventually([&] { return system_->refresh_rate() != kX11FallbackRefreshRate; }));
  EXPECT_DOUBLE_EQ(system_->refresh_rate(), 75.0);
  EXPECT_TRUE(system_->vsync().wait());
}

TEST_F(X11SystemTest, ThePointerIsWhereTheServerHasItWithItsLeftButton) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The last two places are the screen's first and last pixels, where an error of one would show.
  const struct {
    int x, y;
  } places[] = {{123, 45}, {0, 0}, {639, 479}};
  for (const auto& p : places) {
    // The output is not needed; the call returns once xdotool has ended, so the position can be
    // asked straight away.
    output_of({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y)}, server_->name());
    const auto position = system_->pointer().cursor_position();
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(*position, (PixelPoint{p.x, p.y}));
  }
  EXPECT_FALSE(system_->pointer().left_button_down());
  // The button stays down after xdotool ends, until the mouseup below lets it go.
  output_of({"xdotool", "mousedown", "1"}, server_->name());
  EXPECT_TRUE(system_->pointer().left_button_down());
  output_of({"xdotool", "mouseup", "1"}, server_->name());
  EXPECT_FALSE(system_->pointer().left_button_down());
}

// A press, a drag and a release sent at once, as xdotool sends them: asked afterwards, the
// pointer still tells where the button went down and where it came up, and a new press is new.
TEST_F(X11SystemTest, TheLastLeftPressKeepsWhereItWentDownAndCameUp) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  auto& pointer = system_->pointer();
  output_of({"xdotool", "mousemove", "100", "50", "mousedown", "1", "mousemove", "300", "250"}, server_->name());
  ASSERT_TRUE(eventually([&] { return pointer.last_left_press().has_value(); }));
  // A copy, kept so that its serial can be compared after the pointer's record has changed.
  const auto held = *pointer.last_left_press();
  // The pointer is at 300,250 by now, so the answer must come from the press itself and not from
  // the present position.
  EXPECT_EQ(held.at, (PixelPoint{100, 50}));
  EXPECT_FALSE(held.released_at);
  output_of({"xdotool", "mousemove", "320", "260", "mouseup", "1", "mousemove", "10", "10"}, server_->name());
  ASSERT_TRUE(eventually([&] { return pointer.last_left_press()->released_at.has_value(); }));
  // The release completes the same press: the serial stays and only the place of release is added.
  EXPECT_EQ(pointer.last_left_press()->serial, held.serial);
  // The pointer went on to 10,10 after the release, and that place must not be taken for it.
  EXPECT_EQ(pointer.last_left_press()->released_at, (PixelPoint{320, 260}));
  // Other buttons are not the left one's presses.
  output_of({"xdotool", "click", "3"}, server_->name());
  output_of({"xdotool", "mousedown", "1"}, server_->name());
  // The new serial is what tells a second press from the first. The right click before it left the
  // pointer at 10,10, where this press is then expected.
  ASSERT_TRUE(eventually([&] { return pointer.last_left_press()->serial != held.serial; }));
  EXPECT_EQ(pointer.last_left_press()->at, (PixelPoint{10, 10}));
  output_of({"xdotool", "mouseup", "1"}, server_->name());
}

TEST_F(X11SystemTest, EveryButtonPressAnywhereReachesTheMouseHookOnItsUiThreadWithThePointersPlace) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The hook's callback holds references to these three locals and writes to them on the UI
  // thread, so each access takes the mutex.
  std::mutex mutex;
  std::vector<std::pair<MouseMessage, PixelPoint>> presses;
  bool on_ui = true;
  auto hook = ui_.call([&] {
    return system_->desktop().hook_mouse([&](MouseMessage message, PixelPoint point) {
      std::lock_guard lock(mutex);
      presses.emplace_back(message, point);
      on_ui = on_ui && is_ui_thread();
    });
  });
  ASSERT_TRUE(hook && *hook);
  // Over a window of another program too: the press is seen without taking it from the window.
  const Window other = make_window(0, 0, 320, 240, 999, "other");
  // Another program's interest in clicks, placed on its own window. The first click lands inside
  // its 320 by 240 area and the later ones on the bare root.
  XSelectInput(display_, other, ButtonPressMask);
  XSync(display_, False);
  output_of({"xdotool", "mousemove", "100", "200", "click", "1"}, server_->name());
  output_of({"xdotool", "mousemove", "400", "300", "click", "3", "click", "4", "click", "2"}, server_->name());
  // The left button is told both going down and coming up, the right and middle buttons only going
  // down, and button 4 not at all. Since button 4 is clicked before button 2, an entry for it
  // would stand ahead of middle_down and break the comparison.
  const std::vector<std::pair<MouseMessage, PixelPoint>> expected{{MouseMessage::left_down, {100, 200}},
                                                                   {MouseMessage::left_up, {100, 200}},
                                                                   {MouseMessage::right_down, {400, 300}},
                                                                   {MouseMessage::middle_down, {400, 300}}};
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return presses == expected;
  })) << [&] {
    // Runs at once to build the failure text, listing each message heard as its number and place,
    // such as "@100,200" after the number.
    std::lock_guard lock(mutex);
    std::string heard;
    for (const auto& [m, p] : presses) heard += std::to_string(static_cast<int>(m)) + "@" + std::to_string(p.x) + "," + std::to_string(p.y) + " ";
    return heard;
  }();
  XEvent event;
  EXPECT_TRUE(XCheckTypedWindowEvent(display_, other, ButtonPress, &event)) << "the window lost its click";
  std::lock_guard lock(mutex);
  EXPECT_TRUE(on_ui);
  EXPECT_TRUE(system_->desktop().release(**hook));
}

TEST_F(X11SystemTest, TheForegroundWindowIsTheWindowManagersActiveOneWithItsRecord) {
  start_window_manager();
  // The helper's skip or failure ended only the helper, so the test has to leave here itself.
  if (IsSkipped() || HasFatalFailure()) return;
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const Window editor = make_window(40, 60, 200, 120, 4242, "editor");
  const Window player = make_window(300, 200, 100, 80, 4343, "player");
  const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
  // Without this wait the activation below could come before the window manager has taken the
  // windows over.
  ASSERT_TRUE(eventually([&] { return !longs(editor, wm_state, wm_state).empty() && !longs(player, wm_state, wm_state).empty(); }))
      << "openbox did not take the windows: " << output_of({"xprop", "-id", std::to_string(editor)}, server_->name())
      << output_of({"xwininfo", "-root", "-tree"}, server_->name());

  // The player comes second and is left active, so giving the foreground back to the editor later
  // is a real change.
  for (const Window w : {editor, player}) {
    output_of({"xdotool", "windowactivate", "--sync", std::to_string(w)}, server_->name());
    const auto active = output_of({"xprop", "-root", "_NET_ACTIVE_WINDOW"}, server_->name());
    // xprop prints window ids in hexadecimal, so the id is written in the same form to be found in
    // its output.
    std::ostringstream hex;
    hex << "0x" << std::hex << w;
    ASSERT_NE(active.find(hex.str()), std::string::npos) << active;
    EXPECT_EQ(system_->desktop().foreground(), w);
    EXPECT_TRUE(eventually([&] { return heard_.heard(WindowEvent::foreground, w); })) << "no foreground event";
  }

  // The record of the editor as xwininfo reads its frame.
  const auto record = system_->desktop().window(editor);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->process, 4242u);
  EXPECT_NE(record->thread, 0u);
  EXPECT_EQ(record->class_name, "QuilletProbe");
  EXPECT_TRUE(record->visible);
  EXPECT_FALSE(record->iconic);
  // These style bits stand for a caption; the same mask is expected to be clear once the player is
  // full screen.
  EXPECT_NE(record->style & 0x00C00000u, 0u) << "openbox frames it with a title";
  const auto info = output_of({"xwininfo", "-id", std::to_string(editor)}, server_->name());
  int x = 0, y = 0, width = 0, height = 0;
  std::sscanf(info.substr(info.find("Absolute upper-left X:")).c_str(), "Absolute upper-left X: %d", &x);
  std::sscanf(info.substr(info.find("Absolute upper-left Y:")).c_str(), "Absolute upper-left Y: %d", &y);
  std::sscanf(info.substr(info.find("Width:")).c_str(), "Width: %d", &width);
  std::sscanf(info.substr(info.find("Height:")).c_str(), "Height: %d", &height);
  // xwininfo measures the program's own window, while the record includes the frame. The sides may
  // have no border, so equality is allowed there, but the title forces a strictly higher top and a
  // greater height.
  EXPECT_LE(record->rect.x, x);
  EXPECT_LT(record->rect.y, y) << "the title bar is part of the window's rectangle";
  EXPECT_GE(record->rect.width, width);
  EXPECT_GT(record->rect.height, height);
  EXPECT_EQ(record->root, 0u);
  EXPECT_EQ(system_->desktop().window_from_point({x + width / 2, y + height / 2}), editor);
  // A window inside the editor (where its focus may be) is the editor's.
  const Window field = XCreateSimpleWindow(display_, editor, 10, 10, 50, 20, 0, 0, 0);
  XSync(display_, False);
  // The inner window has no process id of its own and was never shown, yet its record must name
  // the editor as its root and carry the editor's process.
  const auto inner = system_->desktop().window(field);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->root, editor);
  EXPECT_EQ(inner->process, 4242u);
  EXPECT_EQ(system_->desktop().window_from_point({620, 20}), 0u) << "the bare desktop";

  // Given back: the window manager makes the editor active again.
  system_->desktop().set_foreground(editor);
  EXPECT_TRUE(eventually([&] { return system_->desktop().foreground() == editor; }));

  // Full screen: the window covers the monitor and has no title any more.
  XEvent event{};
  // A request to the window manager to change the window's state: the first value, 1, means add,
  // the second names the state, and the fourth says that an ordinary application asks.
  event.xclient.type = ClientMessage;
  event.xclient.window = player;
  event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[3] = 1;
  // It goes to the root window with these masks because that is where a window manager listens for
  // such requests.
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] {
    const auto w = system_->desktop().window(player);
    return w && w->rect == PixelRect{0, 0, 640, 480};
  }));
  EXPECT_EQ(system_->desktop().window(player)->style & 0x00C00000u, 0u);
  EXPECT_TRUE(eventually([&] { return heard_.heard(WindowEvent::location, player); }));

  // Minimised and restored.
  XIconifyWindow(display_, editor, DefaultScreen(display_));
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return system_->desktop().window(editor)->iconic; }));
  EXPECT_TRUE(eventually([&] { return heard_.heard(WindowEvent::hide, editor); }));
  system_->desktop().restore_window(editor);
  EXPECT_TRUE(eventually([&] { return !system_->desktop().window(editor)->iconic; }));

  XDestroyWindow(display_, player);
  XSync(display_, False);
  EXPECT_TRUE(eventually([&] { return heard_.heard(WindowEvent::destroy, player); }));
  // A destroyed window yields an empty record and not the last one known.
  EXPECT_FALSE(system_->desktop().window(player));
  EXPECT_TRUE(heard_.all_on_ui);
}

TEST_F(X11SystemTest, TheProgramsOwnWindowsAndItsChildrensAreItsOwn) {
  std::mutex mutex;
  // Kept apart from heard_, because this hook asks for the program's own windows only and the test
  // compares the exact sequence.
  std::vector<std::pair<WindowEvent, DesktopWindowId>> own_events;
  auto hook = ui_.call([&] {
    return system_->desktop().hook_window_events(WindowEvent::create, WindowEvent::hide, true,
                                                 [&](WindowEvent event, DesktopWindowId window, std::int32_t, std::int32_t) {
                                                   std::lock_guard lock(mutex);
                                                   own_events.emplace_back(event, window);
                                                 });
  });
  ASSERT_TRUE(hook && *hook);
  const Window other = make_window(200, 0, 50, 50, 999, "other");
  const Window own = make_window(0, 0, 50, 50, ::getpid(), "own");
  // A real child process, so that its link to this program can be found. It has to be alive while
  // the record of its window is read, and is ended right after that.
  const pid_t child = spawn({"sleep", "30"}, server_->name());
  ASSERT_GT(child, 0);
  const Window childs = make_window(60, 0, 50, 50, child, "child");
  EXPECT_EQ(system_->desktop().window(own)->process, system_->desktop().own_process());
  EXPECT_EQ(system_->desktop().window(childs)->process, system_->desktop().own_process());
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Outside its input shape a press reaches the window below, the program's own window here.
  const Window holed = make_window(0, 0, 40, 40, 999, "holed");
  // The window is 40 wide but takes input only in its left 20 columns. At x 10 it is hit itself;
  // at x 30 the point falls through to the program's window, which lies underneath and reaches to
  // x 50.
  XRectangle left_half{0, 0, 20, 40};
  XShapeCombineRectangles(display_, holed, ShapeInput, 0, 0, &left_half, 1, ShapeSet, Unsorted);
  XSync(display_, False);
  EXPECT_EQ(system_->desktop().window_from_point({10, 10}), holed);
  EXPECT_EQ(system_->desktop().window_from_point({30, 10}), own);
  XDestroyWindow(display_, holed);
  XSync(display_, False);
  // Without a window manager the focus stands for the active window.
  XSetInputFocus(display_, own, RevertToParent, CurrentTime);
  XSync(display_, False);
  EXPECT_EQ(system_->desktop().foreground(), own);

  // Our windows' showing, hiding and end reach the hook for our own windows; another's do not.
  XUnmapWindow(display_, own);
  // Both windows go through the same steps, so only whose they are can explain a difference in
  // what the hook is told.
  XUnmapWindow(display_, other);
  XDestroyWindow(display_, own);
  XDestroyWindow(display_, other);
  XSync(display_, False);
  // Its creation is told too when its process id was there in time.
  const std::vector<WindowEvent> expected{WindowEvent::show, WindowEvent::hide, WindowEvent::destroy};
  // Lists one window's events in the order they came, leaving out its creation, which may or may
  // not have been told.
  auto told = [&](Window w) {
    std::lock_guard lock(mutex);
    std::vector<WindowEvent> out;
    for (const auto& [event, window] : own_events) {
      if (window == w && event != WindowEvent::create) out.push_back(event);
    }
    return out;
  };
  EXPECT_TRUE(eventually([&] { return told(own) == expected; }));
  // The other window was unmapped before the program's own was destroyed. With that last event
  // already in, a show or hide wrongly told for the other one would be in the list too.
  EXPECT_EQ(told(other), std::vector<WindowEvent>{});
}

TEST_F(X11SystemTest, TheRecordReadsTheWindowManagersStateOfTheWindow) {
  // No window manager runs here; the test writes the properties itself. The current desktop is
  // fixed at 0 so that a window on desktop 1 counts as cloaked.
  set_root_longs("_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});
  const Window w = make_window(10, 10, 100, 100, 777, "stated");
  const auto atom = [&](const char* name) { return static_cast<long>(XInternAtom(display_, name, False)); };
  // Zoomed needs both maximised states, so the vertical one alone is not enough. Desktop
  // 0xFFFFFFFF means all desktops and is therefore not cloaked. Full screen takes the caption away
  // even though the frame's extents are still set.
  const struct {
    std::vector<long> state;
    long desktop;
    bool iconic, zoomed, cloaked, caption;
    std::vector<long> extents;
  } cases[] = {
      {{}, 0, false, false, false, false, {}},
      {{atom("_NET_WM_STATE_HIDDEN")}, 0, true, false, false, false, {}},
      {{atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ")}, 0, false, true, false, true, {1, 1, 20, 1}},
      {{atom("_NET_WM_STATE_MAXIMIZED_VERT")}, 0xFFFFFFFF, false, false, false, true, {1, 1, 20, 1}},
      {{atom("_NET_WM_STATE_FULLSCREEN")}, 1, false, false, true, false, {1, 1, 20, 1}},
  };
  for (const auto& c : cases) {
    // A copy, because the table is const and the call takes a pointer to writable data. An empty
    // list writes a property with no items, which also clears the state of the case before.
    auto state = c.state;
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state.data()), static_cast<int>(state.size()));
    long desktop = c.desktop;
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&desktop), 1);
    auto extents = c.extents;
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(extents.data()), static_cast<int>(extents.size()));
    XSync(display_, False);
    const auto record = system_->desktop().window(w);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->iconic, c.iconic) << c.state.size();
    EXPECT_EQ(record->zoomed, c.zoomed) << c.state.size();
    EXPECT_EQ(record->cloaked, c.cloaked) << c.desktop;
    EXPECT_EQ((record->style & 0x00C00000u) != 0, c.caption) << c.state.size();
    // The extents are left, right, top and bottom. With 1, 1, 20, 1 the window at 10,10 of 100 by
    // 100 becomes a rectangle at 9,-10 of 102 by 121; without extents it stays as it was made.
    const long top = c.extents.empty() ? 0 : c.extents[2];
    EXPECT_EQ(record->rect, (PixelRect{static_cast<std::int32_t>(10 - (c.extents.empty() ? 0 : 1)),
                                       static_cast<std::int32_t>(10 - top),
                                       static_cast<std::int32_t>(100 + (c.extents.empty() ? 0 : 2)),
                                       static_cast<std::int32_t>(100 + top + (c.extents.empty() ? 0 : 1))}));
  }

  // Without a window manager, the focus given to the window is the foreground.
  system_->desktop().set_foreground(w);
  Window focus = None;
  int revert = 0;
  // Asked over the test's own connection, so it is the server's focus that is checked and not the
  // system's view of it.
  EXPECT_TRUE(eventually([&] {
    XGetInputFocus(display_, &focus, &revert);
    return focus == w;
  }));
}

TEST_F(X11SystemTest, ADisplayThatGoesAwayIsReportedAndNothingEnds) {
  // Closed while the server still runs, because Xlib's default answer to a broken connection is to
  // end the process. Setting it to null keeps TearDown from closing it again.
  XCloseDisplay(display_);
  display_ = nullptr;
  server_.reset();  // ends Xvfb
  // Calls racing the reading thread to the news meet the broken connection themselves.
  for (int i = 0; i < 50; ++i) {
    (void)system_->pointer().cursor_position();
    (void)system_->desktop().foreground();
  }
  ASSERT_TRUE(eventually([&] { return !system_->connected(); }));
  // The loss is also told as a display change, so receivers learn of it without asking.
  EXPECT_TRUE(eventually([&] { return heard_.count(Broadcast::display_change) > 0; }));
  // From here on each facility must answer at once without a server: those that can report an
  // error give the fixed text, and the others give an empty or false answer.
  EXPECT_EQ(system_->monitors().monitors().error(), kX11DisplayLostText);
  EXPECT_EQ(system_->monitors().monitor_from_point({0, 0}).error(), kX11DisplayLostText);
  EXPECT_EQ(system_->pointer().cursor_position().error(), kX11DisplayLostText);
  EXPECT_FALSE(system_->pointer().left_button_down());
  EXPECT_EQ(system_->desktop().foreground(), 0u);
  EXPECT_FALSE(system_->desktop().window(1));
  // There is no result to check; the call only has to return.
  system_->desktop().set_foreground(1);
  // The wait has to fail with its own text and must not block for a refresh that will not come.
  EXPECT_EQ(system_->vsync().wait().error(), kVsyncUnavailableText);
}

}  // namespace
}  // namespace platform
