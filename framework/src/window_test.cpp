// The window registry: labels, the one focused window, and the events operations queue.
#include "framework/window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework {
namespace {

// Turns what the registry reports into short lines of text and compares them, in order, with an
// expected list. The fixture installs one handler that appends a line for each event, so a test
// sees both which events came and in what sequence. take() hands over the lines gathered so far
// and leaves none, so a comparison covers just the steps since the previous one. Windows come from
// the registry as handles; reading or changing through a handle works on the registry's record,
// and fails with a text once that window is gone.
struct Registry : ::testing::Test {
  void SetUp() override {
    windows.set_event_handler([this](const Window& w, WindowEvent e) { events.push_back(describe(w, e)); });
  }
  static std::string describe(const Window& w, const WindowEvent& e) {
    // std::visit needs a matching overload for every alternative of the event, so a new event type
    // stops this from compiling until it is given a text.
    struct Name {
      std::string operator()(const window_event::Resized& r) const {
        return "resized " + std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
      }
      std::string operator()(const window_event::Moved& m) const {
        return "moved " + std::to_string(m.position.x) + "," + std::to_string(m.position.y);
      }
      std::string operator()(const window_event::CloseRequested&) const { return "close requested"; }
      std::string operator()(const window_event::Destroyed&) const { return "destroyed"; }
      std::string operator()(const window_event::Focused& f) const { return f.focused ? "focus" : "blur"; }
      // Prints the new inner width and not the factor, so a test can see that the size was scaled
      // as well.
      std::string operator()(const window_event::ScaleFactorChanged& s) const {
        return "scale " + std::to_string(s.inner_size.width);
      }
      std::string operator()(const window_event::DragDrop&) const { return "drop"; }
      std::string operator()(const window_event::ThemeChanged&) const { return "theme"; }
    };
    return w.label() + " " + std::visit(Name{}, e);
  }
  // Hidden unless asked otherwise, so that a plain creation queues no focus event. The address is
  // built from c.label because the parameter has been moved from by then.
  WindowConfig config(std::string label, bool visible = false) {
    WindowConfig c;
    c.label = std::move(label);
    c.url = "index.html?window=" + c.label;
    c.inner_size = {500, 380};
    c.visible = visible;
    return c;
  }
  std::vector<std::string> take() { return std::exchange(events, {}); }

  WindowRegistry windows;
  std::vector<std::string> events;
};

TEST_F(Registry, LabelsAreUniqueAndValid) {
  ASSERT_TRUE(windows.create(config("main")));
  const auto again = windows.create(config("main"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `main` already exists");
  EXPECT_FALSE(windows.create(config("")));
  EXPECT_FALSE(windows.create(config("a b")));
  // A parent has to name an existing window: the same configuration is refused under "nowhere" and
  // accepted under "main".
  auto orphan = config("search");
  orphan.parent = "nowhere";
  EXPECT_FALSE(windows.create(orphan));
  orphan.parent = "main";
  ASSERT_TRUE(windows.create(orphan));
  // The refused creations have left no label behind.
  EXPECT_EQ(windows.labels(), (std::vector<std::string>{"main", "search"}));

  // The label is free again once its window is gone; old handles then fail.
  const auto main = windows.get("main").value();
  ASSERT_TRUE(main.close());  // no close handler: destroyed at once
  EXPECT_FALSE(main.is_open());
  EXPECT_FALSE(windows.get("main"));
  EXPECT_EQ(main.show().error(), "window not found");
  EXPECT_EQ(main.is_visible().error(), "window not found");
  EXPECT_TRUE(windows.create(config("main")));
}

TEST_F(Registry, OperationsChangeTheRecordAndQueueEvents) {
  const auto main = windows.create(config("main", true)).value();  // shown and focused at once
  const auto settings = windows.create(config("settings")).value();
  EXPECT_EQ(take(), (std::vector<std::string>{"main focus"}));
  EXPECT_FALSE(settings.is_visible().value());

  ASSERT_TRUE(settings.show());  // first show takes the focus
  // One window has the focus at a time; the loss is reported before the gain.
  EXPECT_EQ(take(), (std::vector<std::string>{"main blur", "settings focus"}));
  EXPECT_FALSE(main.is_focused().value());

  ASSERT_TRUE(settings.minimize());
  // Minimizing gives up the focus first, and the resize that follows still carries the unminimized
  // size.
  EXPECT_EQ(take(), (std::vector<std::string>{"settings blur", "settings resized 500x380"}));
  EXPECT_TRUE(settings.is_minimized().value());
  ASSERT_TRUE(settings.toggle_maximize());  // restores and maximizes
  EXPECT_TRUE(settings.is_maximized().value());
  EXPECT_FALSE(settings.is_minimized().value());
  ASSERT_TRUE(settings.toggle_maximize());
  EXPECT_FALSE(settings.is_maximized().value());
  // Drops the events of the two toggles, so that the next list starts empty.
  take();

  ASSERT_TRUE(settings.set_position({10, -20}));
  ASSERT_TRUE(settings.set_position({10, -20}));  // unchanged: no event
  ASSERT_TRUE(settings.set_scale_factor(1.5));
  ASSERT_TRUE(main.set_focus());
  ASSERT_TRUE(main.lose_focus());
  // The scale of 1.5 turns the width of 500 into 750. No "settings blur" precedes "main focus":
  // settings lost the focus when it was minimized.
  EXPECT_EQ(take(),
            (std::vector<std::string>{"settings moved 10,-20", "settings scale 750", "main focus", "main blur"}));
  EXPECT_EQ(settings.outer_position().value(), (Position{10, -20}));

  auto refusing = config("preview");
  refusing.on_navigation = [](std::string_view url) { return url.starts_with("index.html"); };
  const auto preview = windows.create(refusing).value();
  EXPECT_FALSE(preview.navigate("https://example.com/"));
  // An accepted address replaces the one in the window's record.
  ASSERT_TRUE(preview.navigate("index.html?window=preview&preview=1"));
  EXPECT_EQ(preview.state()->url, "index.html?window=preview&preview=1");
}

}  // namespace
}  // namespace framework
