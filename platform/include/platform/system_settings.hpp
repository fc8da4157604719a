// The system's display and power settings that decide whether translucent materials may be
// drawn: a remote session, high contrast, and the power status with its battery saver flag.
// SystemSettingsModel in platform/testing is the test double, and what the program runs on
// where this system has no backend (this system has none of the settings, so they stay off).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct PowerStatus {
  std::uint8_t system_status_flag = 0;  // 1: battery saver on
};

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;

  virtual bool remote_session() const = 0;
  virtual bool high_contrast() const = 0;
  // None when the status query fails.
  virtual std::optional<PowerStatus> power_status() const = 0;
};

// The process's settings.
SystemSettings& system_settings();

}  // namespace platform
