// The system's locale settings as a model: code page 1252 unless a test sets another.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/locale.hpp"

namespace platform {

class LocaleModel final : public SystemLocale {
 public:
  std::uint32_t ansi_code_page() const override;
  void set_ansi_code_page(std::uint32_t code_page);

 private:
  std::atomic<std::uint32_t> code_page_{1252};
};

// The locale model of model_facilities().
LocaleModel& locale_model();

}  // namespace platform
