// The locale model's code page.
#include "platform/testing/locale_model.hpp"

namespace platform {

std::uint32_t LocaleModel::ansi_code_page() const { return code_page_.load(); }

void LocaleModel::set_ansi_code_page(std::uint32_t code_page) { code_page_.store(code_page); }

}  // namespace platform
