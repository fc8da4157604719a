// Lower-casing and white space from the tables generated out of the build machine's ICU.
#include "storage/unicode_case.hpp"
#include "unicode/case_table.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage {

bool is_unicode_white_space(char32_t c) { return unicode::is_white_space(c); }

namespace detail {

bool append_unicode_lower(std::string_view text, std::string& out) {
  unicode::append_lower(text, out);
  return true;
}

}  // namespace detail

std::string_view trim_unicode_white_space(std::string_view text) { return unicode::trim_white_space(text); }

}  // namespace quillet::storage
