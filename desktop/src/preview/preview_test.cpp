// The preview: the size probe, the desktop description, the material limits, and in a running
// application the tokens of openings, the asset read, the region and the press and drag rules.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "image/fixtures.hpp"
#include "island/island.hpp"
#include "island/motion_state.hpp"
#include "liquid/material_binding.hpp"
#include "material/session.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"
#include "platform/testing/input_model.hpp"
#include "platform/testing/pointer_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"
#include "preview/geometry.hpp"
#include "preview/material.hpp"
#include "preview/preview.hpp"
#include "storage/page_test_support.hpp"
#include "storage/storage.hpp"

namespace quillet::preview {
namespace {

using namespace std::string_literals;
namespace st = storage::test_support;

// A monitor with its top at 0 and a work area 40 pixels shorter than its bounds.
platform::MonitorInfo monitor(std::int32_t x, std::int32_t width, std::int32_t height) {
  return {"", {x, 0, width, height}, {x, 0, width, height - 40}, 1.0};
}

TEST(PreviewProbe, QuarterTurnsSwapTheSides) {
  // The `s` suffix keeps the two zero bytes of the marker, which a plain C string would lose.
  // Orientation 6 is a quarter turn, 3 a half turn.
  const auto turned = image::fixtures::jpeg_of(40, 30, 3, false, "Exif\0\0"s + image::fixtures::exif_tiff(6));
  EXPECT_EQ(probe_image_size(turned).value(), std::pair(30u, 40u));
  const auto upside_down = image::fixtures::jpeg_of(40, 30, 3, false, "Exif\0\0"s + image::fixtures::exif_tiff(3));
  EXPECT_EQ(probe_image_size(upside_down).value(), std::pair(40u, 30u));
  EXPECT_FALSE(probe_image_size("not an image"));
}

TEST(PreviewGeometry, DescribesTheDesktopInThePreviewsUnits) {
  // The monitors span 1920 + 2560 = 4480 pixels and the taller is 1440, so at scale 1.25 the
  // desktop is 3584 by 1152.
  const std::vector side_by_side{monitor(0, 1920, 1080), monitor(1920, 2560, 1440)};
  const auto two = describe_desktop(side_by_side, 1.25).value();
  EXPECT_EQ(two.width, 3584);
  EXPECT_EQ(two.height, 1152);
  EXPECT_EQ(two.origin, (std::vector<std::int32_t>{0, 0}));
  // The second monitor starts at 1920 / 1.25 = 1536 and measures 2560 / 1.25 = 2048 by 1440 / 1.25
  // = 1152.
  EXPECT_EQ(two.displays[1].bounds, (std::vector<double>{1536, 0, 2048, 1152}));
  // The work area is 1080 - 40 = 1040 pixels high, which gives 832. Whole numbers are still
  // written with a decimal point.
  EXPECT_EQ(json::to_json(two.displays[0]), R"({"bounds":[0.0,0.0,1536.0,864.0],"work":[0.0,0.0,1536.0,832.0]})");

  // With a monitor at negative x the origin moves to -1920, and positions count from there: the
  // monitor at 0 lands at 1920 / 1.25 = 1536.
  const std::vector left_of_primary{monitor(0, 1920, 1080), monitor(-1920, 1920, 1080)};
  const auto left = describe_desktop(left_of_primary, 1.25).value();
  EXPECT_EQ(left.origin, (std::vector<std::int32_t>{-1920, 0}));
  EXPECT_EQ(left.displays[0].bounds[0], 1536);
  EXPECT_EQ(describe_desktop({}, 1.0).error(), kNoDisplayText);
}

TEST(PreviewMaterial, RefusesStripsOutsideTheLimits) {
  const double inf = INFINITY;
  struct Case {
    std::vector<double> rect;
    double dpi;
    bool accepted;
  };
  // Most cases step just over one limit. 8192 against 8192.5 tests the width, 682 against 683 at
  // dpi 8 the pixel budget, and the last has three numbers instead of four.
  const Case cases[] = {
      {{0, 0, 100, 24}, 0.49, false},    {{0, 0, 100, 24}, 8.01, false}, {{inf, 0, 100, 24}, 1, false},
      {{100001, 0, 100, 24}, 1, false},  {{0, 0, 0.5, 24}, 1, false},    {{0, 0, 100, 0}, 1, false},
      {{0, 0, 8192, 24}, 1, true},       {{0, 0, 8192.5, 24}, 1, false}, {{0, 0, 682, 24}, 8, true},
      {{0, 0, 683, 24}, 8, false},       {{0, 0, 100}, 1, false},
  };
  for (const auto& c : cases) {
    const auto checked = check_material_request(c.rect, c.dpi);
    // The message reads `rect[2]`, so a case needs at least three numbers.
    EXPECT_EQ(checked.has_value(), c.accepted) << c.rect[2] << " at " << c.dpi;
    if (!checked) {
      EXPECT_EQ(checked.error(), kMaterialRegionText);
    }
  }
}

// A running application over a notes store holding one image, used by a daily page and by a
// deleted one.
class Running {
 public:
  // Fills the store first, then builds the application around it, and returns only once the
  // threads are started and the setup callback has run.
  Running() {
    daily_ = notes_.add_asset(image::fixtures::jpeg_of(40, 30, 3));
    deleted_ = notes_.add_asset(image::fixtures::jpeg_of(20, 10, 3));
    EXPECT_TRUE(notes_.save(st::make_page("d", 1, "日常", st::doc({st::image_node(daily_)}))));
    EXPECT_TRUE(notes_.save(st::make_page("x", 1, "删除", st::doc({st::image_node(deleted_)})), {}, "request-2"));
    // The page is saved normally and then marked deleted directly in the database, which puts its
    // image among those the settings window may open.
    notes_.exec("UPDATE pages SET state = 'deleted' WHERE page_id = 'x'");
    auto state = std::make_shared<Preview>();
    // Stands in for the shell's window creation. The window starts hidden, which lets a test see
    // that the first accepted region shows it.
    state->seams().open_window = [](const framework::AppHandle& app) {
      framework::WindowConfig config;
      config.label = "preview";
      config.visible = false;
      return app.create_window(config);
    };
    auto started = std::make_shared<std::promise<void>>();
    auto ready = started->get_future();
    // The storage is moved out of the notes fixture here, so assets and pages have to be added
    // before this point.
    auto built = framework::Builder(framework::Context{}, clock_)
                     .manage(state)
                     .manage(std::make_shared<storage::Storage>(std::move(notes_.storage())))
                     .manage(std::make_shared<island::motion::Motion>())
                     .setup([started](const framework::AppHandle&) -> tl::expected<void, std::string> {
                       started->set_value();
                       return {};
                     })
                     .build();
    app_.emplace(std::move(built).value());
    handle_.emplace(app_->handle());
    thread_ = std::thread([this] { (void)app_->run(); });
    // Keeps a test from reaching the application before its setup callback ran.
    ready.wait();
    // Drives the coroutines. The work guard keeps `run` from returning while none is pending.
    worker_ = std::thread([this] { io_.run(); });
    // One screen of 1920 by 1080; the region test's edge values are measured against it.
    platform::monitor_model().set_monitors({monitor(0, 1920, 1080)});
  }
  // The guard goes first, or the worker would never leave `run` and the join would hang. The
  // application's thread ends last, and each thread is joined because destroying a joinable one
  // terminates the process.
  ~Running() {
    work_.reset();
    worker_.join();
    pool_.join();
    app().exit(0);
    thread_.join();
  }

  const framework::AppHandle& app() const { return *handle_; }
  framework::Window window() const { return *app().get_window("preview"); }
  const std::string& daily() const { return daily_; }
  const std::string& deleted() const { return deleted_; }

  // Blocks until the opening has finished. It must be called from the test's thread, since waiting
  // on the worker would stop the loop that has to complete it.
  tl::expected<void, std::string> open(std::string caller, std::string id) {
    return asio::co_spawn(io_, preview_open(app(), std::move(caller), std::move(id), pool_.get_executor()),
                          asio::use_future)
        .get();
  }
  tl::expected<std::string, std::string> asset(std::uint64_t token) {
    return asio::co_spawn(io_, preview_asset(app(), "preview", token, pool_.get_executor()), asio::use_future).get();
  }
  // Waits for the result, so the callables may capture the test's locals by reference.
  template <class F>
  auto on_ui(F fn) {
    return std::move(app().ui_thread().call(std::move(fn)).value());
  }

 private:
  st::NotesRoot notes_;
  std::string daily_;
  std::string deleted_;
  base::ManualClock clock_;
  std::optional<framework::App> app_;
  std::optional<framework::AppHandle> handle_;
  std::thread thread_;
  asio::io_context io_;
  // Declared after `io_` because its initializer uses it, and optional so that the destructor can
  // release it early.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread worker_;
  // A single thread, so storage reads run one after another.
  asio::thread_pool pool_{1};
};

// Tokens are counted across failures: the unknown asset takes 1, the search window's refusal 2,
// the settings window's refusal 3, and the first success 4.
TEST(PreviewImage, OpeningsTakeTokensAndCheckTheCallersPages) {
  Running r;
  EXPECT_EQ(current_preview_image(r.app(), "preview").error(), kNoImageText);
  // A failing opening still takes its token.
  EXPECT_FALSE(r.open("main", "not-an-asset"));
  EXPECT_EQ(r.open("search", r.deleted()).error(), kNotSearchableText);
  EXPECT_EQ(r.open("settings", r.daily()).error(), kNotArchivedText);
  ASSERT_TRUE(r.open("settings", r.deleted()));
  const auto image = current_preview_image(r.app(), "preview").value();
  EXPECT_EQ(image.token, 4u);
  EXPECT_EQ(std::pair(image.width, image.height), std::pair(20u, 10u));
  // The flag follows the caller's label, here "settings".
  EXPECT_TRUE(image.opened_from_settings);
  EXPECT_TRUE(r.window().is_focused().value());
  EXPECT_EQ(current_preview_image(r.app(), "main").error(), kPreviewWindowOnlyText);

  // This opening takes token 5, so the page still holding 4 is refused while 5 reads the original
  // bytes back.
  ASSERT_TRUE(r.open("main", r.daily()));
  EXPECT_EQ(r.asset(4).error(), kImageChangedText);
  EXPECT_EQ(r.asset(5).value(), image::fixtures::jpeg_of(40, 30, 3));
}

TEST(PreviewWindow, RegionMovesWithinTheScreenAndShowsAHiddenWindow) {
  Running r;
  ASSERT_TRUE(r.open("main", r.daily()));
  // Token 1 is the default because the fixture is new and the opening above was its first.
  const auto region = [&](std::vector<std::int32_t> bounds, std::uint64_t token = 1) {
    return r.on_ui([&] { return preview_region(r.app(), "preview", token, bounds); });
  };
  // A width of zero is refused.
  EXPECT_EQ(region({0, 0, 0, 10}).error(), kBadRegionText);
  // 1900 + 21 = 1921, one pixel past the right edge of the screen.
  EXPECT_EQ(region({1900, 0, 21, 10}).error(), kBadRegionText);
  EXPECT_EQ(region({0, 0, 10, 10}, 9).error(), kImageChangedText);
  // Clears what earlier steps recorded, so the flag checked below comes from the accepted region.
  island::material_wake().take_reasons();
  // Ending exactly at the screen's right edge is accepted.
  EXPECT_EQ(region({1800, 100, 120, 90}).value(), (PixelBox{1800, 100, 120, 90}));
  EXPECT_TRUE(r.window().is_visible().value());
  EXPECT_TRUE(island::material_wake().reasons() & island::MaterialWake::kApplyPreview);

  // For a minimized window the answer is empty rather than an error, and the position from the
  // previous region stays.
  ASSERT_TRUE(r.window().minimize());
  EXPECT_EQ(region({10, 10, 50, 50}).value(), std::nullopt);
  EXPECT_EQ(r.window().outer_position().value(), (framework::Position{1800, 100}));
}

TEST(PreviewWindow, DragsOnlyTheLatestPressBeyondTheThreshold) {
  Running r;
  ASSERT_TRUE(r.open("main", r.daily()));
  // Gives the window a known place, 100, 100, from which the drag's result can be computed.
  ASSERT_TRUE(r.on_ui([&] { return preview_region(r.app(), "preview", 1, {100, 100, 300, 200}); }));
  ASSERT_TRUE(r.on_ui([&] { return preview_prepare(r.app(), "preview"); }));
  const auto press = [&] { return r.on_ui([&] { return preview_press(r.app(), "preview"); }).value(); };
  const auto drag = [&](std::uint64_t id) { return r.on_ui([&] { return drag_preview_window(r.app(), "preview", 1, id); }); };
  auto& pointer = platform::pointer_model();

  // Nothing has been pressed yet, so there is no id to hand out.
  EXPECT_EQ(press(), std::nullopt);
  // The recorded press and the pointer's button state are separate inputs, so the test sets both,
  // here and at the release.
  island::note_preview_mouse(r.app(), true, true, 150, 110);
  pointer.set_left_button(true);
  const auto first = press().value();
  // Three pixels each way is less than the threshold of 4. The press stays usable, as the later
  // drag with the same id shows.
  pointer.move_to({153, 113});  // within the threshold
  EXPECT_EQ(drag(first).value(), std::nullopt);
  // The cursor is now 20 pixels from the press both ways, so the window goes from 100, 100 to 120,
  // 120 with its size unchanged.
  pointer.move_to({170, 130});
  EXPECT_EQ(drag(first + 1).value(), std::nullopt);  // not the latest press
  EXPECT_EQ(drag(first).value(), (PixelBox{120, 120, 300, 200}));

  // After the release no press is offered, and the id that worked before no longer moves the
  // window.
  island::note_preview_mouse(r.app(), false, false, 170, 130);
  pointer.set_left_button(false);
  EXPECT_EQ(press(), std::nullopt);
  EXPECT_EQ(drag(first).value(), std::nullopt);
}

// The model's move loop ends at once where it began; Esc held down then is a cancelled move.
TEST(PreviewWindow, EscapeInTheMoveLoopPutsTheWindowBackWhereTheDragStarted) {
  Running r;
  ASSERT_TRUE(r.open("main", r.daily()));
  ASSERT_TRUE(r.on_ui([&] { return preview_region(r.app(), "preview", 1, {100, 100, 300, 200}); }));
  ASSERT_TRUE(r.on_ui([&] { return preview_prepare(r.app(), "preview"); }));
  auto& pointer = platform::pointer_model();
  auto& keys = platform::input_model();
  // One whole drag: press at (x, y), move by 40 and 30, then release, so that the next call starts
  // without a press left over.
  const auto drag_from = [&](std::int32_t x, std::int32_t y) {
    island::note_preview_mouse(r.app(), true, true, x, y);
    pointer.set_left_button(true);
    const auto id = r.on_ui([&] { return preview_press(r.app(), "preview"); }).value().value();
    pointer.move_to({x + 40, y + 30});
    auto moved = r.on_ui([&] { return drag_preview_window(r.app(), "preview", 1, id); });
    island::note_preview_mouse(r.app(), false, false, x + 40, y + 30);
    pointer.set_left_button(false);
    return moved;
  };

  // The key is down before the drag begins, so the move loop meets it.
  keys.set_key(platform::kKeyEscape, true);
  // The returned box and the window's real position are both checked, since the answer alone would
  // not show that the window went back.
  EXPECT_EQ(drag_from(150, 110).value(), (PixelBox{100, 100, 300, 200}));
  EXPECT_EQ(r.window().outer_position().value(), (framework::Position{100, 100}));

  // The same drag without the key keeps its offset: 100 + 40 = 140 and 100 + 30 = 130.
  keys.set_key(platform::kKeyEscape, false);
  EXPECT_EQ(drag_from(150, 110).value(), (PixelBox{140, 130, 300, 200}));
}

}  // namespace
}  // namespace quillet::preview

namespace quillet::preview {
namespace {

// The strip behind the caption is drawn by an offscreen liquid-glass renderer over the desktop.
TEST(PreviewWindow, MaterialStripIsDrawnOverTheDesktop) {
  Running r;
  ASSERT_TRUE(r.open("main", r.daily()));
  base::ManualClock clock;
  platform::GpuModel gpu;
  platform::MagnifierModel magnifier{7};
  // The pixel vector holds 100 entries for the window's 10 by 10 area.
  magnifier.put_window({1, 7, {0, 0, 10, 10}, true, std::vector<std::uint32_t>(100, 0xFF000000U)});
  // Held by the test so that it decides when a pass runs, and with it when a desktop picture
  // exists.
  auto sampler = std::make_shared<liquid::BackdropSampler>(liquid::SamplerPorts{&magnifier, &clock, nullptr, nullptr});
  const auto host = material::material_host(r.app());
  // Starts from the program's own ports and replaces the GPU, the clock and the sampler by the
  // test's. The binding is managed before the first draw, which is when the renderer is created.
  auto ports = liquid::program_liquid_ports(host);
  ports.gpu = &gpu;
  ports.clock = &clock;
  ports.sampler = [sampler] { return sampler; };
  r.app().manage(liquid::LiquidBinding{ports});
  material::MaterialPorts material_ports;
  // Connects the material host's reset to the preview's, which drops the strip and counts the
  // reset.
  material_ports.reset_preview_state = [&r] { reset_preview_material_state(r.app().try_state<Preview>().get()); };
  host->set_ports(material_ports);
  // Replaces the motion state on the UI thread, where the presenter reads the requested material.
  const auto choose = [&](json::MaterialKind material) {
    r.on_ui([&] {
      island::MotionState state;
      state.requested_material = material;
      r.app().try_state<island::motion::Motion>()->set(state);
      return true;
    });
  };
  choose(json::MaterialKind::liquid);
  ASSERT_TRUE(r.on_ui([&] { return preview_region(r.app(), "preview", 1, {100, 100, 300, 200}); }));
  // The strip is 100 by 24 pixels at dpi 1, which the sizes below rely on.
  const auto draw = [&](bool cached) {
    return r.on_ui([&] { return present_preview_material(r.app(), "preview", 1, {10, 10, 100, 24}, 1.0, cached); });
  };
  EXPECT_EQ(draw(false).value(), "");  // no desktop picture yet
  // This pass supplies the desktop picture that the first draw lacked.
  sampler->run_pass();
  const auto liquid = draw(false).value();
  // A 12-byte header and four bytes for each pixel: 12 + 9600 = 9612.
  ASSERT_EQ(liquid.size(), 12U + 100 * 24 * 4);
  // Three little-endian 32-bit numbers: 2 for liquid, then the width 0x64 = 100 and the height
  // 0x18 = 24. The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(liquid.substr(0, 12), std::string("\x02\0\0\0\x64\0\0\0\x18\0\0\0", 12));
  // Row 12, column 50 is pixel 1250, so its fourth byte lies at 12 + 5000 + 3 = 5015.
  EXPECT_EQ(static_cast<unsigned char>(liquid[12 + (12 * 100 + 50) * 4 + 3]), 255U);  // inside the strip
  EXPECT_EQ(draw(true).value(), std::string(1, '\0'));  // nothing new since the last read
  // A cached read would answer with one byte if nothing had changed, so a first byte of 1 shows
  // that the new material caused a new frame.
  choose(json::MaterialKind::glass);
  EXPECT_EQ(draw(true).value()[0], '\x01');  // frosted: drawn again
  // Black is neither glass nor liquid, so the body is empty, the page's sign for the solid form.
  choose(json::MaterialKind::black);
  EXPECT_EQ(draw(false).value(), "");  // stopped: the renderer is dropped
  // One more pass lets the sampler notice that its user is gone; after it no magnifier host may be
  // left alive.
  sampler->run_pass();
  EXPECT_EQ(magnifier.live_hosts(), 0U);
}

}  // namespace
}  // namespace quillet::preview
