// What the shell uses of the search window, the preview window and the link rules, in their
// least form until those land: the managed states, the search session and its outside
// report, the focus hand-over of a closing preview, and the navigation filter of every window.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "json/record.hpp"

namespace quillet::search_window {

// Managed state: registered at start-up hidden, with session counter 0.
class SearchWindow {
 public:
  bool visible() const;
  std::uint64_t session() const;
  void set_visible(bool visible);
  // A new session (the window was hidden or reopened).
  std::uint64_t next_session();

 private:
  mutable std::mutex mutex_;
  bool visible_ = false;
  std::uint64_t session_ = 0;
};

std::uint64_t current_search_session(const SearchWindow& state);

// The payload of "search-outside".
struct SearchOutside {
  bool focus = false;
  std::uint64_t session = 0;
};

inline auto json_form(json::Tag<SearchOutside>) {
  return json::record<SearchOutside>("SearchOutside", json::member("focus", &SearchOutside::focus),
                                     json::member("session", &SearchOutside::session));
}

// Emits "search-outside" {focus, session} to the search window.
tl::expected<void, std::string> emit_search_outside(const framework::AppHandle& app, bool focus, std::uint64_t session);

// When the search window is open, gives it the focus; true when the focus was sent somewhere.
bool focus_search_or_settings_window(const framework::AppHandle& app);

}  // namespace quillet::search_window

namespace quillet::preview {

// Managed state: registered at start-up with no image.
class Preview {
 public:
  bool has_image() const;

 private:
  mutable std::mutex mutex_;
  bool image_ = false;
};

// Replaces the UI thread's preview material state by its empty value.
void reset_preview_material_state();
std::uint64_t preview_material_resets();

}  // namespace quillet::preview

namespace quillet::links {

// Whether a window's page may navigate to `url`. With the development switch off: only http
// URLs of the application's own origin (`app_origin`, "http://127.0.0.1:<port>" here), without
// user name or password, whose path is "/" or "/index.html"; a query and a fragment may follow.
// With it on: http URLs of the loopback development server on port 1420.
bool allow_app_navigation(std::string_view url, std::string_view app_origin, bool development);

}  // namespace quillet::links
