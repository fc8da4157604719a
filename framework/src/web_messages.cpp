// The page's web-message channel: the page-side script, the sender check and the look-up of the
// paths of a message's files, one message of a page at a time so that they arrive in order.
#include "web_messages.hpp"

#include <algorithm>
#include <utility>

#include "json/codec.hpp"

namespace framework {
namespace {

// Carries messages from a page to its window over the browser's DevTools protocol. The script
// gives the page chrome.webview.postMessage, which sends JSON text with an id and a count of
// attached objects, while the objects themselves stay in the page under that id. The binding call
// arrives in event; called checks the sender and queues the message for its session, next works
// through the queue in order, and lookup asks the browser for file paths before finished delivers.
// mutex_ guards pages_ and is let go before a command is sent or a message delivered.
constexpr std::string_view kScript = R"((() => {
  const send = globalThis.__quilletWebMessage;
  if (typeof send !== 'function') return;
  try { delete globalThis.__quilletWebMessage; } catch {}
  const held = new Map();
  let last = 0;
  Object.defineProperty(globalThis, '__quilletWebMessageObjects', {
    value: (id) => { const list = held.get(id); held.delete(id); return list; },
  });
  const post = (message, objects) => {
    const text = JSON.stringify(message);
    if (text === undefined) throw new TypeError('The message cannot be written as JSON');
    const id = ++last;
    let count = null;
    if (objects !== undefined) {
      const list = Array.from(objects);
      count = list.length;
      if (count > 0) held.set(id, list);
    }
    send(JSON.stringify({ id, message: text, count }));
  };
  const chrome = globalThis.chrome ?? (globalThis.chrome = {});
  Object.defineProperty(chrome, 'webview', {
    value: Object.freeze({
      postMessage: (message) => post(message),
      postMessageWithAdditionalObjects: (message, objects) => post(message, objects),
    }),
  });
})();)";

// Takes the message's objects out of the page's keeping, at most one past the limit.
constexpr std::string_view kTakeObjects =
    "function (id, most) { const take = globalThis.__quilletWebMessageObjects;"
    " const list = typeof take === 'function' ? take(id) : undefined;"
    " return Array.isArray(list) ? list.slice(0, most) : []; }";

// One name serves all lookups: a session has one lookup at a time, so releasing the group
// afterwards frees no handle of another.
constexpr std::string_view kObjectGroup = "quillet-web-message";

const std::string* string_member(const json::Value& value, std::string_view name) {
  const auto* member = value.find(name);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

std::optional<std::uint64_t> u64_member(const json::Value& value, std::string_view name) {
  const auto* member = value.find(name);
  if (!member || !member->is_u64()) return std::nullopt;
  return member->as_u64();
}

}  // namespace

// The script does nothing unless the binding is already there as a function, so the binding must
// be added first. It keeps the function to itself and tries to delete the global name. Ids count
// from 1 in each document. A list of objects is held only if it is not empty, and taking it
// removes it, so it can be taken once.
std::string_view web_message_script() { return kScript; }

void WebMessageChannel::attach(const std::string& session, const std::string& target, const Window& window) {
  {
    std::lock_guard lock(mutex_);
    // The page is recorded before Runtime.enable is sent, because that command makes the browser
    // report the contexts it already has, and event drops reports for an unknown session.
    // Attaching a session again starts with no contexts and an empty queue.
    pages_.insert_or_assign(session, Page{target, window, {}, {}});
  }
  browser_->send("Runtime.enable", json::Object{}, {}, session);
  browser_->send("Runtime.addBinding", json::Object{{"name", kWebMessageBinding}}, {}, session);
}

void WebMessageChannel::detach(const std::string& session) {
  std::lock_guard lock(mutex_);
  // Waiting messages go with the page; a lookup still under way then finds no page in finished,
  // and its message is dropped.
  pages_.erase(session);
}

void WebMessageChannel::event(const std::string& method, const json::Value& params, const std::string& session) {
  // Handled before the lock is taken, since called takes the same mutex itself.
  if (method == "Runtime.bindingCalled") return called(params, session);
  std::lock_guard lock(mutex_);
  const auto page = pages_.find(session);
  if (page == pages_.end()) return;
  if (method == "Runtime.executionContextCreated") {
    const auto* context = params.find("context");
    if (!context) return;
    const auto id = u64_member(*context, "id");
    const auto* origin = string_member(*context, "origin");
    const auto* aux = context->find("auxData");
    if (!id || !origin || !aux) return;
    const auto* frame = string_member(*aux, "frameId");
    const auto* is_default = aux->find("isDefault");
    // A page target's id is also the id of its top frame, so an inner frame fails the first test;
    // isDefault is false for isolated worlds such as those of extensions.
    const bool top = frame && *frame == page->second.target && is_default && is_default->is_bool() &&
                     is_default->as_bool();
    page->second.contexts.insert_or_assign(static_cast<std::int64_t>(*id), Context{*origin, top});
  } else if (method == "Runtime.executionContextDestroyed") {
    if (const auto id = u64_member(params, "executionContextId")) {
      page->second.contexts.erase(static_cast<std::int64_t>(*id));
    }
  } else if (method == "Runtime.executionContextsCleared") {
    page->second.contexts.clear();
  }
}

void WebMessageChannel::called(const json::Value& params, const std::string& session) {
  const auto* name = string_member(params, "name");
  const auto* payload = string_member(params, "payload");
  const auto context = u64_member(params, "executionContextId");
  if (!name || *name != kWebMessageBinding || !payload || !context) return;
  const auto posted = json::parse(*payload);
  if (!posted || !posted->is_object()) return;
  const auto id = u64_member(*posted, "id");
  if (!id) return;
  Pending pending;
  pending.context = static_cast<std::int64_t>(*context);
  pending.id = *id;
  if (const auto* text = string_member(*posted, "message")) pending.message.json = *text;
  if (const auto count = u64_member(*posted, "count")) {
    // The count comes from the page. One past the limit is enough for next to see that it is too
    // many, and it keeps the list of empty paths short.
    pending.count = static_cast<std::size_t>(std::min<std::uint64_t>(*count, kMaxWebMessageObjects + 1));
    // Count 0 makes an empty list, while the null sent by plain postMessage leaves the list unset.
    pending.message.objects.emplace();
  }
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    const auto page = pages_.find(session);
    if (page == pages_.end()) return;
    // Only the page's own top document speaks for the window: not a frame inside it, not
    // another world.
    const auto sender = page->second.contexts.find(pending.context);
    if (sender == page->second.contexts.end() || !sender->second.top) return;
    if (page->second.queue.size() >= kMaxQueuedWebMessages) return;
    pending.message.source = sender->second.origin;
    page->second.queue.push_back(std::move(pending));
    // If others are waiting, the one in front is still being handled and next will come to this
    // message later; calling next now could look up the same front twice.
    first = page->second.queue.size() == 1;
  }
  if (first) next(session);
}

void WebMessageChannel::next(const std::string& session) {
  for (;;) {
    std::optional<Pending> pending;
    std::optional<Window> window;
    {
      std::lock_guard lock(mutex_);
      const auto page = pages_.find(session);
      if (page == pages_.end() || page->second.queue.empty()) return;
      Pending& front = page->second.queue.front();
      if (front.message.objects && front.count > 0 && front.count <= kMaxWebMessageObjects) {
        // A copy is taken and the original stays in front until finished removes it. The queue is
        // therefore not empty, and messages that arrive meanwhile wait their turn.
        pending = front;
      } else {
        // Nothing to look up: it goes at once.
        if (front.message.objects) front.message.objects->assign(front.count, std::nullopt);
        pending = std::move(front);
        page->second.queue.erase(page->second.queue.begin());
        window = page->second.window;
      }
    }
    if (!window) return lookup(session, std::move(*pending));
    deliver(*window, std::move(pending->message));
  }
}

void WebMessageChannel::deliver(const Window& window, WebMessage message) {
  (void)app_.run_on_main_thread([window, message = std::move(message)] { (void)window.deliver_web_message(message); });
}

// The steps form a chain of replies: the page function hands over the array, getProperties lists
// its elements, getFileInfo gives each path, and the last reply calls done. The replies hold the
// channel weakly, so one that comes after its end delivers nothing.
void WebMessageChannel::lookup(const std::string& session, Pending pending) {
  // Any step that fails leaves every object without a path.
  struct Lookup {
    std::mutex mutex;
    WebMessage message;
    std::size_t remaining = 0;
  };
  auto lookup = std::make_shared<Lookup>();
  lookup->message = std::move(pending.message);
  lookup->message.objects->assign(pending.count, std::nullopt);
  const std::weak_ptr<WebMessageChannel> weak = weak_from_this();
  const auto done = [weak, session, lookup] {
    const auto self = weak.lock();
    if (!self) return;
    // Sent before finished, which may start the next lookup under the same group name; the other
    // order could free that lookup's handles.
    self->browser_->send("Runtime.releaseObjectGroup", json::Object{{"objectGroup", kObjectGroup}}, {}, session);
    WebMessage message;
    {
      std::lock_guard lock(lookup->mutex);
      message = std::move(lookup->message);
    }
    self->finished(session, std::move(message));
  };
  const auto listed = [weak, session, lookup, done, count = pending.count](CdpResult result) {
    const auto self = weak.lock();
    if (!self) return;
    std::vector<std::pair<std::size_t, std::string>> objects;
    if (result) {
      const auto* properties = result->find("result");
      for (std::size_t i = 0; properties && properties->is_array() && i < properties->as_array().size(); ++i) {
        const auto& property = properties->as_array()[i];
        const auto* name = string_member(property, "name");
        const auto* value = property.find("value");
        const auto* object = value ? string_member(*value, "objectId") : nullptr;
        if (!name || !object) continue;
        // With count 2 the names "0" and "1" are taken, and "length", also an own property of an
        // array, is not.
        for (std::size_t index = 0; index < count; ++index) {
          if (*name == std::to_string(index)) objects.emplace_back(index, *object);
        }
      }
    }
    // With no reply to wait for, nothing else would call done, and the queue would stand still.
    if (objects.empty()) return done();
    {
      std::lock_guard lock(lookup->mutex);
      // Set in full before the first request: if it were counted up with each send, an early reply
      // could bring it to 0 while others are still to go out.
      lookup->remaining = objects.size();
    }
    for (const auto& [index, object] : objects) {
      self->browser_->send("DOM.getFileInfo", json::Object{{"objectId", object}},
                           [lookup, done, index = index](CdpResult info) {
                             bool last = false;
                             {
                               std::lock_guard lock(lookup->mutex);
                               const std::string* path = info ? string_member(*info, "path") : nullptr;
                               if (path && !path->empty()) (*lookup->message.objects)[index] = *path;
                               // A failed reply counts too, or done would not be reached. Three
                               // objects go 3, 2, 1, 0, and the reply that reaches 0 calls done
                               // after the lock is released, since done locks the same mutex.
                               last = --lookup->remaining == 0;
                             }
                             if (last) done();
                           },
                           session);
    }
  };
  const json::Array arguments{json::Object{{"value", pending.id}},
                              json::Object{{"value", static_cast<std::uint64_t>(pending.count)}}};
  // returnByValue is false because a File copied as JSON would lose its link to the disk, while a
  // handle keeps it. If the document is gone the call fails, and the message goes out without
  // paths.
  browser_->send("Runtime.callFunctionOn",
                 json::Object{{"functionDeclaration", kTakeObjects},
                              {"executionContextId", pending.context},
                              {"arguments", arguments},
                              {"objectGroup", kObjectGroup},
                              {"returnByValue", false}},
                 [weak, session, listed, done](CdpResult taken) {
                   const auto self = weak.lock();
                   if (!self) return;
                   const auto* array = taken ? taken->find("result") : nullptr;
                   const auto* object = array ? string_member(*array, "objectId") : nullptr;
                   if (!object) return done();
                   self->browser_->send("Runtime.getProperties",
                                        json::Object{{"objectId", *object}, {"ownProperties", true}}, listed, session);
                 },
                 session);
}

void WebMessageChannel::finished(const std::string& session, WebMessage message) {
  std::optional<Window> window;
  {
    std::lock_guard lock(mutex_);
    const auto page = pages_.find(session);
    if (page == pages_.end() || page->second.queue.empty()) return;
    page->second.queue.erase(page->second.queue.begin());
    window = page->second.window;
  }
  // Delivered before next runs, so that a waiting message without objects is not handed over ahead
  // of it.
  deliver(*window, std::move(message));
  next(session);
}

}  // namespace framework
