// Web views: one page per window, opened in the browser over the debugging pipe and kept in
// step with the window model. No lock is held while a command goes to the browser.
#include "framework/webviews.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/random.hpp"
#include "base/try.hpp"
#include "json/write.hpp"
#include "platform/console.hpp"
#include "platform/page_windows.hpp"
#include "web_messages.hpp"

namespace framework {

namespace {

struct PageView {
  Window window;
  std::string url;
  std::string target;   // empty until the browser made the page
  std::string session;  // empty until attached
  std::optional<std::int64_t> browser_window;
  bool frozen = false;  // wanted
  std::string nonce;    // an app window's, while the browser makes it and after
};

// The browser answers a lifecycle change at once; a longer silence means it is gone.
constexpr std::chrono::milliseconds kResumeAnswerLimit{5000};

// A headless browser's window holds its own frame (tab strip, toolbar) above the page. A window
// no taller than that frame (the island at rest) leaves its page no room, and the browser then
// draws the page at about one frame a second; so such a window is never made shorter than
// this, in DIPs, which is more than any frame takes. An app window on a display has no frame.
constexpr std::int64_t kLeastWindowHeight = 200;

std::int64_t dip(double physical, double scale) {
  if (!(scale > 0)) scale = 1.0;
  return static_cast<std::int64_t>(std::llround(physical / scale));
}

}  // namespace

struct WebViews::Impl : std::enable_shared_from_this<WebViews::Impl> {
  Impl(AppHandle a, std::shared_ptr<Bridge> b) : app(std::move(a)), bridge(std::move(b)) {}

  void open(const Window& window);
  void created(const std::string& label, const Window& window, const CdpResult& result);
  void attached(const std::string& label, const Window& window, const CdpResult& result);
  void changed(const Window& window, const WindowEvent& event);
  void sync(const std::string& label);
  void set_bounds(const std::string& label, std::int64_t browser_window, const WindowState& state);
  void lifecycle(const std::string& label, CdpCallback done = {});
  void focus(const std::string& label);
  void close(const std::string& label);
  void browser_event(const std::string& method, const json::Value& params);
  void bind(const std::string& label, const Window& window, const std::string& target, const std::string& nonce);
  void attach(const std::string& label, const Window& window, const std::string& target);
  std::int64_t least_height(std::int64_t height) const {
    return browser_setup && browser_setup->headless ? std::max(height, kLeastWindowHeight) : height;
  }
  bool app_windows() const { return browser && browser_setup && !browser_setup->headless; }

  AppHandle app;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<Browser> browser;
  std::shared_ptr<WebMessageChannel> messages;
  std::optional<BrowserOptions> browser_setup;
  std::string browser_problem;  // why no browser runs, when one was wanted

  mutable std::mutex mutex;  // guards the fields below
  std::map<std::string, PageView, std::less<>> pages;
  bool stopped = false;
};

// Keeps the document's title at the window's own: the browser names its window after the
// document, and the pages share one index.html whose title is nobody's.
static std::string window_title_script(const std::string& title) {
  std::string quoted;
  json::write_string(quoted, title);
  return "(() => {\n"
         "  const title = " + quoted + ";\n"
         "  const keep = () => { if (document.title !== title) document.title = title; };\n"
         "  const watch = () => {\n"
         "    keep();\n"
         "    new MutationObserver(keep).observe(document.head ?? document.documentElement,\n"
         "                                       { subtree: true, childList: true, characterData: true });\n"
         "  };\n"
         "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch, { once: true });\n"
         "  else watch();\n"
         "})();\n";
}

void WebViews::Impl::open(const Window& window) {
  const std::string label = window.label();
  {
    std::lock_guard lock(mutex);
    if (stopped) return;
    if (const auto found = pages.find(label); found != pages.end() && found->second.window == window) return;
  }
  const std::string url = bridge->open_page(label, window.config().url);
  {
    std::lock_guard lock(mutex);
    pages.insert_or_assign(label, PageView{window, url, {}, {}, {}, false, {}});
  }
  if (!browser) {
    // Only a run without a browser by choice hands its page addresses (and tokens) out: a line
    // for tools to read, its bytes as they are (no carriage return added on Windows, which would
    // end up in the token a reader takes from the line).
    if (browser_problem.empty()) (void)platform::write_text(stdout, "webview " + label + " " + url + "\n");
    return;
  }
  if (app_windows()) {
    // On a display each page has an app window without browser chrome, made blank by a second
    // start of the browser and found by its nonce when its target appears; then navigated.
    const std::string nonce = base::random_hex(8);
    {
      std::lock_guard lock(mutex);
      if (const auto found = pages.find(label); found != pages.end()) found->second.nonce = nonce;
    }
    // Only a browser that answers has its profile ready for a second start to hand over to;
    // earlier, the second start waits on the profile's lock and opens nothing.
    browser->send("Browser.getVersion", json::Object{}, [setup = *browser_setup, nonce, label](CdpResult) {
      std::thread([setup, nonce, label] {
        if (auto opened = open_app_window(setup, nonce); !opened) {
          std::fprintf(stderr, "quillet: no window for %s: %s\n", label.c_str(), opened.error().c_str());
        }
      }).detach();
    });
    return;
  }
  // A page with start-up scripts opens blank: the scripts are registered once it is attached,
  // before its own URL loads, so they run ahead of the page's first script.
  const bool scripted =
      !window.config().initialization_scripts.empty() || window.config().web_messages || !window.config().title.empty();
  json::Object params{{"url", scripted ? std::string("about:blank") : url}, {"newWindow", true}};
  if (const auto state = window.state()) {
    params.insert_or_assign("left", dip(state->outer_position.x, state->scale_factor));
    params.insert_or_assign("top", dip(state->outer_position.y, state->scale_factor));
    params.insert_or_assign("width", dip(state->inner_size.width, state->scale_factor));
    params.insert_or_assign("height", least_height(dip(state->inner_size.height, state->scale_factor)));
  }
  const std::weak_ptr<Impl> weak = weak_from_this();
  browser->send("Target.createTarget", std::move(params), [weak, label, window](CdpResult result) {
    if (const auto self = weak.lock()) self->created(label, window, result);
  });
}

void WebViews::Impl::created(const std::string& label, const Window& window, const CdpResult& result) {
  if (!result) return;
  const auto* id = result->find("targetId");
  if (!id || !id->is_string()) return;
  const std::string target = id->as_string();
  bool current = false;
  {
    std::lock_guard lock(mutex);
    const auto found = pages.find(label);
    current = !stopped && found != pages.end() && found->second.window == window;
    if (current) found->second.target = target;
  }
  // The window went away while its page was being made.
  if (!current) {
    browser->send("Target.closeTarget", json::Object{{"targetId", target}});
    return;
  }
  attach(label, window, target);
}

void WebViews::Impl::attach(const std::string& label, const Window& window, const std::string& target) {
  const std::weak_ptr<Impl> weak = weak_from_this();
  browser->send("Target.attachToTarget", json::Object{{"targetId", target}, {"flatten", true}},
                [weak, label, window](CdpResult r) {
                  if (const auto self = weak.lock()) self->attached(label, window, r);
                });
  sync(label);
  if (window.is_focused().value_or(false)) focus(label);
}

void WebViews::Impl::bind(const std::string& label, const Window& window, const std::string& target,
                          const std::string& nonce) {
  {
    std::lock_guard lock(mutex);
    const auto found = pages.find(label);
    if (stopped || found == pages.end() || !(found->second.window == window)) {
      browser->send("Target.closeTarget", json::Object{{"targetId", target}});
      return;
    }
    found->second.target = target;
  }
  // The window system takes the browser's window for the label's own before the page leaves
  // its blank document (whose title finds it), or, where the page is not held back for it, by
  // the title the page then keeps; a move by the user comes back to the window.
  const std::weak_ptr<Impl> weak = weak_from_this();
  const auto& config = window.config();
  platform::PageWindowQuery query{label,
                                  static_cast<std::int64_t>(browser->pid()),
                                  app_window_title(nonce),
                                  std::chrono::milliseconds(5000),
                                  {config.decorations, config.always_on_top, config.skip_taskbar},
                                  config.title};
  platform::find_page_window(
      std::move(query),
      [weak, label, window, target](bool) {
        if (const auto self = weak.lock()) self->attach(label, window, target);
      },
      [window](std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
        (void)window.set_position({x, y});
        if (width > 0 && height > 0) {
          (void)window.set_size({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
        }
      });
}

void WebViews::Impl::attached(const std::string& label, const Window& window, const CdpResult& result) {
  if (!result) return;
  const auto* session = result->find("sessionId");
  if (!session || !session->is_string()) return;
  std::string url;
  std::string target;
  {
    std::lock_guard lock(mutex);
    const auto found = pages.find(label);
    if (found == pages.end() || !(found->second.window == window)) return;
    found->second.session = session->as_string();
    url = found->second.url;
    target = found->second.target;
  }
  std::vector<std::string_view> scripts;
  const std::string title = window.config().title.empty() ? std::string() : window_title_script(window.config().title);
  if (!title.empty()) scripts.push_back(title);
  if (window.config().web_messages) scripts.push_back(web_message_script());
  for (const auto& script : window.config().initialization_scripts) scripts.push_back(script);
  if (!scripts.empty()) {
    // The scripts only take effect with the page domain enabled. The navigation waits for the
    // last script's answer: the renderer registers scripts on a channel that is not ordered with
    // navigations, so a navigation sent at once can commit before the scripts are in place.
    // A session answers in order, so the last answer means every script is registered.
    const std::string id = session->as_string();
    browser->send("Page.enable", json::Object{}, {}, id);
    if (window.config().web_messages && messages) messages->attach(id, target, window);
    const std::weak_ptr<Impl> weak = weak_from_this();
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      CdpCallback then;
      if (i + 1 == scripts.size()) {
        then = [weak, label, window, url, id](CdpResult) {
          const auto self = weak.lock();
          if (!self) return;
          {
            std::lock_guard lock(self->mutex);
            const auto found = self->pages.find(label);
            if (self->stopped || found == self->pages.end() || !(found->second.window == window)) return;
          }
          self->browser->send("Page.navigate", json::Object{{"url", url}}, {}, id);
        };
      }
      browser->send("Page.addScriptToEvaluateOnNewDocument", json::Object{{"source", scripts[i]}}, std::move(then), id);
    }
  } else if (app_windows()) {
    browser->send("Page.navigate", json::Object{{"url", url}}, {}, session->as_string());
  }
  lifecycle(label);
}

void WebViews::Impl::changed(const Window& window, const WindowEvent& event) {
  const std::string& label = window.label();
  if (std::holds_alternative<window_event::Destroyed>(event)) {
    close(label);
  } else if (const auto* focused = std::get_if<window_event::Focused>(&event); focused && focused->focused) {
    // Losing the focus changes nothing: a window hidden with it is followed on the hide itself.
    sync(label);
    focus(label);
  } else if (std::holds_alternative<window_event::Resized>(event) ||
             std::holds_alternative<window_event::Moved>(event) ||
             std::holds_alternative<window_event::ScaleFactorChanged>(event)) {
    sync(label);
  }
}

void WebViews::Impl::sync(const std::string& label) {
  if (!browser) return;
  std::string target;
  std::optional<std::int64_t> known;
  std::optional<Window> window;
  {
    std::lock_guard lock(mutex);
    const auto found = pages.find(label);
    if (found == pages.end() || found->second.target.empty()) return;
    target = found->second.target;
    known = found->second.browser_window;
    window = found->second.window;
  }
  auto state = window->state();
  if (!state) return;
  if (known) {
    set_bounds(label, *known, *state);
    return;
  }
  const std::weak_ptr<Impl> weak = weak_from_this();
  browser->send("Browser.getWindowForTarget", json::Object{{"targetId", target}},
                [weak, label, state = *state](CdpResult r) {
                  const auto self = weak.lock();
                  if (!self || !r) return;
                  const auto* id = r->find("windowId");
                  if (!id || !id->is_number()) return;
                  const auto window_id = id->is_u64() ? static_cast<std::int64_t>(id->as_u64()) : 0;
                  {
                    std::lock_guard lock(self->mutex);
                    const auto found = self->pages.find(label);
                    if (found == self->pages.end()) return;
                    found->second.browser_window = window_id;
                  }
                  self->set_bounds(label, window_id, state);
                });
}

void WebViews::Impl::set_bounds(const std::string& label, std::int64_t browser_window, const WindowState& s) {
  // A page window that is a child of the label's own window fills it and shows and hides with it.
  if (app_windows() && platform::contains_page_window(label)) return;

  // A minimized or maximized window takes no rectangle; a hidden one is kept minimized.
  if (!s.visible || s.minimized || s.maximized) {
    const std::string_view state = s.maximized && s.visible && !s.minimized ? "maximized" : "minimized";
    browser->send("Browser.setWindowBounds",
                  json::Object{{"windowId", browser_window}, {"bounds", json::Object{{"windowState", state}}}});
    return;
  }
  browser->send("Browser.setWindowBounds",
                json::Object{{"windowId", browser_window}, {"bounds", json::Object{{"windowState", "normal"}}}});
  // Placed by the program's own window: a place told here as well would arrive late and undo it.
  if (platform::places_page_window(label)) return;
  browser->send("Browser.setWindowBounds",
                json::Object{{"windowId", browser_window},
                             {"bounds", json::Object{{"left", dip(s.outer_position.x, s.scale_factor)},
                                                     {"top", dip(s.outer_position.y, s.scale_factor)},
                                                     {"width", dip(s.inner_size.width, s.scale_factor)},
                                                     {"height", least_height(dip(s.inner_size.height, s.scale_factor))}}}});
}

void WebViews::Impl::lifecycle(const std::string& label, CdpCallback done) {
  std::string session;
  bool frozen = false;
  {
    std::lock_guard lock(mutex);
    const auto found = pages.find(label);
    if (found != pages.end()) {
      session = found->second.session;
      frozen = found->second.frozen;
    }
  }
  // A page not attached yet takes its wanted state when it attaches.
  if (!browser || session.empty()) {
    if (done) done(base::fail("no page"));
    return;
  }
  if (!frozen) {
    browser->send("Page.setWebLifecycleState", json::Object{{"state", "active"}}, std::move(done), session);
    return;
  }
  // This Chromium keeps the timers of a page it shows running after a lifecycle freeze (a
  // headless page never counts as hidden), so a frozen page is also held in the debugger: no
  // script, timer or event of it runs until it is resumed. Frozen means both took.
  struct Answers {
    std::mutex mutex;
    CdpCallback done;
    int left = 2;
    CdpResult result = json::Value();
  };
  auto answers = std::make_shared<Answers>();
  answers->done = std::move(done);
  auto take = [answers](const CdpResult& result) {
    CdpResult last;
    {
      std::lock_guard lock(answers->mutex);
      if (!result && answers->result) answers->result = result;
      if (--answers->left != 0 || !answers->done) return;
      last = answers->result;
    }
    answers->done(last);
  };
  browser->send("Page.setWebLifecycleState", json::Object{{"state", "frozen"}}, take, session);
  // The pause is refused until the debugger's enabling has been answered.
  browser->send(
      "Debugger.enable", json::Object{},
      [browser = browser, session, take](const CdpResult& enabled) {
        if (!enabled) {
          take(enabled);
          return;
        }
        browser->send("Debugger.pause", json::Object{}, take, session);
      },
      session);
}

void WebViews::Impl::focus(const std::string& label) {
  if (!browser) return;
  std::string target;
  {
    std::lock_guard lock(mutex);
    const auto found = pages.find(label);
    if (found == pages.end() || found->second.target.empty()) return;
    target = found->second.target;
  }
  browser->send("Target.activateTarget", json::Object{{"targetId", target}});
  platform::focus_page_window(label);
}

void WebViews::Impl::close(const std::string& label) {
  std::string target;
  std::string session;
  {
    std::lock_guard lock(mutex);
    const auto found = pages.find(label);
    if (found == pages.end()) return;
    target = found->second.target;
    session = found->second.session;
    pages.erase(found);
  }
  if (messages && !session.empty()) messages->detach(session);
  platform::forget_page_window(label);
  bridge->close_page(label);
  if (browser && !target.empty()) browser->send("Target.closeTarget", json::Object{{"targetId", target}});
}

void WebViews::Impl::browser_event(const std::string& method, const json::Value& params) {
  const auto* info = params.find("targetInfo");
  if (method == "Target.targetCreated" && info) {
    // Pages open no windows of their own (window.open, target=_blank).
    const auto* type = info->find("type");
    const auto* opener = info->find("openerId");
    const auto* id = info->find("targetId");
    if (type && type->is_string() && type->as_string() == "page" && opener && id && id->is_string()) {
      browser->send("Target.closeTarget", json::Object{{"targetId", id->as_string()}});
      return;
    }
    const auto* url = info->find("url");
    if (!type || !type->is_string() || type->as_string() != "page" || !id || !id->is_string() || !url ||
        !url->is_string()) {
      return;
    }
    std::optional<std::pair<std::string, Window>> waiting;
    std::string nonce;
    {
      std::lock_guard lock(mutex);
      for (auto& [label, page] : pages) {
        if (!page.nonce.empty() && page.target.empty() &&
            url->as_string().find(app_window_title(page.nonce)) != std::string::npos) {
          waiting.emplace(label, page.window);
          nonce = page.nonce;
          break;
        }
      }
    }
    if (waiting) bind(waiting->first, waiting->second, id->as_string(), nonce);
    return;
  }
  if (method != "Target.targetDestroyed") return;
  const auto* id = params.find("targetId");
  if (!id || !id->is_string()) return;
  // The browser's own window was closed (its close button): the window is asked to close, as
  // the desktop system would, and keeps a fresh page in case the application keeps it open.
  std::optional<Window> window;
  std::string session;
  std::string label;
  {
    std::lock_guard lock(mutex);
    for (auto it = pages.begin(); it != pages.end(); ++it) {
      if (it->second.target == id->as_string()) {
        window = it->second.window;
        session = it->second.session;
        label = it->first;
        pages.erase(it);
        break;
      }
    }
  }
  if (messages && !session.empty()) messages->detach(session);
  if (!window || !window->is_open()) return;
  std::fprintf(stderr, "quillet: the browser's window of \"%s\" was closed; its page opens again\n", label.c_str());
  open(*window);
  (void)window->close();
}

// ---- WebViews ----

WebViews::WebViews(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebViews::~WebViews() { stop(); }

tl::expected<std::shared_ptr<WebViews>, std::string> WebViews::start(const AppHandle& app,
                                                                     std::shared_ptr<Bridge> bridge,
                                                                     WebViewOptions options) {
  if (!bridge) return base::fail("web views need the bridge");
  auto impl = std::make_shared<Impl>(app, bridge);
  const auto mode = options.environment("QUILLET_WEBVIEW");
  if (!(mode && *mode == "none")) {
    // Without a browser the program keeps its data and serves its other clients; the pages
    // stay closed and the run says why.
    auto browser_setup = browser_options(options.profile_dir, options.environment);
    if (browser_setup) options.adjust(*browser_setup);
    auto launched = browser_setup ? Browser::launch(*browser_setup)
                                  : tl::expected<std::shared_ptr<Browser>, std::string>(tl::unexpect, browser_setup.error());
    if (!launched) {
      impl->browser_problem = launched.error();
    } else {
      impl->browser = std::move(*launched);
      impl->browser_setup = std::move(*browser_setup);
    }
  }
  if (impl->browser) {
    impl->messages = std::make_shared<WebMessageChannel>(app, impl->browser);
    const std::weak_ptr<Impl> events = impl;
    const std::weak_ptr<WebMessageChannel> messages = impl->messages;
    impl->browser->on_event([events, messages](const std::string& method, const json::Value& params,
                                               const std::string& session) {
      if (!session.empty()) {
        if (const auto channel = messages.lock()) channel->event(method, params, session);
        return;
      }
      if (const auto self = events.lock()) self->browser_event(method, params);
    });
    impl->browser->send("Target.setDiscoverTargets", json::Object{{"discover", true}});
  }
  bridge->serve(app);
  const std::weak_ptr<Impl> weak = impl;
  app.observe_windows({[weak](const Window& w) {
                         if (const auto self = weak.lock()) self->open(w);
                       },
                       [weak](const Window& w, const WindowEvent& e) {
                         if (const auto self = weak.lock()) self->changed(w, e);
                       },
                       [weak](const Window& w) {
                         if (const auto self = weak.lock()) self->sync(w.label());
                       }});
  for (const auto& window : app.windows()) impl->open(window);
  return std::shared_ptr<WebViews>(new WebViews(std::move(impl)));
}

std::shared_ptr<Browser> WebViews::browser() const { return impl_->browser; }

const std::string& WebViews::browser_problem() const { return impl_->browser_problem; }

const BrowserOptions* WebViews::browser_setup() const {
  return impl_->browser_setup ? &*impl_->browser_setup : nullptr;
}

std::optional<std::string> WebViews::page_url(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->pages.find(label);
  if (found == impl_->pages.end()) return std::nullopt;
  return found->second.url;
}

void WebViews::suspend(std::string_view label, std::function<void(bool frozen)> done) {
  {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->pages.find(label);
    if (found == impl_->pages.end()) {
      if (done) done(false);
      return;
    }
    found->second.frozen = true;
  }
  CdpCallback answered;
  if (done) answered = [done = std::move(done)](const CdpResult& result) { done(result.has_value()); };
  impl_->lifecycle(std::string(label), std::move(answered));
}

tl::expected<void, std::string> WebViews::resume(std::string_view label) {
  std::string session;
  bool held = false;
  {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->pages.find(label);
    if (found == impl_->pages.end()) return {};
    held = found->second.frozen;
    found->second.frozen = false;
    session = found->second.session;
  }
  if (!impl_->browser || session.empty()) return {};
  if (held) {
    // Out of the debugger before the lifecycle changes (a pause not taken yet answers an error,
    // and disabling drops it).
    (void)impl_->browser->call("Debugger.resume", json::Object{}, session, kResumeAnswerLimit);
    impl_->browser->send("Debugger.disable", json::Object{}, {}, session);
  }
  const auto answered = impl_->browser->call("Page.setWebLifecycleState", json::Object{{"state", "active"}}, session,
                                             kResumeAnswerLimit);
  if (!answered) return tl::unexpected(answered.error());
  return {};
}

void WebViews::focus(std::string_view label) { impl_->focus(std::string(label)); }

void WebViews::sync(std::string_view label) { impl_->sync(std::string(label)); }

void WebViews::stop() {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    for (const auto& [label, page] : impl_->pages) labels.push_back(label);
    impl_->pages.clear();
  }
  for (const auto& label : labels) impl_->bridge->close_page(label);
  if (impl_->browser) impl_->browser->close();
}

}  // namespace framework
