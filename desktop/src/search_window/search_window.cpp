// The search window service in its least form.
#include "search_window/search_window.hpp"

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
