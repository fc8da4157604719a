// The navigation filter of the link rules.
#include "links/navigation.hpp"

#include <optional>
#include <string>

namespace quillet::links {
namespace {

// The path of a URL whose scheme and authority are `prefix`: what follows up to "?" or "#".
// Empty when the URL does not continue the prefix at an authority boundary.
std::optional<std::string_view> path_after(std::string_view url, std::string_view prefix) {
  if (prefix.empty() || !url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

bool allow_app_navigation(std::string_view url, std::string_view app_origin, bool development) {
  if (development) {
    for (const std::string_view server : {"http://localhost:1420", "http://127.0.0.1:1420", "http://[::1]:1420"}) {
      if (path_after(url, server)) return true;
    }
    return false;
  }
  if (!app_origin.starts_with("http://") && !app_origin.starts_with("https://")) return false;
  const auto path = path_after(url, app_origin);
  return path && (path->empty() || *path == "/" || *path == "/index.html");
}

}  // namespace quillet::links
