// Hot keys as a model: a holder's registrations kept in memory, with what the user and other
// programs do (pressing a combination, holding one elsewhere, an unregistration that fails).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "platform/global_shortcuts.hpp"

namespace platform {

class GlobalShortcutsModel final : public GlobalShortcuts {
 public:
  GlobalShortcutsModel() = default;
  GlobalShortcutsModel(const GlobalShortcutsModel&) = delete;
  GlobalShortcutsModel& operator=(const GlobalShortcutsModel&) = delete;

  tl::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
  tl::expected<void, std::string> unregister(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;
  std::vector<Shortcut> registered() const override;

  // The user presses or releases a combination; its handler runs on the caller's thread (the
  // UI thread, where the system delivers hot keys). False when nothing holds it.
  bool press(const Shortcut& shortcut, KeyState state = KeyState::pressed) const;
  void hold_elsewhere(const Shortcut& shortcut);
  // The next unregistration of `shortcut` fails with `text`.
  void fail_unregister(const Shortcut& shortcut, std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Shortcut, ShortcutHandler>> registrations_;
  std::set<Shortcut> elsewhere_;
  std::map<Shortcut, std::string> unregister_failures_;
};

}  // namespace platform
