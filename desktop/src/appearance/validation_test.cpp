// The appearance rule against its bounds, letter case, colours, fonts and icon kinds.
#include "appearance/validation.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quillet::appearance {
namespace {

using Change = std::function<void(Appearance&)>;

// One row of the table. The change is applied to a fresh default appearance, so nothing but the
// fields it touches can turn the verdict, and the label is what a failing row prints.
struct Case {
  const char* what;
  Change change;
  bool valid;
};

// Kind and text are set together because the kind decides which texts pass: "studio-cat" is
// refused as builtin but accepted as animated.
Icon icon(IconKind kind, std::string value) { return Icon{kind, std::move(value)}; }

// Both ends of the ranges are inclusive, so an appearance made only of lowest or only of highest
// values must pass. All fields are set at once, so a failure here does not tell which bound moved.
TEST(AppearanceValidation, DefaultAndBoundsAreValid) {
  EXPECT_TRUE(is_valid_appearance(default_appearance()));
  Appearance low = default_appearance();
  // The lowest opacity that passes; the table below refuses 0.8199, just under it.
  low.opacity = 0.82;
  low.icon_size = 16;
  low.font_size = 12;
  low.compact_width = 200;
  low.compact_height = 20;
  low.side_length = 64;
  low.animation_speed = 0.5;
  low.icon_speed = 0.5;
  EXPECT_TRUE(is_valid_appearance(low));
  Appearance high = default_appearance();
  // The highest revision that passes; the first row of the table adds one and must be refused.
  high.revision = kMaxRevision;
  high.opacity = 1.0;
  high.icon_size = 32;
  high.font_size = 22;
  high.compact_width = 400;
  high.compact_height = 48;
  high.side_length = 160;
  high.animation_speed = 2;
  high.icon_speed = 2;
  EXPECT_TRUE(is_valid_appearance(high));
}

TEST(AppearanceValidation, RefusesWhatTheRuleRefuses) {
  // Every ordered comparison with NaN is false, so a check that only asks whether a value is below
  // the minimum or above the maximum would let NaN through. The two NaN rows guard against that.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Many rows sit right beside a limit: fonts of 128 and 129 bytes, asset names of 63 and 65
  // digits around the accepted 64. The colour without a hash has seven characters, as many as a
  // valid colour, so a length check alone would not refuse it. An emoji is judged as one symbol,
  // not one code point: a heart followed by FE0F passes, while two hearts do not.
  const Case cases[] = {
      {"revision 2^53 - 1", [](Appearance& a) { a.revision = kMaxRevision + 1; }, false},
      {"version 0", [](Appearance& a) { a.version = 0; }, false},
      {"version 2", [](Appearance& a) { a.version = 2; }, false},
      {"material glass", [](Appearance& a) { a.material = "glass"; }, true},
      {"material Black", [](Appearance& a) { a.material = "Black"; }, false},
      {"opacity 0.8199", [](Appearance& a) { a.opacity = 0.8199; }, false},
      {"opacity 1.0001", [](Appearance& a) { a.opacity = 1.0001; }, false},
      {"opacity NaN", [=](Appearance& a) { a.opacity = nan; }, false},
      {"side length NaN", [=](Appearance& a) { a.side_length = nan; }, false},
      {"icon speed infinite", [](Appearance& a) { a.icon_speed = INFINITY; }, false},
      {"icon size 15", [](Appearance& a) { a.icon_size = 15; }, false},
      {"font size 23", [](Appearance& a) { a.font_size = 23; }, false},
      {"icon motion Float", [](Appearance& a) { a.icon_motion = "Float"; }, false},
      {"icon motion breathe", [](Appearance& a) { a.icon_motion = "breathe"; }, true},
      {"colour #A1b2C3", [](Appearance& a) { a.icon_color = "#A1b2C3"; }, true},
      {"colour #abc", [](Appearance& a) { a.icon_color = "#abc"; }, false},
      {"colour without hash", [](Appearance& a) { a.icon_color = "a1b2c3d"; }, false},
      {"colour with trailing blank", [](Appearance& a) { a.icon_color = "#a1b2c3 "; }, false},
      {"colour #g1b2c3", [](Appearance& a) { a.icon_color = "#g1b2c3"; }, false},
      {"font of 128 bytes", [](Appearance& a) { a.font_family = std::string(128, 'f'); }, true},
      {"font of 129 bytes", [](Appearance& a) { a.font_family = std::string(129, 'f'); }, false},
      {"font with a tab", [](Appearance& a) { a.font_family = "Noto\tSans"; }, false},
      {"font with a line feed", [](Appearance& a) { a.font_family = "Noto\nSans"; }, false},
      {"font with U+0085", [](Appearance& a) { a.font_family = "Noto\u0085Sans"; }, false},
      {"font in Chinese", [](Appearance& a) { a.font_family = "微软雅黑"; }, true},
      {"emoji red heart", [](Appearance& a) { a.icon = icon(IconKind::emoji, "\u2764"); }, true},
      {"emoji red heart with FE0F", [](Appearance& a) { a.icon = icon(IconKind::emoji, "\u2764\uFE0F"); }, true},
      {"emoji thumbs-up medium skin",
       [](Appearance& a) { a.icon = icon(IconKind::emoji, "\U0001F44D\U0001F3FD"); }, true},
      {"emoji lone skin tone", [](Appearance& a) { a.icon = icon(IconKind::emoji, "\U0001F3FB"); }, false},
      {"emoji two hearts", [](Appearance& a) { a.icon = icon(IconKind::emoji, "\u2764\u2764"); }, false},
      {"emoji of 129 bytes", [](Appearance& a) { a.icon = icon(IconKind::emoji, std::string(129, 'a')); }, false},
      {"asset lower hex", [](Appearance& a) { a.icon = icon(IconKind::asset, std::string(64, 'a')); }, true},
      {"asset upper hex", [](Appearance& a) { a.icon = icon(IconKind::asset, "A" + std::string(63, 'a')); }, false},
      {"asset 63 digits", [](Appearance& a) { a.icon = icon(IconKind::asset, std::string(63, 'a')); }, false},
      {"asset 65 digits", [](Appearance& a) { a.icon = icon(IconKind::asset, std::string(65, 'a')); }, false},
      {"library legacy-emoji", [](Appearance& a) { a.icon = icon(IconKind::library, "legacy-emoji"); }, true},
      {"library Legacy-emoji", [](Appearance& a) { a.icon = icon(IconKind::library, "Legacy-emoji"); }, false},
      {"library id", [](Appearance& a) { a.icon = icon(IconKind::library, std::string(64, '0')); }, true},
      {"builtin studio-cat", [](Appearance& a) { a.icon = icon(IconKind::builtin, "studio-cat"); }, false},
      {"animated studio-cat", [](Appearance& a) { a.icon = icon(IconKind::animated, "studio-cat"); }, true},
      {"builtin cat", [](Appearance& a) { a.icon = icon(IconKind::builtin, "cat"); }, true},
      {"animated cat", [](Appearance& a) { a.icon = icon(IconKind::animated, "cat"); }, true},
      {"builtin Note", [](Appearance& a) { a.icon = icon(IconKind::builtin, "Note"); }, false},
      {"a warning", [](Appearance& a) { a.warning = "anything"; }, true},
  };
  for (const auto& c : cases) {
    // Each row starts again from the default, so an invalid value from one row cannot spoil the
    // next.
    Appearance a = default_appearance();
    c.change(a);
    // An expectation rather than an assertion, so that one wrong row does not hide the rows after
    // it.
    EXPECT_EQ(is_valid_appearance(a), c.valid) << c.what;
  }
}

}  // namespace
}  // namespace quillet::appearance
