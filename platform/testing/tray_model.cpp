// The notification-area model: icons with their menus, clicks and failures.
#include "platform/testing/tray_model.hpp"
#include "base/try.hpp"

#include <algorithm>

namespace platform {

// Keeps the icons given to create() in a list under one mutex, and lets a caller change their menu
// texts, click their items and make a creation fail. An optional mirror is shown each icon as it
// is created or changed, and set_mirror() replays the icons already there. Calls to the mirror and
// to menu handlers run on copies taken under the lock, after it is released, so they may call back
// into the model.
std::optional<std::string> TrayModel::default_window_icon() const {
  std::lock_guard lock(mutex_);
  return default_icon_;
}

tl::expected<void, std::string> TrayModel::create(TrayIconSpec spec) {
  std::shared_ptr<TrayMirror> mirror;
  {
    std::lock_guard lock(mutex_);
    // An armed failure serves one call: it is cleared here, and the icon of that call is neither
    // stored nor shown.
    if (create_failure_) {
      std::string text = std::move(*create_failure_);
      create_failure_.reset();
      return tl::unexpected(std::move(text));
    }
    icons_.push_back(spec);
    mirror = mirror_;
  }
  if (mirror) mirror->show(spec);
  return {};
}

tl::expected<void, std::string> TrayModel::set_item_text(std::string_view icon, std::string_view item, std::string text) {
  std::shared_ptr<TrayMirror> mirror;
  std::optional<TrayIconSpec> changed;
  {
    std::lock_guard lock(mutex_);
    for (auto& spec : icons_) {
      if (spec.id != icon) continue;
      for (auto& entry : spec.menu) {
        if (entry.id == item) {
          entry.text = std::move(text);
          changed = spec;
          mirror = mirror_;
        }
      }
    }
  }
  if (!changed) return base::fail("tray menu item not found");
  if (mirror) mirror->show(*changed);
  return {};
}

void TrayModel::set_mirror(std::shared_ptr<TrayMirror> mirror) {
  std::vector<TrayIconSpec> shown;
  {
    std::lock_guard lock(mutex_);
    mirror_ = mirror;
    shown = icons_;
  }
  // A null mirror only detaches the old one.
  if (mirror) {
    for (const auto& icon : shown) mirror->show(icon);
  }
}

std::vector<TrayIconSpec> TrayModel::icons() const {
  std::lock_guard lock(mutex_);
  return icons_;
}

bool TrayModel::click(std::string_view icon, std::string_view item) const {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    const auto spec = std::find_if(icons_.begin(), icons_.end(), [&](const auto& s) { return s.id == icon; });
    if (spec == icons_.end()) return false;
    // An item the menu lacks counts as no click, while a known item whose icon has no handler
    // still returns true.
    if (std::none_of(spec->menu.begin(), spec->menu.end(), [&](const auto& e) { return e.id == item; })) return false;
    handler = spec->on_menu;
  }
  if (handler) handler(item);
  return true;
}

void TrayModel::set_default_window_icon(std::optional<std::string> icon) {
  std::lock_guard lock(mutex_);
  default_icon_ = std::move(icon);
}

void TrayModel::fail_next_create(std::string text) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(text);
}

}  // namespace platform
