// The system's display and power settings that decide whether translucent materials may be
// drawn, as a model: a remote session, high contrast, and the power status with its battery
// saver flag (a failing status query answers none). A test flips them as the user would; this
// system has none of them, so in the program they stay off.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace platform {

struct PowerStatus {
  std::uint8_t system_status_flag = 0;  // 1: battery saver on
};

class SystemSettingsModel {
 public:
  SystemSettingsModel() = default;
  SystemSettingsModel(const SystemSettingsModel&) = delete;
  SystemSettingsModel& operator=(const SystemSettingsModel&) = delete;

  bool remote_session() const;
  bool high_contrast() const;
  // None when the status query fails.
  std::optional<PowerStatus> power_status() const;

  void set_remote_session(bool on);
  void set_high_contrast(bool on);
  void set_power_status(std::optional<PowerStatus> status);

 private:
  mutable std::mutex mutex_;
  bool remote_session_ = false;
  bool high_contrast_ = false;
  std::optional<PowerStatus> power_ = PowerStatus{};
};

// The process's settings.
SystemSettingsModel& system_settings();

}  // namespace platform
