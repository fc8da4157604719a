/*
 * The tests drive a BackdropSampler with a manual clock and a model of the screen, and call
 * run_pass themselves. A typical test opens a sink on a screen region, runs passes and reads the
 * outcome with latest_backdrop_frame. That outcome has three states: an error, a value without a
 * picture yet, or a value with one, which is why many checks ask has_value twice. The wake
 * callback records slots in the fixture, so a test can see which owner was notified.
 */
#include "liquid/backdrop_sampler.hpp"

#include <gtest/gtest.h>

#include "platform/testing/magnifier_model.hpp"

namespace quillet::liquid {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kOwn = 7;
constexpr std::uint32_t kGrey = 0xFF808080U;
constexpr std::uint32_t kRed = 0xFFFF0000U;
constexpr std::uint32_t kBlue = 0xFF0000FFU;

platform::ScreenWindow window_of(platform::ScreenWindowId id, std::uint32_t process, platform::PixelRect rect,
                                 std::uint32_t colour) {
  return {id, process, rect, true,
          std::vector<std::uint32_t>(static_cast<std::size_t>(rect.width) * rect.height, colour)};
}

// The ports handed to the sampler point into this fixture, through raw pointers and lambdas that
// capture this. What they use is declared before sampler, and so is destroyed after the fixture's
// reference to it.
struct SamplerFixture : ::testing::Test {
  base::ManualClock clock;
  platform::MagnifierModel magnifier{kOwn};
  std::uint64_t generation = 0;
  std::vector<std::uint8_t> wakes;
  std::shared_ptr<BackdropSampler> sampler;

  SamplerFixture() {
    magnifier.set_background([](std::int32_t, std::int32_t) { return kGrey; });
    // Our own island (also hidden ones are left out) and another program's window.
    magnifier.put_window(window_of(40, kOwn, {100, 100, 20, 20}, kRed));
    auto hidden = window_of(41, kOwn, {130, 100, 20, 20}, kRed);
    hidden.visible = false;
    magnifier.put_window(hidden);
    magnifier.put_window(window_of(9, 3, {140, 140, 10, 10}, kBlue));
    sampler = std::make_shared<BackdropSampler>(SamplerPorts{
        &magnifier, &clock, [this] { return generation; }, [this](std::uint8_t slot) { wakes.push_back(slot); }});
  }

  BackdropSinkHandle open(Rect region, std::uint8_t slot = 0) {
    auto handle = open_backdrop_sink(sampler, region, slot);
    EXPECT_TRUE(handle.has_value());
    return *handle;
  }

  std::uint32_t pixel(const BackdropFrame& frame, std::uint32_t x, std::uint32_t y) {
    // Rows are packed without padding, and x and y count from the frame's own top left corner.
    // Byte 0 lands in the low eight bits, so the bytes FF 00 00 FF read as 0xFF0000FF, which is
    // kBlue.
    const std::uint8_t* p = frame.pixels->data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
    return static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }

  // Runs passes every `step` until `until` has passed.
  void run_for(milliseconds until, milliseconds step = milliseconds(16)) {
    // The clock moves before each pass, and the last step may overshoot: 740 ms in steps of 16
    // takes 47 passes and ends at 752 ms.
    for (milliseconds t{0}; t < until; t += step) {
      clock.advance(step);
      sampler->run_pass();
    }
  }
};

TEST_F(SamplerFixture, PicturesLeaveOurOwnWindowsOutAndWakeTheOwner) {
  const auto handle = open({96, 96, 160, 160}, 3);
  sampler->run_pass();
  const auto frame = latest_backdrop_frame(handle);
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  const BackdropFrame& f = **frame;
  EXPECT_EQ(f.width, 64U);
  EXPECT_EQ(f.source, (Rect{96, 96, 160, 160}));
  // Frame coordinates are offset by 96: (10, 10) is screen point (106, 106) in window 40, (40, 10)
  // is (136, 106) in window 41, and (50, 50) is (146, 146) in the other program's window.
  EXPECT_EQ(pixel(f, 10, 10), kGrey);  // our own island is not in the picture
  EXPECT_EQ(pixel(f, 40, 10), kGrey);  // nor our hidden window
  EXPECT_EQ(pixel(f, 50, 50), kBlue);
  EXPECT_EQ(wakes, std::vector<std::uint8_t>{3});
}

TEST_F(SamplerFixture, WithoutTheExclusionFilterNoPictureIsTakenAndTheHostGoesStale) {
  // The first round leaves no window of our own to exclude; the second has one, but setting the
  // filter fails for longer than the round lasts.
  for (const bool no_windows : {true, false}) {
    SCOPED_TRACE(no_windows);
    if (no_windows) {
      magnifier.remove_window(40);
      magnifier.remove_window(41);
    } else {
      magnifier.put_window(window_of(40, kOwn, {100, 100, 20, 20}, kRed));
      magnifier.fail_next(platform::MagnifierCall::set_filter, 1000);
    }
    const auto handle = open({0, 0, 64, 64});
    sampler->run_pass();
    run_for(milliseconds(740));
    ASSERT_TRUE(latest_backdrop_frame(handle).has_value());
    // After 752 ms there is no picture but no error either. Two more passes reach 784 ms, by which
    // time the sink has failed and its host is gone.
    EXPECT_FALSE(latest_backdrop_frame(handle)->has_value());
    run_for(milliseconds(32));
    ASSERT_FALSE(latest_backdrop_frame(handle).has_value());
    EXPECT_EQ(latest_backdrop_frame(handle).error(), kSamplingInterruptedText);
    EXPECT_EQ(magnifier.live_hosts(), 0U);
  }
}

TEST_F(SamplerFixture, WindowsOfTheWindowModelCountAsOurOwn) {
  magnifier.remove_window(40);
  magnifier.remove_window(41);
  // Window 77 is not put on the model's screen, so this listing alone supplies an own window for
  // the filter.
  magnifier.set_own_windows([] { return std::vector<platform::WindowListing>{{77, false}}; });
  const auto handle = open({0, 0, 64, 64});
  sampler->run_pass();
  ASSERT_TRUE(latest_backdrop_frame(handle).has_value());
  EXPECT_TRUE(latest_backdrop_frame(handle)->has_value());  // the filter holds our hidden window
}

TEST_F(SamplerFixture, PacesByHowLongThePictureHasStoodStill) {
  const auto handle = open({0, 0, 64, 64});
  const auto start = clock.steady_now();
  EXPECT_EQ(sampler->run_pass(), start + milliseconds(16));
  const auto first = (*latest_backdrop_frame(handle))->captured_at;
  // These 31 passes reach 496 ms, and the pass at 512 ms must ask for the 50 ms pace. The later 92
  // passes and one more reach 5162 ms, where the pace must be 150 ms.
  run_for(milliseconds(496));
  EXPECT_EQ((*latest_backdrop_frame(handle))->captured_at, first);  // unchanged pictures are not kept
  EXPECT_EQ(wakes.size(), 1U);
  clock.advance(milliseconds(16));
  EXPECT_EQ(sampler->run_pass(), clock.steady_now() + milliseconds(50));
  run_for(milliseconds(4600), milliseconds(50));
  clock.advance(milliseconds(50));
  EXPECT_EQ(sampler->run_pass(), clock.steady_now() + milliseconds(150));
  // A changed desktop is a new picture; a moved region polls quickly again.
  magnifier.put_window(window_of(10, 3, {0, 0, 5, 5}, kBlue));
  clock.advance(milliseconds(150));
  sampler->run_pass();
  EXPECT_NE((*latest_backdrop_frame(handle))->captured_at, first);
  set_backdrop_region(handle, {10, 0, 74, 64});
  EXPECT_EQ(sampler->run_pass(), clock.steady_now() + milliseconds(16));
  EXPECT_EQ((*latest_backdrop_frame(handle))->source, (Rect{10, 0, 74, 64}));
}

TEST_F(SamplerFixture, AHostWithoutCallbacksForTwoSecondsFails) {
  const auto handle = open({0, 0, 64, 64});
  sampler->run_pass();
  magnifier.stall(true);
  // The sink still works 1990 ms after the first pass; six more passes reach 2050 ms, past the
  // limit.
  run_for(milliseconds(1990), milliseconds(10));
  EXPECT_TRUE(latest_backdrop_frame(handle).has_value());
  run_for(milliseconds(60), milliseconds(10));
  EXPECT_FALSE(latest_backdrop_frame(handle).has_value());
}

TEST_F(SamplerFixture, RegionsAreLimitedTo8192ASide) {
  // Opening accepts all three regions. The widths 0 and 8193 turn into errors in the pass, and the
  // 8192 wide sink alone gets a host.
  const auto narrow = open({0, 0, 0, 100});
  const auto wide = open({0, 0, 8193, 100}, 1);
  const auto line = open({0, 0, 8192, 1}, 2);
  sampler->run_pass();
  EXPECT_FALSE(latest_backdrop_frame(narrow).has_value());
  EXPECT_FALSE(latest_backdrop_frame(wide).has_value());
  ASSERT_TRUE(latest_backdrop_frame(line).has_value());
  EXPECT_TRUE(latest_backdrop_frame(line)->has_value());
  EXPECT_EQ(sampler->host_count(), 1U);
}

TEST_F(SamplerFixture, PicturesOfTheWrongSizeOrAShortBufferAreIgnored) {
  const auto handle = open({0, 0, 64, 64});
  // The region needs 64 by 64 pixels, so this picture is dropped, but the sink keeps waiting
  // without an error until a good one comes.
  magnifier.deliver_size(std::pair{32U, 32U});
  sampler->run_pass();
  EXPECT_FALSE(latest_backdrop_frame(handle)->has_value());
  magnifier.deliver_size(std::nullopt);
  magnifier.short_buffer(true);
  clock.advance(milliseconds(16));
  sampler->run_pass();
  EXPECT_FALSE(latest_backdrop_frame(handle)->has_value());
  magnifier.short_buffer(false);
  clock.advance(milliseconds(16));
  sampler->run_pass();
  EXPECT_TRUE(latest_backdrop_frame(handle)->has_value());
}

TEST_F(SamplerFixture, TheMagnifierLivesOnlyWhileHostsDo) {
  // One failed initialize fails this sink and wakes its owner, yet a sink opened later succeeds.
  magnifier.fail_next(platform::MagnifierCall::initialize);
  const auto refused = open({0, 0, 64, 64}, 2);
  sampler->run_pass();
  EXPECT_FALSE(latest_backdrop_frame(refused).has_value());
  EXPECT_EQ(wakes, std::vector<std::uint8_t>{2});
  const auto handle = open({0, 0, 64, 64});
  sampler->run_pass();
  EXPECT_TRUE(magnifier.initialized());
  EXPECT_EQ(magnifier.live_hosts(), 1U);
  close_backdrop_sink(handle);
  // No further pass is asked for, although the refused sink was not closed. This pass removes the
  // host; the magnifier's shutdown is checked after one more.
  EXPECT_EQ(sampler->run_pass(), std::nullopt);
  EXPECT_EQ(magnifier.live_hosts(), 0U);
  sampler->run_pass();
  EXPECT_FALSE(magnifier.initialized());
  sampler->stop_receiving();
  const auto stopped = open_backdrop_sink(sampler, {0, 0, 1, 1}, 0);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kSamplerStoppedText);
}

}  // namespace
}  // namespace quillet::liquid
