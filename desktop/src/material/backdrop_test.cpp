// The effect objects and the composition backdrop on the composition model: the colour
// matrices and interface tables, the tree's order, updates that touch only what changed, the
// liquid seam, failures that drop the composition, and the exit after the queue shutdown.
#include "material/backdrop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/version.hpp"
#include "island/island.hpp"
#include "material/effects.hpp"
#include "material/liquid.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/composition_model.hpp"

namespace quillet::material {
namespace {

using json::MaterialKind;
using platform::kInvalidArg;
using platform::kNoInterface;
using platform::kOk;

TEST(FrostEffects, ColourMatricesAreScaledSaturationPlusATint) {
  const auto light = frost_color_matrix(true);
  const auto dark = frost_color_matrix(false);
  const float light_block[] = {0.29102F, -0.00298F, -0.00298F, -0.01001F, 0.28399F, -0.01001F, -0.00101F, -0.00101F, 0.29299F};
  const float dark_block[] = {0.51465F, -0.03635F, -0.03635F, -0.12230F, 0.42870F, -0.12230F, -0.01235F, -0.01235F, 0.53865F};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // The matrix has five rows of four, so the step is row * 4, while the expected blocks hold
      // the colour part alone and step by 3.
      EXPECT_NEAR(light[row * 4 + col], light_block[row * 3 + col], 1e-5) << row << col;
      EXPECT_NEAR(dark[row * 4 + col], dark_block[row * 3 + col], 1e-5) << row << col;
    }
    // The fourth column of the colour rows is zero, so colour does not leak into alpha.
    EXPECT_EQ(light[row * 4 + 3], 0.0F);
  }
  EXPECT_EQ(light[15], 1.0F);  // alpha passes through
  // The last row is the constant added to each channel. Its fourth value of 0 leaves alpha
  // unshifted.
  EXPECT_EQ((std::array{light[16], light[17], light[18], light[19]}), (std::array{0.675F, 0.684F, 0.695F, 0.0F}));
  EXPECT_EQ((std::array{dark[16], dark[17], dark[18]}), (std::array{0.022F, 0.025F, 0.03F}));
}

// The effect objects are reference counted by hand. The inner block ends with every reference
// given back, so the count after it shows a leak from any of the queries.
TEST(FrostEffects, InterfacesPropertiesAndNames) {
  {
    platform::GeometryFactory factory;
    auto path = *factory.create_path_geometry();
    ASSERT_TRUE(path->open());
    path->begin_figure({0, 0}, true);
    path->add_lines({{4, 0}, {4, 4}});
    path->end_figure(true);
    ASSERT_TRUE(path->close());
    platform::GeometrySource* outline = create_outline_geometry_source(path);
    platform::GraphicsEffect* blur = create_frost_blur_effect(u"Frost", nullptr, 7.0F);
    void* source = nullptr;
    ASSERT_EQ(blur->query_interface(platform::Iid::graphics_effect_source, &source), kOk);
    platform::GraphicsEffect* colour =
        create_frost_color_effect(u"FrostColor", static_cast<platform::GraphicsEffectSource*>(source), true);
    // Released while the colour effect still needs the blur: the later get_source call shows that
    // the effect holds a reference of its own.
    static_cast<platform::GraphicsEffectSource*>(source)->release();

    // Starts as a non-null value so the check below proves that a refused query clears the output,
    // not merely that it was null already.
    void* out = &source;
    EXPECT_EQ(outline->query_interface(platform::Iid::graphics_effect, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(blur->query_interface(platform::Iid::geometry_source_2d_interop, &out), kNoInterface);
    EXPECT_EQ(blur->query_interface(platform::Iid::agile_object, nullptr), platform::kPointer);

    std::string name;
    ASSERT_EQ(blur->get_runtime_class_name(&name), kOk);
    EXPECT_EQ(name, "Windows.Graphics.Effects.IGraphicsEffect");
    // The class name depends on the face that is asked. The same kind of object answers as an
    // effect above and as an effect source here, so the source face is queried just for this call.
    ASSERT_EQ(static_cast<platform::GraphicsEffectSource*>(
                  [&] {
                    void* s = nullptr;
                    (void)colour->query_interface(platform::Iid::graphics_effect_source, &s);
                    return s;
                  }())
                  ->get_runtime_class_name(&name),
              kOk);
    EXPECT_EQ(name, "Windows.Graphics.Effects.IGraphicsEffectSource");
    colour->release();  // the query's reference
    ASSERT_EQ(outline->get_runtime_class_name(&name), kOk);
    EXPECT_EQ(name, "Windows.Graphics.IGeometrySource2D");
    // A starting value of 9 makes a call that forgets to write its output visible; index below is
    // primed the same way.
    std::uint32_t count = 9;
    const platform::Iid* iids = nullptr;
    EXPECT_EQ(blur->get_iids(&count, &iids), kOk);
    EXPECT_EQ(count, 0u);
    platform::TrustLevel trust{};
    EXPECT_EQ(outline->get_trust_level(&trust), kOk);
    EXPECT_EQ(trust, platform::TrustLevel::base_trust);

    std::u16string effect_name;
    ASSERT_EQ(colour->get_name(&effect_name), kOk);
    EXPECT_EQ(effect_name, u"FrostColor");
    ASSERT_EQ(colour->put_name(u"Renamed"), kOk);
    ASSERT_EQ(colour->get_name(&effect_name), kOk);
    EXPECT_EQ(effect_name, u"Renamed");

    // Each use adds one reference, which b and c give back after the property checks.
    auto interop = [](platform::GraphicsEffect* e) {
      void* i = nullptr;
      EXPECT_EQ(e->query_interface(platform::Iid::graphics_effect_d2d1_interop, &i), kOk);
      return static_cast<platform::GraphicsEffectInterop*>(i);
    };
    auto* b = interop(blur);
    auto* c = interop(colour);
    std::uint32_t index = 9;
    platform::PropertyMapping mapping{};
    for (const auto* key : {u"BlurAmount", u"StandardDeviation"}) {
      const std::u16string k = key;
      ASSERT_EQ(b->get_named_property_mapping(&k, &index, &mapping), kOk);
      EXPECT_EQ(index, 0u);
      EXPECT_EQ(mapping, platform::PropertyMapping::direct);
    }
    // The lookup is case sensitive, so the lower-case spelling is an unknown name. The third
    // string is a lone high surrogate, which is not valid UTF-16 and gets its own error code.
    const std::u16string border = u"BorderMode", lower = u"blurAmount", broken = std::u16string(1, u'\xD800');
    ASSERT_EQ(b->get_named_property_mapping(&border, &index, &mapping), kOk);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(b->get_named_property_mapping(&lower, &index, &mapping), kInvalidArg);
    EXPECT_EQ(b->get_named_property_mapping(&broken, &index, &mapping), platform::kNoUnicodeTranslation);
    EXPECT_EQ(c->get_named_property_mapping(&border, &index, &mapping), kInvalidArg);

    // Valid property indices are 0 to 2 for both effects and the one source has index 0, so 3 and
    // 1 are the first values past the end.
    platform::EffectProperty value;
    ASSERT_EQ(b->get_property(0, &value), kOk);
    EXPECT_EQ(std::get<float>(value), 7.0F);
    ASSERT_EQ(b->get_property(2, &value), kOk);
    EXPECT_EQ(std::get<std::uint32_t>(value), 1u);
    ASSERT_EQ(c->get_property(0, &value), kOk);
    EXPECT_EQ(std::get<std::vector<float>>(value).size(), 20u);
    ASSERT_EQ(c->get_property(2, &value), kOk);
    EXPECT_TRUE(std::get<bool>(value));
    platform::GraphicsEffectSource* got = nullptr;
    for (auto* i : {b, c}) {
      EXPECT_EQ(i->get_property(3, &value), kInvalidArg);
      EXPECT_EQ(i->get_source(1, &got), kInvalidArg);
    }
    // The returned source carries a reference, hence the release on the next line.
    ASSERT_EQ(c->get_source(0, &got), kOk);
    got->release();
    b->release();
    c->release();

    void* raw = nullptr;
    ASSERT_EQ(outline->query_interface(platform::Iid::geometry_source_2d_interop, &raw), kOk);
    auto* geometry = static_cast<platform::GeometrySourceInterop*>(raw);
    // A null factory is refused before any work. The outline consists of straight lines, so
    // simplifying it must give back the same figure.
    platform::PathGeometryRef simplified;
    EXPECT_EQ(geometry->try_get_geometry_using_factory(nullptr, &simplified), platform::kPointer);
    ASSERT_EQ(geometry->try_get_geometry_using_factory(&factory, &simplified), kOk);
    EXPECT_EQ(simplified->figure(), path->figure());
    EXPECT_FLOAT_EQ(simplified->simplified_tolerance(), 0.1F);
    geometry->release();

    void* marshal = nullptr;
    ASSERT_EQ(colour->query_interface(platform::Iid::marshal, &marshal), kOk);
    colour->release();  // the marshaler keeps the effect alive
    static_cast<platform::UnknownFace*>(marshal)->release();
    blur->release();
    outline->release();
  }
  // Anything above zero means one of the releases above is missing or an object kept a reference
  // too long.
  EXPECT_EQ(live_effect_objects(), 0u);
}

// A renderer that has no desktop picture until told.
class FakeLiquid final : public LiquidRenderer {
 public:
  // The flag is held by pointer so the test can make a frame available later, after the renderer
  // has moved into the composition. The flag must outlive the renderer.
  FakeLiquid(platform::CompositionRef brush, bool* ready) : brush_(std::move(brush)), ready_(ready) {}
  const platform::CompositionRef& surface_brush() const override { return brush_; }
  tl::expected<bool, MaterialError> render(const IslandGeometry&, double, std::int32_t, std::int32_t, float,
                                           std::uint32_t) override {
    return *ready_;
  }
  tl::expected<bool, MaterialError> draw() override {
    // Losing the device affects draw alone, so the failure has to come through
    // refresh_window_backdrop and not through an update.
    if (lost) return tl::unexpected(MaterialError{kDeviceRemoved, "device removed"});
    return *ready_;
  }
  bool lost = false;

 private:
  platform::CompositionRef brush_;
  bool* ready_;
};

// The backdrop slots and the dispatcher controller are thread local, so these tests run their
// compositions on a fresh thread. Joining it destroys whatever is left there, which is what makes
// a live object count of zero meaningful afterwards.
class Backdrop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wake object is shared by the whole process, so reasons left by an earlier test are taken
    // out first.
    auto& wake = island::material_wake();
    wake.clear_lifecycle_window();
    (void)wake.take_reasons();
    MaterialPorts ports;
    ports.clock = &clock_;
    ports.composition = &model_;
    // Installed before any backdrop exists; otherwise the calls would go to the system compositor
    // instead of the model.
    host_->set_ports(ports);
    platform::window_model().register_class("QuilletTest");
    platform::WindowSpec spec;
    spec.class_name = "QuilletTest";
    window_ = platform::window_model().create_window(spec);
  }
  void TearDown() override {
    platform::window_model().destroy_window(window_);
  }

  // All contours are the same square, since these tests look at calls and layers and not at
  // shapes. Three contours bring a close rectangle with them, as the close layer needs one for its
  // centre.
  static IslandGeometry geometry(std::size_t contours) {
    IslandGeometry g;
    g.width = 100;
    g.height = 60;
    g.control_opacity = 0.5;
    const Contour square{{10, 10}, {90, 10}, {90, 50}, {10, 50}};
    for (std::size_t i = 0; i < contours; ++i) g.contours.push_back(square);
    if (contours >= 3) g.close = GeometryRect{40, 20, 28, 28};
    return g;
  }
  BackdropVisibility apply(const IslandGeometry& g, double scale, MaterialKind material, bool light = false,
                           float close_scale = 1.0F) {
    return apply_island_backdrop(host_, window_, g, scale, material, 0, 0, light, close_scale);
  }
  std::size_t calls() const { return model_.calls().size(); }
  platform::VisualNode node(platform::ObjectId id) const { return *model_.node(id); }
  // The effect graph now on the island's layers.
  platform::EffectNode effect_on_layers() const {
    // Walks from the target to its root, then to the bottom layer, then to that layer's lowest
    // child, which is the fill. This relies on the insertion order made at creation.
    const auto root = node(std::get<platform::ObjectId>(node(target_id()).properties.at("Root")));
    const auto container = node(root.children[0]);
    const auto fill = node(container.children[0]);
    return *node(std::get<platform::ObjectId>(fill.properties.at("Brush"))).effect;
  }
  // The model numbers its objects, so the search tries ids upwards and returns the first target;
  // with two compositions alive that is the one with the lower id. It returns 0 if there is none.
  platform::ObjectId target_id() const {
    for (platform::ObjectId id = 1; id < 10000; ++id) {
      if (const auto n = model_.node(id); n && n->kind == platform::VisualKind::desktop_target) return id;
    }
    return 0;
  }

  base::ManualClock clock_;
  // Declared before the host, so it is destroyed after it; the host's ports point here.
  platform::CompositionModel model_;
  platform::WindowHandle window_;
  std::shared_ptr<MaterialHost> host_ = std::make_shared<MaterialHost>();
};

// The new thread has no dispatcher queue, so creating one has to be the first call. The sixth call
// already belongs to the first layer, which shows that the root exists before the layers do.
TEST_F(Backdrop, CreationBuildsTheTreeInOrder) {
  std::thread([&] {
    auto made = create_backdrop_composition(host_, window_, Kind::main);
    ASSERT_TRUE(made);
    const auto log = model_.calls();
    const std::vector<std::string> head(log.begin(), log.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"CreateDispatcherQueueController", "ActivateCompositor",
                                              "CreateDesktopWindowTarget", "CreateHostBackdropBrush",
                                              "CreateContainerVisual", "CreatePathGeometry"}));
    EXPECT_EQ(log.back(), "DesktopWindowTarget.Root");
    EXPECT_EQ(platform::window_model().record(window_)->attributes.at(17), 1u);
    const auto target = node(target_id());
    EXPECT_FALSE(std::get<bool>(target.properties.at("IsTopmost")));
    const auto root = node(std::get<platform::ObjectId>(target.properties.at("Root")));
    EXPECT_FALSE(std::get<bool>(root.properties.at("IsVisible")));
    ASSERT_EQ(root.children.size(), 4u);  // three layers, the liquid sprite on top
    EXPECT_EQ(node(root.children[3]).kind, platform::VisualKind::sprite_visual);
    const auto layer = node(root.children[0]);
    ASSERT_EQ(layer.children.size(), 3u);  // fill, sheen, rim
    EXPECT_EQ(node(layer.children[2]).kind, platform::VisualKind::shape_visual);
    EXPECT_EQ(node(node(layer.children[2]).children[0]).kind, platform::VisualKind::sprite_shape);
    // A second composition on this thread reuses its dispatcher queue.
    model_.clear_calls();
    // The first composition is still alive here. Starting at the compositor shows that the queue
    // is found per thread and not made per composition.
    auto second = create_backdrop_composition(host_, window_, Kind::search);
    ASSERT_TRUE(second);
    EXPECT_EQ(model_.calls().front(), "ActivateCompositor");
  }).join();
  EXPECT_EQ(model_.live_objects(), 0u);
}

// Compares call counts rather than final values, because a redundant write would leave the values
// the same.
TEST_F(Backdrop, GlassWritesOnlyWhatChanged) {
  std::thread([&] {
    EXPECT_EQ(apply(geometry(3), 1.0, MaterialKind::glass), BackdropVisibility::glass);
    auto effect = effect_on_layers();
    EXPECT_EQ(effect.name, "FrostColor");
    ASSERT_EQ(effect.sources.size(), 1u);
    EXPECT_EQ(effect.sources[0].name, "Frost");
    EXPECT_EQ(std::get<float>(effect.sources[0].properties[0]), 7.0F);
    EXPECT_EQ(effect.sources[0].sources[0].name, "Desktop");

    // Taken after the first update, which had to write everything; from here on each extra call
    // must have a cause.
    const auto before = calls();
    EXPECT_EQ(apply(geometry(3), 1.0, MaterialKind::glass), BackdropVisibility::glass);
    EXPECT_EQ(calls(), before);  // identical input: no call at all

    // Close feedback scales only the close layer.
    EXPECT_EQ(apply(geometry(3), 1.0, MaterialKind::glass, false, 0.9F), BackdropVisibility::glass);
    EXPECT_EQ(model_.calls().back(), "Visual.Scale");
    // Just one more call: the centre point was written by the first update and has not moved.
    EXPECT_EQ(calls(), before + 1);

    // A huge scale clamps the effect's blur but caches the unclamped one.
    (void)apply(geometry(1), 40.0, MaterialKind::glass);
    EXPECT_EQ(std::get<float>(effect_on_layers().sources[0].properties[0]), 250.0F);
    const auto at_40 = calls();
    (void)apply(geometry(1), 40.0, MaterialKind::glass);
    EXPECT_EQ(calls(), at_40);

    // The step from three contours to one retires layers 1 and 2. The close layer had been scaled
    // to 0.9, so its scale of 1 shows that retiring also resets it.
    const auto layers = node(std::get<platform::ObjectId>(node(target_id()).properties.at("Root"))).children;
    for (int i : {1, 2}) EXPECT_EQ(std::get<float>(node(layers[i]).properties.at("Opacity")), 0.0F);
    EXPECT_EQ(std::get<platform::Float3>(node(layers[2]).properties.at("Scale")), (platform::Float3{1, 1, 1}));

    // Light rebuilds the effect; black hides; hiding again issues nothing.
    (void)apply(geometry(1), 40.0, MaterialKind::glass, true);
    // Entry 16 is the red tint, 0.675 in light against 0.022 in dark, so this one value tells
    // which matrix is in use.
    EXPECT_EQ(std::get<std::vector<float>>(effect_on_layers().properties[0])[16], 0.675F);
    EXPECT_EQ(apply(geometry(1), 40.0, MaterialKind::black), BackdropVisibility::hidden);
    const auto hidden = calls();
    hide_window_backdrop(Kind::main);
    hide_window_backdrop(Kind::search);  // an empty slot
    EXPECT_EQ(calls(), hidden);
    // Empties the slots before the thread ends, leaving the dispatcher controller for the thread's
    // own cleanup.
    drop_backdrop_slots();
  }).join();
  EXPECT_EQ(model_.live_objects(), 0u);
}

// The centre of {40, 20, 28, 28} is (54, 34). The first x goes from 40 to 44 and the second y from
// 48 to 44, so both are 88 at scale 2. Without the inset, 68 is simply doubled to 136.
TEST_F(Backdrop, TheCloseContourShrinksByFiveSevenths) {
  const Contour outline{{40, 20}, {68, 48}};
  const auto shrunk = shrink_points_about_center(outline, Inset{1, GeometryRect{40, 20, 28, 28}}, 2.0);
  EXPECT_FLOAT_EQ(shrunk[0].x, static_cast<float>(((40 - 54) * 0.7142857142857143 + 54) * 2));
  EXPECT_FLOAT_EQ(shrunk[1].y, static_cast<float>(((48 - 34) * 0.7142857142857143 + 34) * 2));
  EXPECT_FLOAT_EQ(shrink_points_about_center(outline, Inset{}, 2.0)[1].x, 136.0F);
  EXPECT_TRUE(shrink_points_about_center({}, Inset{}, 1.0).empty());
}

// Covers both places a failure can come from, creation and update. In each case the slot must end
// up empty and the failure on record.
TEST_F(Backdrop, AFailingCallDropsTheCompositionAndFilesARetry) {
  std::thread([&] {
    // Fails after the compositor and the target exist, so the test also shows that a half-built
    // composition is released.
    model_.fail_next("CreateHostBackdropBrush", {0x80004005, "E_FAIL"});
    EXPECT_EQ(apply(geometry(1), 1.0, MaterialKind::glass), BackdropVisibility::hidden);
    EXPECT_EQ(model_.live_objects(), 1u);  // only the thread's dispatcher queue stays
    EXPECT_TRUE(has_material_failure(Kind::main));
    // The failure is on record but has no text yet, because a retry is still pending.
    EXPECT_EQ(material_failure_text(Kind::main), std::nullopt);
    // While the retry is pending the island does not build.
    const auto before = calls();
    EXPECT_EQ(apply(geometry(1), 1.0, MaterialKind::glass), BackdropVisibility::hidden);
    EXPECT_EQ(calls(), before);

    // An empty outline fails the update instead of reading past it.
    record_material_success(Kind::main, true);
    IslandGeometry empty = geometry(1);
    // The list still holds one contour, so the check for a missing contour passes and the error
    // has to come from the layer update, which finds no points.
    empty.contours[0].clear();
    EXPECT_EQ(apply(empty, 1.0, MaterialKind::glass), BackdropVisibility::hidden);
    EXPECT_EQ(model_.live_objects(), 1u);
    EXPECT_TRUE(has_material_failure(Kind::main));
  }).join();
}

// Follows one slot through glass, a liquid renderer without a frame, the first frame, back to
// glass, and a lost device.
TEST_F(Backdrop, LiquidKeepsThePreviousLookUntilTheRendererHasAFrame) {
  bool ready = false;
  LiquidRenderer* last_renderer = nullptr;
  host_->set_liquid_factory([&](const std::shared_ptr<MaterialHost>&, const platform::CompositionRef&, Kind,
                                const IslandGeometry&, double, std::int32_t,
                                std::int32_t) -> tl::expected<std::unique_ptr<LiquidRenderer>, MaterialError> {
    auto brush = model_.create("CreateCompositionSurfaceBrush", platform::VisualKind::effect_brush);
    auto renderer = std::make_unique<FakeLiquid>(std::move(*brush), &ready);
    // A bare pointer for the test's use. It is valid only while the composition holds that
    // renderer; each release and new liquid update replaces it.
    last_renderer = renderer.get();
    return renderer;
  });
  std::thread([&] {
    EXPECT_EQ(apply(geometry(1), 1.0, MaterialKind::glass), BackdropVisibility::glass);
    // Liquid is requested but glass is reported, since the renderer has no frame and the glass
    // layers are still on screen.
    EXPECT_EQ(apply(geometry(1), 1.0, MaterialKind::liquid, true), BackdropVisibility::glass);
    EXPECT_EQ(refresh_window_backdrop(Kind::main), kRefreshNothing);
    ready = true;
    EXPECT_EQ(refresh_window_backdrop(Kind::main), kRefreshShown);
    EXPECT_EQ(refresh_window_backdrop(Kind::main), kRefreshNothing);  // already shown
    EXPECT_EQ(backdrop_visibility(Kind::main), BackdropVisibility::liquid);
    EXPECT_EQ(apply(geometry(1), 1.0, MaterialKind::glass), BackdropVisibility::glass);  // renderer released
    EXPECT_EQ(refresh_window_backdrop(Kind::main), kRefreshNothing);

    // A refresh whose device is gone drops the composition and files the loss.
    EXPECT_EQ(apply(geometry(1), 1.0, MaterialKind::liquid, true), BackdropVisibility::liquid);
    auto* renderer = dynamic_cast<FakeLiquid*>(last_renderer);
    ASSERT_NE(renderer, nullptr);
    renderer->lost = true;
    EXPECT_EQ(refresh_window_backdrop(Kind::main), kRefreshFailed);
    // Empty rather than hidden: the composition itself is gone.
    EXPECT_EQ(backdrop_visibility(Kind::main), std::nullopt);
    EXPECT_EQ(material_session().device_state, DeviceState::lost);
    EXPECT_EQ(refresh_window_backdrop(Kind::main), kRefreshNothing);  // a retry is pending
  }).join();
  EXPECT_EQ(model_.live_objects(), 0u);
}

// Uses a popup kind, whose cell is filled through backdrop_slot_cell because apply_island_backdrop
// serves Kind::main alone.
TEST_F(Backdrop, FadingAnimatesTheRootAndFallsBackToTheFinalOpacity) {
  std::thread([&] {
    const auto before = calls();
    set_backdrop_opacity(Kind::clipboard, true, true);  // an empty slot
    EXPECT_EQ(calls(), before);
    auto& cell = backdrop_slot_cell(Kind::clipboard);
    cell = std::move(*create_backdrop_composition(host_, window_, Kind::clipboard));
    // Remembered by id, because node returns a copy that would not show later changes.
    const auto root_id = std::get<platform::ObjectId>(node(target_id()).properties.at("Root"));

    set_backdrop_opacity(Kind::clipboard, true, true);
    auto root = node(root_id);
    EXPECT_EQ(root.animating, "Opacity");
    EXPECT_EQ(std::get<float>(root.properties.at("Opacity")), 1.0F);  // the animation's end

    // The animation is built completely and fails at the last step, so the fallback write has to
    // be the final call in the log.
    model_.fail_next("StartAnimation", {0x80004005, "E_FAIL"});
    set_backdrop_opacity(Kind::clipboard, false, true);
    EXPECT_EQ(std::get<float>(node(root_id).properties.at("Opacity")), 0.0F);  // set directly
    EXPECT_EQ(model_.calls().back(), "Visual.Opacity");
    // Without animation, fading in writes 0 and then 1; the check sees the second.
    set_backdrop_opacity(Kind::clipboard, true, false);
    EXPECT_EQ(std::get<float>(node(root_id).properties.at("Opacity")), 1.0F);
    drop_backdrop_slots();
  }).join();
}

// The host is new for each test and has no liquid factory here, so the request falls through to
// glass.
TEST_F(Backdrop, WithoutARendererLiquidIsDrawnAsGlass) {
  std::thread([&] {
    EXPECT_EQ(apply(geometry(1), 1.0, MaterialKind::liquid, true), BackdropVisibility::glass);
    drop_backdrop_slots();
  }).join();
}

// The first pass holds the shutdown open and the second lets it complete at once, so the exit is
// checked both when it has to wait and when it does not.
TEST_F(Backdrop, TheExitWaitsForTheQueueShutdownAndHappensOnce) {
  for (const bool held : {true, false}) {
    model_.hold_dispatcher_shutdowns(held);
    model_.clear_calls();
    framework::Builder builder({"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
    // exit_after_backdrop_teardown gets its host from the app handle, so the app has to be given
    // the fixture's host with its model.
    builder.manage(host_);
    auto app = builder.build();
    ASSERT_TRUE(app);
    std::optional<tl::expected<int, std::string>> ran;
    std::thread runner([&] { ran = app->run(); });
    const auto handle = app->handle();
    while (!handle.ui_thread().running()) std::this_thread::yield();
    (void)handle.ui_thread().call([&] {
      (void)apply(geometry(1), 1.0, MaterialKind::glass);
      exit_after_backdrop_teardown(handle);
      // The repeated request must do nothing; the single ShutdownQueueAsync in the log below
      // confirms it.
      exit_after_backdrop_teardown(handle);
      // The backdrop is already gone here, before the shutdown has been completed in the held
      // pass.
      EXPECT_EQ(backdrop_visibility(Kind::main), std::nullopt);
    });
    if (held) {
      EXPECT_TRUE(handle.ui_thread().running());  // still waiting for the queue
      // Runs the waiting callback. Without it the held pass would not reach app.exit and the join
      // below would block.
      model_.complete_dispatcher_shutdowns();
    }
    runner.join();
    const auto log = model_.calls();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ShutdownQueueAsync"), 1);
    // Checks that run returned and that it returned a value; the exit code is read only after
    // that.
    ASSERT_TRUE(ran && *ran);
    EXPECT_EQ(**ran, 0);
    EXPECT_EQ(model_.live_objects(), 0u);
  }
}

}  // namespace
}  // namespace quillet::material
