// The graphics device: a device with its immediate context, 2-D B8G8R8A8 textures (render
// targets, CPU-readable staging copies, shader resources with a full mip chain), constant
// buffers, shader and state objects, swap chains for composition (two buffers, present,
// resize) and one full-surface draw clipped to a scissor rectangle whose pixel program the
// caller supplies (the CPU back end) or that the device runs from the compiled programs bound to
// it (Direct3D 11 on Windows, d3d11_gpu.hpp). Resources live until their last reference goes.
// The model in platform/testing (gpu_model.hpp), a CPU back end, is the test double.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// A failing call: its result code and the system's text for it.
struct GpuError {
  std::uint32_t code = 0;
  std::string text;
};
template <class T>
using GpuResult = tl::expected<T, GpuError>;

inline constexpr std::uint32_t kGpuInvalidArgument = 0x80070057;
inline constexpr std::uint32_t kGpuDeviceRemoved = 0x887A0005;

struct TextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 1;  // 0: the full chain
  bool render_target = false;
  bool shader_resource = false;
  bool staging = false;  // CPU-readable
  bool generate_mips = false;
  // R32G32B32A32_FLOAT texels in place of B8G8R8A8 bytes: what one pass draws for the next to
  // read without rounding. Devices that run programs only.
  bool float_texels = false;
};

class GpuTexture {
 public:
  virtual ~GpuTexture() = default;
  // As created, with the level count of a full chain in place of 0.
  virtual const TextureDesc& desc() const = 0;
  // Rows of width x 4 bytes, top row first, per level: what a pixel program samples. Empty on a
  // device that keeps its textures in video memory (one that runs programs itself).
  virtual const std::vector<std::vector<std::uint8_t>>& levels() const = 0;
  std::uint32_t level_width(std::size_t level) const { return std::max(desc().width >> level, 1U); }
  std::uint32_t level_height(std::size_t level) const { return std::max(desc().height >> level, 1U); }
};
using TextureRef = std::shared_ptr<GpuTexture>;

// Views, shaders and states.
class GpuHandle {
 public:
  virtual ~GpuHandle() = default;
  // A view's texture; none for shaders and states.
  virtual const TextureRef& texture() const = 0;
};
using HandleRef = std::shared_ptr<GpuHandle>;

class GpuBuffer {
 public:
  virtual ~GpuBuffer() = default;
  // What the draw reads, as the device holds it.
  virtual std::span<const std::uint8_t> bytes() const = 0;
};
using BufferRef = std::shared_ptr<GpuBuffer>;

// Two buffers: buffer 0 is drawn, present shows it.
class GpuSwapChain {
 public:
  virtual ~GpuSwapChain() = default;
};
using SwapChainRef = std::shared_ptr<GpuSwapChain>;

// The pixel program of a draw: fills `out` (premultiplied r, g, b, a) for the pixel centres
// (x + 0.5, y + 0.5) of one row from x0 to x1 (exclusive).
using PixelProgram = std::function<void(std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba)>;

enum class ShaderStage { vertex, pixel };
// The fixed states of a draw: linear filtering clamped at the edges, and solid fill without
// culling, clipped to the scissor.
enum class GpuState { sampler, rasterizer };

// What a draw binds on a device that runs the compiled programs itself: the shaders, the
// constant buffer at slot 0 (its bytes also as a buffer of float4 at resource slot 1), the
// sampler at slot 0 and the shader-resource view at slot 0.
struct DrawBindings {
  HandleRef vertex_shader;
  HandleRef pixel_shader;
  BufferRef constants;
  HandleRef sampler;
  HandleRef rasterizer;
  HandleRef resource;
  // Bound at t2 when set: a texture an earlier pass drew.
  HandleRef earlier_pass;
};

struct ScissorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// One mip level (rows of width x 4 bytes) from the level above it: the 2 x 2 box of
// generate_mips, rounded half up, rows and columns past the level above's end clamped to it.
void downsample_level(const std::uint8_t* above, std::uint32_t above_width, std::uint32_t above_height,
                      std::uint8_t* level, std::uint32_t width, std::uint32_t height);

// A device takes only the resources it made.
class GpuDevice {
 public:
  virtual ~GpuDevice() = default;

  // `program` is what the device runs: compiled bytecode where it runs programs itself.
  virtual GpuResult<HandleRef> create_shader(ShaderStage stage, std::span<const std::uint8_t> program) = 0;
  virtual GpuResult<HandleRef> create_state(GpuState state) = 0;
  virtual GpuResult<BufferRef> create_buffer(std::size_t size) = 0;
  virtual GpuResult<TextureRef> create_texture(const TextureDesc& desc) = 0;
  virtual GpuResult<HandleRef> create_view(const TextureRef& texture) = 0;
  virtual GpuResult<SwapChainRef> create_swap_chain(std::uint32_t width, std::uint32_t height) = 0;
  virtual GpuResult<void> resize_buffers(GpuSwapChain& chain, std::uint32_t width, std::uint32_t height) = 0;
  virtual GpuResult<TextureRef> get_buffer(const GpuSwapChain& chain, std::size_t index) = 0;

  virtual void update_buffer(GpuBuffer& buffer, std::span<const std::uint8_t> bytes) = 0;
  // Level 0 from rows of `pitch` bytes.
  virtual void update_texture(GpuTexture& texture, const std::uint8_t* pixels, std::size_t pitch) = 0;
  // Each level from the one above by a 2 x 2 box (odd sizes floor, at least 1).
  virtual void generate_mips(GpuTexture& texture) = 0;
  virtual void clear(GpuTexture& target) = 0;
  // Runs the program over the scissor within the target and stores round(saturate(v) x 255).
  virtual void draw(GpuTexture& target, const ScissorRect& scissor, const PixelProgram& program) = 0;
  // True when the device runs the bound compiled programs (draw_bound) rather than a pixel
  // program of the caller's.
  virtual bool runs_programs() const { return false; }
  // One full-surface triangle through `bindings` into `target`, clipped to the scissor.
  virtual void draw_bound(GpuTexture& /*target*/, const ScissorRect& /*scissor*/, const DrawBindings& /*bindings*/) {}
  virtual void copy(GpuTexture& destination, const GpuTexture& source) = 0;
  virtual GpuResult<std::span<const std::uint8_t>> map(const GpuTexture& staging) = 0;
  virtual GpuResult<void> present(GpuSwapChain& chain) = 0;
  // The removed reason: success while the device works.
  virtual GpuResult<void> removed_reason() const = 0;
};
using DeviceRef = std::shared_ptr<GpuDevice>;

class Gpu {
 public:
  virtual ~Gpu() = default;
  virtual GpuResult<DeviceRef> create_device() = 0;
};

// The process's graphics, as chosen at start-up.
Gpu& system_gpu();

}  // namespace platform
