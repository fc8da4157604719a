// Observers of window lifetimes, which the web views follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/version.hpp"
#include "framework/app.hpp"

namespace framework {
namespace {

TEST(WindowObserver, SeesCreationEveryEventAndEachShowAndHideOnTheChangingThread) {
  Builder builder(Context{"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
  auto app = builder.build();
  ASSERT_TRUE(app);
  const auto handle = app->handle();
  std::vector<std::string> seen;
  handle.observe_windows({[&](const Window& w) { seen.push_back("created " + w.label()); },
                          [&](const Window& w, const WindowEvent& e) {
                            const char* names[] = {"resized", "moved", "close", "destroyed",
                                                   "focused", "scale", "drop", "theme"};
                            seen.push_back(std::string(names[e.index()]) + " " + w.label());
                          },
                          // Reads the window back: the registry's lock is released by then.
                          [&](const Window& w) {
                            seen.push_back((w.is_visible().value() ? "shown " : "hidden ") + w.label());
                          }});
  WindowConfig config;
  config.label = "main";
  const auto window = handle.create_window(config);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->set_position({10, 20}));
  ASSERT_TRUE(window->hide());
  ASSERT_TRUE(window->hide());  // already hidden: nothing to follow
  ASSERT_TRUE(window->show());  // shown again without the focus
  ASSERT_TRUE(window->minimize());
  ASSERT_TRUE(window->destroy());
  // The same label again is a new window, seen again.
  ASSERT_TRUE(handle.create_window(config));
  EXPECT_EQ(seen, (std::vector<std::string>{"focused main", "created main", "moved main", "focused main",
                                            "hidden main", "shown main", "resized main", "destroyed main",
                                            "focused main", "created main"}));
}

}  // namespace
}  // namespace framework
