// The system entry's start (`system_ready`): the bindings file, the three shortcuts, the tray
// with its menu and its first item kept in step with the island, and the start's reveal.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "json/codec.hpp"
#include "platform/status_notifier.hpp"
#include "system_entry/system_entry.hpp"
#include "base/try.hpp"

namespace quillet::system_entry {
namespace {

// Brings the global shortcuts and the tray up once, then keeps the tray's toggle item in step with
// the island. start_system_entry does the set-up under the Service mutex: it loads the bindings,
// registers their shortcuts and builds the tray, and what goes wrong is collected in the state's
// errors instead of ending the start. With the mutex released it listens for island and lifecycle
// events, sets the item's text and makes the reveal if one is due. Later menu choices arrive in
// handle_tray_menu_event, and both event handlers end in update_tray_toggle.
struct BindingSlot {
  std::string Bindings::*text;
  std::string_view action;
};
constexpr BindingSlot kSlots[] = {
    {&Bindings::reveal, "toggle"}, {&Bindings::collect, "collect"}, {&Bindings::clipboard, "clipboard"}};

// Expects the caller to hold the state's mutex. A binding that fails leaves "text: reason" in the
// errors and the loop goes on, so one bad text does not cost the other shortcuts.
void register_bindings(const framework::AppHandle& app, const Service& service, EntryState& state) {
  for (const auto& slot : kSlots) {
    const std::string& text = state.bindings.*slot.text;
    const auto parsed = parse_shortcut(text);
    if (!parsed) {
      state.errors.push_back(text + ": " + parsed.error());
      continue;
    }
    if (!*parsed) continue;
    const Shortcut& shortcut = **parsed;
    // Parsed shortcuts are compared, not texts. If reveal and collect both say Ctrl+Alt+F9,
    // "toggle" keeps it because its slot comes first, and collect gets an error that names the
    // double use.
    if (std::find(state.registered.begin(), state.registered.end(), shortcut) != state.registered.end()) {
      state.errors.push_back(text + ": " + std::string(kShortcutUsedTwiceText));
      continue;
    }
    if (auto registered = register_shortcut(app, service, shortcut, std::string(slot.action)); !registered) {
      state.errors.push_back(text + ": " + registered.error());
      continue;
    }
    state.registered.push_back(shortcut);
  }
}

// The same icon in the desktop's notification area, where the session has a bus; the desktop's
// clicks reach the tray's handler on the UI thread. Without one the tray serves alone.
void show_on_session_bus(const framework::AppHandle& app, const Service& service) {
  const auto& bus = service.facilities().session_bus;
  if (!bus) return;
  // Weak, because the tray is given the notifier that holds this callback; a shared pointer here
  // could keep both alive for good. A click that arrives after the tray is gone is dropped.
  const std::weak_ptr<platform::Tray> tray = service.facilities().tray;
  auto notifier = platform::StatusNotifier::connect(*bus, [app, tray](const std::string& icon, const std::string& item) {
    (void)app.ui_thread().post([tray, icon, item] {
      if (const auto held = tray.lock()) (void)held->click(icon, item);
    });
  });
  // A missing mirror is not a tray failure: build_tray still succeeds and the toggle item counts
  // as present.
  if (!notifier) {
    std::fprintf(stderr, "quillet: tray: %s\n", notifier.error().c_str());
    return;
  }
  service.facilities().tray->set_mirror(std::move(*notifier));
}

tl::expected<void, std::string> build_tray(const framework::AppHandle& app, const Service& service) {
  // Made in this order, shown in the menu's order.
  const platform::TrayMenuItem toggle{"toggle", std::string(kShowNoteText)};
  const platform::TrayMenuItem settings{"settings", "设置"};
  const platform::TrayMenuItem exit{"exit", "退出"};
  const platform::TrayMenuItem collect{"collect", "剪贴板快速收集"};
  const auto& tray = service.facilities().tray;
  const auto icon = tray->default_window_icon();
  if (!icon) return base::fail("asset not found: tray icon");
  platform::TrayIconSpec spec{std::string(kTrayId), *icon, std::string(kTrayTooltip), {toggle, collect, settings, exit},
                              [app](std::string_view item) { handle_tray_menu_event(app, item); }};
  if (auto created = tray->create(std::move(spec)); !created) return created;
  show_on_session_bus(app, service);
  return {};
}

void open_settings_from_tray(const framework::AppHandle& app) {
  const auto service = app.try_state<Service>();
  if (!service) return;
  const auto& seams = service->seams();
  if (!seams.open_settings || !seams.spawn) return;
  // App and seam are parameters, not captures: parameters are copied into the coroutine's frame,
  // while captures would die with this lambda object when the function returns, possibly before
  // the task has finished.
  auto task = [](framework::AppHandle app, auto open) -> asio::awaitable<void> {
    if (!app.get_window("main")) co_return;
    auto opening = open(app);
    auto opened = co_await std::move(opening);
    if (!opened) (void)app.emit("island-error", json::Value(opened.error()));
  };
  seams.spawn(task(app, seams.open_settings));
}

}  // namespace

tl::expected<void, std::string> start_system_entry(const framework::AppHandle& app, std::string_view window,
                                                   const ProcessFacts& facts) {
  if (window != "main") return base::fail(kMainOnlyText);
  if (!facts.uses_sqlite_storage) return {};
  const auto service = app.try_state<Service>();
  if (!service) return base::fail(kUnavailableText);
  bool reveal = false;
  {
    auto state = service->state().lock_or(kUnavailableText);
    if (!state) return tl::unexpected(state.error());
    EntryState& s = **state;
    // A second call succeeds without registering shortcuts or adding listeners again.
    if (s.started) return {};
    load_bindings_file(facts.data_root, s.bindings, s.errors);
    register_bindings(app, *service, s);
    if (auto tray = build_tray(app, *service); tray) {
      s.toggle_item = true;
    } else {
      s.errors.push_back(std::string(kTrayUnavailablePrefix) + tray.error() + std::string(kTrayUnavailableHint));
    }
    // A reveal asked for before the start wins over everything. Otherwise a start by the agent
    // client stays quiet even with errors: one refused shortcut reveals the island in a manual
    // start but not in an agent's.
    if (s.reveal_pending) {
      reveal = true;
    } else if (facts.started_by_agent) {
      reveal = false;
    } else {
      reveal = !s.errors.empty() || facts.fresh_start;
    }
    // Cleared under the same lock that sets started, so a reveal request is either seen above or,
    // coming later, delivered directly; none falls between.
    s.reveal_pending = false;
    s.started = true;
  }
  const std::weak_ptr<Service> weak = service;
  app.listen_any("island-layout", [weak](const framework::EventMessage& message) {
    if (const auto s = weak.lock()) on_island_layout_event(*s, message.payload);
  });
  app.listen_any("lifecycle-state", [weak](const framework::EventMessage& message) {
    if (const auto s = weak.lock()) on_lifecycle_state_event(*s, message.payload);
  });
  const auto& seams = service->seams();
  // Must stay outside the locked block, since update_tray_toggle and run_system_action take the
  // mutex themselves.
  update_tray_toggle(*service, seams.island_expanded ? seams.island_expanded(app) : false,
                     seams.island_hidden ? seams.island_hidden() : false);
  if (reveal) run_system_action(app, "reveal");
  return {};
}

void handle_tray_menu_event(const framework::AppHandle& app, std::string_view item) {
  if (item == "exit") {
    (void)post_main_event(app, "storage-exit-request");
  } else if (item == "toggle" || item == "collect") {
    run_system_action(app, item);
  } else if (item == "settings") {
    open_settings_from_tray(app);
  }
}

void update_tray_toggle(Service& service, std::optional<bool> expanded, std::optional<bool> hidden) {
  auto state = service.state().lock();
  if (!state) return;
  EntryState& s = **state;
  if (expanded) s.island_expanded = *expanded;
  if (hidden) s.island_hidden = *hidden;
  if (!s.toggle_item) return;
  // Both flags matter: expanded but hidden still offers "显示便笺", as does collapsed and shown.
  const std::string_view text = s.island_expanded && !s.island_hidden ? kHideNoteText : kShowNoteText;
  (void)service.facilities().tray->set_item_text(kTrayId, "toggle", std::string(text));
}

void on_island_layout_event(Service& service, std::string_view payload) {
  const auto value = json::parse(payload);
  if (!value) return;
  // Stays empty when the payload has no boolean geometry.expanded, so the stored value is kept.
  std::optional<bool> expanded;
  if (const auto* root = value->if_object()) {
    if (const auto* geometry = root->find("geometry"); geometry && geometry->if_object()) {
      if (const auto* flag = geometry->as_object().find("expanded"); flag && flag->if_bool()) expanded = flag->as_bool();
    }
  }
  update_tray_toggle(service, expanded, std::nullopt);
}

void on_lifecycle_state_event(Service& service, std::string_view payload) {
  const auto value = json::parse(payload);
  if (!value) return;
  // Unlike the layout event, a payload that parses but has no phase text counts as not hidden;
  // just an unparsable one changes nothing.
  bool hidden = false;
  if (const auto* root = value->if_object()) {
    if (const auto* phase = root->find("phase"); phase && phase->if_string()) hidden = phase->as_string() == "hidden";
  }
  update_tray_toggle(service, std::nullopt, hidden);
}

}  // namespace quillet::system_entry
