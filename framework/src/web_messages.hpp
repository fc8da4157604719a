// The page's web-message channel in the browser: chrome.webview's postMessage and
// postMessageWithAdditionalObjects, carried to us by a DevTools binding. A message counts only
// from the top document of the page we attached (its main frame, main world); the paths of its
// files come from the browser's own File objects, so a page can name no path itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/chromium.hpp"

namespace framework {

// The name the binding has until the page-side script takes it off the global object.
inline constexpr std::string_view kWebMessageBinding = "__quilletWebMessage";
// Objects of one message that are looked at; a message with more reaches the receiver with
// one object past this, none of them with a path.
inline constexpr std::size_t kMaxWebMessageObjects = 64;
// Messages of one page waiting for their files; later ones are dropped.
inline constexpr std::size_t kMaxQueuedWebMessages = 256;

// The script that makes chrome.webview in every document of a page with web messages.
std::string_view web_message_script();

class WebMessageChannel : public std::enable_shared_from_this<WebMessageChannel> {
 public:
  WebMessageChannel(AppHandle app, std::shared_ptr<Browser> browser)
      : app_(std::move(app)), browser_(std::move(browser)) {}

  // Before the page's own scripts: the runtime's events and the binding for this session.
  void attach(const std::string& session, const std::string& target, const Window& window);
  void detach(const std::string& session);
  // Every event of an attached page.
  void event(const std::string& method, const json::Value& params, const std::string& session);

 private:
  struct Context {
    std::string origin;
    bool top = false;  // the main frame's main world
  };
  struct Pending {
    std::int64_t context = 0;
    std::uint64_t id = 0;
    std::size_t count = 0;
    WebMessage message;
  };
  struct Page {
    std::string target;
    Window window;
    std::map<std::int64_t, Context> contexts;
    std::vector<Pending> queue;  // in arrival order; the first is being resolved
  };

  void called(const json::Value& params, const std::string& session);
  // Delivers the messages at the head of the page's queue that need no look-up, then starts
  // the look-up of the next one.
  void next(const std::string& session);
  void lookup(const std::string& session, Pending pending);
  void finished(const std::string& session, WebMessage message);
  void deliver(const Window& window, WebMessage message);

  AppHandle app_;
  std::shared_ptr<Browser> browser_;
  std::mutex mutex_;  // guards pages_
  std::map<std::string, Page> pages_;
};

}  // namespace framework
