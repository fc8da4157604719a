// Emits reach exactly the listeners their target selects; unlisten and page sessions.
#include "framework/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework {
namespace {

// Exercises the hub through sinks and handlers that write each delivery into one log as text, so a
// single vector comparison checks who was reached, in what order and with which payload. The tests
// cover target matching, id allocation and replacement, page reloads, and the parsing of targets
// and event names. The callbacks capture the fixture and append to its log during the emit call
// itself, so results can be read right after it.
struct Hub : ::testing::Test {
  EventHub hub;
  std::vector<std::string> got;  // "window#id" or "native#id"

  std::uint64_t attach(const std::string& window) {
    return hub.attach(window, [this, window](const EventMessage& m) {
      got.push_back(window + "#" + std::to_string(m.id) + "=" + m.payload);
    });
  }
  ListenerId native(EventTarget target) {
    return hub.listen_native("e", std::move(target), [this](const EventMessage& m) {
      got.push_back("native#" + std::to_string(m.id) + "=" + m.payload);
    });
  }
  // Empties the log as it returns it, so each expectation sees only the emits since the last take.
  std::vector<std::string> take() { return std::exchange(got, {}); }
};

// Listener 3 in main names another window's label, and search listens only to a different event;
// these two separate matching by window from matching by label.
TEST_F(Hub, TargetsReachOnlyMatchingListeners) {
  attach("main");
  attach("settings");
  attach("search");
  ASSERT_TRUE(hub.listen("main", "e", EventTarget::any(), 1));
  ASSERT_TRUE(hub.listen("main", "e", EventTarget::any_label("main"), 2));
  ASSERT_TRUE(hub.listen("main", "e", EventTarget::any_label("search"), 3));
  ASSERT_TRUE(hub.listen("settings", "e", EventTarget::any(), 1));
  ASSERT_TRUE(hub.listen("settings", "e", EventTarget::window("settings"), 2));
  ASSERT_TRUE(hub.listen("search", "other", EventTarget::any(), 1));
  const auto any_native = native(EventTarget::any());
  const auto settings_native = native(EventTarget::any_label("settings"));
  // Native ids are taken from the hub's return values, so the test does not depend on where their
  // numbering starts.
  const auto n = [](ListenerId id) { return "native#" + std::to_string(id) + "=1"; };

  // An untargeted emit ignores the listeners' own targets, so even main#3 is reached. Pages come
  // in registration order, ahead of the native handlers.
  hub.emit("e", "1");
  EXPECT_EQ(take(), (std::vector<std::string>{"main#1=1", "main#2=1", "main#3=1", "settings#1=1", "settings#2=1",
                                              n(any_native), n(settings_native)}));
  // main#3 drops out because its label is search, and the native handler for any drops out because
  // this emit has a target.
  hub.emit_to(EventTarget::any_label("main"), "e", "1");
  EXPECT_EQ(take(), (std::vector<std::string>{"main#1=1", "main#2=1"}));
  // The listener made with any_label and the one made with window both match, since only labels
  // are compared.
  hub.emit_to(EventTarget::window("settings"), "e", "1");
  EXPECT_EQ(take(), (std::vector<std::string>{"settings#1=1", "settings#2=1", n(settings_native)}));
  // A listener elsewhere that names "search" does not make an emit to search leave that window.
  hub.emit_to(EventTarget::any_label("search"), "e", "1");
  EXPECT_TRUE(take().empty());
  // An unknown label and an event nobody listens to are both silent, not errors.
  hub.emit_to(EventTarget::any_label("nowhere"), "e", "1");
  hub.emit("unheard", "1");
  EXPECT_TRUE(take().empty());
}

TEST_F(Hub, UnlistenAndPageSessions) {
  const auto first_page = attach("main");
  ASSERT_TRUE(hub.listen("main", "e", EventTarget::any(), 5));
  ASSERT_TRUE(hub.listen("main", "e", EventTarget::any(), 9));
  // The explicit ids 5 and 9 moved the counter to 10.
  EXPECT_EQ(hub.listen("main", "e", EventTarget::any()).value_or(0), 10U);  // after the page's own ids
  ASSERT_TRUE(hub.listen("main", "e", EventTarget::any_label("main"), 5));  // same id replaces
  EXPECT_EQ(hub.listeners("main").size(), 3U);

  // A wrong event or a wrong window leaves listener 9 in place, which the successful removal below
  // then proves.
  EXPECT_FALSE(hub.unlisten("main", "other", 9));
  EXPECT_FALSE(hub.unlisten("settings", "e", 9));
  EXPECT_TRUE(hub.unlisten("main", "e", 9));
  EXPECT_FALSE(hub.unlisten("main", "e", 9));
  hub.emit("e", "2");
  // 5 follows 10 because registering it again moved it to the end of the table.
  EXPECT_EQ(take(), (std::vector<std::string>{"main#10=2", "main#5=2"}));

  // The page reloads: the new page starts without the old listeners, and the old page's late
  // detach leaves the new one alone.
  const auto second_page = attach("main");
  EXPECT_TRUE(hub.listeners("main").empty());
  ASSERT_TRUE(hub.listen("main", "e", EventTarget::any(), 1));
  // The old session number no longer matches, so listener 1 survives and receives the next emit.
  hub.detach("main", first_page);
  hub.emit("e", "3");
  EXPECT_EQ(take(), (std::vector<std::string>{"main#1=3"}));
  hub.detach("main", second_page);
  hub.emit("e", "4");
  EXPECT_TRUE(take().empty());

  // The second removal of the same id finds nothing and reports false.
  const auto id = native(EventTarget::any());
  EXPECT_TRUE(hub.unlisten_native(id));
  EXPECT_FALSE(hub.unlisten_native(id));
}

// Covers a missing value, JSON null, a bare string and each accepted kind, then the rejected
// forms: a window without a label, an unknown kind and a plain number.
TEST(EventTarget, ReadsThePageForms) {
  const auto read = [](const json::Value& v) { return read_event_target(&v); };
  EXPECT_EQ(read_event_target(nullptr).value(), EventTarget::any());
  EXPECT_EQ(read(json::Value()).value(), EventTarget::any());
  EXPECT_EQ(read("main").value(), EventTarget::any_label("main"));
  EXPECT_EQ(read(json::Object{{"kind", "Any"}}).value(), EventTarget::any());
  EXPECT_EQ(read(json::Object{{"kind", "AnyLabel"}, {"label", "search"}}).value(), EventTarget::any_label("search"));
  EXPECT_EQ(read(json::Object{{"kind", "Window"}, {"label", "preview"}}).value(), EventTarget::window("preview"));
  EXPECT_FALSE(read(json::Object{{"kind", "Window"}}));
  EXPECT_FALSE(read(json::Object{{"kind", "Webview"}, {"label", "x"}}));
  EXPECT_FALSE(read(json::Value(3)));

  EventHub hub;
  // Both listen overloads check the name, with and without an explicit id.
  EXPECT_FALSE(hub.listen("main", "", EventTarget::any()));
  EXPECT_FALSE(hub.listen("main", "bad name", EventTarget::any(), 1));
  EXPECT_TRUE(hub.listen("main", "app:update-state/x_1", EventTarget::any(), 1));
}

}  // namespace
}  // namespace framework
