// UTS #46 from the tables generated out of the build machine's ICU.
#include "links/idna.hpp"
#include "links/idna_table.hpp"

namespace quillet::links {

std::optional<std::string> uts46_to_ascii(std::string_view domain) { return idna_table::to_ascii(domain); }

}  // namespace quillet::links
