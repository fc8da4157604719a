// The AT-SPI accessibility backend over sd-bus: the D-Bus interfaces called directly, each call
// with its own time limit, so that a hung application never holds the caret worker.
#include "platform/atspi_accessibility.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
// The state bits of AtspiStateType.
constexpr int kStateFocused = 12;
constexpr int kStateShowing = 25;
// Collection match types and sort order.
constexpr std::int32_t kMatchAll = 1;
constexpr std::uint32_t kSortCanonical = 1;
constexpr std::int32_t kCoordScreen = 0;
// Applications without the Collection interface are walked, up to this many objects.
constexpr int kWalkLimit = 512;
// One lookup's calls together, in call limits: a slow program never holds it longer.
constexpr int kLookupCalls = 6;
// Each application costs one call to learn its process id, so a long list is cut off here.
constexpr std::size_t kApplicationLimit = 256;

struct Object {
  std::string name;
  std::string path;
  bool operator<(const Object& other) const { return std::tie(name, path) < std::tie(other.name, other.path); }
};

// Owns one message reference and releases it on every return path. Copying is disabled because two
// owners would release the same reference twice.
struct Message {
  sd_bus_message* m = nullptr;
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  // The pointer may still be null after a failed call, which sd-bus accepts here.
  ~Message() { sd_bus_message_unref(m); }
};

// States arrive as a bit set in 32-bit words: bit 25 is in word 0, and bit 40 would be bit 8 of
// word 1. A word that was not sent counts as all clear, so an empty reply has no state set.
bool has_state(const std::vector<std::uint32_t>& states, int bit) {
  const auto word = static_cast<std::size_t>(bit / 32);
  return word < states.size() && (states[word] & (1U << (bit % 32))) != 0;
}

// Reads an array of (so) into objects.
bool read_objects(sd_bus_message* reply, std::vector<Object>& out) {
  if (sd_bus_message_enter_container(reply, 'a', "(so)") < 0) return false;
  // The strings read below belong to the message, so they are copied into each Object before the
  // reply is released.
  const char* name = nullptr;
  const char* path = nullptr;
  int r = 0;
  while ((r = sd_bus_message_read(reply, "(so)", &name, &path)) > 0) out.push_back({name, path});
  // Reading returns 0 at the end of the array and a negative number on a malformed reply. On
  // failure out may be partly filled, and the callers then drop it.
  return r >= 0 && sd_bus_message_exit_container(reply) >= 0;
}

// Finds the focused object in steps: the foreground window's process, the application with that
// process on the bus, its focused object, then that object's state and caret. A failed step before
// the description gives no element. Objects that were described get a number, by which element()
// can ask for their state again.
class AtspiAccessibility final : public Accessibility {
 public:
  // Takes over the bus reference. The limit is kept in microseconds, the unit sd_bus_call takes:
  // 200 ms becomes 200000, and a whole lookup then has 1.2 seconds.
  AtspiAccessibility(sd_bus* bus, ForegroundProc foreground, std::chrono::milliseconds limit)
      : bus_(bus), foreground_(std::move(foreground)), limit_(static_cast<std::uint64_t>(limit.count()) * 1000) {}
  ~AtspiAccessibility() override { sd_bus_flush_close_unref(bus_); }
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  bool automation_available() const override { return true; }

  std::optional<AutomationElement> focused_element() const override {
    // Called before the lock is taken, so the callback never runs while other lookups are shut
    // out. An empty callback counts as no foreground window.
    const auto front = foreground_ ? foreground_() : std::nullopt;
    if (!front || front->process == 0) return std::nullopt;
    // One lock covers the whole lookup: the bus connection must not be used by two threads at
    // once, and the deadline and object table are shared too.
    std::lock_guard lock(mutex_);
    start_lookup();
    const auto application = application_of(front->process);
    if (!application) return std::nullopt;
    auto focused = focused_in(*application);
    if (!focused) return std::nullopt;
    return describe(*focused, front->window, true);
  }

  std::optional<AutomationElement> element(ElementId id) const override {
    const auto front = foreground_ ? foreground_() : std::nullopt;
    std::lock_guard lock(mutex_);
    start_lookup();
    const auto found = objects_.find(id);
    // An id that was never given out, or whose object has been dropped from the table, gives no
    // element.
    if (found == objects_.end()) return std::nullopt;
    // Only the state is refreshed here. Leaving out the text saves the calls for the caret.
    return describe(found->second, front ? front->window : 0, false);
  }

  // Each element carries the foreground window itself: no walk up is needed.
  std::optional<AutomationElement> parent(ElementId) const override { return std::nullopt; }
  std::optional<CaretObject> caret_object(DesktopWindowId) const override { return std::nullopt; }

 private:
  // Sets one deadline for all calls that follow. Every public lookup must do this first, or call()
  // would refuse to send because the previous deadline has passed.
  void start_lookup() const { until_ = Clock::now() + std::chrono::microseconds(limit_ * kLookupCalls); }

  // Calls `member`; `append` adds the arguments. Null on an error, a timeout, a closed bus or
  // once the lookup's time is spent.
  template <typename Append>
  sd_bus_message* call(const Object& object, const char* interface, const char* member, Append append) const {
    // Each call gets the smaller of its own limit and the time left. With a limit of 200 ms and 50
    // ms left, it waits at most 50 ms.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until_ - Clock::now()).count();
    // This also keeps a zero from reaching sd_bus_call, which would take it as a request for its
    // own, much longer default timeout.
    if (left <= 0) return nullptr;
    Message request;
    if (sd_bus_message_new_method_call(bus_, &request.m, object.name.c_str(), object.path.c_str(), interface,
                                       member) < 0) {
      return nullptr;
    }
    if (!append(request.m)) return nullptr;
    sd_bus_error error{};  // as SD_BUS_ERROR_NULL, which clang takes for a C99 literal
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus_, request.m, std::min<std::uint64_t>(limit_, static_cast<std::uint64_t>(left)),
                              &error, &reply);
    sd_bus_error_free(&error);
    if (r < 0) return nullptr;
    // The caller owns the reply and puts it into a Message, which releases it.
    return reply;
  }
  sd_bus_message* call(const Object& object, const char* interface, const char* member) const {
    return call(object, interface, member, [](sd_bus_message*) { return true; });
  }

  std::optional<std::vector<Object>> children(const Object& object) const {
    Message reply;
    reply.m = call(object, kAccessible, "GetChildren");
    std::vector<Object> out;
    // No value means the call failed, while an object without children gives an empty list. The
    // Message frees the reply either way.
    if (reply.m == nullptr || !read_objects(reply.m, out)) return std::nullopt;
    return out;
  }

  std::vector<std::uint32_t> states(const Object& object) const {
    Message reply;
    reply.m = call(object, kAccessible, "GetState");
    std::vector<std::uint32_t> out;
    // A failed call gives an empty list, which has_state reads as neither focused nor showing.
    if (reply.m == nullptr || sd_bus_message_enter_container(reply.m, 'a', "u") < 0) return out;
    std::uint32_t word = 0;
    while (sd_bus_message_read(reply.m, "u", &word) > 0) out.push_back(word);
    return out;
  }

  // The registered application whose connection belongs to `process`.
  std::optional<Object> application_of(std::uint32_t process) const {
    const auto applications = children(Object{kRegistry, kRootPath});
    if (!applications) return std::nullopt;
    std::size_t asked = 0;
    for (const auto& application : *applications) {
      if (++asked > kApplicationLimit) break;
      Message reply;
      reply.m = call(Object{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID",
                     [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", application.name.c_str()) >= 0; });
      std::uint32_t pid = 0;
      if (reply.m != nullptr && sd_bus_message_read(reply.m, "u", &pid) >= 0 && pid == process) return application;
    }
    return std::nullopt;
  }

  // The application's focused object: one Collection query, else a walk of what is showing.
  std::optional<Object> focused_in(const Object& application) const {
    Message reply;
    // The nested calls build the match rule field by field in the order of its signature, and the
    // first failure cancels the request. The zeros after the array types are element counts, so
    // attributes, roles and interfaces do not narrow the match. The last line asks for one result
    // at most.
    reply.m = call(application, "org.a11y.atspi.Collection", "GetMatches", [](sd_bus_message* m) {
      // The state set has two words. Focused is bit 12, so the first word is 4096 and the second
      // is empty.
      const std::uint32_t focused[2] = {1U << kStateFocused, 0};
      return sd_bus_message_open_container(m, 'r', "aiia{ss}iaiiasib") >= 0 &&
             sd_bus_message_append_array(m, 'i', focused, sizeof focused) >= 0 &&
             sd_bus_message_append(m, "i", kMatchAll) >= 0 && sd_bus_message_append(m, "a{ss}", 0) >= 0 &&
             sd_bus_message_append(m, "i", kMatchAll) >= 0 && sd_bus_message_append(m, "ai", 0) >= 0 &&
             sd_bus_message_append(m, "i", kMatchAll) >= 0 && sd_bus_message_append(m, "as", 0) >= 0 &&
             sd_bus_message_append(m, "ib", kMatchAll, 0) >= 0 && sd_bus_message_close_container(m) >= 0 &&
             sd_bus_message_append(m, "uib", kSortCanonical, 1, 1) >= 0;
    });
    if (reply.m != nullptr) {
      std::vector<Object> found;
      if (read_objects(reply.m, found)) {
        // A readable but empty answer is final: the application has no focused object. Only a
        // failed or unreadable reply leads to the walk below.
        if (found.empty()) return std::nullopt;
        return found.front();
      }
    }
    // A depth-first walk with its own stack. Each object can cost two calls, so the lookup's
    // deadline often ends it before the object limit does. After that each state reads as empty
    // and the remaining objects are skipped.
    std::vector<Object> pending{application};
    for (int seen = 0; !pending.empty() && seen < kWalkLimit; ++seen) {
      const Object object = std::move(pending.back());
      pending.pop_back();
      const auto state = states(object);
      if (has_state(state, kStateFocused)) return object;
      // Hidden branches are skipped whole. The application object itself is exempt, since it need
      // not be marked as showing.
      if (seen > 0 && !has_state(state, kStateShowing)) continue;
      const auto below = children(object);
      if (!below) continue;
      // Pushed in reverse, so that the first child is taken from the stack first and the walk
      // keeps the children's order.
      for (auto it = below->rbegin(); it != below->rend(); ++it) pending.push_back(*it);
    }
    return std::nullopt;
  }

  ElementId id_of(const Object& object) const {
    // A known object keeps its id from one lookup to the next. The table is ordered by id, so the
    // plain search costs at most 1024 comparisons.
    for (const auto& [id, known] : objects_) {
      if (known.name == object.name && known.path == object.path) return id;
    }
    // The ids of objects seen stay few: one per focus the user moved to.
    if (objects_.size() >= 1024) objects_.erase(objects_.begin());
    // Counting up before use makes 1 the first id. Numbers are not used again after an object is
    // dropped, so an old id cannot come to mean another object.
    objects_.emplace(++last_id_, object);
    return last_id_;
  }

  // The caret at `offset` as a rectangle on the screen: the character there, else the right
  // edge of the one before it (the caret at the end of the text).
  std::optional<RectArray> caret_rect(const Object& object, std::int32_t offset) const {
    // Gives x, y, width and height of one character, or no value when the call fails.
    auto extents = [&](std::int32_t at) -> std::optional<std::array<std::int32_t, 4>> {
      Message reply;
      reply.m = call(object, kText, "GetCharacterExtents",
                     [&](sd_bus_message* m) { return sd_bus_message_append(m, "iu", at, kCoordScreen) >= 0; });
      std::array<std::int32_t, 4> e{};
      if (reply.m == nullptr || sd_bus_message_read(reply.m, "iiii", &e[0], &e[1], &e[2], &e[3]) < 0) {
        return std::nullopt;
      }
      return e;
    };
    auto at = extents(offset);
    // A height of zero or less means that no character is there. At offset 0 there is none before
    // it either, so the rectangle stays as it came.
    if (at && (*at)[3] <= 0 && offset > 0) {
      if (auto before = extents(offset - 1); before && (*before)[3] > 0) {
        // For a caret after a character at x 100 with width 8, this gives x 108 and width 0, with
        // the top and height of that character.
        at = std::array<std::int32_t, 4>{(*before)[0] + (*before)[2], (*before)[1], 0, (*before)[3]};
      }
    }
    if (!at) return std::nullopt;
    RectArray rects;
    rects.values = {double((*at)[0]), double((*at)[1]), double((*at)[2]), double((*at)[3])};
    return rects;
  }

  std::optional<std::int32_t> caret_offset(const Object& object) const {
    Message reply;
    reply.m = call(object, "org.freedesktop.DBus.Properties", "Get", [](sd_bus_message* m) {
      return sd_bus_message_append(m, "ss", kText, "CaretOffset") >= 0;
    });
    std::int32_t offset = 0;
    // Properties come wrapped in a variant, so the type inside is named as well. A negative offset
    // is treated as no caret.
    if (reply.m == nullptr || sd_bus_message_read(reply.m, "v", "i", &offset) < 0 || offset < 0) return std::nullopt;
    return offset;
  }

  // Registers the object and reads its state, then its caret if asked. Calls that fail here do not
  // lose the element: with no state it counts as unfocused and offscreen, and with no caret it has
  // no range.
  AutomationElement describe(const Object& object, DesktopWindowId window, bool with_text) const {
    AutomationElement element;
    element.id = id_of(object);
    element.native_window = window;
    const auto state = states(object);
    element.keyboard_focus = has_state(state, kStateFocused);
    element.offscreen = !has_state(state, kStateShowing);
    if (!with_text) return element;
    // Without a Text interface (or its caret) the element offers no caret range.
    if (const auto offset = caret_offset(object)) {
      TextRange range;
      // The rectangle may be missing even though the caret offset is known, and the range is still
      // offered.
      range.rects = caret_rect(object, *offset);
      element.caret_range = std::pair{true, std::move(range)};
    }
    return element;
  }

  using Clock = std::chrono::steady_clock;
  sd_bus* bus_;
  ForegroundProc foreground_;
  std::uint64_t limit_;
  // Mutable, like the members below, because the lookups are const in the interface yet must keep
  // this state. All of them are used only with the mutex held.
  mutable Clock::time_point until_;
  mutable std::mutex mutex_;
  mutable std::map<ElementId, Object> objects_;
  mutable ElementId last_id_ = 0;
};

// The accessibility bus's address from the session bus.
tl::expected<std::string, std::string> bus_address(std::uint64_t limit) {
  // An address in the environment wins and spares the session bus. An empty variable counts as
  // unset.
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  sd_bus* session = nullptr;
  if (sd_bus_open_user(&session) < 0) return tl::unexpected(std::string("no session bus"));
  sd_bus_message* request = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // as SD_BUS_ERROR_NULL, which clang takes for a C99 literal
  std::string address;
  int r = sd_bus_message_new_method_call(session, &request, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                         "GetAddress");
  // Each step runs only if the one before it worked, while the cleanup below always runs, since
  // the release functions accept null.
  if (r >= 0) r = sd_bus_call(session, request, limit, &error, &reply);
  const char* text = nullptr;
  // The text belongs to the reply, so it must be copied before the reply is released.
  if (r >= 0 && sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr) address = text;
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(request);
  sd_bus_flush_close_unref(session);
  // Any failure above leaves the address empty, so one check covers them all.
  if (address.empty()) return tl::unexpected(std::string("no accessibility bus"));
  return address;
}

}  // namespace

// The returned function keeps a reference to the desktop, which must therefore outlive it and any
// accessibility object holding it.
ForegroundProc foreground_of(const Desktop& desktop) {
  return [&desktop]() -> std::optional<ForegroundApplication> {
    const auto id = desktop.foreground();
    // The window may close between the two questions, so its details are checked separately from
    // its id.
    const auto window = id != 0 ? desktop.window(id) : std::nullopt;
    if (!window) return std::nullopt;
    return ForegroundApplication{id, window->process};
  };
}

tl::expected<std::unique_ptr<Accessibility>, std::string> open_atspi_accessibility(
    ForegroundProc foreground, std::chrono::milliseconds call_limit) {
  // Starting the bus through its launcher may take longer than an ordinary call.
  const auto limit = static_cast<std::uint64_t>(call_limit.count()) * 1000;
  auto address = bus_address(limit * 8);
  if (!address) return tl::unexpected(address.error());
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address->c_str());
  // Marks the connection as one to a message bus, so that it registers and gets a name there. This
  // has to be set before the start.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    // If creating the bus failed, the pointer is still null, and the release accepts that.
    sd_bus_unref(bus);
    return tl::unexpected(std::string("the accessibility bus does not open"));
  }
  // From here the new object owns the connection and closes it in its destructor.
  return std::make_unique<AtspiAccessibility>(bus, std::move(foreground), call_limit);
}

}  // namespace platform
