// The navigation filter of every window: which URLs a page may load in place.
#pragma once

#include <string_view>

namespace quillet::links {

// Whether a window's page may navigate to `url`. With the development switch off: only http
// URLs of the application's own origin (`app_origin`, "http://127.0.0.1:<port>" here), without
// user name or password, whose path is "/" or "/index.html"; a query and a fragment may follow.
// With it on: http URLs of the loopback development server on port 1420.
bool allow_app_navigation(std::string_view url, std::string_view app_origin, bool development);

}  // namespace quillet::links
