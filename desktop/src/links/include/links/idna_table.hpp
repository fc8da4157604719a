// UTS #46 ToASCII (nontransitional, CheckBidi and CheckJoiners on) from tables generated out of
// the build machine's ICU: the answers of ICU's uidna_nameToASCII where ICU is not part of the
// build (Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::links::idna_table {

// The ASCII form of the domain (valid UTF-8), or none where ICU reports an error other than
// an empty label, a label or name too long for DNS, or a hyphen in a place DNS refuses (the URL
// Standard does not check those).
std::optional<std::string> to_ascii(std::string_view domain);

}  // namespace quillet::links::idna_table
