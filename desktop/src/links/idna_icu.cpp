// UTS #46 through ICU.
#include <unicode/uidna.h>

#include <climits>

#include "links/idna.hpp"

namespace quillet::links {

// Converts a UTF-8 domain to ASCII with a fresh ICU handle for each call, and answers nothing on a
// failure or a counted error.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  // Keeps size × 4 + 64, the buffer length below, within the int32_t that ICU takes.
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4 - 64)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  // Closed before the status is tested, so a failed conversion does not leak the handle.
  uidna_close(idna);
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked by the URL Standard.
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Faults in the name itself arrive here in info.errors and leave the status a success, so both
  // need testing.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace quillet::links
