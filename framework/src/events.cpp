// Listener tables and the matching of emits to listeners.
#include "framework/events.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/try.hpp"

namespace framework {

// Keeps a table of page listeners and native handlers and routes emitted events to those the
// emit's target selects. A page first attaches a sink, which opens a session, and then listens;
// attaching again clears the window's earlier listeners, so the order matters. An emit gathers its
// matching callbacks under the shared mutex and calls them once it is released. Targets sent as
// JSON are parsed here too: null means any, a bare string is a label, and an object is read by its
// kind.
tl::expected<EventTarget, std::string> read_event_target(const json::Value* value) {
  if (value == nullptr || value->is_null()) return EventTarget::any();
  if (const auto* label = value->if_string()) return EventTarget::any_label(*label);
  const auto* kind = value->find("kind");
  if (kind == nullptr || !kind->is_string()) return base::fail("invalid event target: missing kind");
  const auto& name = kind->as_string();
  if (name == "Any") return EventTarget::any();
  if (name != "AnyLabel" && name != "Window") return tl::unexpected("invalid event target kind: " + name);
  const auto* label = value->find("label");
  if (label == nullptr || !label->is_string()) {
    return tl::unexpected("invalid event target: " + name + " needs a label");
  }
  return name == "Window" ? EventTarget::window(label->as_string()) : EventTarget::any_label(label->as_string());
}

bool is_valid_event_name(std::string_view name) {
  // all_of is true for an empty range, so the empty name has to be refused first.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string invalid_event_name(std::string_view name) {
  std::string text = "invalid event name: ";
  text.append(name);
  return text;
}

std::uint64_t EventHub::attach(std::string_view window, EventSink sink) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
  auto& page = pages_[std::string(window)];
  page.sink = std::make_shared<EventSink>(std::move(sink));
  // The session number lets detach tell this page from one it replaced under the same label.
  page.session = next_session_++;
  // Numbering can restart because the window's old listeners were erased above.
  page.next_id = 1;
  return page.session;
}

// Session zero removes whichever page is current; any other value must equal the stored session.
// If the window now holds session 2, a late detach with 1 returns before touching the page or its
// listeners.
void EventHub::detach(std::string_view window, std::uint64_t session) {
  std::shared_ptr<EventSink> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  const auto page = pages_.find(window);
  if (page != pages_.end()) {
    if (session != 0 && page->second.session != session) return;
    dropped = std::move(page->second.sink);
    pages_.erase(page);
  }
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

tl::expected<void, std::string> EventHub::listen(std::string_view window, std::string event, EventTarget target,
                                                 ListenerId id) {
  if (!is_valid_event_name(event)) return tl::unexpected(invalid_event_name(event));
  std::lock_guard lock(mutex_);
  auto& page = pages_[std::string(window)];
  // Keeps automatic ids above those the page chose: after 5 and 9 next_id is 10, and a later 5
  // leaves it there.
  if (id >= page.next_id) page.next_id = id + 1;
  const auto same = std::find_if(listeners_.begin(), listeners_.end(),
                                 [&](const Listener& l) { return l.window == window && l.id == id; });
  // A reused id replaces its listener even if that one was for another event. The new entry goes
  // to the end, so it is delivered after the older ones.
  if (same != listeners_.end()) listeners_.erase(same);
  listeners_.push_back({next_order_++, std::string(window), std::move(event), std::move(target), id});
  return {};
}

tl::expected<ListenerId, std::string> EventHub::listen(std::string_view window, std::string event, EventTarget target) {
  if (!is_valid_event_name(event)) return tl::unexpected(invalid_event_name(event));
  std::lock_guard lock(mutex_);
  auto& page = pages_[std::string(window)];
  const ListenerId id = page.next_id++;
  listeners_.push_back({next_order_++, std::string(window), std::move(event), std::move(target), id});
  return id;
}

// Window, event and id must all match; false means nothing was removed.
bool EventHub::unlisten(std::string_view window, std::string_view event, ListenerId id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(listeners_,
                       [&](const Listener& l) { return l.window == window && l.event == event && l.id == id; }) > 0;
}

ListenerId EventHub::listen_native(std::string event, EventTarget target, NativeHandler handler) {
  std::lock_guard lock(mutex_);
  // Native ids come from their own counter, so one may equal a page listener's id.
  const ListenerId id = next_native_++;
  natives_.emplace(id,
                   Native{std::move(event), std::move(target), std::make_shared<NativeHandler>(std::move(handler))});
  return id;
}

bool EventHub::unlisten_native(ListenerId id) {
  // Declared before the lock so that a handler losing its last owner here is destroyed after the
  // mutex is released.
  std::shared_ptr<NativeHandler> dropped;
  std::lock_guard lock(mutex_);
  const auto found = natives_.find(id);
  if (found == natives_.end()) return false;
  dropped = std::move(found->second.handler);
  natives_.erase(found);
  return true;
}

void EventHub::emit(std::string_view event, std::string_view payload) { deliver(EventTarget::any(), event, payload); }

void EventHub::emit_to(const EventTarget& target, std::string_view event, std::string_view payload) {
  deliver(target, event, payload);
}

// Copying shared pointers under the lock and calling them outside it lets a callback listen,
// unlisten or emit on this hub without deadlock. A sink detached in between stays alive and still
// gets this event.
void EventHub::deliver(const EventTarget& target, std::string_view event, std::string_view payload) {
  struct Delivery {
    std::shared_ptr<EventSink> sink;
    ListenerId id;
  };
  std::vector<Delivery> pages;
  std::vector<std::pair<ListenerId, std::shared_ptr<NativeHandler>>> natives;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event != event) continue;
      // An emit to any skips both label checks. An emit to "main" needs a listener in window main
      // whose own target is any or "main"; one there that names "search" is passed over.
      if (target.kind != EventTarget::Kind::any) {
        if (l.window != target.label) continue;
        if (l.target.kind != EventTarget::Kind::any && l.target.label != target.label) continue;
      }
      const auto page = pages_.find(l.window);
      // Listening creates a page entry even before attach, so an entry may have no sink yet.
      if (page == pages_.end() || !page->second.sink) continue;
      pages.push_back({page->second.sink, l.id});
    }
    for (const auto& [id, n] : natives_) {
      if (n.event != event) continue;
      // Unlike page listeners, a native handler registered for any hears only untargeted emits,
      // because it has no window to match the label.
      if (target.kind != EventTarget::Kind::any &&
          (n.target.kind == EventTarget::Kind::any || n.target.label != target.label)) {
        continue;
      }
      natives.emplace_back(id, n.handler);
    }
  }
  EventMessage message{std::string(event), 0, std::string(payload)};
  for (const auto& d : pages) {
    message.id = d.id;
    (*d.sink)(message);
  }
  for (const auto& [id, handler] : natives) {
    message.id = id;
    (*handler)(message);
  }
}

std::vector<std::pair<std::string, ListenerId>> EventHub::listeners(std::string_view window) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, ListenerId>> out;
  for (const auto& l : listeners_) {
    if (l.window == window) out.emplace_back(l.event, l.id);
  }
  return out;
}

}  // namespace framework
