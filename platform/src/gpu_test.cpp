/*
 * Drives a model GPU through its device calls and checks what they leave behind: the bytes of mip
 * levels and render targets, the error codes of forced failures, and the count of live objects.
 * Each test builds its own GpuModel and device, so a failure or removal set in one cannot reach
 * another. Textures hand out their levels as bytes, four to a texel, so results are compared
 * directly.
 */
#include "platform/testing/gpu_model.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(GpuModel, MipsAreBoxFilteredDownToOneTexel) {
  GpuModel gpu;
  auto device = *gpu.create_device();
  // 3 x 2: odd sizes floor, the last column is its own neighbour.
  auto texture = *device->create_texture({3, 2, 0, true, true, false, true});
  ASSERT_EQ(texture->levels().size(), 2U);
  const std::uint8_t pixels[] = {0, 0, 0, 255, 10, 0, 0, 255, 200, 0, 0, 255,
                                 20, 0, 0, 255, 31, 0, 0, 255, 90, 0, 0, 255};
  // The pitch of 12 is three texels of four bytes, with no padding between rows.
  device->update_texture(*texture, pixels, 12);
  device->generate_mips(*texture);
  EXPECT_EQ(texture->level_width(1), 1U);
  // The sum is 61, and (61 + 2) / 4 gives 15. The third column, 200 and 90, drops out because the
  // single texel averages columns 0 and 1 only.
  EXPECT_EQ(texture->levels()[1][0], (0 + 10 + 20 + 31 + 2) / 4);
  EXPECT_EQ(texture->levels()[1][3], 255);
}

TEST(GpuModel, DrawShadesOnlyTheScissorAndRoundsToUnorm) {
  GpuModel gpu;
  auto device = *gpu.create_device();
  auto target = *device->create_texture({4, 3, 1, true, false, false, false});
  std::vector<std::pair<std::int32_t, std::int32_t>> rows;
  // The scissor is clipped to the 4 x 3 target: x from 1 to 4 and y from 0 to 2, hence two rows of
  // three texels.
  device->draw(*target, {1, -5, 9, 2}, [&](std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba) {
    rows.emplace_back(y, x1 - x0);
    for (std::int32_t x = x0; x < x1; ++x, rgba += 4) {
      rgba[0] = 1.5F;        // red, saturated
      rgba[1] = 0.5F / 255;  // green rounds half up
      rgba[2] = -1.0F;
      rgba[3] = 0.2F;
    }
  });
  EXPECT_EQ(rows, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 3}, {1, 3}}));
  // Texel 0 lies left of the scissor and stays zero. In texel 1, alpha 0.2 becomes 51 and the
  // negative blue is clamped to 0.
  const auto& level = target->levels()[0];
  EXPECT_EQ(std::vector<std::uint8_t>(level.begin(), level.begin() + 8),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 255, 51}));  // B, G, R, A
  EXPECT_EQ(level[2 * 16 + 7], 0);  // the row below the scissor is untouched
}

TEST(GpuModel, FailuresRemovalAndLiveObjects) {
  GpuModel gpu;
  {
    auto device = *gpu.create_device();
    auto chain = *device->create_swap_chain(8, 8);
    EXPECT_EQ(swap_chain_model(*chain).buffers.size(), 2U);
    // The forced failure is used up by one present, so the next one succeeds.
    gpu.fail_next(GpuCall::present, {0x887A0001, "invalid call"});
    EXPECT_EQ(device->present(*chain).error().code, 0x887A0001U);
    EXPECT_TRUE(device->present(*chain).has_value());
    EXPECT_FALSE(device->resize_buffers(*chain, 0, 8).has_value());
    auto staging = *device->create_texture({8, 8, 1, false, false, true, false});
    EXPECT_TRUE(device->map(*staging).has_value());
    EXPECT_FALSE(device->map(*swap_chain_model(*chain).buffers[0]).has_value());  // not CPU-readable
    EXPECT_TRUE(device->removed_reason().has_value());
    gpu.remove_device(GpuError{kGpuDeviceRemoved, "removed"});
    EXPECT_EQ(device->removed_reason().error().code, kGpuDeviceRemoved);
    EXPECT_GT(gpu.live_objects(), 0U);
  }
  EXPECT_EQ(gpu.live_objects(), 0U);
}

}  // namespace
}  // namespace platform
