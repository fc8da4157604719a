// The shell commands over a running application: settings opening and navigation, the exit
// after the main page saved, closing windows, the session description, fonts and the
// clipboard's file list.
#include "main/shell_commands.hpp"

#include <gtest/gtest.h>

#include "clipboard/clipboard_history.hpp"
#include "commands/command_table.hpp"
#include "json/codec.hpp"
#include "main/runtime.hpp"
#include "main/shell_test_support.hpp"
#include "platform/clipboard.hpp"
#include "platform/process.hpp"
#include "platform/testing/clipboard_model.hpp"
#include "storage/page_test_support.hpp"
#include "storage/reads.hpp"
#include "storage/save.hpp"
#include "storage/storage.hpp"
#include "updates/updates.hpp"

namespace quillet {
namespace {

using test_support::PageEvents;
using test_support::RunningApp;

// Runs the shell commands against a live application whose UI thread is not the test's thread.
// Coroutine commands go through finish, which blocks the test until the Runtime's executor has
// completed them, while window calls go through on_ui. Since events and exits are posted, the
// tests call settle or wait_exit before they look at the effects. Notes storage is not there from
// the start: a test that needs pages calls add_storage first. Each test has its own application,
// because the fixture owns it.
class ShellCommandsTest : public ::testing::Test {
 protected:
  template <class T>
  T finish(asio::awaitable<T> work) {
    // The future hands the coroutine's result to the test thread and rethrows an exception from
    // it. Blocking here is harmless to the commands' UI steps, as those run on another thread.
    auto future = asio::co_spawn(running.app().state<Runtime>()->executor(), std::move(work), asio::use_future);
    return future.get();
  }

  tl::expected<void, std::string> open_settings(std::string window, std::string section,
                                                std::optional<std::string> page = std::nullopt) {
    return finish(open_settings_section(running.app(), std::move(window), std::move(section), std::move(page)));
  }

  // A notes storage with the daily page "daily-1" and the archived page "archived-1".
  void add_storage() {
    auto storage = std::make_shared<storage::Storage>(storage::open_notes_database(running.data_root()));
    // Both pages are saved the same way, then one is moved to the archive by a direct statement,
    // so they differ in the state that the page check asks for.
    auto saved = storage->run([](storage::OpenStore& store) -> tl::expected<void, std::string> {
      for (const char* id : {"daily-1", "archived-1"}) {
        auto receipt = storage::save_page(store, "r", storage::test_support::text_page(id, 1, id, "text"));
        if (!receipt) return tl::unexpected(receipt.error());
      }
      return store.connection.execute("UPDATE pages SET state = 'archived' WHERE page_id = 'archived-1'");
    });
    ASSERT_TRUE(saved) << saved.error();
    // Handed to the application after the pages are in place, so no command can see a half-filled
    // storage.
    running.app().manage(std::move(storage));
  }

  framework::Window window(const std::string& label) {
    framework::WindowConfig config;
    config.label = label;
    auto made = running.on_ui([&] { return running.app().create_window(config); });
    // An EXPECT, since an ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE(made);
    return *made;
  }

  RunningApp running;
};

// Each call passes the checks before the one it aims at, so the texts also pin down the order of
// the checks.
TEST_F(ShellCommandsTest, SettingsOpenRefusals) {
  add_storage();
  EXPECT_EQ(open_settings("settings", "general").error(), "Only the main window may mutate the sample");
  EXPECT_EQ(open_settings("main", "Archived").error(), "无效设置路径");
  // The page exists and is archived; it is the section "general" that makes the request invalid.
  EXPECT_EQ(open_settings("main", "general", "archived-1").error(), "仅归档页可显式只读展示");
  // A page that exists in another state and one that does not exist fail with different texts,
  // both from the storage.
  EXPECT_EQ(open_settings("main", "archived", "daily-1").error(), storage::kPageMovedText);
  EXPECT_EQ(open_settings("main", "archived", "missing").error(), "Query returned no rows");
  // After five refusals no settings window may have been created.
  EXPECT_FALSE(running.app().get_window("settings"));
}

TEST_F(ShellCommandsTest, SettingsOpenWithAPageWaitsForNoInstallation) {
  add_storage();
  // The page asked for is archived and readable, so the refusal can come from the running
  // installation alone.
  running.app().state<updates::Updates>()->set_installing(true);
  EXPECT_EQ(open_settings("main", "archived", "archived-1").error(), "正在安装更新，请稍候。");
  // Without a page there is nothing stored to read.
  EXPECT_TRUE(open_settings("main", "about"));
}

TEST_F(ShellCommandsTest, SettingsOpenOpensThenNavigates) {
  add_storage();
  ASSERT_TRUE(open_settings("main", "archived", "archived-1"));
  auto settings = running.app().get_window("settings");
  ASSERT_TRUE(settings);
  // The first opening carries section and page in the address; no event is needed for it.
  EXPECT_EQ(settings->config().url, "index.html?window=settings&section=archived&page=archived-1");
  EXPECT_TRUE(settings->is_visible().value());
  EXPECT_TRUE(settings->is_focused().value());

  // Attached after the first opening, so what is counted below comes from the two later requests.
  PageEvents page(running.app(), "settings");
  page.listen("settings-navigate");
  // Minimized on purpose: the next request has to restore the window as well as navigate it.
  ASSERT_TRUE(settings->minimize());
  ASSERT_TRUE(open_settings("main", "general"));
  ASSERT_TRUE(open_settings("main", "archived", "archived-1"));
  running.settle();
  const auto received = page.received();
  // Two requests, two events: the open window was reused both times, and the order of the requests
  // was kept.
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].payload, R"({"section":"general","pageId":null})");
  EXPECT_EQ(received[1].payload, R"({"section":"archived","pageId":"archived-1"})");
  EXPECT_FALSE(settings->is_minimized().value());
  EXPECT_TRUE(settings->is_focused().value());
}

// Goes from refusal to success within one application, so it also shows that a refused exit leaves
// nothing behind that blocks the next.
TEST_F(ShellCommandsTest, FinishExitRefusesWhileAnUpdateIsPrepared) {
  EXPECT_EQ(finish(storage_finish_exit(running.app(), "settings")).error(),
            commands::kMainOnly.refusal);
  auto updates = running.app().state<updates::Updates>();
  updates->set_install_pending(true);
  EXPECT_EQ(finish(storage_finish_exit(running.app(), "main")).error(), "正在准备更新");
  running.settle();
  EXPECT_FALSE(running.ended());
  // Still accepting, because the pending update is checked before the clipboard history is shut
  // down.
  EXPECT_TRUE(running.app().state<clipboard_history::Service>()->accepting());

  updates->set_install_pending(false);
  ASSERT_TRUE(finish(storage_finish_exit(running.app(), "main")));
  EXPECT_EQ(running.wait_exit(), 0);
  // The state can still be asked for after the run has ended, since the fixture keeps an
  // application handle.
  EXPECT_FALSE(running.app().state<clipboard_history::Service>()->accepting());
}

TEST_F(ShellCommandsTest, CloseWindowClosesOnlyTheCallersWindow) {
  const auto main = window("main");
  const auto preview = window("preview");
  PageEvents page(running.app(), "main");
  // With this listener the main page counts as handling the exit, so closing "main" sends it the
  // request instead of ending the program.
  page.listen("storage-exit-request");
  ASSERT_TRUE(running.on_ui([&] { return close_window(running.app(), "preview"); }));
  running.settle();
  EXPECT_FALSE(preview.is_open());
  ASSERT_TRUE(running.on_ui([&] { return close_window(running.app(), "main"); }));
  running.settle();
  // The window stays open and the application runs on: the page has been asked once and has not
  // yet called storage_finish_exit.
  EXPECT_TRUE(main.is_open());
  EXPECT_EQ(page.count("storage-exit-request"), 1U);
  EXPECT_FALSE(running.ended());
  // A label without a window is an error, not a silent success.
  EXPECT_EQ(running.on_ui([&] { return close_window(running.app(), "search"); }).error(), "window not found");
}

TEST_F(ShellCommandsTest, SessionInfoDescribesTheRunningCopy) {
  const auto host = running.app().state<Host>();
  const SessionInfo info = session_info("settings", *host, parse_run_mode({}));
  // The data root goes through the same encoder as the whole, so a path with characters that need
  // escaping, such as backslashes, still matches.
  EXPECT_EQ(json::to_json(info), R"({"profile":"production","identifier":"app.quillet.desktop","dataRoot":)" +
                                     json::to_json(running.data_root().string()) + R"(,"window":"settings","storage":"sqlite",)" +
                                     R"("automation":false,"processId":)" +
                                     std::to_string(platform::current_process_id()) + "}");
  // The host is unchanged; the other storage word comes from the mode passed in.
  const std::vector<std::string> lab = {"--lab-shell"};
  EXPECT_EQ(session_info("main", *host, parse_run_mode(lab)).storage, "volatile-substitute");
}

TEST(FontFamilies, ListedSortedUniqueWithoutVerticalFonts) {
  const std::vector<std::string> installed = {"宋体", "DejaVu Sans", "@宋体", "", "Zeta", "DejaVu Sans", "alpha", "@x"};
  // Of eight names four remain: two start with "@", one is empty and one is a repeat. The Chinese
  // name comes last because its first UTF-8 byte is above all ASCII letters.
  EXPECT_EQ(listed_font_families(installed), (std::vector<std::string>{"DejaVu Sans", "Zeta", "alpha", "宋体"}));
}

TEST(FontFamilies, OnlyForTheSettingsWindowAndKeptForTheProcess) {
  EXPECT_EQ(font_families("main").error(), "仅设置窗口可读取字体目录");
  const auto first = font_families("settings");
  // The result depends on the machine; one without fonts has to give this text and ends the test
  // here.
  if (!first) {
    EXPECT_EQ(first.error(), "没有读取到可用字体");  // a system without fonts
    return;
  }
  EXPECT_FALSE(first->empty());
  // Listing a list that is already sorted, unique and filtered must change nothing.
  EXPECT_EQ(listed_font_families(*first), *first);
  EXPECT_EQ(font_families("settings"), first);
}

TEST(ClipboardHasFiles, AsksForTheFileListFormat) {
  auto& clipboard = platform::clipboard_model();
  EXPECT_EQ(clipboard_has_files("settings").error(), commands::kMainOnly.refusal);
  // Text alone must not count as files; the second content differs in its format and gives true.
  clipboard.set_contents({{std::string(platform::kClipboardUnicodeText), "text"}});
  EXPECT_EQ(clipboard_has_files("main"), false);
  clipboard.set_contents({{std::string(platform::kClipboardFileList), "/tmp/a"}});
  EXPECT_EQ(clipboard_has_files("main"), true);
  // Emptied so that the contents set here do not stay in the model for later tests.
  clipboard.clear();
}

}  // namespace
}  // namespace quillet
