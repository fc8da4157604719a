// The graphics device, as a model with a CPU back end: a device with its immediate context,
// 2-D B8G8R8A8 textures (render targets, CPU-readable staging copies, shader resources with a
// full mip chain), constant buffers, shader and state objects, swap chains for composition
// (two buffers, present, resize) and one full-surface draw clipped to a scissor rectangle whose
// pixel program the caller supplies. Every object counts as live until its last reference
// goes; a test makes a chosen call fail with a code and injects a removed device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

enum class GpuCall {
  create_device,
  create_shader,
  create_state,
  create_buffer,
  create_texture,
  create_view,
  create_swap_chain,
  resize_buffers,
  get_buffer,
  map,
  present,
};

class GpuModel;

// Anything the model counts.
class GpuObject {
 public:
  explicit GpuObject(GpuModel& model);
  GpuObject(const GpuObject&) = delete;
  GpuObject& operator=(const GpuObject&) = delete;
  virtual ~GpuObject();

 private:
  GpuModel& model_;
};

struct TextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 1;  // 0: the full chain
  bool render_target = false;
  bool shader_resource = false;
  bool staging = false;  // CPU-readable
  bool generate_mips = false;
};

class GpuTexture : public GpuObject {
 public:
  GpuTexture(GpuModel& model, const TextureDesc& desc);
  const TextureDesc& desc() const { return desc_; }
  std::uint32_t level_width(std::size_t level) const;
  std::uint32_t level_height(std::size_t level) const;
  // Rows of width x 4 bytes, top row first.
  std::vector<std::vector<std::uint8_t>>& levels() { return levels_; }
  const std::vector<std::vector<std::uint8_t>>& levels() const { return levels_; }

 private:
  TextureDesc desc_;
  std::vector<std::vector<std::uint8_t>> levels_;
};
using TextureRef = std::shared_ptr<GpuTexture>;

// Views, shaders and states are plain counted objects here.
class GpuHandle : public GpuObject {
 public:
  GpuHandle(GpuModel& model, TextureRef texture = nullptr) : GpuObject(model), texture(std::move(texture)) {}
  TextureRef texture;  // a view's texture
};
using HandleRef = std::shared_ptr<GpuHandle>;

class GpuBuffer : public GpuObject {
 public:
  GpuBuffer(GpuModel& model, std::size_t size) : GpuObject(model), bytes(size, 0) {}
  std::vector<std::uint8_t> bytes;
};
using BufferRef = std::shared_ptr<GpuBuffer>;

class GpuSwapChain : public GpuObject {
 public:
  GpuSwapChain(GpuModel& model, std::uint32_t width, std::uint32_t height);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<TextureRef> buffers;  // buffer 0 is drawn, the last presented one is shown
  std::vector<std::uint8_t> shown;  // the pixels of the last present
  std::uint64_t presents = 0;
};
using SwapChainRef = std::shared_ptr<GpuSwapChain>;

// The pixel program of a draw: fills `out` (premultiplied r, g, b, a) for the pixel centres
// (x + 0.5, y + 0.5) of one row from x0 to x1 (exclusive).
using PixelProgram = std::function<void(std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba)>;

struct ScissorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

class GpuDevice : public GpuObject {
 public:
  explicit GpuDevice(GpuModel& model) : GpuObject(model), model_(model) {}

  GpuResult<HandleRef> create_shader(std::span<const std::uint8_t> program);
  GpuResult<HandleRef> create_state();
  GpuResult<BufferRef> create_buffer(std::size_t size);
  GpuResult<TextureRef> create_texture(const TextureDesc& desc);
  GpuResult<HandleRef> create_view(const TextureRef& texture);
  GpuResult<SwapChainRef> create_swap_chain(std::uint32_t width, std::uint32_t height);
  GpuResult<void> resize_buffers(GpuSwapChain& chain, std::uint32_t width, std::uint32_t height);
  GpuResult<TextureRef> get_buffer(const GpuSwapChain& chain, std::size_t index);

  void update_buffer(GpuBuffer& buffer, std::span<const std::uint8_t> bytes);
  // Level 0 from rows of `pitch` bytes.
  void update_texture(GpuTexture& texture, const std::uint8_t* pixels, std::size_t pitch);
  // Each level from the one above by a 2 x 2 box (odd sizes floor, at least 1).
  void generate_mips(GpuTexture& texture);
  void clear(GpuTexture& target);
  // Runs the program over the scissor within the target and stores round(saturate(v) x 255).
  void draw(GpuTexture& target, const ScissorRect& scissor, const PixelProgram& program);
  void copy(GpuTexture& destination, const GpuTexture& source);
  GpuResult<std::span<const std::uint8_t>> map(const GpuTexture& staging);
  GpuResult<void> present(GpuSwapChain& chain);
  // The removed reason: success unless the model removed the device.
  GpuResult<void> removed_reason() const;

 private:
  GpuModel& model_;
};
using DeviceRef = std::shared_ptr<GpuDevice>;

class GpuModel {
 public:
  GpuModel() = default;
  GpuModel(const GpuModel&) = delete;
  GpuModel& operator=(const GpuModel&) = delete;

  GpuResult<DeviceRef> create_device();

  // Model side.
  std::size_t live_objects() const { return live_.load(); }
  std::uint64_t draws() const { return draws_.load(); }
  void fail_next(GpuCall call, GpuError error);
  void remove_device(std::optional<GpuError> reason);

 private:
  friend class GpuObject;
  friend class GpuDevice;
  std::optional<GpuError> enter(GpuCall call);

  std::atomic<std::size_t> live_{0};
  std::atomic<std::uint64_t> draws_{0};
  mutable std::mutex mutex_;
  std::map<GpuCall, GpuError> failures_;
  std::optional<GpuError> removed_;
};

// The process's graphics device model.
GpuModel& system_gpu();

}  // namespace platform
