// The clipboard as a model: the content, sequence number, opener and registered names kept in
// memory, and what another program does to them (holding the clipboard open for a while,
// replacing the content right after our write, refusing registrations or blocks).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"

namespace platform {

class ClipboardModel final : public Clipboard {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // The time source of a hold by another program (a manual clock's steady time in tests).
  using SteadyNow = std::function<SteadyTime()>;

  // Starts empty with sequence number 1.
  ClipboardModel() = default;
  ClipboardModel(const ClipboardModel&) = delete;
  ClipboardModel& operator=(const ClipboardModel&) = delete;

  std::uint32_t sequence_number() const override;
  bool is_format_available(std::string_view format) const override;
  void set_contents(std::vector<ClipboardItem> items, ClipboardOwner owner = 0) override;
  std::uint32_t register_format(std::string_view name) override;
  bool open(ClipboardOwner owner) override;
  // Also runs the after-close hook once.
  void close(ClipboardOwner owner) override;
  bool empty(ClipboardOwner owner) override;
  bool set_data(ClipboardOwner owner, std::string_view format, std::string bytes) override;
  std::optional<std::string> get_data(ClipboardOwner owner, std::string_view format) const override;
  ClipboardOwner owner() const override;

  // ---- inspection, and what another program does ----

  // The offered formats in the order the owner put them.
  std::vector<std::string> formats() const;
  // A format's bytes, read without opening the clipboard.
  std::optional<std::string> data(std::string_view format) const;
  void clear();
  // Another program holds the clipboard open until `now()` reaches `until`.
  void hold_by_other(SteadyNow now, SteadyTime until);
  // Registration of new names fails while set.
  void refuse_registrations(bool refuse);
  // The n-th next set_data call (1 = the next one) is refused.
  void refuse_set_data_at(int n);
  // Runs once after the next close by any opener (another program replacing our write).
  void after_next_close(std::function<void()> hook);

 private:
  bool held_by_other_locked() const;

  mutable std::mutex mutex_;
  std::vector<ClipboardItem> items_;
  std::uint32_t sequence_ = 1;
  ClipboardOwner owner_ = 0;
  std::optional<ClipboardOwner> opener_;
  std::vector<std::pair<std::string, std::uint32_t>> registered_;
  bool refuse_registrations_ = false;
  int refuse_set_data_in_ = 0;
  SteadyNow hold_now_;
  SteadyTime hold_until_{};
  std::function<void()> after_close_;
};

// The clipboard model of model_facilities(), for a test's verbs on the process's clipboard.
ClipboardModel& clipboard_model();

}  // namespace platform
