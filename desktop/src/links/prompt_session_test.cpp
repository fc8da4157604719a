// The link prompt's record on a manual clock, with recording ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/clock.hpp"
#include "json/codec.hpp"
#include "links/prompt_session.hpp"
#include "links/prompt_settings.hpp"
#include "platform/files.hpp"
#include "base/try.hpp"

namespace quillet::links {
namespace {

using namespace std::chrono_literals;
using Phase = LinkPromptPhase;

// Drives the prompt through its public functions with ports that record calls and start no real
// timers. The lambdas read the fixture's members at call time, so a test changes visible, edge or
// the motion flags and the next call sees it. Time moves only through the manual clock, and fire()
// plays the part of an expiry timer, so a test advances the clock first and then fires the
// generation it means. The last test covers the settings file apart from this fixture.
class Prompt : public ::testing::Test {
 protected:
  Prompt() { start(true); }

  void start(bool enabled) {
    PromptPorts ports;
    ports.clock = &clock;
    ports.clipboard_sequence = [this] { return sequence; };
    ports.main_visible = [this] { return visible; };
    ports.edge = [this] { return edge; };
    ports.set_motion_active = [this](bool card) -> tl::expected<bool, std::string> {
      // Recorded before the outcome is chosen, so cards also holds the attempts that fail or find
      // the motion busy.
      cards.push_back(card);
      if (motion_fails) return base::fail("Motion not initialized");
      return !motion_busy;
    };
    ports.publish = [this](const LinkPromptState& state) { published.push_back(state); };
    ports.start_expiry_timer = [this](std::uint64_t generation, std::uint64_t remaining) {
      timers.emplace_back(generation, remaining);
    };
    ports.start_retry_timer = [this] { ++retries; };
    ports.diagnostic = [this](std::string_view line) { diagnostics.emplace_back(line); };
    init_link_prompt_session(prompt, std::move(ports), enabled);
    // Gives published and cards a first entry for the idle state, before any copy is made.
    present_link_prompt(prompt);
  }

  // A copy as the clipboard history reports it: the notice, then the captured text.
  void copy(std::string_view text) {
    // The session noted the starting number at init, so the number has to move first or the notice
    // would count as a repeat.
    ++sequence;
    const auto [offer, revision] = note_clipboard_change_for_link_prompt(prompt, sequence);
    // Equal reader and request generations stand for a capture that was not overtaken.
    if (offer) offer_link_prompt_for_copy(prompt, text, 1, 1, revision, sequence);
  }
  LinkPromptState state() { return read_link_prompt_status(prompt).value(); }
  // The expiry timer's closure after its sleep.
  void fire(std::uint64_t generation) {
    if (expire_link_prompt(prompt, generation)) present_link_prompt(prompt);
  }

  base::ManualClock clock;
  LinkPrompt prompt;
  std::uint32_t sequence = 10;
  bool visible = true;
  std::optional<json::Edge> edge = json::Edge::top;
  bool motion_busy = false;
  bool motion_fails = false;
  std::vector<bool> cards;
  std::vector<LinkPromptState> published;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> timers;
  int retries = 0;
  std::vector<std::string> diagnostics;
};

// Phase none starts no expiry timer, even though generation 0 has not been announced before.
TEST_F(Prompt, StartsAtGenerationZeroWithoutATimer) {
  EXPECT_EQ(json::to_json(published.at(0)), R"({"enabled":true,"generation":0,"phase":"none","domain":""})");
  EXPECT_TRUE(timers.empty());
}

TEST_F(Prompt, CopiedLinksRaiseThePhaseOfTheEdgeAndExpireAfterFiveSeconds) {
  copy("  WWW.Example.COM/a \n");
  EXPECT_EQ(state(), (LinkPromptState{true, 1, Phase::top_prompt, "www.example.com"}));
  ASSERT_EQ(timers.size(), 1U);
  EXPECT_EQ(timers[0], (std::pair<std::uint64_t, std::uint64_t>{1, 5000}));

  clock.advance(4999ms);
  fire(1);
  EXPECT_EQ(state().phase, Phase::top_prompt);
  // The clock now equals the deadline of 5000, which already counts as expired; at 4999 the same
  // timer changed nothing.
  clock.advance(1ms);
  fire(1);
  EXPECT_EQ(published.back(), (LinkPromptState{true, 2, Phase::none, ""}));

  edge = json::Edge::left;
  // Generation 3 follows from one step for the copy at the top edge and one for its expiry. The
  // domain shown is the ASCII form of the host.
  copy("https://b\u00fccher.de");
  EXPECT_EQ(state(), (LinkPromptState{true, 3, Phase::side_icon, "xn--bcher-kva.de"}));
  // A text that is no web link, as a whole, closes the icon.
  copy("see https://a.com");
  EXPECT_EQ(state(), (LinkPromptState{true, 4, Phase::none, ""}));
}

TEST_F(Prompt, TheCardOpensFromTheIconAndKeepsItsOwnFiveSeconds) {
  edge = json::Edge::right;
  copy("http://a.com");
  const auto icon = state().generation;
  EXPECT_EQ(click_link_prompt(prompt, icon, Click::open), std::nullopt);  // open on an icon only closes it
  EXPECT_EQ(state().phase, Phase::none);

  copy("http://a.com");
  // The second icon has generation 3 and is due at 5000. The click at 3000 makes it a card with
  // generation 4, due at 8000.
  clock.advance(3000ms);
  EXPECT_EQ(click_link_prompt(prompt, state().generation, Click::card), std::nullopt);
  EXPECT_EQ(state().phase, Phase::side_card);
  EXPECT_TRUE(cards.back());
  // A copy while the card shows changes nothing; the card still ends 5000 ms after it opened.
  copy("http://other.com");
  EXPECT_EQ(state().phase, Phase::side_card);
  // Brings the clock to 7999, well past the icon's old deadline and one millisecond before the
  // card's.
  clock.advance(4999ms);
  fire(state().generation);
  EXPECT_EQ(state().phase, Phase::side_card);
  const auto card = state().generation;
  // card - 1 is the generation of the icon that this card grew from, as a page that missed the
  // change would send it.
  EXPECT_EQ(click_link_prompt(prompt, card - 1, Click::open), std::nullopt);  // stale: republished, unchanged
  EXPECT_EQ(published.back(), state());
  const auto opened = click_link_prompt(prompt, card, Click::open);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->href(), "http://a.com/");
  EXPECT_EQ(state(), (LinkPromptState{true, card + 1, Phase::none, ""}));
  EXPECT_FALSE(cards.back());
}

TEST_F(Prompt, ExpiredPromptsCloseOnClickAndHiddenWindowsOnlyWithdraw) {
  edge = json::Edge::left;
  copy("http://a.com");
  // The deadline is checked before the kind of click, so a click at exactly 5000 closes the icon
  // instead of opening the card.
  clock.advance(5000ms);
  EXPECT_EQ(click_link_prompt(prompt, state().generation, Click::card), std::nullopt);
  EXPECT_EQ(state().phase, Phase::none);

  edge = json::Edge::top;
  copy("http://a.com");
  // The prompt has not expired and its generation matches, so only the hidden window keeps the
  // link from being returned.
  visible = false;
  EXPECT_EQ(click_link_prompt(prompt, state().generation, Click::open), std::nullopt);
  EXPECT_EQ(state().phase, Phase::none);
}

TEST_F(Prompt, NoOfferWhileCollectingDisabledHiddenOrWithoutEdge) {
  begin_link_collection(prompt);
  copy("http://a.com");
  EXPECT_EQ(state().phase, Phase::none);
  finish_link_collection(prompt);
  // One finish more than begins: the count stays at zero instead of wrapping round, which would
  // block every later offer.
  finish_link_collection(prompt);
  EXPECT_EQ(link_collections(prompt), 0U);
  copy("http://a.com");
  EXPECT_EQ(state().phase, Phase::top_prompt);

  // Takes down the prompt just raised, so that phase none below shows the copy was declined.
  withdraw_link_prompt(prompt);
  edge.reset();
  copy("http://a.com");
  EXPECT_EQ(state().phase, Phase::none);
  edge = json::Edge::top;
  visible = false;
  copy("http://a.com");
  EXPECT_EQ(state().phase, Phase::none);
  // Window and edge are both available again, leaving the switch as the sole reason for the last
  // refusal.
  visible = true;
  ASSERT_TRUE(begin_link_prompt_session(prompt, false));
  copy("http://a.com");
  EXPECT_EQ(state().phase, Phase::none);
  EXPECT_FALSE(state().enabled);
}

TEST_F(Prompt, OverTakenOffersAndRepeatedSequencesAreDropped) {
  ++sequence;
  const auto first = note_clipboard_change_for_link_prompt(prompt, sequence);
  ASSERT_TRUE(first.first);
  EXPECT_FALSE(note_clipboard_change_for_link_prompt(prompt, sequence).first);  // the same number again
  ++sequence;
  const auto second = note_clipboard_change_for_link_prompt(prompt, sequence);
  // Each offer up to the last fails one check. Here it is the clipboard number: 11 is passed while
  // the clipboard stands at 12.
  offer_link_prompt_for_copy(prompt, "http://first.com", 1, 1, first.second, sequence - 1);
  EXPECT_EQ(state().phase, Phase::none);
  offer_link_prompt_for_copy(prompt, "http://first.com", 1, 1, first.second, sequence);
  EXPECT_EQ(state().phase, Phase::none);  // revision moved
  offer_link_prompt_for_copy(prompt, "http://second.com", 2, 1, second.second, sequence);
  EXPECT_EQ(state().phase, Phase::none);  // reader generation moved
  // Still accepted, because the refused offers returned before clearing anything and so left the
  // revision alone.
  offer_link_prompt_for_copy(prompt, "http://second.com", 1, 1, second.second, sequence);
  EXPECT_EQ(state().domain, "second.com");
}

TEST_F(Prompt, BusyMotionIsRetriedOnceAtATimeAndFailuresWithdraw) {
  motion_busy = true;
  copy("http://a.com");
  // The first busy answer has already scheduled a retry, so this second one adds none.
  present_link_prompt(prompt);
  EXPECT_EQ(retries, 1);
  motion_busy = false;
  // Stands for the retry timer coming back: it lowers the mark, so the next busy answer may
  // schedule again.
  present_link_prompt_on_ui(prompt);
  motion_busy = true;
  present_link_prompt(prompt);
  EXPECT_EQ(retries, 2);

  motion_busy = false;
  present_link_prompt_on_ui(prompt);
  motion_fails = true;
  // The prompt is raised, its presentation fails and it is withdrawn, all within this copy.
  // Presenting the withdrawal fails as well and adds a second diagnostic, hence the look at the
  // front one.
  copy("http://b.com");
  EXPECT_EQ(state().phase, Phase::none);
  EXPECT_EQ(diagnostics.front(), "link_prompt: presentation_failed");
}

TEST_F(Prompt, WithoutARecordOnlyTheReadersFail) {
  LinkPrompt empty;
  EXPECT_EQ(read_link_prompt_status(empty).error(), kPromptNotReadyText);
  EXPECT_EQ(begin_link_prompt_session(empty, true).error(), kPromptNotReadyText);
  // Without a session a click and a withdrawal do nothing, where the two calls above return an
  // error.
  EXPECT_EQ(click_link_prompt(empty, 0, Click::open), std::nullopt);
  withdraw_link_prompt(empty);
}

TEST(PromptSettings, ReadsAnyBooleanAndWritesExactBytes) {
  const auto root = platform::create_temporary_folder("quillet-links-").value();
  EXPECT_TRUE(read_link_prompt_setting(root));
  // White space around a boolean is accepted; a number, a bare word and an empty file all fall
  // back to on.
  for (const auto& [text, enabled] : std::vector<std::pair<std::string, bool>>{
           {"false\n", false}, {" true ", true}, {"0", true}, {"no", true}, {"", true}}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(root / kPromptSettingsFile) << text;
    EXPECT_EQ(read_link_prompt_setting(root), enabled) << text;
  }
  ASSERT_TRUE(save_link_prompt_settings(root, false));
  EXPECT_EQ(platform::read_file(root / kPromptSettingsFile).value(), "false");
  // A folder in the temporary file's place makes the write fail.
  std::filesystem::create_directory(root / kPromptSettingsTemp);
  EXPECT_EQ(save_link_prompt_settings(root, true).error(), kPromptSaveFailedText);
  // The failed save left the earlier setting in place.
  EXPECT_EQ(platform::read_file(root / kPromptSettingsFile).value(), "false");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quillet::links
