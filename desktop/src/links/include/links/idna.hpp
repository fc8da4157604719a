// UTS #46 ToASCII of a domain for the URL parser: ICU's uidna_nameToASCII where the build has
// ICU, the tables generated from the build machine's ICU elsewhere (links/idna_table.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::links {

// Nontransitional processing with CheckBidi and CheckJoiners; none on any error other than an
// empty label, a label or name too long for DNS, or a hyphen in a place DNS refuses (the URL
// Standard does not check those). `domain` is valid UTF-8.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace quillet::links
