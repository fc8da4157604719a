// The display and power settings model.
#include "platform/testing/system_settings_model.hpp"

namespace platform {

// Stores two flags and an optional power status, which setters replace and getters return under
// one mutex. Each getter locks separately, so two reads in a row may see values from before and
// after a change. An empty power status is given back as it was set.
bool SystemSettingsModel::remote_session() const {
  std::lock_guard lock(mutex_);
  return remote_session_;
}

bool SystemSettingsModel::high_contrast() const {
  std::lock_guard lock(mutex_);
  return high_contrast_;
}

std::optional<PowerStatus> SystemSettingsModel::power_status() const {
  std::lock_guard lock(mutex_);
  return power_;
}

void SystemSettingsModel::set_remote_session(bool on) {
  std::lock_guard lock(mutex_);
  remote_session_ = on;
}

void SystemSettingsModel::set_high_contrast(bool on) {
  std::lock_guard lock(mutex_);
  high_contrast_ = on;
}

void SystemSettingsModel::set_power_status(std::optional<PowerStatus> status) {
  std::lock_guard lock(mutex_);
  power_ = status;
}

SystemSettingsModel& system_settings_model() {
  static SystemSettingsModel settings;
  return settings;
}

}  // namespace platform
