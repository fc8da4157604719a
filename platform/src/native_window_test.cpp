// The native window and graphics models: z-order placement, batch moves that land together
// before any window hears of them, subclass chains, region ownership and layered pictures.
#include "platform/testing/native_window_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

class NativeWindowModel : public ::testing::Test {
 protected:
  // Each window starts as a layered 10 x 10 one, which the picture test needs. The class must be
  // registered first, and SetUp does that.
  WindowHandle make(std::string title) {
    WindowSpec spec;
    spec.class_name = "test";
    spec.title = std::move(title);
    spec.ex_style = kExLayered;
    spec.width = 10;
    spec.height = 10;
    return windows_.create_window(spec);
  }
  void SetUp() override { windows_.register_class("test"); }

  // Declared before windows_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  GdiModel gdi_;
  WindowModel windows_{gdi_};
};

// What the subclass procedures saw: "<title tag>:<message>:<a's left when it ran>".
std::vector<std::string> g_seen;
// The subclass procedure is a plain function and cannot capture the fixture, so the model and
// window a reach it through globals. A test must set them before any message is sent.
WindowModel* g_model = nullptr;
WindowHandle g_a;

// Notes where window a stands, whichever window got the message, then passes the message down the
// chain. Without that call, procedures set earlier would not run.
std::intptr_t recorder(WindowHandle window, WindowMessage message, std::uintptr_t, std::intptr_t, std::uintptr_t id,
                       std::uintptr_t) {
  g_seen.push_back(std::to_string(id) + ":" + (message == WindowMessage::nc_destroy ? "destroy" : "moved") + ":" +
                   std::to_string(g_model->record(g_a)->rect.left));
  return g_model->def_subclass_proc(window, message, 0, 0) + static_cast<std::intptr_t>(id);
}

TEST_F(NativeWindowModel, ZOrderPlacesDirectlyBeneathAndTopmostFirst) {
  const auto a = make("a"), b = make("b"), c = make("c");
  EXPECT_EQ(windows_.z_order(), (std::vector<WindowHandle>{a, b, c}));
  // The zeros are ignored because of the no-move and no-size flags. Only the order changes, and c
  // moves up from the bottom to just below a.
  ASSERT_TRUE(windows_.set_window_pos(c, ZPlace::after(a), 0, 0, 0, 0, kNoMove | kNoSize));
  EXPECT_EQ(windows_.z_order(), (std::vector<WindowHandle>{a, c, b}));
  ASSERT_TRUE(windows_.set_window_pos(b, ZPlace::topmost(), 0, 0, 0, 0, kNoMove | kNoSize | kShowWindow));
  EXPECT_EQ(windows_.z_order().front(), b);
  EXPECT_TRUE(windows_.record(b)->topmost);
  EXPECT_TRUE(windows_.is_visible(b));
  // No z-order flag: only the place changes.
  ASSERT_TRUE(windows_.set_window_pos(c, ZPlace::topmost(), 5, 6, 7, 8, kNoZOrder));
  // Position and size become edges: 5 + 7 = 12 and 6 + 8 = 14.
  EXPECT_EQ(windows_.record(c)->rect, (RegionRect{5, 6, 12, 14}));
  EXPECT_FALSE(windows_.record(c)->topmost);
}

TEST_F(NativeWindowModel, BatchesLandTogetherAndChainsRunInOrder) {
  const auto a = make("a"), b = make("b");
  g_model = &windows_;
  g_a = a;
  g_seen.clear();
  ASSERT_TRUE(windows_.set_subclass(b, recorder, 1, 0));
  ASSERT_TRUE(windows_.set_subclass(b, recorder, 2, 0));  // the latest runs first
  const auto batch = windows_.begin_defer(2);
  ASSERT_TRUE(batch);
  // b is queued before a on purpose. If each move sent its message at once, b's procedures would
  // still see a at 0 and not at 40.
  ASSERT_TRUE(windows_.defer(batch, b, ZPlace::none(), 1, 1, 0, 0, kNoSize | kNoZOrder));
  ASSERT_TRUE(windows_.defer(batch, a, ZPlace::none(), 40, 0, 0, 0, kNoSize | kNoZOrder));
  EXPECT_EQ(windows_.record(a)->rect.left, 0);  // nothing moved before the batch ends
  ASSERT_TRUE(windows_.end_defer(batch));
  // b heard of its move after a had moved too.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"2:moved:40", "1:moved:40"}));
  EXPECT_FALSE(windows_.end_defer(batch));  // a batch ends once

  // Unlike a one-time failure, this stays on until it is switched off below.
  windows_.fail(WindowCall::defer);
  const auto failing = windows_.begin_defer(1);
  EXPECT_FALSE(windows_.defer(failing, a, ZPlace::none(), 0, 0, 0, 0, kNoSize));
  EXPECT_FALSE(windows_.end_defer(failing));  // the failed defer freed it
  windows_.fail(WindowCall::defer, false);

  g_seen.clear();
  // With procedure 2 removed, only procedure 1 hears of the destruction. Window a was not touched,
  // so its left edge is still 40.
  ASSERT_TRUE(windows_.remove_subclass(b, recorder, 2));
  ASSERT_TRUE(windows_.destroy_window(b));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"1:destroy:40"}));
  EXPECT_FALSE(windows_.is_window(b));
  EXPECT_EQ(windows_.z_order(), (std::vector<WindowHandle>{a}));
}

TEST_F(NativeWindowModel, RegionsPassToTheWindowAndPicturesAreCopied) {
  const auto a = make("a");
  const std::vector<std::uint8_t> block = {32, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0,  //
                                           0,  0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2,  0, 0, 0,  //
                                           0,  0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2,  0, 0, 0};
  const auto region = gdi_.create_region(block);
  ASSERT_TRUE(region);
  // One byte short of its full length, the data must be rejected and not read past its end.
  EXPECT_FALSE(gdi_.create_region(std::vector<std::uint8_t>(block.begin(), block.end() - 1)));  // truncated
  ASSERT_TRUE(gdi_.offset_region(*region, 3, 4));
  ASSERT_TRUE(windows_.set_window_region(a, *region, false));
  // The shift by 3 and 4 made before the hand-over is kept, and the rectangle stays 4 wide and 2
  // high.
  EXPECT_EQ(windows_.record(a)->region, (std::vector<RegionRect>{{3, 4, 7, 6}}));
  EXPECT_EQ(gdi_.live_regions(), 0u);  // the window owns it now
  // Ownership has passed to the window, so the old handle no longer deletes anything.
  EXPECT_FALSE(gdi_.delete_object(*region));

  const auto dc = gdi_.create_compatible_dc();
  BitmapInfoHeader header;
  header.width = 3;
  // A negative height means that rows run from the top down, so pixel 0 is the top left one.
  header.height = -2;
  const auto section = gdi_.create_dib_section(header);
  ASSERT_TRUE(dc && section);
  const auto previous = gdi_.select_bitmap(*dc, section->bitmap);
  ASSERT_TRUE(previous);
  // Each pixel carries its own index, which shows below exactly which ones were copied.
  for (int i = 0; i < 6; ++i) section->pixels[i] = 0xFF000000u + static_cast<std::uint32_t>(i);
  ASSERT_TRUE(windows_.update_layered_window(a, 100, 200, 2, 2, *dc, 1, 0));
  const auto picture = *windows_.record(a)->picture;
  // The source starts at column 1 of a bitmap 3 wide. Row 0 gives pixels 1 and 2, and row 1 gives
  // 3 + 1 = 4 and 3 + 2 = 5.
  EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{0xFF000001u, 0xFF000002u, 0xFF000004u, 0xFF000005u}));
  EXPECT_EQ(windows_.record(a)->rect, (RegionRect{100, 200, 102, 202}));
  EXPECT_FALSE(windows_.update_layered_window(a, 0, 0, 3, 3, *dc, 0, 0));  // beyond the bitmap
  EXPECT_FALSE(gdi_.delete_object(section->bitmap));                     // still selected
  // Selecting the earlier bitmap again releases ours, and only then can it be deleted.
  gdi_.select_bitmap(*dc, *previous);
  EXPECT_TRUE(gdi_.delete_object(section->bitmap));
  EXPECT_TRUE(gdi_.delete_dc(*dc));
  EXPECT_EQ(gdi_.live_bitmaps(), 0u);
  EXPECT_EQ(gdi_.live_dcs(), 0u);
}

}  // namespace
}  // namespace platform
