// What the shell uses of the search window, in its least form until it lands: the managed
// state, the search session and its outside report, and the focus hand-over of a closing
// preview.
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
