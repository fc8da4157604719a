// StatusNotifierItem and dbusmenu over sd-bus. One thread serves the bus; every use of the bus,
// from that thread or from show(), happens under the mutex. Clicks are collected while serving
// and handed over after the mutex is released, so a handler may show the icon again.
#include "platform/status_notifier.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// Publishes a tray icon and its menu as two D-Bus objects that both answer from one shared Impl.
// connect() finishes the connection, the bus name, the objects and the wake descriptor before it
// starts the loop thread. show() swaps in a new icon, raises the revision, emits change signals
// and wakes the loop, which registers the item with the watcher after the first show. The property
// getters and method handlers run inside sd_bus_process(), called by serve() with the mutex held,
// so they use the state directly and must not lock again. The destructor stops and joins the loop
// before it releases the bus.
struct StatusNotifier::Impl {
  sd_bus* bus = nullptr;
  sd_bus_slot* item_slot = nullptr;
  sd_bus_slot* menu_slot = nullptr;
  sd_bus_slot* register_slot = nullptr;
  // An eventfd; -1 means not created yet, which the cleanup in connect() relies on.
  int wake = -1;
  ClickHandler on_click;
  // Written once in connect() before the thread starts, so it is read without the mutex.
  std::string name;

  std::mutex mutex;  // the bus and everything below
  std::optional<TrayIconSpec> icon;
  std::uint32_t revision = 1;
  // Set by the first show() and consumed by serve(), so the registration call goes out from the
  // loop thread.
  bool register_pending = false;
  bool registered = false;
  // Pairs of icon id and menu item id, waiting for serve() to pass them to on_click.
  std::vector<std::pair<std::string, std::string>> clicks;

  std::atomic<bool> stop{false};
  std::thread loop;

  void serve();
  // Adds one to the eventfd counter. The counter keeps its value, so a poke that arrives before
  // the loop reaches poll() still ends that poll at once.
  void poke() const {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
};

namespace {

using Impl = StatusNotifier::Impl;

// sd-bus reports failures as negative errno values, hence the sign change before strerror.
std::string bus_error_text(int code) { return std::string("session bus: ") + std::strerror(-code); }

// The menu item of a dbusmenu id (1-based); none for the root or an unknown id.
const TrayMenuItem* menu_item(const Impl& impl, std::int32_t id) {
  // With three menu items, id 3 gives index 2 and id 4 gives null. The returned pointer goes into
  // the current icon's menu, so it must not be kept once the mutex is released: show() replaces
  // the icon.
  if (!impl.icon || id < 1 || static_cast<std::size_t>(id) > impl.icon->menu.size()) return nullptr;
  return &impl.icon->menu[static_cast<std::size_t>(id - 1)];
}

// Writes one {sv} dictionary entry. Only the first character of the type is used for the value, so
// this handles single basic types and not arrays or structs. Strings are passed as the char
// pointer itself, other basic types by address. The first failing step skips the rest and its code
// is returned.
int append_entry(sd_bus_message* m, const char* key, const char* type, const void* value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
  if (r >= 0) r = sd_bus_message_append_basic(m, type[0], value);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Writes the a{sv} of one node. An id that is neither the root nor a current item gets an empty
// dictionary.
int append_properties(sd_bus_message* m, const Impl& impl, std::int32_t id) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  if (id == 0) {
    r = append_entry(m, "children-display", "s", "submenu");
  } else if (const TrayMenuItem* item = menu_item(impl, id)) {
    // sd-bus reads a "b" value through an int pointer, so the bool is widened before its address
    // is taken.
    const int enabled = item->enabled ? 1 : 0;
    const int visible = 1;
    r = append_entry(m, "label", "s", item->text.c_str());
    if (r >= 0) r = append_entry(m, "enabled", "b", &enabled);
    if (r >= 0) r = append_entry(m, "visible", "b", &visible);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

// (ia{sv}av): the node and, for the root, its items.
int append_node(sd_bus_message* m, const Impl& impl, std::int32_t id) {
  // The recursion is one level deep: only id 0 enters the loop below, and the items it appends
  // have ids from 1 up, so each of them ends with an empty child array. Without an icon the root
  // has no children either.
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = append_properties(m, impl, id);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (r >= 0 && id == 0 && impl.icon) {
    // Ids are positions counted from 1 because 0 is the root; menu_item() does the reverse
    // mapping.
    for (std::size_t i = 1; r >= 0 && i <= impl.icon->menu.size(); ++i) {
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_node(m, impl, static_cast<std::int32_t>(i));
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Sends a reply the handler filled in; sd-bus answers the call itself when a handler fails.
template <class Fill>
int reply_with(sd_bus_message* call, Fill fill) {
  // Starts as null so that the unref below is harmless when the reply could not be created. After
  // a successful send sd-bus holds its own reference if it still needs the message.
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = fill(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Getter for all the properties in kItemVtable, chosen by name. The object is exported before the
// first show(), so the texts fall back to empty strings while there is no icon.
int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
                  sd_bus_error*) {
  const auto& impl = *static_cast<const Impl*>(data);
  const std::string_view p = property;
  const std::string id = impl.icon ? impl.icon->id : "";
  const std::string tooltip = impl.icon ? impl.icon->tooltip : "";
  const std::string icon = impl.icon ? impl.icon->icon : "";
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", id.c_str());
  if (p == "Title") return sd_bus_message_append(reply, "s", tooltip.c_str());
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "IconName") return sd_bus_message_append(reply, "s", icon.c_str());
  // The menu opens on either button; the icon itself has no action.
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
  if (p == "Menu") return sd_bus_message_append(reply, "o", kStatusNotifierMenuPath);
  if (p == "ToolTip") {
    // The struct holds an icon name, a list of pixmaps, a title and a description. Only the title
    // is filled; the empty array must still be opened and closed to satisfy the signature.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", tooltip.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // Reached only if a property is added to the table without a branch here; the negative code
  // becomes an error reply.
  return -ENOENT;
}

// These values are fixed and do not touch Impl, which is what lets the table mark them as
// constant.
int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  const std::string_view p = property;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3U);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  // The 0 is the element count of the string array, so this appends an empty list.
  if (p == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
  return -ENOENT;
}

// Sends an empty reply, so the caller's button or scroll call completes without any effect.
int ignore_call(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

int get_layout(sd_bus_message* call, void* data, sd_bus_error*) {
  const auto& impl = *static_cast<const Impl*>(data);
  std::int32_t parent = 0;
  std::int32_t depth = 0;
  int r = sd_bus_message_read(call, "ii", &parent, &depth);
  // The property names are stepped over and the depth is not used: the reply carries the full node
  // with all its properties.
  if (r >= 0) r = sd_bus_message_skip(call, "as");
  if (r < 0) return r;
  // An id from an older, longer menu falls back to the root, so the caller gets the whole current
  // layout.
  if (parent != 0 && menu_item(impl, parent) == nullptr) parent = 0;
  return reply_with(call, [&](sd_bus_message* reply) {
    // Revision and tree are read under the same lock, so the number belongs to exactly this menu.
    const int appended = sd_bus_message_append(reply, "u", impl.revision);
    return appended < 0 ? appended : append_node(reply, impl, parent);
  });
}

int get_group_properties(sd_bus_message* call, void* data, sd_bus_error*) {
  const auto& impl = *static_cast<const Impl*>(data);
  const void* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(call, 'i', &ids, &size);
  if (r >= 0) r = sd_bus_message_skip(call, "as");
  if (r < 0) return r;
  // The size is in bytes: 12 bytes make three ids. The copy is skipped for an empty array, where
  // the pointer may be null.
  std::vector<std::int32_t> wanted(size / sizeof(std::int32_t));
  if (!wanted.empty()) std::memcpy(wanted.data(), ids, wanted.size() * sizeof(std::int32_t));
  return reply_with(call, [&](sd_bus_message* reply) {
    int a = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (const std::int32_t id : wanted) {
      if (a < 0) break;
      // Ids that no longer exist are left out of the reply instead of failing the whole call.
      if (id != 0 && menu_item(impl, id) == nullptr) continue;
      a = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (a >= 0) a = sd_bus_message_append(reply, "i", id);
      if (a >= 0) a = append_properties(reply, impl, id);
      if (a >= 0) a = sd_bus_message_close_container(reply);
    }
    if (a >= 0) a = sd_bus_message_close_container(reply);
    return a;
  });
}

// Queues a click only for an enabled item; other events and stale ids are dropped. The queue holds
// its own strings, so an entry outlives a show() that replaces the icon.
void note_event(Impl& impl, std::int32_t id, std::string_view event) {
  const TrayMenuItem* item = menu_item(impl, id);
  if (event == "clicked" && item != nullptr && item->enabled) impl.clicks.emplace_back(impl.icon->id, item->id);
}

int menu_event(sd_bus_message* call, void* data, sd_bus_error*) {
  auto& impl = *static_cast<Impl*>(data);
  std::int32_t id = 0;
  const char* event = nullptr;
  std::uint32_t time = 0;
  // The reads must follow the "isvu" signature in order, so the unused variant has to be skipped
  // before the time can be read.
  int r = sd_bus_message_read(call, "is", &id, &event);
  if (r >= 0) r = sd_bus_message_skip(call, "v");
  if (r >= 0) r = sd_bus_message_read(call, "u", &time);
  if (r < 0) return r;
  note_event(impl, id, event);
  return sd_bus_reply_method_return(call, "");
}

int menu_event_group(sd_bus_message* call, void* data, sd_bus_error*) {
  auto& impl = *static_cast<Impl*>(data);
  int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
  while (r >= 0) {
    r = sd_bus_message_enter_container(call, 'r', "isvu");
    // Entering a struct returns 0 at the end of the array, which leaves the loop with success; a
    // negative value is an error and is returned below.
    if (r <= 0) break;
    std::int32_t id = 0;
    const char* event = nullptr;
    std::uint32_t time = 0;
    r = sd_bus_message_read(call, "is", &id, &event);
    if (r >= 0) r = sd_bus_message_skip(call, "v");
    if (r >= 0) r = sd_bus_message_read(call, "u", &time);
    if (r >= 0) r = sd_bus_message_exit_container(call);
    if (r >= 0) note_event(impl, id, event);
  }
  if (r < 0) return r;
  r = sd_bus_message_exit_container(call);
  if (r < 0) return r;
  return sd_bus_reply_method_return(call, "ai", 0);
}

// False tells the caller that no layout refresh is needed first, since show() announces changes
// through LayoutUpdated.
int about_to_show(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, "b", 0); }

int about_to_show_group(sd_bus_message* call, void*, sd_bus_error*) {
  // One zero count for each of the two empty arrays.
  return sd_bus_reply_method_return(call, "aiai", 0, 0);
}

// Runs from sd_bus_process() when the watcher replies. An error reply, for example because no
// watcher is on the bus, leaves registered false.
int registration_answered(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& impl = *static_cast<Impl*>(data);
  impl.registered = !sd_bus_message_is_method_error(reply, nullptr);
  return 0;
}

// The offset 0 in each property entry makes sd-bus hand the getter the Impl pointer unchanged,
// which its cast depends on. A new property needs both a row here and a branch in item_property().
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The signature strings are a contract with the handlers: each must read its arguments and build
// its reply in exactly this shape.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", menu_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menu_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_VTABLE_END,
};

// Milliseconds until sd-bus's absolute monotonic deadline, at most a second.
int poll_timeout(std::uint64_t deadline_usec) {
  // sd-bus uses this value for "no deadline".
  if (deadline_usec == UINT64_MAX) return 1000;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_usec =
      static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
  if (deadline_usec <= now_usec) return 0;
  // Rounds up: 1500 microseconds left give 2 ms. Rounding down would wake the loop before the
  // deadline and make it spin.
  const std::uint64_t ms = (deadline_usec - now_usec + 999) / 1000;
  return ms > 1000 ? 1000 : static_cast<int>(ms);
}

}  // namespace

void StatusNotifier::Impl::serve() {
  while (!stop.load()) {
    std::vector<std::pair<std::string, std::string>> clicked;
    // poll() ignores a negative descriptor, so the first slot stays inactive until the bus
    // descriptor is filled in.
    pollfd fds[2] = {{-1, 0, 0}, {wake, POLLIN, 0}};
    int timeout = 1000;
    {
      std::lock_guard lock(mutex);
      if (register_pending) {
        // Cleared before the call, so registration is attempted once whatever its outcome.
        register_pending = false;
        (void)sd_bus_call_method_async(bus, &register_slot, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                       registration_answered, this, "s", name.c_str());
      }
      int r = 0;
      // Repeats until nothing is left to do. Messages already read into sd-bus's own queue would
      // not make the descriptor readable, so stopping early could leave them waiting.
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus is gone; the tray stays
      // Takes the whole batch under the lock and leaves the shared queue empty.
      clicked.swap(clicks);
      // Descriptor, events and deadline are asked for after processing, because they depend on
      // what sd-bus still has to send or wait for.
      fds[0].fd = sd_bus_get_fd(bus);
      fds[0].events = static_cast<short>(sd_bus_get_events(bus));
      std::uint64_t deadline = UINT64_MAX;
      if (sd_bus_get_timeout(bus, &deadline) >= 0) timeout = poll_timeout(deadline);
    }
    // Handlers run on the loop thread, so the bus is not served until they return.
    for (const auto& [icon, item] : clicked) on_click(icon, item);
    // A handler may have called show(), which makes the poll settings above stale; go round again
    // before sleeping.
    if (!clicked.empty()) continue;
    (void)::poll(fds, 2, timeout);
    // Reading resets the counter, so several pokes collapse into one wake-up. Left unread, it
    // would make every later poll() return immediately.
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t drained = 0;
      (void)!::read(wake, &drained, sizeof drained);
    }
  }
}

tl::expected<std::shared_ptr<StatusNotifier>, std::string> StatusNotifier::connect(const std::string& address,
                                                                                   ClickHandler on_click) {
  auto impl = std::make_unique<Impl>();
  impl->on_click = std::move(on_click);
  // Process 4321 gets "org.kde.StatusNotifierItem-4321-1". The name is the same for each
  // connection of a process, so a second one on the same bus cannot claim it while the first holds
  // it.
  impl->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  int r = sd_bus_new(&impl->bus);
  if (r >= 0) r = sd_bus_set_address(impl->bus, address.c_str());
  // Must be set before the start, so that the connection introduces itself to a message bus rather
  // than to a direct peer.
  if (r >= 0) r = sd_bus_set_bus_client(impl->bus, 1);
  if (r >= 0) r = sd_bus_start(impl->bus);
  if (r >= 0) r = sd_bus_request_name(impl->bus, impl->name.c_str(), 0);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(impl->bus, &impl->item_slot, kStatusNotifierItemPath, "org.kde.StatusNotifierItem",
                                 kItemVtable, impl.get());
  }
  if (r >= 0) {
    r = sd_bus_add_object_vtable(impl->bus, &impl->menu_slot, kStatusNotifierMenuPath, "com.canonical.dbusmenu",
                                 kMenuVtable, impl.get());
  }
  if (r >= 0) {
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Turned negative to match sd-bus results, so one failure path serves every step.
    if (impl->wake < 0) r = -errno;
  }
  if (r < 0) {
    // Works from whichever step failed: the unref functions accept null, and the descriptor is
    // closed only if it was created.
    sd_bus_slot_unref(impl->item_slot);
    sd_bus_slot_unref(impl->menu_slot);
    sd_bus_flush_close_unref(impl->bus);
    if (impl->wake >= 0) ::close(impl->wake);
    return tl::unexpected(bus_error_text(r));
  }
  // The raw pointer stays valid when the unique_ptr is moved below, since the Impl itself does not
  // move. The vtables rely on the same stable address.
  Impl* serving = impl.get();
  impl->loop = std::thread([serving] { serving->serve(); });
  return std::shared_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

StatusNotifier::StatusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusNotifier::~StatusNotifier() {
  // Set before the poke, so that the woken loop sees it and ends instead of polling again.
  impl_->stop.store(true);
  impl_->poke();
  if (impl_->loop.joinable()) impl_->loop.join();
  std::lock_guard lock(impl_->mutex);
  // Also drops a registration reply still outstanding, whose callback holds a pointer to this
  // Impl.
  sd_bus_slot_unref(impl_->register_slot);
  sd_bus_slot_unref(impl_->item_slot);
  sd_bus_slot_unref(impl_->menu_slot);
  sd_bus_flush_close_unref(impl_->bus);
  ::close(impl_->wake);
}

void StatusNotifier::show(const TrayIconSpec& icon) {
  {
    std::lock_guard lock(impl_->mutex);
    // Only the first icon triggers registration; later ones are announced by the signals alone.
    const bool first = !impl_->icon;
    impl_->icon = icon;
    impl_->icon->on_menu = nullptr;  // clicks go to on_click
    // Raised before the signal so that the announced number is the one GetLayout will return; the
    // first show announces 2.
    impl_->revision += 1;
    (void)sd_bus_emit_signal(impl_->bus, kStatusNotifierMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", "ui",
                             impl_->revision, 0);
    (void)sd_bus_emit_signal(impl_->bus, kStatusNotifierItemPath, "org.kde.StatusNotifierItem", "NewToolTip", "");
    if (first) impl_->register_pending = true;
  }
  // Wakes the loop after the lock is released, so it does not run straight into a held mutex.
  impl_->poke();
}

std::string StatusNotifier::bus_name() const { return impl_->name; }

// Stays false until the watcher has accepted the registration, so a false result can also mean
// that the answer is still pending.
bool StatusNotifier::registered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registered;
}

}  // namespace platform
