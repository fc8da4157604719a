// The appearance and icon library commands through the whole command path: a change applied
// to the island before it is stored and put back when the store refuses, the three revision
// texts, the events in their order, and the window gates.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "appearance/store.hpp"
#include "appearance/validation.hpp"
#include "image/fixtures.hpp"
#include "image/intake_gate.hpp"
#include "island/island.hpp"
#include "island/motion_host.hpp"
#include "island/motion_init.hpp"
#include "json/codec.hpp"
#include "main/router_harness.hpp"
#include "platform/monitors.hpp"
#include "platform/registry.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "records/icon_library.hpp"

namespace quillet {
namespace {

using framework::Response;
using test_support::RouterHarness;

// Runs commands against a RouterHarness whose island has modelled monitors and registry and a
// present hook that counts its calls. A command's effect is then read in three places: its answer,
// the motion's snapshot and the recorded events. The recorded events and the counter are written
// by callbacks, so one mutex guards them. Tests that expect events wait with take_events; those
// that expect none use events_after_a_read. The revision starts at 0, rises by one with a stored
// change to the appearance or the library, and a call naming an older one is refused.
std::string set_args(const Appearance& a) { return "{\"appearance\":" + json::to_json(a) + "}"; }

class AppearanceCommands : public ::testing::Test {
 protected:
  AppearanceCommands() {
    std::filesystem::create_directories(h_.notes().root() / "logs");
    monitors_.set_monitors({{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    // The motion state is worked out from monitors_, so the monitor has to be set before this
    // call.
    auto state = island::create_motion_state(std::nullopt, {}, monitors_, {0, 0});
    EXPECT_TRUE(state) << state.error();
    motion_->set(std::move(*state));
    auto host = std::make_shared<island::MotionHost>();
    host->monitors = &monitors_;
    host->registry = &registry_;
    // Takes the place of real presenting and reports success. The count lets a test see that the
    // island was touched even when its final values equal the old ones.
    host->present = [this](const framework::Window&, island::MotionState&, bool) -> tl::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      ++presented_;
      // An installation that begins while the change is applied.
      if (install_on_present_) h_.updates().set_installing(true);
      return {};
    };
    // Accepts the thread function and drops it, so no motion thread changes the snapshot beside
    // the tests.
    host->start_thread = [](std::function<void()>) -> tl::expected<void, std::string> { return {}; };
    const auto app = h_.app();
    app.manage(host);
    app.manage(motion_);
    app.manage(std::make_shared<island::Island>(island::IslandSwitches{true, true}));
    // The window is created on the UI thread. The result is nested: the outer value tells whether
    // the call ran there, the inner one whether the window was made, hence the double check below.
    auto made = app.ui_thread().call([app] {
      framework::WindowConfig config;
      config.label = "main";
      config.url = "index.html";
      return app.create_window(std::move(config));
    });
    EXPECT_TRUE(made && *made);
    // Each event is kept as its name, a space and the payload, for example "icon-library-changed
    // null", so one string comparison covers both.
    for (const char* event : {"appearance-changed", "icon-library-changed"}) {
      app.listen_any(event, [this, event](const framework::EventMessage& m) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + " " + m.payload);
      });
    }
  }

  // The body runs before any member is destroyed, so the motion is cleared while the models and
  // the app still exist.
  ~AppearanceCommands() override { motion_->clear(); }

  // The events heard so far once `count` have arrived (they are delivered on the event loop).
  std::vector<std::string> take_events(std::size_t count) {
    // 2000 rounds of 5 ms give the events at least 10 s. After that whatever has arrived is
    // returned, so a missing event fails the caller's comparison instead of hanging the test.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex_);
        // The exchange empties the list, so the next call sees only later events. More than
        // `count` may be returned if more had arrived.
        if (events_.size() >= count) return std::exchange(events_, {});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // A call that is answered after any event it would have emitted: the events are in order.
  std::vector<std::string> events_after_a_read() {
    (void)h_.invoke("settings", "appearance_get");
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  // Reads what the island currently uses, not what is stored; the rollback tests depend on that
  // difference.
  double island_opacity() { return motion_->snapshot()->opacity; }

  int presented() {
    std::lock_guard lock(mutex_);
    return presented_;
  }

  // The flag belongs to the open store, so it is changed inside a storage run. It stays set until
  // it is changed again.
  void set_write_failure(bool on) {
    (void)h_.notes().storage().run([on](storage::OpenStore& store) -> tl::expected<void, std::string> {
      store.injected_write_failure = on;
      return {};
    });
  }

  // Reads an answer as an appearance. A refused or unreadable answer records a failure and yields
  // a default-constructed value, so the test can go on to its other checks.
  Appearance stored(const Response& r) {
    EXPECT_EQ(r.kind, Response::Kind::json) << r.text;
    auto read = read_appearance_json(r.text);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : Appearance{};
  }

  // Declared first and so destroyed last, after the models and the motion.
  RouterHarness h_;
  platform::MonitorModel monitors_;
  platform::RegistryModel registry_;
  std::shared_ptr<island::motion::Motion> motion_ = std::make_shared<island::motion::Motion>();
  // Guards presented_, install_on_present_ and events_.
  std::mutex mutex_;
  int presented_ = 0;
  bool install_on_present_ = false;
  std::vector<std::string> events_;
};

TEST_F(AppearanceCommands, ReadsTheDefaultFromEveryWindowThatMayRead) {
  for (const char* window : {"main", "settings", "search", "clipboard", "preview"}) {
    EXPECT_EQ(stored(h_.invoke(window, "appearance_get")), appearance::default_appearance()) << window;
  }
  // The registry model holds no theme value yet, and that reads as dark; a value of 1 then reads
  // as light.
  EXPECT_EQ(h_.invoke("main", "appearance_system_theme").text, "\"dark\"");
  registry_.set_dword(platform::kPersonalizeKey, "AppsUseLightTheme", 1);
  EXPECT_EQ(h_.invoke("clipboard", "appearance_system_theme").text, "\"light\"");
  // The settings window passes the gate and learns that the state is not ready, while the search
  // window is turned away by the gate itself.
  EXPECT_EQ(h_.invoke("settings", "appearance_material_status").text, "材质状态尚未就绪");
  EXPECT_EQ(h_.invoke_direct("search", "appearance_material_status").text, "不允许读取材质");
}

TEST_F(AppearanceCommands, SetAppliesStoresAndAnnounces) {
  Appearance a = appearance::default_appearance();
  a.opacity = 0.95;
  EXPECT_EQ(h_.invoke_direct("main", "appearance_set", set_args(a)).text, "此操作仅允许设置窗口调用");
  const Appearance saved = stored(h_.invoke("settings", "appearance_set", set_args(a)));
  // The default carries revision 0, and the answer carries the new number rather than the one
  // sent.
  EXPECT_EQ(saved.revision, 1u);
  EXPECT_EQ(island_opacity(), 0.95);
  // The payload is the appearance as stored, new revision included, so a listener needs no further
  // read.
  EXPECT_EQ(take_events(1), std::vector<std::string>{"appearance-changed " + json::to_json(saved)});
  EXPECT_EQ(stored(h_.invoke("preview", "appearance_get")), saved);

  // The same values at the current revision, reselect null: stored again as revision 2.
  const Response again = h_.invoke("settings", "appearance_set",
                                   "{\"appearance\":" + json::to_json(saved) + ",\"reselectMaterial\":null}");
  EXPECT_EQ(stored(again).revision, 2u);
  EXPECT_EQ(take_events(1).size(), 1u);

  // A page that still holds revision 1.
  EXPECT_EQ(h_.invoke("settings", "appearance_set", set_args(saved)).text, "外观已更新，请刷新后重试");
  // Revision 2 is current here, so only the opacity of 0.5 can be the ground for refusal.
  a.opacity = 0.5;
  a.revision = 2;
  EXPECT_EQ(h_.invoke("settings", "appearance_set", set_args(a)).text, appearance::kInvalidAppearanceText);
  // Neither refused call may announce anything or move the island away from the 0.95 saved
  // earlier.
  EXPECT_TRUE(events_after_a_read().empty());
  EXPECT_EQ(island_opacity(), 0.95);
}

TEST_F(AppearanceCommands, AFailedSaveRestoresTheIslandAndAnnouncesNothing) {
  Appearance a = appearance::default_appearance();
  a.opacity = 0.85;
  set_write_failure(true);
  // Counted from a baseline, since only the presents caused by this command matter.
  const int before = presented();
  EXPECT_EQ(h_.invoke("settings", "appearance_set", set_args(a)).text, "injected write failure");
  // 0.9 is the default opacity; the 0.85 was applied and then undone.
  EXPECT_EQ(island_opacity(), 0.9);
  EXPECT_GE(presented(), before + 2);  // applied, then put back
  EXPECT_TRUE(events_after_a_read().empty());
  // The store kept revision 0, so a page that retries with the same revision is not stale.
  EXPECT_EQ(stored(h_.invoke("settings", "appearance_get")).revision, 0u);
  // The log notes the failed operation, not its text.
  const auto line = storage::test_support::file_bytes(h_.notes().root() / "logs" / "storage-error.txt");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with(" storage operation failed\n"));
}

// The command starts while no installation runs and applies 0.85; the present hook then switches
// the installation on, so the refusal comes only after the island has changed.
TEST_F(AppearanceCommands, AnInstallationBegunDuringTheChangePutsTheIslandBack) {
  Appearance a = appearance::default_appearance();
  a.opacity = 0.85;
  {
    std::lock_guard lock(mutex_);
    install_on_present_ = true;
  }
  EXPECT_EQ(h_.invoke("settings", "appearance_set", set_args(a)).text, "正在安装更新，请稍候。");
  EXPECT_EQ(island_opacity(), 0.9);
  // The read inside this helper is itself refused here, which does no harm because its answer is
  // ignored.
  EXPECT_TRUE(events_after_a_read().empty());
  // While it installs, the library's reads are refused too.
  for (const auto& [name, args] : std::vector<std::pair<const char*, std::string>>{
           {"icon_library_list", "{}"},
           {"icon_library_get", R"({"id":"legacy-emoji"})"},
           {"icon_library_delete", R"({"id":"legacy-emoji","revision":0})"},
           {"appearance_get", "{}"}}) {
    EXPECT_EQ(h_.invoke("settings", name, args).text, "正在安装更新，请稍候。") << name;
  }
}

// Both calls start before either is waited for and both name revision 0. Whichever stores first
// moves the revision to 1, so the other is stale. Either may win, so the test counts successes and
// then looks at the loser's text.
TEST_F(AppearanceCommands, TwoSavesOfOneRevisionRunOneAfterTheOther) {
  const std::string entry =
      R"({"id":"","name":"Heart","assetId":null,"emoji":"❤️","columns":1,"delays":[100],"scale":1,"x":0,"y":0,)"
      R"("tint":null,"poster":0,"revision":0})";
  const std::string args = "{\"entry\":" + entry + ",\"revision\":0}";
  auto first = h_.start_direct("settings", "icon_library_save", args);
  auto second = h_.start_direct("settings", "icon_library_save", args);
  const Response a = RouterHarness::wait(first);
  const Response b = RouterHarness::wait(second);
  EXPECT_EQ((a.kind == Response::Kind::json) + (b.kind == Response::Kind::json), 1) << a.text << " / " << b.text;
  EXPECT_EQ(a.kind == Response::Kind::json ? b.text : a.text, "外观已更新，请重试");
}

// A refusal by the window gate leaves no log file, while an invalid id from a permitted window is
// logged. The two existence checks around the second call tell them apart.
TEST_F(AppearanceCommands, IconAssetChecksItsWindowAndId) {
  EXPECT_EQ(h_.invoke_direct("search", "icon_asset", "{\"id\":\"x\"}").text, "不允许读取图标");
  EXPECT_FALSE(std::filesystem::exists(h_.notes().root() / "logs" / "storage-error.txt"));
  EXPECT_EQ(h_.invoke("preview", "icon_asset", "{\"id\":\"x\"}").text, "无效图标标识");
  EXPECT_TRUE(std::filesystem::exists(h_.notes().root() / "logs" / "storage-error.txt"));
}

TEST_F(AppearanceCommands, LibrarySaveAndDeleteAnnounceTheLibraryThenTheAppearance) {
  const std::string entry =
      R"({"id":"","name":" Heart ","assetId":null,"emoji":"❤️","columns":1,"delays":[100],"scale":1,"x":0,"y":0,)"
      R"("tint":null,"poster":0,"revision":0})";
  // A negative revision is an error and changes nothing: the save with revision 0 further down
  // still succeeds.
  EXPECT_EQ(h_.invoke("settings", "icon_library_save", "{\"entry\":" + entry + ",\"revision\":-1}").kind,
            Response::Kind::error);
  EXPECT_EQ(h_.invoke_direct("main", "icon_library_list").text, "此操作仅允许设置窗口调用");
  EXPECT_EQ(h_.invoke_direct("clipboard", "icon_library_get", "{\"id\":\"legacy-emoji\"}").text, "不允许读取图标");

  const Response saved = h_.invoke("settings", "icon_library_save", "{\"entry\":" + entry + ",\"revision\":0}");
  ASSERT_EQ(saved.kind, Response::Kind::json) << saved.text;
  // One save gives two events, and their order matters: the library's comes first, so that it
  // precedes the appearance that refers to the new entry.
  const auto events = take_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "icon-library-changed null");
  EXPECT_TRUE(events[1].starts_with("appearance-changed {\"version\":1,\"revision\":1,"));
  // The first save moved the shared revision to 1, so repeating it with 0 is refused.
  EXPECT_EQ(h_.invoke("settings", "icon_library_save", "{\"entry\":" + entry + ",\"revision\":0}").text,
            "外观已更新，请重试");
  EXPECT_TRUE(events_after_a_read().empty());

  const Response listed = h_.invoke("settings", "icon_library_list");
  ASSERT_EQ(listed.kind, Response::Kind::json);
  // The prefix "id":" is 6 characters long and the generated id is 64, so this cuts out exactly
  // the id.
  const std::string id = listed.text.substr(listed.text.find("\"id\":\"") + 6, 64);
  EXPECT_EQ(h_.invoke("main", "icon_library_get", "{\"id\":\"" + id + "\"}").kind, Response::Kind::json);
  // Saving the entry also made it the current icon.
  EXPECT_EQ(stored(h_.invoke("main", "appearance_get")).icon, (Icon{IconKind::library, id}));

  // Deleting names revision 1, left by the save, and answers with revision 2 and no entry.
  const Response removed = h_.invoke("settings", "icon_library_delete", "{\"id\":\"" + id + "\",\"revision\":1}");
  ASSERT_EQ(removed.kind, Response::Kind::json) << removed.text;
  EXPECT_TRUE(removed.text.starts_with("{\"entry\":null,\"appearance\":{\"version\":1,\"revision\":2,"));
  EXPECT_EQ(take_events(2).size(), 2u);
}

// Copies the text into a binary body. The import commands refuse a string body, so the type chosen
// here decides how the call is answered.
framework::Bytes bytes_of(std::string_view text) { return framework::Bytes(text.begin(), text.end()); }

TEST_F(AppearanceCommands, IconImportStoresASafePictureOnceAndServesItBack) {
  const std::string svg =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="10" height="10"/></svg>)~";
  EXPECT_EQ(h_.invoke_direct("main", "icon_import", bytes_of(svg)).text, "此操作仅允许设置窗口调用");
  EXPECT_EQ(h_.invoke("settings", "icon_import", std::string("{}")).text, "需要二进制图标");
  // 2 MiB is 2,097,152 bytes, so this body is one byte too long.
  EXPECT_EQ(h_.invoke("settings", "icon_import", framework::Bytes(2'097'153, '<')).text, "图标文件须在 2 MiB 以内");
  {
    // Holding the intake gate makes the import find it taken; leaving the block gives it back for
    // the calls below.
    auto busy = image::try_enter_image_intake();
    ASSERT_TRUE(busy);
    EXPECT_EQ(h_.invoke("settings", "icon_import", bytes_of(svg)).text, "正在处理另一张图片，请稍后再试");
  }
  h_.updates().set_installing(true);
  EXPECT_EQ(h_.invoke("settings", "icon_import", bytes_of(svg)).text, "正在安装更新，请稍候。");
  EXPECT_EQ(h_.invoke("settings", "icon_library_import", bytes_of(svg)).text, "正在安装更新，请稍候。");
  h_.updates().set_installing(false);
  // None of the refusals so far is logged. The picture with a script is the first to leave a log
  // entry.
  EXPECT_FALSE(std::filesystem::exists(h_.notes().root() / "logs" / "storage-error.txt"));
  EXPECT_EQ(h_.invoke("settings", "icon_import", bytes_of("<svg><script/></svg>")).text,
            "SVG 仅支持静态形状与渐变；不接受文本、嵌入图、脚本、动画或滤镜");
  EXPECT_TRUE(std::filesystem::exists(h_.notes().root() / "logs" / "storage-error.txt"));

  const Response first = h_.invoke("settings", "icon_import", bytes_of(svg));
  ASSERT_EQ(first.kind, Response::Kind::json) << first.text;
  // The longer side becomes 256 and the ratio is kept: 100 by 50 gives 256 by 128.
  EXPECT_TRUE(first.text.ends_with(R"(","width":256,"height":128})")) << first.text;
  const Response again = h_.invoke("settings", "icon_import", bytes_of(svg));
  // The same bytes give the same answer, asset id included.
  EXPECT_EQ(again.text, first.text);
  const std::string id = first.text.substr(first.text.find("\"assetId\":\"") + 11, 64);
  const Response served = h_.invoke("main", "icon_asset", "{\"id\":\"" + id + "\"}");
  ASSERT_EQ(served.kind, Response::Kind::bytes) << served.text;
  // The SVG is served back as a PNG, known by the first four bytes of the PNG signature.
  EXPECT_EQ(std::string(served.bytes.begin(), served.bytes.begin() + 4), "\x89PNG");

  const Response png = h_.invoke(
      "settings", "icon_import", bytes_of(image::fixtures::png_of(image::fixtures::pattern(16, 16, image::ColorType::rgba8))));
  ASSERT_EQ(png.kind, Response::Kind::json) << png.text;
  // Small pictures are enlarged too: 16 by 16 becomes 256 by 256.
  EXPECT_TRUE(png.text.ends_with(R"(","width":256,"height":256})")) << png.text;
}

TEST_F(AppearanceCommands, LibraryImportAnswersTheSheet) {
  const std::string gif = image::fixtures::solid_gif(32, 32, 2, 4);
  EXPECT_EQ(h_.invoke_direct("main", "icon_library_import", bytes_of(gif)).text, "此操作仅允许设置窗口调用");
  EXPECT_EQ(h_.invoke("settings", "icon_library_import", std::string("{}")).text, "需要二进制素材");
  // One byte more than 8 × 1,048,576 = 8,388,608.
  EXPECT_EQ(h_.invoke("settings", "icon_library_import", framework::Bytes(8'388'609, 'G')).text, "图标素材须在 8 MB 以内");
  // 121 frames are one over the limit, and at 1 by 1 pixel the file stays far below the size
  // limit.
  EXPECT_EQ(h_.invoke("settings", "icon_library_import", bytes_of(image::fixtures::solid_gif(1, 1, 121, 2))).text,
            "动画最多支持 120 帧，请缩短后重试");
  const Response sheet = h_.invoke("settings", "icon_library_import", bytes_of(gif));
  ASSERT_EQ(sheet.kind, Response::Kind::json) << sheet.text;
  // Two frames give two columns. GIF delays count hundredths of a second, so 4 becomes 40 ms.
  EXPECT_TRUE(sheet.text.ends_with(R"(","columns":2,"delays":[40,40]})")) << sheet.text;
  // An import only answers the sheet; it announces no change to the library or the appearance.
  EXPECT_TRUE(events_after_a_read().empty());
}

}  // namespace
}  // namespace quillet
