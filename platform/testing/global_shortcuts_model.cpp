// The hot-key model's registrations, presses and failures.
#include "platform/testing/global_shortcuts_model.hpp"
#include "base/try.hpp"

#include <algorithm>

namespace platform {

// Holds registrations as a list of shortcut and handler pairs, and press plays the key by running
// the matching handler. A shortcut can be registered once, and not at all while hold_elsewhere has
// marked it as taken. All shared state is guarded by mutex_, which press releases before it runs
// the handler.
tl::expected<void, std::string> GlobalShortcutsModel::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  const bool ours = std::any_of(registrations_.begin(), registrations_.end(),
                                [&](const auto& r) { return r.first == shortcut; });
  if (ours || elsewhere_.contains(shortcut)) return base::fail(kShortcutTakenText);
  registrations_.emplace_back(shortcut, std::move(handler));
  return {};
}

tl::expected<void, std::string> GlobalShortcutsModel::unregister(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // A planned failure is used up by one call and comes before the lookup. The registration
  // survives it, so a second unregister can succeed.
  if (auto failure = unregister_failures_.find(shortcut); failure != unregister_failures_.end()) {
    std::string text = std::move(failure->second);
    unregister_failures_.erase(failure);
    return tl::unexpected(std::move(text));
  }
  const auto it = std::find_if(registrations_.begin(), registrations_.end(),
                               [&](const auto& r) { return r.first == shortcut; });
  if (it == registrations_.end()) return base::fail(kShortcutNotRegisteredText);
  registrations_.erase(it);
  return {};
}

bool GlobalShortcutsModel::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.first == shortcut; });
}

std::vector<Shortcut> GlobalShortcutsModel::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<Shortcut> out;
  for (const auto& r : registrations_) out.push_back(r.first);
  return out;
}

bool GlobalShortcutsModel::press(const Shortcut& shortcut, KeyState state) const {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(registrations_.begin(), registrations_.end(),
                                 [&](const auto& r) { return r.first == shortcut; });
    if (it == registrations_.end()) return false;
    // The handler is copied so that it can run without the lock. It may then register or
    // unregister shortcuts, even its own, without deadlock.
    handler = it->second;
  }
  // An empty handler is skipped, yet the press still counts as delivered.
  if (handler) handler(shortcut, state);
  return true;
}

void GlobalShortcutsModel::hold_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  elsewhere_.insert(shortcut);
}

void GlobalShortcutsModel::fail_unregister(const Shortcut& shortcut, std::string text) {
  std::lock_guard lock(mutex_);
  unregister_failures_[shortcut] = std::move(text);
}

}  // namespace platform
