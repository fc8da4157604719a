// The link commands through the whole command path, with the prompt's record on the harness's
// UI thread and the shell of the platform model.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "clipboard/clipboard_history.hpp"
#include "clipboard/formats.hpp"
#include "image/fixtures.hpp"
#include "links/prompt_session.hpp"
#include "links/prompt_settings.hpp"
#include "links/web_link.hpp"
#include "main/clipboard_service.hpp"
#include "main/link_commands.hpp"
#include "main/router_harness.hpp"
#include "platform/clipboard.hpp"
#include "platform/files.hpp"
#include "platform/shell.hpp"
#include "platform/testing/clipboard_model.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using framework::Response;
using test_support::RouterHarness;

// Member order matters. The list of published states comes before the harness and so outlives its
// UI thread, which writes to it, while the prompt comes after because it is looked up through the
// harness's app.
class LinkCommands : public ::testing::Test {
 protected:
  LinkCommands() { platform::set_system_shell(shell); }
  // The shell is process-wide, so it is taken out again before the next test.
  ~LinkCommands() override { platform::set_system_shell(nullptr); }

  template <class F>
  void on_ui(F f) {
    // The promise is shared with the posted closure. The waiting thread may wake and leave while
    // set_value is still finishing on the UI thread, and the promise must survive that.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    ASSERT_TRUE(h.app().run_on_main_thread([f, done] {
      f();
      done->set_value();
    }));
    // Waiting makes it possible for closures to capture the caller's locals by reference. Calling
    // this from the UI thread itself would wait forever.
    future.wait();
  }
  // Starts an enabled session with the main window visible and the island at the top edge, which
  // are the conditions under which an offered link can show. No timers are supplied.
  void start_prompt() {
    on_ui([this] {
      links::PromptPorts ports;
      ports.clipboard_sequence = [] { return 1U; };
      ports.main_visible = [] { return true; };
      ports.edge = [] { return json::Edge::top; };
      ports.set_motion_active = [](bool) -> tl::expected<bool, std::string> { return true; };
      ports.publish = [this](const links::LinkPromptState& state) { published.push_back(state); };
      links::init_link_prompt_session(*prompt, std::move(ports), true);
    });
  }
  // Plays one copied text through the prompt and returns the generation it then has. A session
  // must have been started, since the status is read without a check.
  std::uint64_t offer(std::string text) {
    std::uint64_t generation = 0;
    on_ui([&] {
      // Each offer takes a fresh sequence number, the first being 2, so it counts as a new
      // clipboard change. The revision handed back ties the text to that change.
      const auto [offered, revision] = links::note_clipboard_change_for_link_prompt(*prompt, ++sequence);
      (void)offered;
      if (links::offer_copied_text(*prompt, revision, text)) links::present_link_prompt(*prompt);
      generation = links::read_link_prompt_status(*prompt)->generation;
    });
    return generation;
  }

  std::shared_ptr<platform::ShellModel> shell = std::make_shared<platform::ShellModel>();
  std::vector<links::LinkPromptState> published;  // written on the UI thread, read after on_ui
  std::uint32_t sequence = 1;
  RouterHarness h;
  // Looked up through the app, so it is the same record the commands use.
  const std::shared_ptr<links::LinkPrompt> prompt = link_prompt(h.app());
};

TEST_F(LinkCommands, OpenWebLinkOpensTheParsersFormAndRefusesTheRest) {
  EXPECT_EQ(h.invoke("main", "open_web_link", R"({"url":"HTTPS://Example.COM/a/./b"})").text, "null");
  EXPECT_EQ(shell->requests().back().paths, std::vector<std::string>{"https://example.com/a/b"});
  EXPECT_EQ(h.invoke("settings", "open_web_link", R"({"url":"http://a.com"})").text, "null");
  // The command is strict where the prompt is lenient: surrounding spaces and a missing scheme are
  // refused here, though the prompt accepts both in a copied text. A scheme other than web is
  // refused as well.
  for (const char* refused : {R"({"url":" http://a.com "})", R"({"url":"www.a.com"})", R"({"url":"file:///etc"})"}) {
    EXPECT_EQ(h.invoke("main", "open_web_link", refused).text, links::kInvalidWebLinkText) << refused;
  }
  shell->fail_url(true);
  EXPECT_EQ(h.invoke("main", "open_web_link", R"({"url":"http://a.com"})").text, links::kBrowserFailedText);
  EXPECT_EQ(h.invoke_direct("search", "open_web_link", R"({"url":"http://a.com"})").text, "此窗口不能打开网页");
  // Three requests: the two successful opens and the one the shell failed. The refused addresses
  // and the call from "search" did not reach the shell.
  EXPECT_EQ(shell->requests().size(), 3U);
}

TEST_F(LinkCommands, StatusAndSwitchNeedTheSessionAndKeepTheFileInStep) {
  // The record exists already, but no session has been started on it.
  EXPECT_EQ(h.invoke("main", "link_status").text, links::kPromptNotReadyText);
  EXPECT_EQ(h.invoke_direct("search", "link_status").text, "此窗口不能访问链接设置");
  start_prompt();
  EXPECT_EQ(h.invoke("settings", "link_status").text, R"({"enabled":true,"generation":0,"phase":"none","domain":""})");
  // The same value writes nothing.
  EXPECT_EQ(h.invoke("settings", "link_configure", R"({"enabled":true})").text,
            R"({"enabled":true,"generation":0,"phase":"none","domain":""})");
  // The path is checked before the first real change, which shows that setting the same value left
  // no file behind.
  const fs::path file = h.notes().root() / links::kPromptSettingsFile;
  EXPECT_FALSE(fs::exists(file));
  // A real switch begins a new session, which raises the generation from 0 to 1.
  EXPECT_EQ(h.invoke("settings", "link_configure", R"({"enabled":false})").text,
            R"({"enabled":false,"generation":1,"phase":"none","domain":""})");
  EXPECT_EQ(platform::read_file(file).value(), "false");

  // A write that fails puts the session back.
  fs::create_directory(h.notes().root() / links::kPromptSettingsTemp);
  EXPECT_EQ(h.invoke("main", "link_configure", R"({"enabled":true})").text, links::kPromptSaveFailedText);
  // The file still says false, so the session must too. The flag alone is compared here, since the
  // switch and its undo both begin sessions.
  EXPECT_NE(h.invoke("main", "link_status").text.find(R"("enabled":false)"), std::string::npos);
}

TEST_F(LinkCommands, AnOpenClickOpensThePromptsLinkOnce) {
  start_prompt();
  // The surrounding spaces are dropped and the missing scheme becomes https, as the opened address
  // below shows.
  const auto shown = offer("  www.Example.com/x ");
  // The window is refused before the generation is looked at, so the fixed number 1 does not
  // matter.
  EXPECT_EQ(h.invoke_direct("settings", "link_click", R"({"generation":1,"action":"open"})").text,
            "Only the main window may mutate the sample");
  // One generation too old: answered with "null", and nothing is opened.
  EXPECT_EQ(h.invoke("main", "link_click", R"({"generation":)" + std::to_string(shown - 1) + R"(,"action":"open"})").text,
            "null");
  EXPECT_TRUE(shell->requests().empty());
  EXPECT_EQ(h.invoke("main", "link_click", R"({"generation":)" + std::to_string(shown) + R"(,"action":"open"})").text,
            "null");
  EXPECT_EQ(shell->requests().at(0).paths, std::vector<std::string>{"https://www.example.com/x"});
  // The first click used the prompt up, so repeating it with the same generation opens nothing
  // more and the count stays at 1.
  EXPECT_EQ(h.invoke("main", "link_click", R"({"generation":)" + std::to_string(shown) + R"(,"action":"open"})").text,
            "null");
  EXPECT_EQ(shell->requests().size(), 1U);
  // An empty step behind the earlier ones: once it has run, the states they published are in the
  // list and can be read from this thread.
  on_ui([] {});
  // Closing the prompt takes a generation of its own, hence one more than the shown one.
  EXPECT_EQ(published.back(), (links::LinkPromptState{true, shown + 1, LinkPromptPhase::none, ""}));
  // An unknown action is an error, unlike an outdated generation.
  EXPECT_EQ(h.invoke("main", "link_click", R"({"generation":1,"action":"later"})").kind, Response::Kind::error);
}

TEST_F(LinkCommands, CollectionDoneNeverCountsBelowZero) {
  start_prompt();
  // One collection is begun and two are reported done. The count is unsigned, so going below zero
  // would wrap to a huge number instead of staying at 0.
  on_ui([this] { links::begin_link_collection(*prompt); });
  EXPECT_EQ(h.invoke("main", "link_collection_done").text, "null");
  EXPECT_EQ(h.invoke("main", "link_collection_done").text, "null");
  // Starts at 1 so that the 0 below has to come from the prompt.
  std::uint64_t count = 1;
  on_ui([&] { count = links::link_collections(*prompt); });
  EXPECT_EQ(count, 0U);
}

// Copies reach the prompt the way the program takes them: the clipboard's change notice on the
// UI thread, the capture on the reader thread, its text back on the UI thread.
TEST(CopiedLinks, ACopiedWebLinkRaisesThePromptOnceAndAnotherCopyClosesIt) {
  // Harness, reader and prompt share this clock, so time moves just when the test or the reader's
  // sleep moves it.
  base::ManualClock clock;
  // The prompt's ports publish here until the harness ends, so these outlive it.
  std::mutex mutex;
  std::vector<links::LinkPromptState> published;
  RouterHarness h{nullptr, clock};
  auto service = std::make_shared<clipboard_history::Service>();
  h.app().manage(service);
  // The clipboard model is process-wide and may hold what an earlier test copied.
  platform::clipboard_model().clear();
  clipboard_history::ReaderPorts reader;
  // Waiting advances the manual clock at once, so the reader's pauses cost no real time.
  reader.sleep = [&clock](std::chrono::milliseconds d) { clock.advance(d); };
  ASSERT_TRUE(start_clipboard_service(h.app(), std::move(reader)));
  // The reader ends before the harness goes, however the test ends.
  const std::unique_ptr<void, std::function<void(void*)>> end_reader(service.get(),
                                                                      [&service](void*) { service->end_reader(); });

  const auto on_ui = [&h](auto f) {
    std::promise<void> done;
    auto finished = done.get_future();
    ASSERT_TRUE(h.app().run_on_main_thread([&] {
      f();
      done.set_value();
    }));
    finished.wait();
  };
  on_ui([&] {
    links::PromptPorts ports;
    ports.clock = &clock;
    // Takes the real sequence number of the clipboard model, so the prompt can match an offer with
    // the copy it came from.
    ports.clipboard_sequence = [] { return platform::system_clipboard().sequence_number(); };
    ports.main_visible = [] { return true; };
    ports.edge = [] { return json::Edge::top; };
    ports.set_motion_active = [](bool) -> tl::expected<bool, std::string> { return true; };
    ports.publish = [&](const links::LinkPromptState& state) {
      // The UI thread writes the list while the test thread reads it.
      std::lock_guard lock(mutex);
      published.push_back(state);
    };
    links::init_link_prompt_session(*link_prompt(h.app()), std::move(ports), true);
  });
  // CF_UNICODETEXT is UTF-16 ended by a zero unit, which is two zero bytes.
  const auto utf16z = [](std::string_view text) {
    return clipboard_history::utf8_to_utf16le(text) + std::string(2, '\0');
  };
  const auto copy = [&](std::vector<platform::ClipboardItem> items, int notices = 1) {
    platform::system_clipboard().set_contents(std::move(items));
    for (int i = 0; i < notices; ++i) on_ui([&] { handle_clipboard_update(h.app()); });
    // The reader has to finish first, because it is what posts the offer. The empty step after it
    // then waits for that offer on the UI thread.
    ASSERT_TRUE(service->shared()->wait_idle(clock, std::chrono::seconds(2)));
    on_ui([] {});  // the offer the reader posted has run
  };
  // Leaves out the states in which the prompt is closed, so the size counts how often it was
  // raised.
  const auto shown = [&] {
    std::lock_guard lock(mutex);
    std::vector<links::LinkPromptState> raised;
    for (const auto& state : published) {
      if (state.phase != LinkPromptPhase::none) raised.push_back(state);
    }
    return raised;
  };

  // The same change noticed twice is offered once.
  copy({{"CF_UNICODETEXT", utf16z(" https://Example.COM/a\n")}}, 2);
  ASSERT_EQ(shown().size(), 1U);
  EXPECT_EQ(shown()[0].phase, LinkPromptPhase::top_prompt);
  // The domain is the parser's lower-case form, with the spaces and the line break around the
  // address gone.
  EXPECT_EQ(shown()[0].domain, "example.com");
  // A picture copied while the prompt shows closes it.
  copy({{"PNG", image::fixtures::png_of(image::allocate_image(2, 2, image::ColorType::rgb8).value())}});
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(published.back().phase, LinkPromptPhase::none);
  }
  copy({{"CF_UNICODETEXT", utf16z("see http://example.com")}});
  // A text that merely contains a link raises nothing, so the count is still the 1 from the first
  // copy.
  EXPECT_EQ(shown().size(), 1U);

}

}  // namespace
}  // namespace quillet
