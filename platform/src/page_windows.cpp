/*
 * Passes page-window calls on to one host shared by the whole process, which
 * install_page_window_host sets, or clears with null. Each call loads the pointer once and works
 * with that copy, so a change in between cannot undo its null check. Without a host, questions
 * answer false and commands do nothing.
 */
#include "platform/page_windows.hpp"

#include <atomic>

namespace platform {
namespace {

// Not owned: nothing here deletes the host, so it must outlive the calls that use it.
std::atomic<PageWindowHost*> g_host{nullptr};

}  // namespace

void install_page_window_host(PageWindowHost* host) { g_host.store(host); }

bool hosts_page_windows() { return g_host.load() != nullptr; }

bool contains_page_window(std::string_view label) {
  const auto* host = g_host.load();
  return host != nullptr && host->contains_page_window(label);
}

bool holds_page_windows() {
  const auto* host = g_host.load();
  return host != nullptr && host->holds_page_windows();
}

void set_page_label(WindowHandle window, std::string_view label) {
  if (auto* host = g_host.load()) host->set_page_label(window, label);
}

void find_page_window(PageWindowQuery query, std::function<void(bool found)> found, PageWindowMoved moved) {
  auto* host = g_host.load();
  if (host == nullptr) {
    // The caller still gets its answer, at once and before this function returns. The moved
    // callback is dropped.
    if (found) found(false);
    return;
  }
  host->find_page_window(std::move(query), std::move(found), std::move(moved));
}

void focus_page_window(std::string_view label) {
  if (auto* host = g_host.load()) host->focus_page_window(label);
}

void forget_page_window(std::string_view label) {
  if (auto* host = g_host.load()) host->forget_page_window(label);
}

bool places_page_window(std::string_view label) {
  const auto* host = g_host.load();
  return host != nullptr && host->places_page_window(label);
}

void drag_page_window(std::string_view label) {
  if (auto* host = g_host.load()) host->drag_page_window(label);
}

}  // namespace platform
