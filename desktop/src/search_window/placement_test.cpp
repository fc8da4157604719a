// The search window's placement arithmetic: sizes, the entry above or below, clamping.
#include "search_window/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet::search_window {
namespace {

constexpr Edges kWork{0, 0, 1920, 1040};
constexpr Edges kIsland{600, 100, 1320, 200};

EntryRect entry(double x, double y, platform::PixelPoint origin = {500, 0}, double scale = 1.0) {
  return entry_on_screen(Anchor{x, y, 30, 30}, origin, scale).value();
}

TEST(SearchPlacement, WithoutAnchorCentresUnderTheIslandScaled) {
  // 750 x 570 at scale 1.5 with a margin of 30, its top 84 below the island's.
  EXPECT_EQ(place_in_work_area(false, true, std::nullopt, kIsland, kWork, 1.5), (Placement{585, 184, 750, 570}));
  // The details layout is larger but centred as the normal one would be.
  EXPECT_EQ(place_in_work_area(true, true, std::nullopt, kIsland, kWork, 1.0), (Placement{710, 156, 900, 500}));
  // Re-placed out of the search window: it keeps its corner, clamped into the margin.
  EXPECT_EQ(place_in_work_area(true, false, std::nullopt, Edges{1500, 10, 2000, 390}, kWork, 1.0),
            (Placement{1000, 20, 900, 500}));
}

TEST(SearchPlacement, BesideTheEntryAboveBelowOrClamped) {
  struct Case {
    const char* name;
    EntryRect entry;
    Edges work;
    Placement expected;
  };
  const Case cases[] = {
      // Right edge 18 beyond the entry's; bottom overlapping the entry's top by 8.
      {"above", entry(400, 520), kWork, {448, 148, 500, 380}},
      {"below when it does not fit above", entry(400, 100), kWork, {448, 122, 500, 380}},
      {"above again and clamped when it fits neither way", entry(400, 200), Edges{0, 0, 1920, 600},
       {448, 20, 500, 380}},
      {"clamped at the right margin", entry(1380, 520), kWork, {1400, 148, 500, 380}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_in_work_area(false, true, c.entry, kIsland, c.work, 1.0), c.expected) << c.name;
  }
}

TEST(SearchPlacement, EntryIsScaledFromTheClientOrigin) {
  const auto at = entry_on_screen(Anchor{10, 20, 30, 40}, {100, 200}, 1.5).value();
  EXPECT_DOUBLE_EQ(at.left, 115);
  EXPECT_DOUBLE_EQ(at.top, 230);
  EXPECT_DOUBLE_EQ(at.right, 160);
  EXPECT_DOUBLE_EQ(at.bottom, 290);
}

TEST(SearchPlacement, RefusesAnUnusableAnchor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Anchor bad[] = {{0, 0, 0, 30}, {nan, 0, 30, 30}, {1'000'000, 0, 30, 30}, {0, 0, 30, -1},
                        {0, -1'000'000, 30, 30}, {0, 0, INFINITY, 30}};
  for (const auto& anchor : bad) {
    const auto refused = entry_on_screen(anchor, {0, 0}, 1.0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kBadAnchorText);
  }
  EXPECT_TRUE(entry_on_screen(Anchor{999'999.5, 0, 1, 1}, {0, 0}, 1.0));
}

TEST(SearchPlacement, TruncationSaturates) {
  EXPECT_EQ(trunc_i32(-2.9), -2);
  EXPECT_EQ(trunc_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(trunc_i32(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(trunc_i32(-1e300), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace quillet::search_window
