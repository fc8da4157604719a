// The material session on a manual clock: the wake latch, failure retries and the deadline
// timer, the fallback probe, the theme rule and the preview material body.
#include "material/session.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "island/island.hpp"
#include "material/popup.hpp"
#include "material/preview_material.hpp"
#include "base/try.hpp"
#include "platform/testing/system_settings_model.hpp"
#include "platform/testing/registry_model.hpp"

namespace quillet::material {
namespace {

using namespace std::chrono_literals;
using island::MaterialWake;

// Every test runs on a thread of its own, so that it starts with an empty session.
template <class F>
void on_fresh_thread(F fn) {
  // The session is thread-local, so a new thread has an empty one. Joining before returning keeps
  // everything the callable captured by reference alive while it runs.
  std::thread thread(fn);
  thread.join();
}

class MaterialSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& wake = island::material_wake();
    wake.clear_lifecycle_window();
    (void)wake.take_reasons();
    MaterialPorts ports;
    ports.clock = &clock_;
    ports.registry = &registry_;
    ports.settings = &settings_;
    ports.write_error = [this](std::string_view line) { errors_.emplace_back(line); };
    host_->set_ports(ports);
  }
  void TearDown() override {
    island::material_wake().clear_lifecycle_window();
    (void)island::material_wake().take_reasons();
  }

  // A lifecycle window whose posts and timer calls are recorded.
  void attach_window(bool posts_succeed = true) {
    island::MaterialWake::DeadlineTimer timer;
    timer.set = [this](std::uint32_t ms) -> tl::expected<void, std::string> {
      // A refused set returns before it is recorded, so timer_calls_ holds only the calls that
      // succeeded.
      if (timer_refused_) return base::fail("Access is denied. (os error 5)");
      timer_calls_.push_back(static_cast<std::int64_t>(ms));
      return {};
    };
    timer.kill = [this] { timer_calls_.push_back(-1); };
    island::material_wake().set_lifecycle_window(
        [this, posts_succeed](std::uint32_t message) {
          // Posting only counts. No dispatch follows, so the reasons stay latched until the test
          // takes them.
          EXPECT_EQ(message, island::kMaterialWakeMessage);
          ++posts_;
          return posts_succeed;
        },
        timer);
  }

  base::ManualClock clock_;
  platform::RegistryModel registry_;
  platform::SystemSettingsModel settings_;
  std::vector<std::string> errors_;
  std::vector<std::int64_t> timer_calls_;  // milliseconds set, -1 for a kill
  bool timer_refused_ = false;
  int posts_ = 0;
  // Each test has its own host, so ports replaced in one do not reach the next.
  std::shared_ptr<MaterialHost> host_ = std::make_shared<MaterialHost>();
};

TEST_F(MaterialSessionTest, SettersOnTwoThreadsPostOnceAndAFailedPostRearmsTheLatch) {
  attach_window();
  std::thread a([] { request_material_refresh(Kind::search); });
  std::thread b([] { request_material_refresh(Kind::clipboard); });
  a.join();
  b.join();
  // Whichever setter comes first posts; the other only adds its bit to the wake already under way.
  EXPECT_EQ(posts_, 1);
  EXPECT_EQ(island::material_wake().take_reasons(), MaterialWake::kApplySearch | MaterialWake::kApplyClipboard);
  // After the dispatch's swap the next setter posts afresh.
  request_material_refresh(Kind::main);
  EXPECT_EQ(posts_, 2);
  (void)island::material_wake().take_reasons();

  island::material_wake().clear_lifecycle_window();
  attach_window(false);
  request_material_refresh(Kind::preview);
  // A failed post must not leave the latch marked as posted, or later setters would wait for a
  // dispatch that never comes. The reason itself is kept.
  EXPECT_FALSE(island::material_wake().posted());
  request_material_refresh(Kind::preview);
  // Two posts from the first part and two refused ones from this part.
  EXPECT_EQ(posts_, 4);  // each setter tried again
  EXPECT_EQ(island::material_wake().reasons(), MaterialWake::kApplyPreview);
}

TEST_F(MaterialSessionTest, WithoutTheLifecycleWindowWakesAccumulateAndTheTimerIsLeftAlone) {
  on_fresh_thread([this] {
    request_material_refresh(Kind::main);
    record_material_failure(*host_, Kind::main, error_text("boom"));
    EXPECT_EQ(posts_, 0);
    EXPECT_TRUE(timer_calls_.empty());
    // The failure adds no reason of its own: its retry is only a stored deadline, and with no
    // timer nothing has been armed for it.
    EXPECT_EQ(island::material_wake().reasons(), MaterialWake::kApplyMain);
  });
}

TEST_F(MaterialSessionTest, AFailingBackdropIsRetriedTwiceThenKeepsItsTextUntilASuccess) {
  attach_window();
  on_fresh_thread([this] {
    record_material_failure(*host_, Kind::search, error_text("E_FAIL"));
    EXPECT_TRUE(has_material_failure(Kind::search));
    EXPECT_FALSE(has_material_failure(Kind::main));
    EXPECT_EQ(material_failure_text(Kind::search), std::nullopt);  // a retry, no text yet
    // The first retry is due after 400 ms and the timer adds 1.
    EXPECT_EQ(timer_calls_, (std::vector<std::int64_t>{401}));

    // The clock stands exactly on the deadline, which already counts as due.
    clock_.advance(400ms);
    on_material_deadline_timer(*host_);
    EXPECT_EQ(island::material_wake().take_reasons(), MaterialWake::kApplySearch);
    EXPECT_EQ(timer_calls_, (std::vector<std::int64_t>{401, -1}));  // killed, nothing left to arm

    record_material_failure(*host_, Kind::search, error_text("E_FAIL"));
    // The count survived the first retry, so this failure gets the longer wait of 1500 ms, again
    // plus 1.
    EXPECT_EQ(timer_calls_.back(), 1501);
    clock_.advance(1500ms);
    on_material_deadline_timer(*host_);
    EXPECT_EQ(island::material_wake().take_reasons(), MaterialWake::kApplySearch);

    // Both retries are used up, so this failure is final: it leaves a text and no deadline.
    record_material_failure(*host_, Kind::search, error_text("E_FAIL"));
    EXPECT_EQ(material_failure_text(Kind::search), "E_FAIL");
    EXPECT_TRUE(has_material_failure(Kind::search));
    EXPECT_FALSE(material_session().slots[slot_of(Kind::search)].retry_deadline);

    record_material_success(Kind::search, false);
    EXPECT_FALSE(has_material_failure(Kind::search));
  });
}

TEST_F(MaterialSessionTest, DeviceLossGoesToTheDeviceSlotAndRebuildsEveryWindow) {
  attach_window();
  on_fresh_thread([this] {
    record_material_failure(*host_, Kind::search, MaterialError{kDeviceRemoved, "device removed"});
    const auto session = material_session();
    EXPECT_EQ(session.device_state, DeviceState::lost);
    EXPECT_TRUE(session.slots[kDeviceSlot].retry_deadline);
    EXPECT_FALSE(session.slots[slot_of(Kind::search)].retry_deadline);
    // The device slot counts against every kind, although only search reported the loss.
    for (const auto kind : {Kind::main, Kind::search, Kind::clipboard, Kind::preview}) {
      EXPECT_TRUE(has_material_failure(kind));
    }
    EXPECT_EQ(island::material_wake().take_reasons(), MaterialWake::kDeviceFailed);
    EXPECT_EQ(posts_, 1);

    clock_.advance(400ms);
    on_material_deadline_timer(*host_);
    // A due retry in the device slot asks for an apply of all kinds, where a kind's own slot would
    // ask for just its own.
    EXPECT_EQ(island::material_wake().take_reasons(), MaterialWake::kApplyAll);

    // Only a success that clears the device (a liquid frame) ends the device loss.
    record_material_success(Kind::main, false);
    EXPECT_EQ(material_session().device_state, DeviceState::lost);
    record_material_success(Kind::main, true);
    EXPECT_EQ(material_session().device_state, DeviceState::none);

    // A closed object is the closing window's: its own success ends it.
    record_material_failure(*host_, Kind::clipboard, MaterialError{kObjectClosed, "closed"});
    // Clearing the device ends a lost state but not a closed one met by another kind.
    record_material_success(Kind::main, true);
    EXPECT_EQ(material_session().device_state, DeviceState::closed);
    record_material_success(Kind::clipboard, false);
    EXPECT_EQ(material_session().device_state, DeviceState::none);
  });
}

TEST_F(MaterialSessionTest, TheTimerFollowsTheEarliestDeadline) {
  attach_window();
  on_fresh_thread([this] {
    const auto now = clock_.steady_now();
    set_refresh_deadline(*host_, Kind::preview, now + 2s);
    set_refresh_deadline(*host_, Kind::main, now + 250ms + 500us);
    set_refresh_deadline(*host_, Kind::clipboard, now + 3s);  // later: the armed timer stays
    // The preview's 2 s gives 2001. The main deadline is earlier, so the timer moves to it: 250.5
    // ms is cut to 250 and 1 is added.
    EXPECT_EQ(timer_calls_, (std::vector<std::int64_t>{2001, 251}));

    clock_.advance(1s);
    // now was read before the clock advanced, so this deadline lies two seconds back. The delay is
    // held at zero and only the added 1 remains.
    set_refresh_deadline(*host_, Kind::search, now - 1s);  // already past: 1 ms
    EXPECT_EQ(timer_calls_.back(), 1);

    // The clock is now 2 s past the start, exactly on the preview's deadline and one second short
    // of the clipboard's.
    clock_.advance(1s);
    on_material_deadline_timer(*host_);
    // Due in the collecting order: main, search, preview; the clipboard stays armed.
    EXPECT_EQ(island::material_wake().take_reasons(), 0x01 | 0x02 | 0x08);
    EXPECT_EQ(timer_calls_.back(), 1001);

    clear_window_backdrop_state(*host_, Kind::clipboard);
    // The last deadline is gone, so the rearm kills the timer instead of setting it.
    EXPECT_EQ(timer_calls_.back(), -1);
    const auto calls = timer_calls_.size();
    rearm_material_deadline_timer(*host_);  // nothing armed, nothing pending: no call
    EXPECT_EQ(timer_calls_.size(), calls);
  });
}

TEST_F(MaterialSessionTest, ARefusedTimerIsReportedAndTriedAgainAtTheNextRearm) {
  attach_window();
  on_fresh_thread([this] {
    timer_refused_ = true;
    set_refresh_deadline(*host_, Kind::main, clock_.steady_now() + 1s);
    EXPECT_EQ(errors_, (std::vector<std::string>{"Material deadline: Access is denied. (os error 5)\n"}));
    // Nothing is noted as armed after the refusal, which is why the plain rearm below sets the
    // timer without a new deadline.
    EXPECT_FALSE(material_session().armed_deadline);
    timer_refused_ = false;
    rearm_material_deadline_timer(*host_);
    EXPECT_EQ(timer_calls_, (std::vector<std::int64_t>{1001}));
  });
}

TEST_F(MaterialSessionTest, TheProbeRunsInItsOrderOnceUntilForgotten) {
  struct Case {
    bool remote, contrast;
    std::optional<platform::PowerStatus> power;
    std::optional<std::uint32_t> transparency;
    std::optional<std::string_view> reason;
  };
  // The first four rows switch off the leading reason one at a time, so each shows which check
  // comes next. The last two show that a missing transparency value and a 1 both mean no reason.
  const Case cases[] = {
      {true, true, platform::PowerStatus{1}, 0u, kRemoteSessionText},
      {false, true, platform::PowerStatus{1}, 0u, kHighContrastText},
      {false, false, platform::PowerStatus{1}, 0u, kBatterySaverText},
      {false, false, std::nullopt, 0u, kTransparencyOffText},  // a failing status query
      {false, false, platform::PowerStatus{0}, std::nullopt, std::nullopt},
      {false, false, platform::PowerStatus{0}, 1u, std::nullopt},
  };
  for (const auto& c : cases) {
    settings_.set_remote_session(c.remote);
    settings_.set_high_contrast(c.contrast);
    settings_.set_power_status(c.power);
    if (c.transparency) {
      registry_.set_dword(platform::kPersonalizeKey, "EnableTransparency", *c.transparency);
    } else {
      registry_.remove(platform::kPersonalizeKey, "EnableTransparency");
    }
    // A new thread for each row is needed because the probe's answer is cached in the session and
    // would hide the next row's settings.
    on_fresh_thread([&] {
      const auto reason = solid_colour_fallback_reason(*host_);
      EXPECT_EQ(reason.has_value(), c.reason.has_value());
      if (reason && c.reason) {
        EXPECT_EQ(*reason, *c.reason);
      }
    });
  }

  attach_window();
  on_fresh_thread([this] {
    EXPECT_FALSE(refresh_solid_colour_fallback(*host_));  // the first refresh only stores
    settings_.set_high_contrast(true);
    EXPECT_FALSE(solid_colour_fallback_reason(*host_));  // cached
    // The refresh probes again despite the cache, finds the new reason and requests the
    // environment wake.
    EXPECT_TRUE(refresh_solid_colour_fallback(*host_));
    EXPECT_EQ(island::material_wake().take_reasons(), MaterialWake::kEnvironment);
    // The same reason as the stored one is no change, so no second wake is requested.
    EXPECT_FALSE(refresh_solid_colour_fallback(*host_));
    settings_.set_high_contrast(false);
    // Forgetting makes the next question probe again, without comparing and without a wake.
    forget_solid_colour_fallback();
    EXPECT_FALSE(solid_colour_fallback_reason(*host_));
  });
}

TEST_F(MaterialSessionTest, ThemeRule) {
  using json::MaterialKind;
  using json::Theme;
  EXPECT_EQ(resolve_motion_theme(*host_, Theme::light, MaterialKind::glass), Theme::dark);
  EXPECT_EQ(resolve_motion_theme(*host_, Theme::dark, MaterialKind::liquid), Theme::light);
  // Black imposes no theme, so the explicit setting stands.
  EXPECT_EQ(resolve_motion_theme(*host_, Theme::light, MaterialKind::black), Theme::light);
  EXPECT_EQ(resolve_motion_theme(*host_, Theme::system, MaterialKind::black), Theme::dark);  // missing value
  registry_.set_dword(platform::kPersonalizeKey, "AppsUseLightTheme", 1);
  EXPECT_EQ(resolve_motion_theme(*host_, Theme::system, MaterialKind::black), Theme::light);
  // An explicit setting also wins over the registry, which says light at this point.
  EXPECT_EQ(resolve_motion_theme(*host_, Theme::dark, MaterialKind::black), Theme::dark);
}

TEST_F(MaterialSessionTest, AnAppearanceChangeEmptiesEverythingAndWakesThePopups) {
  attach_window();
  on_fresh_thread([this] {
    int preview_resets = 0;
    // The host's ports are shared and constant, so one callback is changed by copying the set and
    // installing the copy.
    auto ports = *host_->ports();
    ports.reset_preview_state = [&] { ++preview_resets; };
    host_->set_ports(ports);
    // This and the next lines fill a failure slot, a refresh deadline, the cached reason and the
    // renderer, so that the reset has something to empty in each.
    record_material_failure(*host_, Kind::main, error_text("x"));
    set_refresh_deadline(*host_, Kind::preview, clock_.steady_now() + 1s);
    (void)solid_colour_fallback_reason(*host_);
    store_shared_renderer(std::make_shared<int>(1));
    reset_after_appearance_change(*host_);
    EXPECT_FALSE(shared_renderer());
    const auto session = material_session();
    EXPECT_FALSE(has_material_failure(Kind::main));
    // Index 3 is the preview, the kind given a deadline above.
    EXPECT_FALSE(session.refresh_deadlines[3]);
    EXPECT_FALSE(session.fallback_reason);
    EXPECT_FALSE(session.armed_deadline);
    EXPECT_EQ(preview_resets, 1);
    // Only the popups are asked for. The failure recorded for main left no reason behind, as its
    // retry was dropped before it fell due.
    EXPECT_EQ(island::material_wake().take_reasons(), MaterialWake::kApplyPopups);
  });
}

// A preview window model and the preview's steps as a script.
class PreviewMaterialTest : public MaterialSessionTest {
 protected:
  // The steps read the fixture's members when they are called, so a test can change the token,
  // material or draw result between runs.
  PreviewMaterialSteps steps() {
    PreviewMaterialSteps s;
    s.current_token = [this]() -> tl::expected<std::uint64_t, std::string> { return token_; };
    s.requested_material = [this]() -> tl::expected<json::MaterialKind, std::string> { return material_; };
    s.prepare_shape = [this](const PreviewArea& area) -> tl::expected<bool, std::string> {
      areas_.push_back(area);
      return draw_needed_;
    };
    s.draw = [this](const PreviewArea&, json::MaterialKind, std::uint64_t,
                    bool) -> tl::expected<std::string, MaterialError> {
      if (draw_error_) return tl::unexpected(*draw_error_);
      return std::string("pixels");
    };
    s.take_state = [this] { ++taken_; };
    return s;
  }

  std::uint64_t token_ = 7;
  json::MaterialKind material_ = json::MaterialKind::glass;
  bool draw_needed_ = true;
  std::optional<MaterialError> draw_error_;
  std::vector<PreviewArea> areas_;
  int taken_ = 0;
};

TEST_F(PreviewMaterialTest, StopsChecksTheTokenDrawsAndAnswersFailures) {
  framework::WindowRegistry registry;
  framework::WindowConfig config;
  config.label = "preview";
  config.position = framework::Position{100, 200};
  auto window = registry.create(config);
  ASSERT_TRUE(window);
  on_fresh_thread([&] {
    const std::vector<double> rect{10.4, 20.5, 300, 24};
    // The fixture's token is 7, so 8 stands for an image that has since been replaced. The error
    // comes before any shape step.
    EXPECT_EQ(run_preview_material(*host_, *window, 8, rect, 1.5, false, steps()).error(), kImageChangedText);

    auto drawn = run_preview_material(*host_, *window, 7, rect, 1.5, false, steps());
    EXPECT_EQ(drawn.value(), "pixels");
    ASSERT_EQ(areas_.size(), 1u);
    EXPECT_EQ(areas_[0].x, 116);  // 100 + round(15.6)
    EXPECT_EQ(areas_[0].y, 231);  // 200 + round(30.75)

    draw_needed_ = false;
    EXPECT_EQ(run_preview_material(*host_, *window, 7, rect, 1.5, false, steps()).value(), "");
    // With no drawing needed the answer is empty, and take_state runs in its place.
    EXPECT_EQ(taken_, 1);

    draw_needed_ = true;
    draw_error_ = error_text("lost");
    EXPECT_EQ(run_preview_material(*host_, *window, 7, rect, 1.5, false, steps()).value(), "");  // a retry: no text
    EXPECT_TRUE(has_material_failure(Kind::preview));
    EXPECT_EQ(run_preview_material(*host_, *window, 7, rect, 1.5, false, steps()).value(), "");
    // The three runs that reached the shape step were the drawn one, the one without drawing and
    // the failing one.
    EXPECT_EQ(areas_.size(), 3u);  // the pending failure answers before the shape step

    // The failing draw was the first failure. These two use up the second retry and then store the
    // final text, which turns the answer into the flag.
    for (int i = 0; i < 2; ++i) record_material_failure(*host_, Kind::preview, error_text("lost"));
    EXPECT_EQ(run_preview_material(*host_, *window, 7, rect, 1.5, false, steps()).value(), "\x01");

    (void)window->minimize();
    // The stop checks come before the failure check, so a minimized window answers with an empty
    // string although the final failure still stands.
    EXPECT_EQ(run_preview_material(*host_, *window, 7, rect, 1.5, false, steps()).value(), "");
    (void)window->unminimize();
    material_ = json::MaterialKind::black;
    // The window is back, so it is the black material alone that stops the preview here; otherwise
    // the flag would be answered again.
    EXPECT_EQ(run_preview_material(*host_, *window, 7, rect, 1.5, false, steps()).value(), "");
  });
}

}  // namespace
}  // namespace quillet::material
