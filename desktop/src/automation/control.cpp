// The automation control channel: its requests on the platform models, and the socket's reader.
#include "automation/control.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/input.hpp"
#include "platform/monitors.hpp"
// The channel plays the user and other programs, so it works the models themselves.
#include "platform/testing/clipboard_model.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/global_shortcuts_model.hpp"
#include "platform/testing/input_model.hpp"
#include "system_entry/system_entry.hpp"

namespace quillet::automation {
namespace {

using Reply = tl::expected<json::Value, std::string>;

// The control's own opener of a system clipboard, apart from the history's reader.
constexpr platform::ClipboardOwner kControlOwner = 0xC017;

// Turns a text into the failed form of Reply; answer_line later sends that text under "error", so
// a refused request still gets an answer.
Reply fail(std::string text) { return tl::unexpected(std::move(text)); }

// Gives nothing for a missing member or one that is not an integer, which rect_of takes as a
// refusal of the whole rectangle. An unsigned value is accepted up to INT32_MAX and a signed one
// from INT32_MIN.
std::optional<std::int64_t> integer(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (!value) return std::nullopt;
  // The comparison is made in 64 unsigned bits before the cast, so a huge value cannot wrap into
  // an acceptable one.
  if (const auto* u = value->if_u64(); u && *u <= static_cast<std::uint64_t>(INT32_MAX)) {
    return static_cast<std::int64_t>(*u);
  }
  if (const auto* i = value->if_i64(); i && *i >= INT32_MIN) return *i;
  return std::nullopt;
}

// All or nothing: one missing or unusable member refuses the rectangle, so callers never see a
// half-filled one.
std::optional<platform::PixelRect> rect_of(const json::Value* value, bool with_width) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto x = integer(*value, "x");
  const auto y = integer(*value, "y");
  // A caret is sent without a width, and 1 stands in for it: x 5, y 6, height 14 becomes the
  // rectangle 5, 6, 1, 14.
  const auto width = with_width ? integer(*value, "width") : std::optional<std::int64_t>(1);
  const auto height = integer(*value, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  return platform::PixelRect{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y),
                             static_cast<std::int32_t>(*width), static_cast<std::int32_t>(*height)};
}

// Writes the low byte of each unit first, by shifting, so the result does not depend on the
// machine's byte order. "A" becomes 41 00 and then the terminator 00 00.
std::string utf16le(std::string_view text) {
  std::string bytes;
  for (const char16_t unit : base::utf8_to_utf16(text)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  // The count is given because a literal of two zero characters would be read as an empty string.
  // clipboard_text stops at this zero unit.
  return bytes + std::string(2, '\0');
}

// The clipboard's text up to its terminating zero, or null.
json::Value clipboard_text() {
  // The addresses are compared because the system clipboard may be the model itself, which can be
  // read directly, or another one, which has to be opened first.
  auto& clipboard = platform::system_clipboard();
  std::optional<std::string> bytes;
  if (&clipboard == &platform::clipboard_model()) {
    bytes = platform::clipboard_model().data(platform::kClipboardUnicodeText);
  } else if (clipboard.open(kControlOwner)) {
    // A system clipboard is read as any program reads it.
    bytes = clipboard.get_data(kControlOwner, platform::kClipboardUnicodeText);
    // Closed only on the branch where the open succeeded. If it failed, bytes stays empty and the
    // answer is null.
    clipboard.close(kControlOwner);
  }
  if (!bytes) return nullptr;
  std::u16string units;
  // Reads whole pairs only, so an odd last byte is ignored: of three bytes, just the first two
  // form a unit.
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    // The casts to an unsigned byte keep a byte such as 0xE4 from being sign-extended and filling
    // the upper half of the unit. The shift binds tighter than the bitwise or.
    const auto unit = static_cast<char16_t>(static_cast<std::uint8_t>((*bytes)[i]) |
                                            static_cast<std::uint8_t>((*bytes)[i + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  // Units that cannot be converted give null, the same answer as a clipboard without text.
  auto text = base::utf16_to_utf8(units);
  if (!text) return nullptr;
  return json::Value(std::move(*text));
}

Reply copy(const json::Value& request) {
  const json::Value* text = request.find("text");
  if (!text || !text->is_string()) return fail("copy needs a text");
  auto& clipboard = platform::system_clipboard();
  // The contents are set before the notice below, so a receiver that reads on hearing it finds the
  // new text.
  clipboard.set_contents({{std::string(platform::kClipboardUnicodeText), utf16le(text->as_string())}});
  // The model's receivers hear of it when told; a system clipboard tells them itself, and a
  // second notice would make the history read the one copy twice.
  if (&clipboard == &platform::clipboard_model()) {
    platform::desktop_model().broadcast(platform::Broadcast::clipboard_update);
  }
  return json::Value(json::Object{{"sequence", clipboard.sequence_number()}});
}

Reply target(const json::Value& request) {
  const auto rect = rect_of(request.find("rect"), true);
  const auto caret = rect_of(request.find("caret"), false);
  // Both rectangles are checked before the desktop is touched, so a refused request changes
  // nothing.
  if (!rect || !caret) return fail("target needs a rect and a caret");
  platform::DesktopWindow window;
  window.id = kTargetWindow;
  window.process = kTargetProcess;
  window.thread = kTargetThread;
  window.class_name = "Edit";
  window.rect = *rect;
  auto& desktop = platform::desktop_model();
  desktop.put_window(window);
  desktop.set_foreground(kTargetWindow);
  // The focus and caret are recorded under the same thread id the window carries, so a lookup from
  // the foreground window to its thread arrives at this caret.
  platform::input_model().set_thread_info(kTargetThread, {kTargetWindow, kTargetWindow, *caret});
  return json::Value(json::Object{{"window", kTargetWindow}});
}

Reply fullscreen(const json::Value& request) {
  const json::Value* shown = request.find("shown");
  if (!shown || !shown->is_bool()) return fail("fullscreen needs shown");
  auto& desktop = platform::desktop_model();
  if (!shown->as_bool()) {
    desktop.destroy_window(kFullscreenWindow);
    return json::Value(json::Object{{"window", kFullscreenWindow}});
  }
  const auto monitors = platform::system_monitors().monitors();
  // The first monitor is taken below, and front() on an empty list is undefined, so the empty case
  // must be refused here.
  if (!monitors || monitors->empty()) return fail("no monitor");
  platform::DesktopWindow window;
  window.id = kFullscreenWindow;
  window.process = kTargetProcess;
  window.thread = kTargetThread;
  window.class_name = "FullscreenPlayer";
  window.rect = monitors->front().bounds;
  desktop.put_window(window);
  desktop.set_foreground(kFullscreenWindow);
  return json::Value(json::Object{{"window", kFullscreenWindow}});
}

Reply press(const framework::AppHandle& app, const json::Value& request) {
  const json::Value* text = request.find("shortcut");
  if (!text || !text->is_string()) return fail("press needs a shortcut");
  auto shortcut = platform::parse_shortcut_text(text->as_string());
  if (!shortcut) return fail(shortcut.error());
  const auto entry = app.try_state<system_entry::Service>();
  // The cast gives null when the shortcuts facility is some other implementation. That case and a
  // missing service both end in the same refusal.
  const auto shortcuts =
      entry ? std::dynamic_pointer_cast<const platform::GlobalShortcutsModel>(entry->facilities().shortcuts) : nullptr;
  if (!shortcuts) return fail("no global shortcuts");
  const bool pressed = shortcuts->press(*shortcut, platform::KeyState::pressed);
  // The release follows only an accepted press, so a shortcut that was not taken does not get a
  // lone release.
  if (pressed) shortcuts->press(*shortcut, platform::KeyState::released);
  return json::Value(json::Object{{"pressed", pressed}});
}

Reply state() {
  json::Array sent;
  for (const auto& key : platform::input_model().sent()) {
    sent.push_back(json::Object{{"key", key.input.key}, {"up", key.input.up}, {"foreground", key.foreground}});
  }
  return json::Value(json::Object{{"sent", std::move(sent)},
                                  {"foreground", platform::desktop_model().foreground()},
                                  {"clipboard", clipboard_text()}});
}

}  // namespace

// Works directly on the platform models and must run on the UI thread; answer_line takes it there.
Reply run_request(const framework::AppHandle& app, const json::Value& request) {
  const json::Value* op = request.find("op");
  if (!op || !op->is_string()) return fail("a request needs an op");
  const std::string& name = op->as_string();
  if (name == "copy") return copy(request);
  if (name == "target") return target(request);
  if (name == "fullscreen") return fullscreen(request);
  if (name == "press") return press(app, request);
  if (name == "state") return state();
  return fail("unknown op " + name);
}

// Every path returns one answer, so the sender can count on a line back for each line sent. For
// example, id 7 with op "foo" gives id 7 and the error "unknown op foo".
std::string answer_line(const framework::AppHandle& app, std::string_view line) {
  auto request = json::parse(line);
  if (!request || !request->is_object()) return json::to_text(json::Object{{"id", nullptr}, {"error", "not a request"}});
  const json::Value* id = request->find("id");
  // The id is echoed as it came, whatever its JSON type, and is null when the request has none.
  json::Value key = id ? *id : json::Value(nullptr);
  // The reader's thread waits here for the result, so requests run one at a time and in the order
  // they were sent.
  auto ran = app.ui_thread().call([&app, &request] { return run_request(app, *request); });
  // There are two layers of failure: the call to the UI thread may fail, or the request itself may
  // be refused. Both are folded into one Reply.
  Reply reply = ran ? std::move(*ran) : fail(ran.error());
  if (!reply) return json::to_text(json::Object{{"id", std::move(key)}, {"error", reply.error()}});
  return json::to_text(json::Object{{"id", std::move(key)}, {"result", std::move(*reply)}});
}

std::optional<platform::Descriptor> Control::inherited_socket() {
  const auto named = platform::get_environment(std::string(kControlVariable));
  // Four characters at most keep the number at 9999 or below, so the sum in the loop cannot
  // overflow.
  if (!named || named->empty() || named->size() > 4) return std::nullopt;
  int number = 0;
  for (const char c : *named) {
    // Only plain digits pass; a sign or a blank means no socket. "12" is built as 1 and then 12.
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  auto adopted = platform::adopt_inherited(number);
  if (!adopted) return std::nullopt;
  return std::move(*adopted);
}

void Control::start(framework::AppHandle app) {
  // A second start, or a start without a valid socket, does nothing.
  if (thread_.joinable() || !socket_.valid()) return;
  // The thread uses this object, so the object must outlive it; the destructor guarantees that by
  // joining.
  thread_ = std::thread([this, app = std::move(app)] { serve(app); });
}

void Control::serve(framework::AppHandle app) {
  // Kept across reads, since one read may bring part of a line or several lines.
  std::string pending;
  char chunk[4096];
  while (!stopping_.load()) {
    // A short wait, so that the program's end is seen while the test is silent.
    auto ready = platform::wait_ready(socket_.get(), platform::Readiness::readable, std::chrono::milliseconds(100));
    if (!ready) return;
    if (!*ready) continue;
    auto got = platform::read_some(socket_.get(), chunk, sizeof chunk);
    // Zero bytes after a ready socket mean the other end was closed, which ends the service.
    if (!got || *got == 0) return;
    pending.append(chunk, *got);
    // Answers every complete line and keeps the rest: from "a\nb\nc", a and b are answered and c
    // waits for its newline.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!platform::write_all(socket_.get(), answer_line(app, line) + "\n")) return;
    }
  }
}

Control::~Control() {
  // The flag must be set before the join, or the join would last as long as the other end kept the
  // socket open. The socket member is destroyed only after this body, when the thread no longer
  // uses it.
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace quillet::automation
