// Notification-area icons, as a model: each icon with its id, tooltip and menu items, and the
// menu handler a click reaches. The default window icon may be missing, and a test can make
// the next icon fail to be made or click a menu item.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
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

// Shows the tray's icons somewhere besides the model (a desktop's notification area); told of
// every icon as it is created and after each change. Called without the tray's lock held.
class TrayMirror {
 public:
  virtual ~TrayMirror() = default;
  virtual void show(const TrayIconSpec& icon) = 0;
};

class Tray {
 public:
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The application's default window icon; none when the program carries none.
  std::optional<std::string> default_window_icon() const;
  tl::expected<void, std::string> create(TrayIconSpec spec);
  tl::expected<void, std::string> set_item_text(std::string_view icon, std::string_view item, std::string text);
  // From now on every icon is also shown through `mirror`; those made already are shown at once.
  void set_mirror(std::shared_ptr<TrayMirror> mirror);

  // Model: what is shown, clicks, and failures.
  std::vector<TrayIconSpec> icons() const;
  // False without such an icon or item.
  bool click(std::string_view icon, std::string_view item) const;
  void set_default_window_icon(std::optional<std::string> icon);
  void fail_next_create(std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<TrayIconSpec> icons_;
  std::shared_ptr<TrayMirror> mirror_;
  std::optional<std::string> default_icon_ = std::string("quillet");
  std::optional<std::string> create_failure_;
};

}  // namespace platform
