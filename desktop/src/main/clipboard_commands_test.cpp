// The clipboard history's limit command through the whole command path: its window gate, the
// two-step lowering, the event after a saved change only, and the refusal during shutdown.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/try.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/store.hpp"
#include "main/router_harness.hpp"

namespace quillet {
namespace {

using framework::Response;
using test_support::RouterHarness;

// Puts a clipboard service into a harness app and records the payloads of its state event, so a
// test can compare a command's answer with the number of events it caused. The capture helper
// fills the history through the storage directly, without the command path, and therefore adds no
// events of its own. Events and their count are guarded by the mutex because the listener is a
// callback.
struct CommandsFixture {
  CommandsFixture() {
    // Without the managed service the command would answer that the storage is unavailable.
    h.app().manage(service);
    h.app().events().listen_native("clipboard-history-state", framework::EventTarget::any(),
                                   [this](const framework::EventMessage& m) {
                                     std::lock_guard lock(mutex);
                                     events.push_back(m.payload);
                                   });
  }
  Response configure(std::string_view window, std::string_view body) {
    return h.invoke(window, "clipboard_configure", std::string(body));
  }
  void capture(int n) {
    auto stored = h.notes().storage().run([this, n](storage::OpenStore& store) -> tl::expected<void, std::string> {
      auto* db = QUILLET_TRY(clipboard_history::open_clipboard_history(store));
      for (int i = 0; i < n; ++i) {
        // The counter runs on across calls, so no two captures share a text: 120 captures and then
        // one more give "entry 0" to "entry 120" and a count of 121.
        const std::string text = "entry " + std::to_string(captured++);
        // The text is stored as UTF-16 with two zero bytes as its terminator.
        const clipboard_history::FormatList formats = {
            {"CF_UNICODETEXT", clipboard_history::utf8_to_utf16le(text) + std::string(2, '\0')}};
        QUILLET_TRY(clipboard_history::record_clipboard_capture(*db, formats, {text, "text", {}, {}, {}}, 1));
      }
      return {};
    });
    ASSERT_TRUE(stored) << stored.error();
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  RouterHarness h;
  int captured = 0;
  std::shared_ptr<clipboard_history::Service> service = std::make_shared<clipboard_history::Service>();
  std::mutex mutex;
  std::vector<std::string> events;
};

std::string body_of(const Response& r) { return r.text; }

TEST(ClipboardConfigure, OnlyTheSettingsWindow) {
  CommandsFixture f;
  for (const auto window : {"main", "clipboard"}) {
    const auto answer = f.h.invoke_direct(window, "clipboard_configure", std::string(R"({"limit":300})"));
    EXPECT_EQ(body_of(answer), "此窗口无历史设置权限") << window;
  }
  EXPECT_EQ(f.event_count(), 0u);
}

TEST(ClipboardConfigure, LoweringTakesTwoCallsAndOnlyASaveEmits) {
  CommandsFixture f;
  f.capture(120);
  // Lowering from 500 to 300 asks for confirmation even though 120 entries fit and none would be
  // removed.
  const auto first = f.configure("settings", R"({"limit":300,"confirmed":null})");
  EXPECT_EQ(body_of(first), R"({"settings":{"limit":500,"count":120},"saved":false,"removeCount":0})");
  EXPECT_EQ(f.event_count(), 0u);
  // A capture in between: the confirmation no longer matches.
  f.capture(1);
  // The confirmation says 120 but the history now holds 121, so nothing is saved and the answer
  // carries the settings to confirm next.
  EXPECT_EQ(body_of(f.configure("settings", R"({"limit":300,"confirmed":{"limit":500,"count":120}})")),
            R"({"settings":{"limit":500,"count":121},"saved":false,"removeCount":0})");
  EXPECT_EQ(body_of(f.configure("settings", R"({"limit":300,"confirmed":{"limit":500,"count":121}})")),
            R"({"settings":{"limit":300,"count":121},"saved":true,"removeCount":0})");
  // Of the three calls only the last saved, hence one event.
  EXPECT_EQ(f.event_count(), 1u);
  // Raising saves at once.
  EXPECT_EQ(body_of(f.configure("settings", R"({"limit":1000})")),
            R"({"settings":{"limit":1000,"count":121},"saved":true,"removeCount":0})");
  EXPECT_EQ(f.event_count(), 2u);
  EXPECT_EQ(f.events.back(), R"({"recorded":0,"skipped":0,"cancelled":0,"error":null})");
}

TEST(ClipboardConfigure, RefusalsAreLoggedAndChangeNothing) {
  CommandsFixture f;
  const auto log = f.h.notes().root() / "logs" / "storage-error.txt";
  std::filesystem::create_directories(log.parent_path());
  // 50 lies below the lowest limit of 100, and the refusal is logged.
  EXPECT_EQ(body_of(f.configure("settings", R"({"limit":50})")), "历史条数须为 100–5000");
  EXPECT_TRUE(std::filesystem::exists(log));
  // While a hold is in place the service counts as shutting down and refuses the change; the same
  // call succeeds after the release.
  f.service->add_hold();
  EXPECT_EQ(body_of(f.configure("settings", R"({"limit":600})")), "剪贴板服务正在结束，请稍后重试");
  f.service->release_hold();
  EXPECT_EQ(body_of(f.configure("settings", R"({"limit":600})")),
            R"({"settings":{"limit":600,"count":0},"saved":true,"removeCount":0})");
}

}  // namespace
}  // namespace quillet
