// The tray's icons on a desktop session bus: each icon is published as a StatusNotifierItem
// (its title, tooltip and icon name, a menu that opens on either button) with its menu over the
// dbusmenu interface, and registered with the session's StatusNotifierWatcher. A menu click from
// the desktop is handed to `on_click` on the notifier's own thread. Without a session bus the
// program keeps the tray alone. On Windows the icons are the shell's notification-area icons
// (Shell_NotifyIconW), re-added when the shell restarts; the address means nothing there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/tray.hpp"

namespace platform {

inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr const char* kStatusNotifierMenuPath = "/MenuBar";

class StatusNotifier final : public TrayMirror {
 public:
  using ClickHandler = std::function<void(const std::string& icon, const std::string& item)>;

  // Connects to the bus at `address` (a D-Bus address, e.g. the session's
  // DBUS_SESSION_BUS_ADDRESS) and starts serving; the bus's error text when it cannot.
  static tl::expected<std::shared_ptr<StatusNotifier>, std::string> connect(const std::string& address,
                                                                            ClickHandler on_click);
  ~StatusNotifier() override;
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Publishes the icon, or its new menu texts; the first icon is registered with the watcher
  // (a session without one keeps the item on the bus, unregistered).
  void show(const TrayIconSpec& icon) override;
  // The bus name the item is served under.
  std::string bus_name() const;
  // Whether the watcher accepted the registration (false until the first icon, or without one).
  bool registered() const;

  struct Impl;

 private:
  explicit StatusNotifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
