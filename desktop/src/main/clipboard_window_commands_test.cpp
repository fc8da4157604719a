// The clipboard history's read commands through the router: listings with the filter, the file
// availability mark and the session checks, entry detail and pictures behind the preview gate,
// and the settings read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/try.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/store.hpp"
#include "json/codec.hpp"
#include "main/router_harness.hpp"
#include "platform/monitors.hpp"
#include "platform/testing/monitors_model.hpp"

namespace quillet {
namespace {

using clipboard_history::FormatList;
using clipboard_history::HistoryCapture;
using framework::Response;
using test_support::RouterHarness;

// The two zero bytes appended are one UTF-16 code unit, the terminator that CF_UNICODETEXT data
// ends with; a single '\0' would leave half a unit.
FormatList text_formats(const std::string& text) {
  return {{"CF_UNICODETEXT", clipboard_history::utf8_to_utf16le(text) + std::string(2, '\0')}};
}

// Each test builds its own harness and history with session 7 already open and shown, so a request
// with 7 passes the session check and 4 or 6 stands for a stale page. No framework window is
// created here; tests that move the window or listen to its events create one labelled "clipboard"
// themselves.
struct WindowCommandsFixture {
  WindowCommandsFixture() {
    h.app().manage(window);
    window->open({.id = 7, .shown = true});
  }
  // Stores an entry directly through the storage, without a router command, and returns its id.
  // QUILLET_TRY leaves the lambda at the first error, which the EXPECT below then reports; the
  // test goes on, with an id that names no stored entry.
  std::int64_t capture(const FormatList& formats, HistoryCapture capture) {
    std::int64_t id = 0;
    auto stored = h.notes().storage().run([&](storage::OpenStore& store) -> tl::expected<void, std::string> {
      auto* db = QUILLET_TRY(clipboard_history::open_clipboard_history(store));
      id = QUILLET_TRY(clipboard_history::record_clipboard_capture(*db, formats, capture, 1000 + id));
      return {};
    });
    EXPECT_TRUE(stored) << stored.error();
    return id;
  }
  // The same text goes in twice, as clipboard data and as the entry's own text, with no files,
  // thumbnail or size.
  std::int64_t text(const std::string& text) { return capture(text_formats(text), {text, "text", {}, {}, {}}); }
  // Folds success and failure into one string, so a refusal compares as "error: " plus its text. A
  // bytes answer would lose its content here, which is why the picture test calls invoke and reads
  // the response itself.
  std::string call(std::string_view window_label, std::string_view name, const std::string& body) {
    const Response r = h.invoke_direct(window_label, name, body);
    return r.kind == Response::Kind::error ? "error: " + r.text : r.text;
  }

  // Declared before the window so that it is constructed first and destroyed last.
  RouterHarness h;
  std::shared_ptr<clipboard_history::window::ClipboardWindow> window =
      std::make_shared<clipboard_history::window::ClipboardWindow>();
};

// The filter ignores case, so "alpha" finds two of the three entries, while the count in the
// answer stays 3 because it covers the whole history.
TEST(ClipboardList, FiltersCountsAllAndChecksTheSession) {
  WindowCommandsFixture f;
  f.text("alpha one");
  f.text("Beta two");
  f.text("ALPHA three");
  const std::string listed = f.call("clipboard", "clipboard_list", R"({"session":7,"query":"alpha","count":10})");
  EXPECT_NE(listed.find(R"("text":"ALPHA three")"), std::string::npos) << listed;
  EXPECT_LT(listed.find("ALPHA three"), listed.find("alpha one"));  // newest first
  EXPECT_EQ(listed.find("Beta"), std::string::npos);
  EXPECT_NE(listed.find(R"("limit":500,"count":3})"), std::string::npos) << listed;

  EXPECT_EQ(f.call("clipboard", "clipboard_list", R"({"session":6,"query":"","count":10})"), "error: 剪贴板会话已关闭");
  EXPECT_EQ(f.call("clipboard", "clipboard_list", R"({"session":7,"query":"","count":0})"), "error: 历史查询超出范围");
  // Session and count are both valid here, so only the window label can cause the refusal.
  EXPECT_EQ(f.call("settings", "clipboard_list", R"({"session":7,"query":"","count":10})"),
            "error: 此窗口无剪贴板取用权限");
  // Session 7 was accepted above; once hidden, the same number is refused like one that was never
  // open.
  clipboard_history::window::hide_clipboard_window(f.h.app(), 7);
  EXPECT_EQ(f.call("clipboard", "clipboard_list", R"({"session":7,"query":"","count":10})"), "error: 剪贴板会话已关闭");
}

// One missing file is enough to mark an entry unavailable: "both" lists here.txt and gone.txt and
// gets false, "one" lists only here.txt and gets true.
TEST(ClipboardList, MarksFileEntriesOnlyInTheClipboardWindow) {
  WindowCommandsFixture f;
  const auto folder = f.h.notes().root() / "files";
  std::filesystem::create_directories(folder);
  const std::string present = (folder / "here.txt").string();
  // The temporary stream closes at the end of this statement, so the file exists before anything
  // is listed.
  std::ofstream(present) << "x";
  const std::string missing = (folder / "gone.txt").string();
  f.capture(text_formats("both"), {"both", "files", {present, missing}, {}, {}});
  f.capture(text_formats("one"), {"one", "files", {present}, {}, {}});
  const std::string listed = f.call("clipboard", "clipboard_list", R"({"session":7,"query":"","count":10})");
  // The path goes through to_json because the separators of a Windows path are escaped in the
  // answer.
  EXPECT_NE(listed.find(R"("text":"one","kind":"files","files":[)" + json::to_json(present) + R"(],"available":true)"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find(R"(.txt"],"available":false)"), std::string::npos) << listed;
  // The history still holds the entry with the missing file, so the absent mark comes from the
  // command used and not from the data.
  const std::string main_listed = f.call("main", "clipboard_history_list", R"({"query":"","count":10})");
  EXPECT_EQ(main_listed.find(R"("available":false)"), std::string::npos) << main_listed;
}

TEST(ClipboardDetail, TextFilesAndGoneEntries) {
  WindowCommandsFixture f;
  const auto id = f.text("full text of the entry");
  EXPECT_EQ(f.call("clipboard", "clipboard_detail", R"({"session":7,"id":)" + std::to_string(id) + "}"),
            R"({"text":"full text of the entry","files":[],"available":true})");
  EXPECT_EQ(f.call("clipboard", "clipboard_detail", R"({"session":7,"id":999})"), "error: 历史记录已不存在");
  EXPECT_EQ(f.call("main", "clipboard_detail", R"({"session":7,"id":1})"), "error: 此窗口无剪贴板取用权限");
}

TEST(ClipboardImage, ThumbnailsAndEntriesWithoutAPicture) {
  WindowCommandsFixture f;
  const auto text = std::to_string(f.text("words"));
  // A text entry has neither a thumbnail nor a full picture, so both values of the flag must give
  // the same error.
  for (const char* full : {"false", "true"}) {
    EXPECT_EQ(f.call("clipboard", "clipboard_image", R"({"session":7,"id":)" + text + R"(,"full":)" + full + "}"),
              "error: 此记录没有图片")
        << full;
  }
  // The PNG data is deliberately no picture: with full set to false the stored thumbnail bytes
  // must come back unchanged, without the original being decoded.
  const auto picture = f.capture({{"PNG", "not decoded"}}, {"", "image", {}, std::string("thumb-png"), {{2, 3}}});
  const Response thumb =
      f.h.invoke("clipboard", "clipboard_image", R"({"session":7,"id":)" + std::to_string(picture) + R"(,"full":false})");
  ASSERT_EQ(thumb.kind, Response::Kind::bytes) << thumb.text;
  EXPECT_EQ(std::string(thumb.bytes.begin(), thumb.bytes.end()), "thumb-png");
}

// The session has to be checked after the gate is passed. A check made only before the wait would
// let this read return the text of an entry whose window has since closed.
TEST(ClipboardImage, AReadWaitingForThePreviewGateSeesTheClosedSession) {
  WindowCommandsFixture f;
  const auto id = std::to_string(f.text("words"));
  auto held = f.window->preview_gate.try_acquire();
  ASSERT_TRUE(held);
  // The test holds the gate's permit, so this request queues; the loop below waits until it has,
  // otherwise the session could close before the read reached the gate.
  auto waiting = f.h.start_direct("clipboard", "clipboard_detail", R"({"session":7,"id":)" + id + "}");
  while (f.window->preview_gate.waiting() == 0) std::this_thread::yield();
  // Closing must come before the permit is released, or the read could finish while session 7 is
  // still open.
  clipboard_history::window::hide_clipboard_window(f.h.app(), 7);
  held.reset();
  EXPECT_EQ(RouterHarness::wait(waiting).text, "剪贴板会话已关闭");
  // The refused read has to give its permit back too, or later previews would wait forever.
  EXPECT_EQ(f.window->preview_gate.available(), 1u);
}

TEST(ClipboardMaterial, OnlyForTheOpenSession) {
  WindowCommandsFixture f;
  EXPECT_EQ(f.call("clipboard", "clipboard_material", R"({"session":4})"), "error: 剪贴板会话已关闭");
  EXPECT_EQ(f.call("main", "clipboard_material", R"({"session":7})"), "error: 此窗口无剪贴板取用权限");
}

// The gate is the reverse of the listing's: the settings window may read this and the clipboard
// window may not.
TEST(ClipboardSettings, AFreshHistoryAndTheWindowGate) {
  WindowCommandsFixture f;
  EXPECT_EQ(f.call("settings", "clipboard_settings", "{}"), R"({"limit":500,"count":0})");
  EXPECT_EQ(f.call("clipboard", "clipboard_settings", "{}"), "error: 此窗口无历史设置权限");
}

// At x 1548 a width of 660 would reach 2208, beyond the 1920 wide monitor, so the window grows
// leftwards: 1260 + 660 = 1920 keeps it on the screen. Collapsing moves it back by the same 288 to
// 1548.
TEST(ClipboardLayout, WidensToTheLeftAndBackThroughTheRouter) {
  platform::monitor_model().set_monitors({{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  WindowCommandsFixture f;
  const auto app = f.h.app();
  auto made = app.ui_thread().call([app] {
    framework::WindowConfig config;
    config.label = "clipboard";
    return app.create_window(config);
  });
  // The first test covers the call to the UI thread, the second the creation of the window.
  ASSERT_TRUE(made && *made);
  const auto window = app.get_window("clipboard");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->set_position({1548, 100}));
  EXPECT_EQ(f.call("clipboard", "clipboard_layout", R"({"session":7,"expanded":true})"), R"("left")");
  EXPECT_EQ(window->outer_position().value(), (framework::Position{1260, 100}));
  EXPECT_EQ(window->inner_size().value(), (framework::Size{660, 440}));
  EXPECT_EQ(f.call("clipboard", "clipboard_layout", R"({"session":7,"expanded":false})"), R"("right")");
  EXPECT_EQ(window->outer_position().value(), (framework::Position{1548, 100}));
  EXPECT_EQ(f.call("clipboard", "clipboard_layout", R"({"session":6,"expanded":true})"), "error: 剪贴板会话已关闭");
}

TEST(ClipboardClose, EndsOnlyTheOpenSessionAndTellsThePage) {
  WindowCommandsFixture f;
  const auto app = f.h.app();
  auto made = app.ui_thread().call([app] {
    framework::WindowConfig config;
    config.label = "clipboard";
    return app.create_window(config);
  });
  ASSERT_TRUE(made && *made);
  std::vector<std::string> hidden;
  std::mutex mutex;
  // Registered before any close request, so an event sent by the stale one would be recorded as
  // well.
  f.h.app().events().listen_native("clipboard-hide", framework::EventTarget::any_label("clipboard"),
                                   [&](const framework::EventMessage& m) {
                                     std::lock_guard lock(mutex);
                                     hidden.push_back(m.payload);
                                   });
  EXPECT_EQ(f.call("clipboard", "clipboard_ready", "{}"), R"({"session":7,"advance":0})");
  // A stale close answers null just like a real one, so only the session state and the events tell
  // them apart.
  EXPECT_EQ(f.call("clipboard", "clipboard_close", R"({"session":6})"), "null");
  EXPECT_TRUE(f.window->session());
  EXPECT_EQ(f.call("clipboard", "clipboard_close", R"({"session":7})"), "null");
  EXPECT_FALSE(f.window->session());
  EXPECT_EQ(f.call("clipboard", "clipboard_ready", "{}"), "null");
  std::lock_guard lock(mutex);
  // Exactly one event is expected, which proves that the close for session 6 sent none.
  EXPECT_EQ(hidden, std::vector<std::string>{R"({"session":7,"advance":0})"});
}

}  // namespace
}  // namespace quillet
