// The desktop's models as the installed set: the accessors answer them, and the input model
// works over the installed desktop rather than a desktop of its own.
#include <gtest/gtest.h>

#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"
#include "platform/system_settings.hpp"
#include "platform/testing/accessibility_model.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/input_model.hpp"
#include "platform/testing/pointer_model.hpp"
#include "platform/testing/system_settings_model.hpp"

namespace platform {
namespace {

TEST(DesktopModels, TheAccessorsAnswerTheInstalledModels) {
  EXPECT_EQ(&system_desktop(), &desktop_model());
  EXPECT_EQ(&system_input(), &input_model());
  EXPECT_EQ(&system_pointer(), &pointer_model());
  EXPECT_EQ(&system_settings(), &system_settings_model());
  EXPECT_EQ(&system_accessibility(), &accessibility_model());
}

TEST(DesktopModels, InputGoesToTheInstalledDesktopsWindows) {
  DesktopWindow editor;
  editor.id = 77;
  editor.thread = 78;
  desktop_model().put_window(editor);
  system_desktop().set_foreground(editor.id);

  ASSERT_EQ(system_input().send_input({{kKeyV, false}}), 1u);
  EXPECT_EQ(input_model().sent().back(), (SentKey{{kKeyV, false}, editor.id}));
  ASSERT_TRUE(system_input().set_focus(editor.id));
  EXPECT_EQ(system_input().thread_info(editor.thread).value().focus, editor.id);

  desktop_model().destroy_window(editor.id);
  EXPECT_FALSE(system_input().set_focus(editor.id));
}

}  // namespace
}  // namespace platform
