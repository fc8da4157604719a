// The system's locales as a model: the ANSI code page Windows reports for a locale identifier
// (GetLocaleInfoW with LOCALE_IDEFAULTANSICODEPAGE), and the system's own ANSI code page.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The decimal text Windows answers for the locale's ANSI code page; none for an unknown locale.
std::optional<std::uint32_t> locale_ansi_code_page(std::uint32_t lcid);

// Code page 0: 1252 unless a test set another.
std::uint32_t system_ansi_code_page();
void set_system_ansi_code_page(std::uint32_t code_page);

}  // namespace platform
