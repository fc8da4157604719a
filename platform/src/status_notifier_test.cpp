// The tray on a private session bus of its own: the test plays the desktop's watcher, reads the
// item's properties and menu as a panel would, clicks an item and sees a changed text arrive.
#include "platform/status_notifier.hpp"
#include "platform/testing/tray_model.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// A dbus-daemon for this test alone; skipped where none is installed.
class PrivateBus {
 public:
  // Starts the daemon with its standard output on a pipe and takes the first line it prints as the
  // bus address. When the pipe, the fork or the exec fails, the address stays empty, which the
  // test takes as its cue to skip.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char buffer[512];
    // The address may come in pieces, so reading goes on until a newline or the end of the pipe.
    // That end is only seen because the parent has closed its own write end; a child that cannot
    // exec exits with 127 and so ends the loop.
    std::string line;
    ssize_t n = 0;
    while (line.find('\n') == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0) line.append(buffer, n);
    ::close(out[0]);
    // Only a finished line counts, and its newline is cut off.
    if (const auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
  }
  // The test on pid_ matters: it is -1 when nothing was started, and kill(-1) would signal every
  // process this user may signal. waitpid reaps the daemon so that no zombie is left.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The desktop's side: owns the watcher name and records registrations.
struct Watcher {
  // The address and the client mode have to be set before sd_bus_start. The vtable gets `this` as
  // its user data, so a Watcher must stay at one address while the slot lives.
  explicit Watcher(const std::string& address) {
    EXPECT_GE(sd_bus_new(&bus), 0);
    EXPECT_GE(sd_bus_set_address(bus, address.c_str()), 0);
    EXPECT_GE(sd_bus_set_bus_client(bus, 1), 0);
    EXPECT_GE(sd_bus_start(bus), 0);
    EXPECT_GE(sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0), 0);
    EXPECT_GE(sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable, this),
              0);
  }
  // The slot goes before its bus; the flush sends replies still queued before the connection
  // closes.
  ~Watcher() {
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }

  // Runs inside sd_bus_process on the thread that drives the bus, so items needs no lock. `data`
  // is the `this` given with the vtable. The service string belongs to the message and is copied
  // into items; a negative return is answered to the caller as an error.
  static int register_item(sd_bus_message* call, void* data, sd_bus_error*) {
    const char* service = nullptr;
    if (sd_bus_message_read(call, "s", &service) < 0) return -EINVAL;
    static_cast<Watcher*>(data)->items.emplace_back(service);
    return sd_bus_reply_method_return(call, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", register_item, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  // Serves the watcher until `done` or five seconds.
  template <class F>
  bool serve_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the deadline, so one that already holds succeeds however late
    // it is.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Handles everything already queued before sleeping. The wait is in microseconds: 20'000 is
      // 20 ms, so `done` is looked at again soon even when its change comes from another thread
      // and not from the bus.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      (void)sd_bus_wait(bus, 20'000);
    }
    return true;
  }

  std::string text_property(const std::string& name, const char* path, const char* interface, const char* member) {
    // sd-bus allocates the string and the caller frees it; it stays null on failure, which free
    // accepts. A failure comes back as "<error>", so the caller's comparison shows it.
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_get_property_string(bus, name.c_str(), path, interface, member, &error, &value);
    sd_bus_error_free(&error);
    std::string text = r >= 0 && value ? value : "<error>";
    free(value);
    return text;
  }

  // The labels of the menu's items, in order.
  std::vector<std::string> menu_labels(const std::string& name) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::vector<std::string> labels;
    // The arguments are parent 0, the root of the menu, depth -1, the whole tree, and an empty
    // array of property names, which sd-bus takes as its element count 0.
    if (sd_bus_call_method(bus, name.c_str(), kStatusNotifierMenuPath, "com.canonical.dbusmenu", "GetLayout", &error,
                           &reply, "iias", 0, -1, 0) < 0) {
      ADD_FAILURE() << error.message;
      sd_bus_error_free(&error);
      return labels;
    }
    // The reply is a revision followed by the root item, a struct of id, properties and children.
    // The root's own id and properties are read past, since only its children carry the labels
    // wanted here.
    std::uint32_t revision = 0;
    std::int32_t id = 0;
    EXPECT_GE(sd_bus_message_read(reply, "u", &revision), 0);
    EXPECT_GE(sd_bus_message_enter_container(reply, 'r', "ia{sv}av"), 0);
    EXPECT_GE(sd_bus_message_read(reply, "i", &id), 0);
    EXPECT_GE(sd_bus_message_skip(reply, "a{sv}"), 0);
    EXPECT_GE(sd_bus_message_enter_container(reply, 'a', "v"), 0);
    // Each child is a variant around the same kind of struct. Entering returns 0 at the end of the
    // array, which ends the loop.
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
      EXPECT_GE(sd_bus_message_enter_container(reply, 'r', "ia{sv}av"), 0);
      EXPECT_GE(sd_bus_message_read(reply, "i", &id), 0);
      EXPECT_GE(sd_bus_message_enter_container(reply, 'a', "{sv}"), 0);
      while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        EXPECT_GE(sd_bus_message_read(reply, "s", &key), 0);
        if (std::string(key) == "label") {
          // The label points into the message, so it is copied before the message is released
          // below.
          const char* label = nullptr;
          EXPECT_GE(sd_bus_message_read(reply, "v", "s", &label), 0);
          labels.emplace_back(label);
        } else {
          // Other values have to be skipped, because a container can only be left once it has been
          // read to its end.
          EXPECT_GE(sd_bus_message_skip(reply, "v"), 0);
        }
        EXPECT_GE(sd_bus_message_exit_container(reply), 0);
      }
      EXPECT_GE(sd_bus_message_exit_container(reply), 0);  // a{sv}
      // The children of a child are passed over, so submenus would add no labels.
      EXPECT_GE(sd_bus_message_skip(reply, "av"), 0);
      EXPECT_GE(sd_bus_message_exit_container(reply), 0);  // r
      EXPECT_GE(sd_bus_message_exit_container(reply), 0);  // v
    }
    sd_bus_message_unref(reply);
    return labels;
  }

  void click(const std::string& name, std::int32_t id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The variant is passed as its own signature "s" and then its value, here an empty string, and
    // the last argument is the timestamp. The call waits for the answer, and an error reply fails
    // the test, so an unknown id too must be answered without an error.
    EXPECT_GE(sd_bus_call_method(bus, name.c_str(), kStatusNotifierMenuPath, "com.canonical.dbusmenu", "Event",
                                 &error, nullptr, "isvu", id, "clicked", "s", "", 0U),
              0);
    sd_bus_error_free(&error);
  }

  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::vector<std::string> items;
};

TEST(StatusNotifier, APanelSeesTheIconAndItsMenuAndClicksReachTheTray) {
  PrivateBus session;
  if (session.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  Watcher watcher(session.address());

  auto tray = std::make_shared<TrayModel>();
  std::mutex mutex;
  std::vector<std::string> clicked;
  // The notifier's closure holds the tray weakly because the tray is handed the notifier below;
  // owning pointers both ways could keep the two alive for good. After the tray is gone, a click
  // does nothing.
  std::weak_ptr<Tray> held = tray;
  auto notifier = StatusNotifier::connect(session.address(), [held](const std::string& icon, const std::string& item) {
    if (const auto t = held.lock()) t->click(icon, item);
  });
  ASSERT_TRUE(notifier) << notifier.error();
  tray->set_mirror(*notifier);
  ASSERT_TRUE(tray->create({"quillet-system", "quillet", "Quillet",
                            {{"toggle", "显示便笺"}, {"settings", "设置"}, {"exit", "退出"}},
                            [&](std::string_view item) {
                              // The test thread is blocked in its own bus call while the item
                              // answers, so the click comes in on another thread and clicked needs
                              // the lock.
                              std::lock_guard lock(mutex);
                              clicked.emplace_back(item);
                            }}));

  const std::string name = (*notifier)->bus_name();
  // The notifier's registration is only answered while the watcher is served.
  ASSERT_TRUE(watcher.serve_until([&] { return !watcher.items.empty(); }));
  EXPECT_EQ(watcher.items, std::vector<std::string>{name});
  // The watcher records the item before its reply goes out, so a filled items does not yet mean
  // that the notifier has seen the answer.
  ASSERT_TRUE(watcher.serve_until([&] { return (*notifier)->registered(); }));
  EXPECT_EQ(watcher.text_property(name, kStatusNotifierItemPath, "org.kde.StatusNotifierItem", "Title"), "Quillet");
  EXPECT_EQ(watcher.text_property(name, kStatusNotifierItemPath, "org.kde.StatusNotifierItem", "IconName"), "quillet");
  EXPECT_EQ(watcher.text_property(name, kStatusNotifierItemPath, "org.kde.StatusNotifierItem", "Id"), "quillet-system");
  EXPECT_EQ(watcher.menu_labels(name), (std::vector<std::string>{"显示便笺", "设置", "退出"}));

  // Ids follow the order of creation from 1: toggle is 1, settings 2 and exit 3.
  watcher.click(name, 3);
  watcher.click(name, 9);  // no such item
  ASSERT_TRUE(watcher.serve_until([&] {
    std::lock_guard lock(mutex);
    return !clicked.empty();
  }));
  {
    std::lock_guard lock(mutex);
    // Exactly one entry is expected, so the click on id 9 must not have reached the callback.
    EXPECT_EQ(clicked, std::vector<std::string>{"exit"});
  }

  // Asking for the layout again must give the new text at the same place, with the other two
  // labels unchanged.
  ASSERT_TRUE(tray->set_item_text("quillet-system", "toggle", "收起便笺"));
  EXPECT_EQ(watcher.menu_labels(name), (std::vector<std::string>{"收起便笺", "设置", "退出"}));
}

TEST(StatusNotifier, AnUnreachableBusIsReported) {
  const auto notifier = StatusNotifier::connect("unix:path=/nonexistent/bus", [](const std::string&, const std::string&) {});
  ASSERT_FALSE(notifier);
  // rfind from position 0 can only match at the very start, so this is a test for the prefix and
  // leaves the system's own words after it open.
  EXPECT_EQ(notifier.error().rfind("session bus: ", 0), 0U);
}

}  // namespace
}  // namespace platform
