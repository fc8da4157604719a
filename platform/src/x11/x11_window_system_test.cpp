// The window system on an X server of the test's own (Xvfb with openbox): windows of the test
// stand for the browser's windows, and every assertion reads what the X server then holds.
#include "platform/x11_window_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstring>
#include <future>
#include <thread>

#include "platform/testing/gdi_model.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/xvfb.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using test_support::on_path;
using test_support::Xvfb;

// openbox on the test's display, running until the test suite ends.
class WindowManager {
 public:
  // Starts openbox with a copy of this process's environment in which DISPLAY names the test's
  // server. A successful spawn only says that the process exists; SetUp finds out whether it
  // manages windows.
  explicit WindowManager(const std::string& display) {
    std::vector<std::string> environment_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      // The inherited DISPLAY is dropped rather than followed by a second entry, because a lookup
      // could otherwise find the old one first and openbox would go to the wrong server.
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment_strings.emplace_back(*e);
    }
    environment_strings.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    // Pointers are taken only once the vector of strings is complete: growing it could move the
    // strings and leave earlier pointers dangling. The null at the end marks the end of the list
    // for the spawn.
    for (auto& e : environment_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "openbox";
    char* argv[] = {program.data(), nullptr};
    // A failed spawn leaves the pid unspecified, so it is set back to -1, the value that started()
    // and the destructor read as no process.
    if (::posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WindowManager() {
    // The guard matters beyond tidiness: kill with pid -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and holds the destructor until openbox has gone, so the server can
    // be ended after it.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A region block as the system's region data holds it: header, bounds, rectangles.
std::vector<std::uint8_t> region_block(const std::vector<RegionRect>& rects) {
  // Two rectangles, for example, give 64 bytes: 32 of header and bounds, then 16 for each
  // rectangle.
  std::vector<std::uint8_t> out;
  auto put = [&](std::int32_t v) {
    // Writes the low byte first whatever the host's byte order, so 32 becomes 20 00 00 00 in hex.
    // The cast to unsigned keeps the shift to plain bits for negative coordinates.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  };
  // The length of what comes before the rectangles: four header fields and four bounds of 4 bytes
  // each make 32.
  put(32);
  put(1);
  put(static_cast<std::int32_t>(rects.size()));
  put(static_cast<std::int32_t>(rects.size() * 16));
  // The bounds grow from the first rectangle, not from zeros, which would pull left and top to 0.
  // For {16, 0, 264, 32} and {20, 32, 260, 40} they come to {16, 0, 264, 40}.
  RegionRect bound = rects.empty() ? RegionRect{} : rects.front();
  for (const auto& r : rects) {
    bound = {std::min(bound.left, r.left), std::min(bound.top, r.top), std::max(bound.right, r.right),
             std::max(bound.bottom, r.bottom)};
  }
  for (const auto v : {bound.left, bound.top, bound.right, bound.bottom}) put(v);
  for (const auto& r : rects) {
    for (const auto v : {r.left, r.top, r.right, r.bottom}) put(v);
  }
  return out;
}

// A window's position in root coordinates with its size, compared as a whole so that a poll waits
// for all four values to be right at once.
struct Frame {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// Lets a failed assertion print the place in X's geometry notation, such as 280x48+40+30. It
// stands in the namespace of Frame so that the test library finds it by argument lookup.
std::ostream& operator<<(std::ostream& out, const Frame& f) {
  return out << f.width << "x" << f.height << "+" << f.x << "+" << f.y;
}

// One server and one manager serve the whole suite, while each test gets its own connection,
// model, window system and native windows. The test's connection is separate from the window
// system, which is given only the server's name, so what the assertions read has gone through the
// server.
class X11WindowsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With a program missing both pointers stay null, and SetUp turns that into a skip instead of
    // a failure.
    if (!on_path("Xvfb") || !on_path("openbox")) return;
    server_ = new Xvfb();
    if (!server_->name().empty()) manager_ = new WindowManager(server_->name());
  }
  static void TearDownTestSuite() {
    // The manager goes first because it is a client of the server.
    delete manager_;
    delete server_;
    manager_ = nullptr;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/bootstrap installs both)";
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(manager_ != nullptr && manager_->started()) << "openbox did not start";
    display_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display_, nullptr);
    ASSERT_TRUE(eventually([&] { return manager_running(); })) << "openbox never took the display";
    // The manager takes windows once it has finished starting: a first window shows when.
    static bool warmed = false;
    // The wait is needed once per process, as the manager is shared. The map request is repeated
    // at each poll, so one that came to nothing is made again; mapping a window that is already
    // mapped has no effect.
    if (!warmed) {
      const Window probe = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
      ASSERT_TRUE(eventually([&] {
        XMapWindow(display_, probe);
        XSync(display_, False);
        return mapped(probe);
      }, 10s)) << "openbox manages no window";
      XDestroyWindow(display_, probe);
      warmed = true;
    }
    auto opened = open_x11_windows(server_->name(), model_);
    ASSERT_TRUE(opened) << opened.error();
    windows_ = std::move(*opened);
    // page_window creates its windows with this class name, so the registration comes before any
    // test body.
    windows_->register_class("QuilletWebView");
  }
  void TearDown() override {
    // The window system goes before the native windows it is bound to, and the connection closes
    // last. After a skip, windows_ and display_ are null and natives_ is empty, so nothing here
    // touches X.
    windows_.reset();
    for (const Window w : natives_) XDestroyWindow(display_, w);
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  bool manager_running() {
    // A manager that follows the EWMH convention puts this property on the root window, so a
    // non-empty value means that one has taken the display.
    return !cardinals(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  }

  // Reads a property of 32-bit items, at most 64 of them. A missing property, another type or
  // another format all give an empty vector, so callers that index the result check its size first
  // or rely on the property being there.
  std::vector<unsigned long> cardinals(Window w, const char* property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, w, atom(property), 0, 64, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      if (format == 32) {
        // Xlib hands out 32-bit items as an array of long, which is 8 bytes per item on 64-bit
        // Linux; reading them as 32-bit integers would give wrong values there.
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        values.assign(v, v + count);
      }
      // The buffer belongs to the caller whenever it is not null, even if the format was not the
      // expected one.
      XFree(data);
    }
    return values;
  }
  std::vector<Atom> atoms(Window w, const char* property) {
    const auto values = cardinals(w, property, XA_ATOM);
    return {values.begin(), values.end()};
  }
  bool has_state(Window w, const char* state) {
    const auto states = atoms(w, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
  }

  // The window where the screen shows it.
  Frame frame(Window w) {
    // Flushes this connection's requests and waits until the server has handled them, so the
    // geometry read next includes them.
    XSync(display_, False);
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, w, &root, &x, &y, &width, &height, &border, &depth)) return {};
    // XGetGeometry gives a position relative to the parent, which is the manager's frame once the
    // window has been reparented. Translating the window's own corner to the root gives its place
    // on the screen.
    XTranslateCoordinates(display_, w, root, 0, 0, &x, &y, &child);
    return {x, y, width, height};
  }

  // Where a move asks for it: the corner of the manager's frame, and the window's own size.
  Frame outer(Window w) {
    Frame f = frame(w);
    const auto extents = cardinals(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents.size() == 4) {
      // The property lists left, right, top and bottom, hence indexes 0 and 2. With extents {1, 1,
      // 20, 5}, a client at 101,100 has its frame's corner at 100,80. Without the property the
      // result equals frame().
      f.x -= static_cast<int>(extents[0]);
      f.y -= static_cast<int>(extents[2]);
    }
    return f;
  }

  bool mapped(Window w) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, w, &attributes);
    // IsViewable asks that the window and all its ancestors are mapped, so a client inside a frame
    // not yet shown does not count.
    return attributes.map_state == IsViewable;
  }

  template <class F>
  bool eventually(F&& condition, std::chrono::milliseconds limit = 5s) {
    // The server and the manager answer asynchronously, so state is polled every 10 ms. The
    // condition is tested before the deadline is looked at, so it runs at least once and gets a
    // last try after the final sleep.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // A top-level window of the test as a browser makes one: named, with its process, decorated
  // by the manager, mapped.
  Window browser_window(const std::string& title, bool map = true) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x3366cc;
    const Window w = XCreateWindow(display_, DefaultRootWindow(display_), 10, 10, 300, 200, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XChangeProperty(display_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // Format 32 data is passed to Xlib as longs, so the pid is widened first; passing the address
    // of a 4-byte pid_t would make Xlib read past it on 64-bit systems.
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (map) XMapWindow(display_, w);
    XSync(display_, False);
    // Recorded before the wait below, so TearDown destroys the window even when it never shows.
    natives_.push_back(w);
    if (map) {
      EXPECT_TRUE(eventually([&] { return mapped(w); }));
    }
    return w;
  }

  // Creates the model's side only: a native window follows it once bind_native or find_page_window
  // has tied the two together.
  WindowHandle page_window(std::uint32_t style = 0, std::uint32_t ex_style = 0) {
    WindowSpec spec;
    spec.class_name = "QuilletWebView";
    spec.style = style;
    spec.ex_style = ex_style;
    spec.width = 300;
    spec.height = 200;
    return windows_->create_window(spec);
  }

  static inline Xvfb* server_ = nullptr;
  static inline WindowManager* manager_ = nullptr;
  Display* display_ = nullptr;
  GdiModel gdi_;
  // Members are built in the order they are declared, so gdi_ has to stand before the model that
  // is constructed from it.
  WindowModel model_{gdi_};
  std::unique_ptr<X11Windows> windows_;
  std::vector<Window> natives_;
};

// Covers a window that has everything at once: topmost, a tool window, no activation and a region
// of two rectangles.
TEST_F(X11WindowsTest, ABoundWindowTakesTheModelsPlaceSizeShapeStackingAndHints) {
  const Window native = browser_window("island");
  const WindowHandle island = page_window(0, kExToolWindow | kExNoActivate);
  windows_->bind_native(island, native, {});
  ASSERT_TRUE(windows_->set_window_pos(island, ZPlace::topmost(), 40, 30, 280, 48, kShowWindow | kNoActivate));
  // Region rectangles are edges, while X reports sizes: {16, 0, 264, 32} is expected back as 248
  // by 32 at 16,0, and {20, 32, 260, 40} as 240 by 8 at 20,32.
  const auto region = gdi_.create_region(region_block({{16, 0, 264, 32}, {20, 32, 260, 40}}));
  ASSERT_TRUE(region);
  ASSERT_TRUE(windows_->set_window_region(island, *region, true));

  EXPECT_TRUE(eventually([&] { return frame(native) == Frame{40, 30, 280, 48}; })) << frame(native);
  // No frame from the manager: the page fills the whole window.
  EXPECT_TRUE(eventually([&] {
    return cardinals(native, "_NET_FRAME_EXTENTS", XA_CARDINAL) == std::vector<unsigned long>{0, 0, 0, 0};
  }));
  const auto motif = cardinals(native, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"));
  ASSERT_EQ(motif.size(), 5u);
  // The first of the five fields holds flags, where bit 2 says that the decorations field counts;
  // the third is that field, and 0 there asks for no decorations.
  EXPECT_EQ(motif[0] & 2, 2u);
  EXPECT_EQ(motif[2], 0u);
  EXPECT_TRUE(eventually([&] {
    return has_state(native, "_NET_WM_STATE_ABOVE") && has_state(native, "_NET_WM_STATE_SKIP_TASKBAR") &&
           has_state(native, "_NET_WM_STATE_SKIP_PAGER");
  })) << [&] {
    // What follows a failed assertion is evaluated only on failure, so the names are read again at
    // that point and show the state the window ended with.
    std::string names;
    for (const Atom a : atoms(native, "_NET_WM_STATE")) {
      char* name = XGetAtomName(display_, a);
      names += std::string(name) + " ";
      XFree(name);
    }
    return names;
  }();
  EXPECT_EQ(atoms(native, "_NET_WM_WINDOW_TYPE"), std::vector<Atom>{atom("_NET_WM_WINDOW_TYPE_UTILITY")});

  // The bounding shape limits what is seen and the input shape where the pointer hits, so both
  // have to match the region for clicks beside it to reach what lies below.
  for (const int kind : {ShapeBounding, ShapeInput}) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, native, kind, &count, &ordering);
    std::vector<std::array<int, 4>> got;
    for (int i = 0; i < count; ++i) got.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects != nullptr) XFree(rects);
    // Sorting makes the comparison independent of the order in which the server lists the
    // rectangles.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::array<int, 4>>{{16, 0, 248, 32}, {20, 32, 240, 8}})) << "shape kind " << kind;
  }
  // The manager shapes its frame after the window: the screen shows only the region.
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned bw = 0, bh = 0, cw = 0, ch = 0;
  ASSERT_TRUE(XShapeQueryExtents(display_, native, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch));
  EXPECT_TRUE(bounding);
  // The extents are the box around both rectangles: from 16,0 to 264,40, which is 248 by 40.
  EXPECT_EQ((std::array<int, 4>{bx, by, static_cast<int>(bw), static_cast<int>(bh)}),
            (std::array<int, 4>{16, 0, 248, 40}));
}

// The browser sets a shape of its own when a window manager takes its window anew: the model's
// region is put back, and the model's own shapes are not taken for another's.
TEST_F(X11WindowsTest, AShapeSetByAnotherClientGivesWayToTheRegion) {
  const Window native = browser_window("island");
  const WindowHandle island = page_window(0, kExToolWindow | kExNoActivate);
  windows_->bind_native(island, native, {});
  ASSERT_TRUE(windows_->set_window_pos(island, ZPlace::topmost(), 40, 30, 280, 48, kShowWindow | kNoActivate));
  const auto extents = [&] {
    Bool bounding = False, clip = False;
    int bx = 0, by = 0, cx = 0, cy = 0;
    unsigned bw = 0, bh = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display_, native, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    return std::array<int, 5>{bounding, bx, by, static_cast<int>(bw), static_cast<int>(bh)};
  };
  // The second region differs in both corner and size, so its round fails if the first region were
  // put back instead of the current one.
  for (const RegionRect r : {RegionRect{16, 0, 264, 32}, RegionRect{10, 2, 200, 40}}) {
    const auto region = gdi_.create_region(region_block({r}));
    ASSERT_TRUE(region);
    ASSERT_TRUE(windows_->set_window_region(island, *region, true));
    // Edges become position and size: {10, 2, 200, 40} is expected as 190 by 38 at 10,2. The
    // leading True asks that the window is shaped at all.
    const std::array<int, 5> want{True, r.left, r.top, r.right - r.left, r.bottom - r.top};
    ASSERT_TRUE(eventually([&] { return extents() == want; }));
    // Another client (here the test's own connection) removes the shape, then sets one of its own.
    XShapeCombineMask(display_, native, ShapeBounding, 0, 0, None, ShapeSet);
    // The server has carried out the removal when this returns, so the poll below cannot pass on
    // the shape from before it.
    XSync(display_, False);
    EXPECT_TRUE(eventually([&] { return extents() == want; })) << "after the shape was removed";
    // This shape covers the whole window, so it still counts as shaped; only the extents tell it
    // from the region.
    XRectangle whole{0, 0, 280, 48};
    XShapeCombineRectangles(display_, native, ShapeBounding, 0, 0, &whole, 1, ShapeSet, Unsorted);
    XSync(display_, False);
    EXPECT_TRUE(eventually([&] { return extents() == want; })) << "after another shape was set";
  }
}

TEST_F(X11WindowsTest, AFramedWindowWithoutARegionKeepsItsDecorationsTaskbarEntryAndWholeShape) {
  const Window native = browser_window("settings");
  const WindowHandle settings = page_window(kFrameStyleBits, 0);
  windows_->bind_native(settings, native, {});
  ASSERT_TRUE(windows_->set_window_pos(settings, ZPlace::none(), 100, 80, 320, 240, kNoZOrder | kShowWindow));

  // outer() is compared, not frame(): with decorations, the corner of the manager's frame goes to
  // 100,80 and the client sits further in, while the size remains the client's own.
  EXPECT_TRUE(eventually([&] { return outer(native) == Frame{100, 80, 320, 240}; })) << outer(native);
  EXPECT_EQ(cardinals(native, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"))[2], 1u);
  EXPECT_TRUE(eventually([&] {
    const auto extents = cardinals(native, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    return extents.size() == 4 && extents[2] > 0;  // a title bar
  }));
  EXPECT_FALSE(has_state(native, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_FALSE(has_state(native, "_NET_WM_STATE_ABOVE"));
  // Starts as True so that the False expected below must have come from the server.
  Bool bounding = True, clip = False;
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  // Bounding and clip results share the same variables, since only the bounding flag is looked at.
  ASSERT_TRUE(XShapeQueryExtents(display_, native, &bounding, &x, &y, &w, &h, &clip, &x, &y, &w, &h));
  EXPECT_FALSE(bounding);
}

TEST_F(X11WindowsTest, AHiddenWindowIsWithdrawnAndShownAgainAtItsPlaceWithoutTakingTheFocus) {
  const Window focused = browser_window("editor elsewhere");
  XSetInputFocus(display_, focused, RevertToParent, CurrentTime);
  const Window native = browser_window("preview");
  // Focus is given again because the manager may have moved it to the second window when that was
  // mapped.
  XSetInputFocus(display_, focused, RevertToParent, CurrentTime);
  XSync(display_, False);
  const WindowHandle preview = page_window(0, kExNoActivate);
  windows_->bind_native(preview, native, {});
  ASSERT_TRUE(windows_->set_window_pos(preview, ZPlace::none(), 60, 70, 200, 150, kNoZOrder | kShowWindow));
  ASSERT_TRUE(eventually([&] { return frame(native) == Frame{60, 70, 200, 150}; })) << frame(native);

  windows_->show_window(preview, false);
  EXPECT_TRUE(eventually([&] { return !mapped(native); }));
  windows_->show_window(preview, true);
  // Place and mapping are tested together, since a window mapped again could be placed anew by the
  // manager.
  EXPECT_TRUE(eventually([&] { return mapped(native) && frame(native) == Frame{60, 70, 200, 150}; }))
      << frame(native);
  std::this_thread::sleep_for(100ms);  // the manager's answer to the map, if it were to focus
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  EXPECT_NE(focus, native);
}

TEST_F(X11WindowsTest, BoundWindowsAreStackedInTheModelsOrder) {
  const Window first = browser_window("first");
  const Window second = browser_window("second");
  const WindowHandle a = page_window();
  const WindowHandle b = page_window();
  windows_->bind_native(a, first, {});
  windows_->bind_native(b, second, {});
  // The manager's frame of each, in the root's order from the bottom.
  auto position = [&](Window client) {
    Window root = 0, parent = 0, top = client;
    Window* children = nullptr;
    unsigned count = 0;
    for (Window w = client;;) {
      // Climbs from the client to the ancestor directly under the root, since only siblings have a
      // stacking order to compare. The list of children is freed at each step, and a failed query
      // gives -1.
      if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return -1;
      if (children != nullptr) XFree(children);
      if (parent == root) break;
      top = w = parent;
    }
    XQueryTree(display_, root, &root, &parent, &children, &count);
    int index = -1;
    for (unsigned i = 0; i < count; ++i) {
      // XQueryTree lists children from bottom to top, so a larger index is nearer the front.
      if (children[i] == top) index = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return index;
  };
  // Both orders are tried, so a stacking left over from the order of creation cannot pass the two
  // rounds.
  for (const bool a_first : {true, false}) {
    const WindowHandle front = a_first ? a : b;
    const WindowHandle back = a_first ? b : a;
    ASSERT_TRUE(windows_->set_window_pos(front, ZPlace::none(), 10, 10, 100, 100, kShowWindow | kNoActivate));
    ASSERT_TRUE(windows_->set_window_pos(back, ZPlace::after(front), 20, 20, 100, 100, kShowWindow | kNoActivate));
    const Window front_native = a_first ? first : second;
    const Window back_native = a_first ? second : first;
    EXPECT_TRUE(eventually([&] {
      XSync(display_, False);
      return position(front_native) > position(back_native);
    })) << (a_first ? "a" : "b") << " in front";
  }
}

// The reference value given to set_subclass carries the address of the test's counter. The counter
// is atomic, so the count holds whichever thread the call comes on.
std::intptr_t count_moves(WindowHandle, WindowMessage message, std::uintptr_t, std::intptr_t, std::uintptr_t,
                          std::uintptr_t reference) {
  if (message == WindowMessage::window_pos_changed) ++*reinterpret_cast<std::atomic<int>*>(reference);
  return 0;
}

TEST_F(X11WindowsTest, AMoveFromOutsideReachesTheModelItsSubclassChainAndTheBinder) {
  const Window native = browser_window("island");
  const WindowHandle island = page_window();
  std::promise<std::array<int, 4>> reported;
  std::atomic<bool> once{false};
  windows_->bind_native(island, native, [&](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    // A promise can be fulfilled only once and a second set_value would throw, so later reports
    // are dropped. The first report must be the outside move: one for the window system's own move
    // to 20,20 would fill the promise with the wrong numbers.
    if (!once.exchange(true)) reported.set_value({x, y, w, h});
  });
  std::atomic<int> moves{0};
  ASSERT_TRUE(windows_->set_subclass(island, count_moves, 1, reinterpret_cast<std::uintptr_t>(&moves)));
  ASSERT_TRUE(windows_->set_window_pos(island, ZPlace::none(), 20, 20, 280, 48, kNoZOrder | kShowWindow));
  ASSERT_TRUE(eventually([&] { return frame(native) == Frame{20, 20, 280, 48}; })) << frame(native);
  // Read after the window has reached its first place, so that the outside move has to raise the
  // count further.
  const int before = moves.load();

  // Another client (the user's drag through the manager) moves and sizes it.
  XMoveResizeWindow(display_, native, 150, 90, 300, 60);
  XSync(display_, False);
  auto future = reported.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::array<int, 4>{150, 90, 300, 60}));
  // The model keeps edges: 150 + 300 gives 450 and 90 + 60 gives 150.
  EXPECT_EQ(model_.record(island)->rect, (RegionRect{150, 90, 450, 150}));
  EXPECT_GT(moves.load(), before);
  // And it stays where it was put: nothing moves it back.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frame(native), (Frame{150, 90, 300, 60}));

  // A place the window system asked for a moment ago, replayed late by the browser, is put
  // right: the model's place wins.
  ASSERT_TRUE(windows_->set_window_pos(island, ZPlace::none(), 60, 40, 280, 48, kNoZOrder));
  ASSERT_TRUE(eventually([&] { return frame(native) == Frame{60, 40, 280, 48}; })) << frame(native);
  std::this_thread::sleep_for(200ms);
  // Repeats exactly the place set at the start of the test, unlike 150,90, which the window system
  // never asked for. That difference decides whether the move is adopted or undone.
  XMoveResizeWindow(display_, native, 20, 20, 280, 48);
  XSync(display_, False);
  EXPECT_TRUE(eventually([&] { return frame(native) == Frame{60, 40, 280, 48}; })) << frame(native);
  EXPECT_EQ(model_.record(island)->rect, (RegionRect{60, 40, 340, 88}));
}

TEST_F(X11WindowsTest, APageWindowIsFoundByItsProcessAndTitleAndABatchMovesItWithTheOthers) {
  const WindowHandle main = page_window();
  const WindowHandle search = page_window();
  windows_->set_page_label(main, "main");
  windows_->set_page_label(search, "search");
  // Has the same process as the pages but another title, so a match on the process alone could
  // pick the wrong window.
  browser_window("other window of the browser");
  const Window main_native = browser_window("quillet-page-1f2e");
  const Window search_native = browser_window("quillet-page-77aa");

  auto find = [&](const std::string& label, const std::string& title, std::chrono::milliseconds wait,
                  PageWindowHints hints = {}) {
    // The promise is shared with the callback because the answer can come after this helper has
    // returned. All four searches are started before the first is waited for, so they overlap.
    auto answer = std::make_shared<std::promise<bool>>();
    windows_->find_page_window({label, ::getpid(), title, wait, hints, {}},
                               [answer](bool found) { answer->set_value(found); }, {});
    return answer->get_future();
  };
  auto main_found = find("main", "quillet-page-1f2e", 5s);
  // The web view's settings add to the record: above the others, no taskbar entry.
  auto search_found = find("search", "quillet-page-77aa", 5s, {false, true, true});
  auto missing = find("preview", "quillet-page-none", 50ms);
  // A page without a window of the program's own takes the web view's stacking alone.
  const Window settings_native = browser_window("quillet-page-5e77");
  auto settings_found = find("settings", "quillet-page-5e77", 5s, {false, true, false});
  // Waiting with a limit before get() turns an answer that never comes into a failure instead of a
  // hang.
  ASSERT_EQ(main_found.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(main_found.get());
  ASSERT_EQ(search_found.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(search_found.get());
  ASSERT_EQ(missing.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(missing.get());
  ASSERT_EQ(settings_found.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(settings_found.get());
  EXPECT_TRUE(eventually([&] { return has_state(settings_native, "_NET_WM_STATE_ABOVE"); }));

  const DeferBatch batch = windows_->begin_defer(2);
  ASSERT_TRUE(windows_->defer(batch, main, ZPlace::none(), 10, 400, 240, 40, kNoZOrder | kShowWindow));
  ASSERT_TRUE(windows_->defer(batch, search, ZPlace::none(), 300, 300, 200, 120, kNoZOrder | kShowWindow));
  EXPECT_NE(frame(main_native), (Frame{10, 400, 240, 40}));  // nothing before the batch ends
  ASSERT_TRUE(windows_->end_defer(batch));
  EXPECT_TRUE(eventually([&] { return frame(main_native) == Frame{10, 400, 240, 40}; })) << frame(main_native);
  EXPECT_TRUE(eventually([&] { return frame(search_native) == Frame{300, 300, 200, 120}; })) << frame(search_native);
  EXPECT_TRUE(eventually([&] {
    return has_state(search_native, "_NET_WM_STATE_ABOVE") && has_state(search_native, "_NET_WM_STATE_SKIP_TASKBAR");
  }));
  // The search page's hints must stay with that page, though both moved in one batch.
  EXPECT_FALSE(has_state(main_native, "_NET_WM_STATE_ABOVE"));

  // Once forgotten, the browser's window is left alone.
  windows_->forget_page_window("search");
  ASSERT_TRUE(windows_->set_window_pos(search, ZPlace::none(), 0, 0, 100, 100, kNoZOrder));
  // That nothing happens cannot be polled for, so the test gives a wrong move time to show before
  // it reads the place.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frame(search_native), (Frame{300, 300, 200, 120}));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A display of its own, ended under the window system.
TEST(X11WindowsLostDisplay, AServerGoneLeavesTheModelWorkingAndFindsNothing) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  // This server is ended halfway through, so it cannot be the one the other tests share. No
  // manager is needed, as the assertions read only the model and the search's answer.
  auto server = std::make_unique<Xvfb>();
  ASSERT_FALSE(server->name().empty()) << "Xvfb did not start";
  GdiModel gdi;
  WindowModel model(gdi);
  auto opened = open_x11_windows(server->name(), model);
  ASSERT_TRUE(opened) << opened.error();
  auto& windows = **opened;
  windows.register_class("QuilletWebView");
  WindowSpec spec;
  spec.class_name = "QuilletWebView";
  const WindowHandle window = windows.create_window(spec);
  windows.bind_native(window, 0x12345, {});  // no such window: its errors are ignored
  ASSERT_TRUE(windows.set_window_pos(window, ZPlace::none(), 5, 5, 50, 50, kNoZOrder | kShowWindow));

  server.reset();
  // The process goes on: the model takes every call, the mirror does nothing more.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(windows.set_window_pos(window, ZPlace::none(), 10 + i, 10, 60, 60, kNoZOrder));
    std::this_thread::sleep_for(10ms);
  }
  // The last round has i = 19: left is 10 + 19 = 29, right 29 + 60 = 89 and bottom 10 + 60 = 70.
  EXPECT_EQ(model.record(window)->rect, (RegionRect{29, 10, 89, 70}));
  std::promise<bool> answered;
  windows.find_page_window({"main", ::getpid(), "quillet-page-gone", 5s, {}, {}},
                           [&](bool found) { answered.set_value(found); }, {});
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  // Ends the window system while the model still exists, so its shutdown without a server is part
  // of the test. The reference windows is dead from here on.
  opened->reset();
}

}  // namespace
}  // namespace platform
