// The graphics device model, a CPU back end: resources are byte buffers, the draw runs the pixel
// program over row strips. Every object counts as live until its last reference goes; a test
// makes a chosen call fail with a code, injects a removed device, and reads what was drawn and
// presented through the model objects behind the handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gpu.hpp"

namespace platform {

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

// Counts its owner as a live object of the model for as long as it exists.
class GpuLive {
 public:
  explicit GpuLive(GpuModel& model);
  GpuLive(const GpuLive&) = delete;
  GpuLive& operator=(const GpuLive&) = delete;
  ~GpuLive();

 private:
  GpuModel& model_;
};

class GpuTextureModel final : public GpuTexture {
 public:
  GpuTextureModel(GpuModel& model, const TextureDesc& desc);
  const TextureDesc& desc() const override { return desc_; }
  const std::vector<std::vector<std::uint8_t>>& levels() const override { return levels_; }
  std::vector<std::vector<std::uint8_t>>& levels() { return levels_; }

 private:
  GpuLive live_;
  TextureDesc desc_;
  std::vector<std::vector<std::uint8_t>> levels_;
};

class GpuHandleModel final : public GpuHandle {
 public:
  explicit GpuHandleModel(GpuModel& model, TextureRef texture = nullptr) : live_(model), texture_(std::move(texture)) {}
  const TextureRef& texture() const override { return texture_; }

 private:
  GpuLive live_;
  TextureRef texture_;
};

class GpuBufferModel final : public GpuBuffer {
 public:
  GpuBufferModel(GpuModel& model, std::size_t size) : live_(model), bytes_(size, 0) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  GpuLive live_;
  std::vector<std::uint8_t> bytes_;
};

class GpuSwapChainModel final : public GpuSwapChain {
 public:
  GpuSwapChainModel(GpuModel& model, std::uint32_t w, std::uint32_t h) : width(w), height(h), live_(model) {}

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<TextureRef> buffers;  // buffer 0 is drawn, the last presented one is shown
  std::vector<std::uint8_t> shown;  // the pixels of the last present
  std::uint64_t presents = 0;

 private:
  GpuLive live_;
};

class GpuDeviceModel final : public GpuDevice {
 public:
  explicit GpuDeviceModel(GpuModel& model) : live_(model), model_(model) {}

  GpuResult<HandleRef> create_shader(ShaderStage stage, std::span<const std::uint8_t> program) override;
  GpuResult<HandleRef> create_state(GpuState state) override;
  GpuResult<BufferRef> create_buffer(std::size_t size) override;
  GpuResult<TextureRef> create_texture(const TextureDesc& desc) override;
  GpuResult<HandleRef> create_view(const TextureRef& texture) override;
  GpuResult<SwapChainRef> create_swap_chain(std::uint32_t width, std::uint32_t height) override;
  GpuResult<void> resize_buffers(GpuSwapChain& chain, std::uint32_t width, std::uint32_t height) override;
  GpuResult<TextureRef> get_buffer(const GpuSwapChain& chain, std::size_t index) override;

  void update_buffer(GpuBuffer& buffer, std::span<const std::uint8_t> bytes) override;
  void update_texture(GpuTexture& texture, const std::uint8_t* pixels, std::size_t pitch) override;
  void generate_mips(GpuTexture& texture) override;
  void clear(GpuTexture& target) override;
  void draw(GpuTexture& target, const ScissorRect& scissor, const PixelProgram& program) override;
  void copy(GpuTexture& destination, const GpuTexture& source) override;
  GpuResult<std::span<const std::uint8_t>> map(const GpuTexture& staging) override;
  GpuResult<void> present(GpuSwapChain& chain) override;
  // Success unless the model removed the device.
  GpuResult<void> removed_reason() const override;

 private:
  GpuLive live_;
  GpuModel& model_;
};

class GpuModel final : public Gpu {
 public:
  GpuModel() = default;
  GpuModel(const GpuModel&) = delete;
  GpuModel& operator=(const GpuModel&) = delete;

  GpuResult<DeviceRef> create_device() override;

  // Model side.
  std::size_t live_objects() const { return live_.load(); }
  std::uint64_t draws() const { return draws_.load(); }
  void fail_next(GpuCall call, GpuError error);
  void remove_device(std::optional<GpuError> reason);

 private:
  friend class GpuLive;
  friend class GpuDeviceModel;
  std::optional<GpuError> enter(GpuCall call);

  std::atomic<std::size_t> live_{0};
  std::atomic<std::uint64_t> draws_{0};
  mutable std::mutex mutex_;
  std::map<GpuCall, GpuError> failures_;
  std::optional<GpuError> removed_;
};

// The model objects behind handles that a model device made.
GpuTextureModel& texture_model(GpuTexture& texture);
const GpuTextureModel& texture_model(const GpuTexture& texture);
GpuSwapChainModel& swap_chain_model(GpuSwapChain& chain);
const GpuSwapChainModel& swap_chain_model(const GpuSwapChain& chain);

// The process's graphics model, the one model_facilities() installs.
GpuModel& gpu_model();

}  // namespace platform
