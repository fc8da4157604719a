// The display and power settings as a model; a test flips them as the user would, and can make
// the power status query fail.
#pragma once

#include <mutex>
#include <optional>

#include "platform/system_settings.hpp"

namespace platform {

class SystemSettingsModel final : public SystemSettings {
 public:
  SystemSettingsModel() = default;
  SystemSettingsModel(const SystemSettingsModel&) = delete;
  SystemSettingsModel& operator=(const SystemSettingsModel&) = delete;

  bool remote_session() const override;
  bool high_contrast() const override;
  std::optional<PowerStatus> power_status() const override;

  void set_remote_session(bool on);
  void set_high_contrast(bool on);
  // None: the query fails.
  void set_power_status(std::optional<PowerStatus> status);

 private:
  mutable std::mutex mutex_;
  bool remote_session_ = false;
  bool high_contrast_ = false;
  std::optional<PowerStatus> power_ = PowerStatus{};
};

// The process's settings model, the one the models' facilities install.
SystemSettingsModel& system_settings_model();

}  // namespace platform
