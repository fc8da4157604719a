// The system's locales: the ANSI code page Windows reports for a locale identifier
// (GetLocaleInfoW with LOCALE_IDEFAULTANSICODEPAGE), and the system's own ANSI code page.
// LocaleModel in platform/testing is the test double of the system's code page.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The decimal text Windows answers for the locale's ANSI code page; none for an unknown locale.
std::optional<std::uint32_t> locale_ansi_code_page(std::uint32_t lcid);

// What the system answers for its own settings.
class SystemLocale {
 public:
  virtual ~SystemLocale() = default;
  // The code page that code page 0 means.
  virtual std::uint32_t ansi_code_page() const = 0;
};

// Code page 0 of the process's system.
std::uint32_t system_ansi_code_page();

}  // namespace platform
