// The session's keyboard input as a model. Every insertion is recorded with the foreground
// window it went to, so that a test can check what was typed where; a test can also press and
// release keys, set threads' focus and carets and processes' integrity levels, and make the
// system insert fewer inputs than asked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/desktop.hpp"
#include "platform/input.hpp"
#include "platform/testing/desktop_model.hpp"

namespace platform {

// One inserted input and the window that was in the foreground for it.
struct SentKey {
  KeyInput input;
  DesktopWindowId foreground = 0;
  friend bool operator==(const SentKey&, const SentKey&) = default;
};

class InputModel final : public Input {
 public:
  // The foreground and the windows' threads come from `desktop`.
  explicit InputModel(const Desktop& desktop = desktop_model()) : desktop_(desktop) {}
  InputModel(const InputModel&) = delete;
  InputModel& operator=(const InputModel&) = delete;

  bool key_down(std::uint16_t key) const override;
  std::size_t send_input(const std::vector<KeyInput>& inputs) override;
  std::optional<GuiThreadInfo> thread_info(std::uint32_t thread) const override;
  bool set_focus(DesktopWindowId window) override;
  bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) override;
  tl::expected<std::uint32_t, std::string> integrity_level(std::uint32_t process) const override;

  // ---- what the user and other programs do, for tests ----
  void set_key(std::uint16_t key, bool down);
  void set_thread_info(std::uint32_t thread, GuiThreadInfo info);
  void forget_thread(std::uint32_t thread);
  // A process not set runs at medium integrity (the only level a desktop without levels has).
  void set_integrity_level(std::uint32_t process, std::optional<std::uint32_t> level);
  // The next send_input inserts at most `count` inputs.
  void limit_next_send(std::size_t count);
  std::vector<SentKey> sent() const;
  std::size_t attachments() const;

 private:
  const Desktop& desktop_;
  mutable std::mutex mutex_;
  std::set<std::uint16_t> down_;
  std::map<std::uint32_t, GuiThreadInfo> threads_;
  std::map<std::uint32_t, std::optional<std::uint32_t>> integrity_;
  std::optional<std::size_t> limit_;
  std::vector<SentKey> sent_;
  std::size_t attached_ = 0;
};

// The process's input model, over desktop_model(); the one the models' facilities install.
InputModel& input_model();

}  // namespace platform
