// Notification-area icons: each icon with its id, tooltip and menu items, and the menu handler a
// click reaches. The default window icon may be missing. Icons belong to their holder, which
// makes its own set (make_tray). TrayModel in platform/testing is the test double, with which a
// test clicks an item or makes the next icon fail to be made.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconSpec {
  std::string id;
  std::string icon;  // the image's name
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  // Runs with the clicked item's id on the UI thread; the menu opens on either button.
  std::function<void(std::string_view item)> on_menu;
};

// Shows the tray's icons somewhere besides the tray itself (a desktop's notification area); told
// of every icon as it is created and after each change. Called without the tray's lock held.
class TrayMirror {
 public:
  virtual ~TrayMirror() = default;
  virtual void show(const TrayIconSpec& icon) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // The application's default window icon; none when the program carries none.
  virtual std::optional<std::string> default_window_icon() const = 0;
  virtual tl::expected<void, std::string> create(TrayIconSpec spec) = 0;
  virtual tl::expected<void, std::string> set_item_text(std::string_view icon, std::string_view item,
                                                        std::string text) = 0;
  // From now on every icon is also shown through `mirror`; those made already are shown at once.
  virtual void set_mirror(std::shared_ptr<TrayMirror> mirror) = 0;
  // A click on an item of an icon's menu, where a mirror shows it: runs the icon's handler on the
  // caller's thread. False without such an icon or item.
  virtual bool click(std::string_view icon, std::string_view item) const = 0;
};

// A new, empty set of icons from the process's facilities.
std::shared_ptr<Tray> make_tray();

}  // namespace platform
