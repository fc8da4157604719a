// The backdrop through the Windows composition, against a recording stand-in for the system's
// compositor (Wine has none): the system calls one glass update, one liquid update and one hide
// make, in their order.
#include <gtest/gtest.h>

#include <thread>

#include "island/island.hpp"
#include "material/backdrop.hpp"
#include "material/host.hpp"
#include "material/liquid.hpp"
#include "material/session.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/win32_composition.hpp"
#include "platform/testing/recording_compositor.hpp"

namespace quillet::material {
namespace {

using json::MaterialKind;

// Drives one window's backdrop through glass, a rescaled glass, liquid and two hides, and compares
// the calls that reach the recording activation with expected lists. The island functions go
// through the host to its ports, whose composition turns the work into system calls that the
// recorder keeps as text. The liquid renderer here only holds a brush and draws nothing. The
// phases share one recorder and one set of visuals, so their order matters: each list shows only
// what changed since the phase before, and the recorder is cleared between them.
class StandInLiquid final : public LiquidRenderer {
 public:
  explicit StandInLiquid(platform::CompositionRef brush) : brush_(std::move(brush)) {}
  const platform::CompositionRef& surface_brush() const override { return brush_; }
  tl::expected<bool, MaterialError> render(const IslandGeometry&, double, std::int32_t, std::int32_t, float,
                                           std::uint32_t) override {
    // Nothing is drawn or recorded here, so the liquid phase lists only the brush's creation and
    // the calls on the visuals.
    return true;
  }
  tl::expected<bool, MaterialError> draw() override { return true; }

 private:
  platform::CompositionRef brush_;
};

// Joins the calls one per line, so that one string comparison checks content, order and count
// together and a mismatch prints readably.
std::string lines(const std::vector<std::string>& calls) {
  std::string text;
  for (const auto& line : calls) text += line + "\n";
  return text;
}

TEST(CompositionCallsOnWindows, AGlassUpdateALiquidUpdateAndAHideCallTheSystemInOrder) {
  auto& wake = island::material_wake();
  // The wake is reached through a global accessor, so a window or reasons left by an earlier test
  // are cleared before this one starts.
  wake.clear_lifecycle_window();
  (void)wake.take_reasons();
  // Shared with the composition, so the test can still read the calls and the live count at the
  // end.
  auto recorder = std::make_shared<platform::windows::testing::RecordingActivation>();
  const auto composition =
      platform::windows::make_win32_composition([](platform::WindowHandle) { return std::uintptr_t{0x5150}; },
                                                recorder);
  base::ManualClock clock;
  MaterialPorts ports;
  ports.clock = &clock;
  // The ports take plain pointers to the clock and the composition, so both must outlive the work
  // on the thread below.
  ports.composition = composition.get();
  const auto host = std::make_shared<MaterialHost>();
  host->set_ports(ports);
  host->set_liquid_factory([&](const std::shared_ptr<MaterialHost>&, const platform::CompositionRef&, Kind,
                               const IslandGeometry&, double, std::int32_t,
                               std::int32_t) -> tl::expected<std::unique_ptr<LiquidRenderer>, MaterialError> {
    // The brush is made through the same composition as the rest, which is why its creation opens
    // the liquid list. A failure is passed on as a MaterialError with the same code and text.
    auto brush = composition->create("CreateSurfaceBrush", platform::VisualKind::surface_brush);
    if (!brush) return tl::unexpected(MaterialError{brush.error().code, brush.error().text});
    return std::make_unique<StandInLiquid>(std::move(*brush));
  });
  platform::window_model().register_class("QuilletCallsTest");
  platform::WindowSpec spec;
  spec.class_name = "QuilletCallsTest";
  const auto window = platform::window_model().create_window(spec);

  IslandGeometry geometry;
  geometry.width = 100;
  geometry.height = 60;
  geometry.control_opacity = 1.0;
  // A rectangle inset by 10 in a 100 by 60 island. At scale 2 its corners 10,10 and 90,50 become
  // 20,20 and 180,100, and the island's size becomes 200,120, the numbers expected below.
  geometry.contours.push_back({{10, 10}, {90, 10}, {90, 50}, {10, 50}});

  // A new thread has no dispatcher queue yet, so the first recorded call answers null and a
  // controller is created. A failed ASSERT leaves only this lambda; the join and the checks after
  // it still run.
  std::thread([&] {
    ASSERT_EQ(apply_island_backdrop(host, window, geometry, 1.0, MaterialKind::glass, 0, 0, false, 1.0F),
              BackdropVisibility::glass)
        << lines(recorder->calls);
    // Made in order: the queue, the compositor, the target, the tree hidden, then the root.
    const auto& made = recorder->calls;
    // Index of the line's first occurrence, so a smaller index means an earlier call.
    const auto at = [&](const std::string& line) {
      return std::find(made.begin(), made.end(), line) - made.begin();
    };
    // Guards the begin() + 4 below, which needs at least four calls.
    ASSERT_GE(made.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(made.begin(), made.begin() + 4),
              (std::vector<std::string>{
                  "DispatcherQueueStatics#1.GetForCurrentThread() -> null",
                  "CreateDispatcherQueueController() -> DispatcherQueueController#1",
                  "RoActivateInstance(Windows.UI.Composition.Compositor) -> Compositor#1",
                  "Compositor#1.CreateDesktopWindowTarget(not topmost) -> DesktopWindowTarget#1",
              }));
    EXPECT_LT(at("ContainerVisual#1.IsVisible = false"), at("DesktopWindowTarget#1.Root = ContainerVisual#1"));
    EXPECT_LT(at("DesktopWindowTarget#1.Root = ContainerVisual#1"), at("ContainerVisual#1.IsVisible = true"));

    // A glass update at another scale: a new frost brush on the three fills, the outline, the
    // size and the rim's width.
    recorder->calls.clear();
    ASSERT_EQ(apply_island_backdrop(host, window, geometry, 2.0, MaterialKind::glass, 0, 0, false, 1.0F),
              BackdropVisibility::glass);
    // Objects numbered 2 are new, while HostBackdropBrush#1, the sprites, the gradients and the
    // shape are reused. The frost is rebuilt because the scale changed.
    EXPECT_EQ(lines(recorder->calls), lines({
        "CompositionEffectSourceParameterFactory#2.Create(Desktop) -> EffectSourceParameter#2",
        "Compositor#1.CreateEffectFactory(FrostColor 921f03d6/3[Frost 1feb6d69/3[EffectSourceParameter#2]]) -> "
        "EffectFactory#2",
        "EffectFactory#2.CreateEffectBrush() -> EffectBrush#2",
        "EffectBrush#2.SetSourceParameter(Desktop, HostBackdropBrush#1)",
        "SpriteVisual#1.Brush = EffectBrush#2",
        "SpriteVisual#3.Brush = EffectBrush#2",
        "SpriteVisual#5.Brush = EffectBrush#2",
        "CompositionPathFactory#2.Create(geometry 20,20 180,100) -> CompositionPath#2",
        "PathGeometry#1.Path = CompositionPath#2",
        "LinearGradientBrush#1.StartPoint = 20,20",
        "LinearGradientBrush#1.EndPoint = 20,100",
        "LinearGradientBrush#2.StartPoint = 20,20",
        "LinearGradientBrush#2.EndPoint = 180,100",
        "SpriteVisual#1.Size = 200,120",
        "SpriteVisual#2.Size = 200,120",
        "ShapeVisual#1.Size = 200,120",
        "SpriteShape#1.StrokeThickness = 2",
    }));

    // Liquid: the renderer's brush on the liquid sprite, sized, shown over the hidden layers.
    recorder->calls.clear();
    // Geometry and scale are unchanged, so no frost, outline or rim call is repeated.
    ASSERT_EQ(apply_island_backdrop(host, window, geometry, 2.0, MaterialKind::liquid, 0, 0, true, 1.0F),
              BackdropVisibility::liquid);
    // The liquid sprite gets its brush and size before it is shown, and is shown before the three
    // glass containers are hidden, so one of the two is visible throughout.
    EXPECT_EQ(lines(recorder->calls), lines({
        "Compositor#1.CreateSurfaceBrush() -> SurfaceBrush#1",
        "SpriteVisual#7.Brush = SurfaceBrush#1",
        "SpriteVisual#7.Size = 200,120",
        "SpriteVisual#7.IsVisible = true",
        "ContainerVisual#2.IsVisible = false",
        "ContainerVisual#3.IsVisible = false",
        "ContainerVisual#4.IsVisible = false",
        "ContainerVisual#1.IsVisible = true",
    }));

    // Hiding: the renderer goes, its sprite hidden and emptied, then the root.
    recorder->calls.clear();
    hide_window_backdrop(Kind::main);
    EXPECT_EQ(lines(recorder->calls), lines({
        "SpriteVisual#7.IsVisible = false",
        "SpriteVisual#7.Brush = null",
        "ContainerVisual#1.IsVisible = false",
    }));
    // A second hide of an already hidden backdrop must not reach the system at all.
    recorder->calls.clear();
    hide_window_backdrop(Kind::main);
    EXPECT_TRUE(recorder->calls.empty()) << lines(recorder->calls);
    // Dropped on the thread that made them, before it ends and before the live objects are
    // counted.
    drop_backdrop_slots();
  }).join();
  // Every system object went with the composition; the queue's controller is kept until exit.
  EXPECT_LE(recorder->live, 1u);
  platform::window_model().destroy_window(window);
}

}  // namespace
}  // namespace quillet::material
