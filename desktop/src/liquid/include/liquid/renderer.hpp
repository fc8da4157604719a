// The liquid-glass renderer: one per window that shows the liquid (or frosted) material. It
// keeps the scene constant buffer, a backdrop sink pointed at the screen behind the window,
// uploads every new desktop picture into a mip-mapped texture and draws one full-surface
// triangle with the liquid or the frost program, either into a composition swap chain (the
// island) or into an offscreen texture read back as bytes (the preview). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "liquid/backdrop_sampler.hpp"
#include "liquid/capture_plan.hpp"
#include "liquid/scene.hpp"
#include "liquid/shaders.hpp"
#include "platform/gpu.hpp"
#include "platform/monitors.hpp"

namespace quillet::liquid {

inline constexpr std::string_view kSurfaceSizeText = "Glass surface size is invalid";
inline constexpr std::string_view kNoReadbackText = "Liquid frame readback needs an offscreen renderer";
inline constexpr std::string_view kNoContoursText = "Glass outline needs one to three contours";
inline constexpr std::size_t kSceneBytes = sizeof(Scene);

// A failure: the device's result code when a graphics call failed, and its text.
struct LiquidError {
  std::optional<std::uint32_t> code;
  std::string text;
};

// The device and its fixed objects, shared by every renderer of the UI thread.
struct LiquidDevice {
  platform::DeviceRef device;
  platform::HandleRef vertex_shader;
  platform::HandleRef liquid_shader;
  platform::HandleRef frost_shader;
  platform::HandleRef frost_sums_shader;  // on a device that runs programs
  platform::HandleRef sampler;
  platform::HandleRef rasterizer;
};

// What a renderer reaches outside itself. The program binds the process's facilities and the
// material session; tests put their own.
struct LiquidPorts {
  platform::Gpu* gpu = nullptr;
  platform::Monitors* monitors = nullptr;
  base::Clock* clock = nullptr;
  std::function<tl::expected<std::shared_ptr<BackdropSampler>, std::string>()> sampler;
  // The shared device kept by the material session, and its replacement.
  std::function<std::shared_ptr<LiquidDevice>()> load_device;
  std::function<void(std::shared_ptr<LiquidDevice>)> store_device;
  // The refresh deadline of the renderer's slot (none clears it); the caller re-arms the timer.
  std::function<void(std::uint8_t slot, std::optional<base::Clock::SteadyTime>)> set_deadline;
};

class LiquidRenderer {
 public:
  LiquidRenderer() = default;
  LiquidRenderer(const LiquidRenderer&) = delete;
  LiquidRenderer& operator=(const LiquidRenderer&) = delete;
  // Closes the backdrop sink.
  ~LiquidRenderer();

  bool composition() const { return swap_chain != nullptr; }

  LiquidPorts ports;
  // Composition output.
  platform::SwapChainRef swap_chain;
  // Offscreen output.
  std::optional<std::uint64_t> last_read_token;
  platform::TextureRef render_texture;
  platform::TextureRef staging_texture;

  SceneGeometry geometry;  // the scene, the contour cache, the last scale, the scissor
  CapturePlan plan;
  std::optional<base::Clock::SteadyTime> last_frame_stamp;
  BackdropSinkHandle sink;
  std::shared_ptr<LiquidDevice> device;
  platform::BufferRef scene_buffer;
  platform::HandleRef render_target_view;
  platform::TextureRef desktop_texture;
  platform::HandleRef desktop_view;
  // The frost blur's row sums, on a device that runs programs: surface width x desktop height.
  platform::TextureRef frost_sums;
  platform::HandleRef frost_sums_view;
  DecodedTexture decoded_desktop;  // what the sampler unit reads of desktop_texture
  std::uint32_t desktop_width = 0, desktop_height = 0;
  bool mips_made = false;  // the desktop texture's levels below the first are its picture's
  std::uint32_t surface_width = 0, surface_height = 0;
  bool dirty = true;
  std::uint8_t mode = 2;
  std::uint8_t slot = 0;
};

// With `composition` the output is a swap chain for composition, else offscreen.
tl::expected<std::unique_ptr<LiquidRenderer>, LiquidError> create_liquid_renderer(
    const LiquidPorts& ports, bool composition, std::uint8_t slot, const IslandGeometry& outline, double scale,
    std::int32_t x, std::int32_t y);
// True when the surface holds a valid frame; false until the first desktop picture.
tl::expected<bool, LiquidError> render_liquid_glass(LiquidRenderer& renderer, const IslandGeometry& outline,
                                                    double scale, std::int32_t x, std::int32_t y, float close_scale,
                                                    std::uint8_t mode);
tl::expected<bool, LiquidError> draw_liquid_frame(LiquidRenderer& renderer);
// Header (kind, width, height) and straight-alpha R, G, B, A rows; [0] when nothing was drawn
// since the last read with the same token.
tl::expected<std::vector<std::uint8_t>, LiquidError> read_liquid_frame(LiquidRenderer& renderer, std::uint64_t token,
                                                                       bool allow_unchanged);

// The programs' source (shader model 5.0): the vertex shader, the liquid and the frost pixel
// shaders. The CPU back end runs their transcription in shaders.cpp.
std::string_view vertex_program();
std::string_view liquid_program();
std::string_view frost_program();
// The frost blur's first pass on a device that runs programs: the row sums the frost program
// reads (a float texture, one texel per surface column and desktop row).
std::string_view frost_sums_program();

inline constexpr std::string_view kProgramsMissingText = "The liquid-glass programs were not compiled for this device";
enum class LiquidProgram { vertex, liquid, frost, frost_sums };
// The bytecode the build compiled from that source and stored in the program, for a device that
// runs programs itself; empty where the build compiled none (the Linux build).
std::span<const std::uint8_t> compiled_program(LiquidProgram program);

}  // namespace quillet::liquid
