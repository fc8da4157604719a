// Events: named JSON payloads pushed from the native side to the listeners of the pages (and to
// native listeners). Each window's page registers listeners under ids of its own; the transport
// attaches one sink per window through which the framework hands it {event, id, payload}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "json/value.hpp"

namespace framework {

// Where an event is emitted to, and which emits a listener wants.
struct EventTarget {
  enum class Kind { any, any_label, window };

  Kind kind = Kind::any;
  std::string label;  // empty for any

  static EventTarget any() { return {}; }
  static EventTarget any_label(std::string label) { return {Kind::any_label, std::move(label)}; }
  static EventTarget window(std::string label) { return {Kind::window, std::move(label)}; }

  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// {"kind":"Any"}, {"kind":"AnyLabel","label":L}, {"kind":"Window","label":L}, or a plain label
// string (AnyLabel); null or absent means Any.
tl::expected<EventTarget, std::string> read_event_target(const json::Value* value);

using ListenerId = std::uint64_t;

// What a page listener receives. The payload is JSON text.
struct EventMessage {
  std::string event;
  ListenerId id = 0;
  std::string payload;
};

using EventSink = std::function<void(const EventMessage&)>;
using NativeHandler = std::function<void(const EventMessage&)>;

// Event names: non-empty, of ASCII letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);
// "invalid event name: <name>", the refusal of a name that is not valid.
std::string invalid_event_name(std::string_view name);

// Who receives an emit:
//  - emitted to Any (to all): every page listener and every native listener of the event;
//  - emitted to a label (AnyLabel or Window): only listeners in the window of that label whose
//    own target is Any or names that label, and native listeners that listen to that label.
// An emit to one window never reaches the pages of other windows.
class EventHub {
 public:
  // A new page in the window: its sink replaces the old one and the old page's listeners go.
  // Sinks are called after the hub's lock is released, in listener registration order.
  // Returns the page's session, which detach() names so that a late detach of an old page
  // cannot drop its successor.
  std::uint64_t attach(std::string_view window, EventSink sink);
  // Drops the window's sink and every listener of its page (page gone). A session of 0
  // detaches whatever page is there (the window itself went away).
  void detach(std::string_view window, std::uint64_t session = 0);

  // Registers a page listener under the page's own id; the same id again replaces it.
  tl::expected<void, std::string> listen(std::string_view window, std::string event, EventTarget target, ListenerId id);
  // The same with the next free id of that window.
  tl::expected<ListenerId, std::string> listen(std::string_view window, std::string event, EventTarget target);
  // False when no such listener was registered.
  bool unlisten(std::string_view window, std::string_view event, ListenerId id);

  // Native listeners get their own ids. The handler runs on the emitting thread, after the
  // hub's lock is released; it must not wait for the emitter.
  ListenerId listen_native(std::string event, EventTarget target, NativeHandler handler);
  bool unlisten_native(ListenerId id);

  // The payload is JSON text, handed on unchanged.
  void emit(std::string_view event, std::string_view payload);
  void emit_to(const EventTarget& target, std::string_view event, std::string_view payload);

  // Page listeners of a window, for inspection: (event, id) in registration order.
  std::vector<std::pair<std::string, ListenerId>> listeners(std::string_view window) const;

 private:
  struct Listener {
    std::uint64_t order;
    std::string window;
    std::string event;
    EventTarget target;
    ListenerId id;
  };
  struct Native {
    std::string event;
    EventTarget target;
    std::shared_ptr<NativeHandler> handler;
  };
  struct WindowPage {
    std::shared_ptr<EventSink> sink;
    std::uint64_t session = 0;
    ListenerId next_id = 1;
  };

  void deliver(const EventTarget& target, std::string_view event, std::string_view payload);

  mutable std::mutex mutex_;
  std::uint64_t next_order_ = 0;
  std::uint64_t next_session_ = 1;
  std::vector<Listener> listeners_;
  std::map<std::string, WindowPage, std::less<>> pages_;
  std::map<ListenerId, Native> natives_;
  ListenerId next_native_ = 1;
};

}  // namespace framework
