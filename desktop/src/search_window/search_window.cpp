// The search, preview and link services in their least form.
#include "main/services/search_preview.hpp"

#include <atomic>

#include "json/codec.hpp"

namespace quillet::search_window {

bool SearchWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::uint64_t SearchWindow::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void SearchWindow::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

std::uint64_t SearchWindow::next_session() {
  std::lock_guard lock(mutex_);
  return ++session_;
}

std::uint64_t current_search_session(const SearchWindow& state) { return state.session(); }

tl::expected<void, std::string> emit_search_outside(const framework::AppHandle& app, bool focus, std::uint64_t session) {
  return app.emit_to(framework::EventTarget::any_label("search"), "search-outside",
                     json::to_json(SearchOutside{focus, session}));
}

bool focus_search_or_settings_window(const framework::AppHandle& app) {
  const auto state = app.try_state<SearchWindow>();
  const auto window = app.get_window("search");
  if (!state || !window || !state->visible()) return false;
  return window->set_focus().has_value();
}

}  // namespace quillet::search_window

namespace quillet::preview {
namespace {
std::atomic<std::uint64_t> g_material_resets{0};
}  // namespace

bool Preview::has_image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

void reset_preview_material_state() { g_material_resets.fetch_add(1); }

std::uint64_t preview_material_resets() { return g_material_resets.load(); }

}  // namespace quillet::preview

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
