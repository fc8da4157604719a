// The graphics device model: objects over byte buffers and a CPU draw split into row strips,
// as a GPU shades many pixels at once.
#include "platform/testing/gpu_model.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/simd.hpp"

namespace platform {

// Counts live device objects, up on construction and down on destruction, so a test can see what
// was not released. The objects are byte buffers behind shared references: textures are filled,
// drawn to or copied on the CPU, and a staging texture is mapped to read the result. Calls that
// return a GpuResult, apart from removed_reason, first pass through enter, where fail_next may
// have planned an error. Pixel work itself takes no lock.
GpuLive::GpuLive(GpuModel& model) : model_(model) { model_.live_.fetch_add(1); }
GpuLive::~GpuLive() { model_.live_.fetch_sub(1); }

namespace {

// One pixel's r, g, b, a as B8G8R8A8 bytes: lround(saturate(v) x 255) each, NaN as 0, without a
// library call. The value is not negative, so rounding half away from zero is the whole part,
// plus one from a half up.
std::uint32_t unorm_pixel(const float* rgba) {
  namespace simd = base::simd;
  // Copied rather than cast, since the floats need not be aligned for a vector.
  simd::f32x4 f;
  std::memcpy(&f, rgba, sizeof f);
  // The comparison is false for NaN and for negatives, so its mask clears them to zero, while min
  // caps the rest at 1.
  const simd::f32x4 c =
      simd::from_bits((f > 0.0F) & simd::bits(simd::min(f, simd::f32x4{1.0F, 1.0F, 1.0F, 1.0F}))) * 255.0F;
  const simd::i32x4 whole = __builtin_convertvector(c, simd::i32x4);
  // A true comparison is -1 in each lane, so subtracting it adds one. For 0.5 the product is
  // 127.5: whole part 127, remainder 0.5, result 128.
  const simd::i32x4 v = whole - ((c - __builtin_convertvector(whole, simd::f32x4)) >= 0.5F);
  return static_cast<std::uint32_t>(v[2]) | static_cast<std::uint32_t>(v[1]) << 8 |
         static_cast<std::uint32_t>(v[0]) << 16 | static_cast<std::uint32_t>(v[3]) << 24;
}

// Halves the longer side until it reaches 1. For 300x200 the sides are 300, 150, 75, 37, 18, 9, 4,
// 2 and 1, which makes 9 levels.
std::uint32_t full_chain(std::uint32_t width, std::uint32_t height) {
  std::uint32_t levels = 1;
  for (std::uint32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

GpuError invalid() { return {kGpuInvalidArgument, "The parameter is incorrect."}; }

}  // namespace

GpuTextureModel::GpuTextureModel(GpuModel& model, const TextureDesc& desc) : live_(model), desc_(desc) {
  // Zero levels asks for the full chain. The stored description is updated before the levels are
  // sized, so it gives the real count.
  if (desc_.mip_levels == 0) desc_.mip_levels = full_chain(desc.width, desc.height);
  levels_.resize(desc_.mip_levels);
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    levels_[l].assign(static_cast<std::size_t>(level_width(l)) * level_height(l) * 4, 0);
  }
}

// Unchecked downcasts: the object passed must have been made by this model.
GpuTextureModel& texture_model(GpuTexture& texture) { return static_cast<GpuTextureModel&>(texture); }
const GpuTextureModel& texture_model(const GpuTexture& texture) { return static_cast<const GpuTextureModel&>(texture); }
GpuSwapChainModel& swap_chain_model(GpuSwapChain& chain) { return static_cast<GpuSwapChainModel&>(chain); }
const GpuSwapChainModel& swap_chain_model(const GpuSwapChain& chain) {
  return static_cast<const GpuSwapChainModel&>(chain);
}

// Takes the planned error out as it returns it, so it hits one call and the next goes through. The
// lock is released on return, so one call may enter another.
std::optional<GpuError> GpuModel::enter(GpuCall call) {
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(call);
  if (found == failures_.end()) return std::nullopt;
  auto error = found->second;
  failures_.erase(found);
  return error;
}

void GpuModel::fail_next(GpuCall call, GpuError error) {
  std::lock_guard lock(mutex_);
  failures_[call] = std::move(error);
}

// Sets what removed_reason reports, and an empty reason clears it. enter does not look at it, so
// other calls fail only if planned through fail_next.
void GpuModel::remove_device(std::optional<GpuError> reason) {
  std::lock_guard lock(mutex_);
  removed_ = std::move(reason);
}

GpuResult<DeviceRef> GpuModel::create_device() {
  if (auto error = enter(GpuCall::create_device)) return tl::unexpected(*error);
  return std::make_shared<GpuDeviceModel>(*this);
}

GpuResult<HandleRef> GpuDeviceModel::create_shader(ShaderStage, std::span<const std::uint8_t> program) {
  if (auto error = model_.enter(GpuCall::create_shader)) return tl::unexpected(*error);
  if (program.empty()) return tl::unexpected(invalid());
  return std::make_shared<GpuHandleModel>(model_);
}

GpuResult<HandleRef> GpuDeviceModel::create_state(GpuState) {
  if (auto error = model_.enter(GpuCall::create_state)) return tl::unexpected(*error);
  return std::make_shared<GpuHandleModel>(model_);
}

GpuResult<BufferRef> GpuDeviceModel::create_buffer(std::size_t size) {
  if (auto error = model_.enter(GpuCall::create_buffer)) return tl::unexpected(*error);
  // Sizes must be nonzero multiples of 16: 64 is accepted, 40 is refused.
  if (size == 0 || size % 16 != 0) return tl::unexpected(invalid());
  return std::make_shared<GpuBufferModel>(model_, size);
}

GpuResult<TextureRef> GpuDeviceModel::create_texture(const TextureDesc& desc) {
  if (auto error = model_.enter(GpuCall::create_texture)) return tl::unexpected(*error);
  if (desc.width == 0 || desc.height == 0 || desc.width > 16384 || desc.height > 16384) {
    return tl::unexpected(invalid());
  }
  return std::make_shared<GpuTextureModel>(model_, desc);
}

GpuResult<HandleRef> GpuDeviceModel::create_view(const TextureRef& texture) {
  if (auto error = model_.enter(GpuCall::create_view)) return tl::unexpected(*error);
  if (!texture) return tl::unexpected(invalid());
  return std::make_shared<GpuHandleModel>(model_, texture);
}

GpuResult<SwapChainRef> GpuDeviceModel::create_swap_chain(std::uint32_t width, std::uint32_t height) {
  if (auto error = model_.enter(GpuCall::create_swap_chain)) return tl::unexpected(*error);
  auto chain = std::make_shared<GpuSwapChainModel>(model_, width, height);
  // Goes through resize_buffers, so the size limits apply here too, and an error planned for
  // resize_buffers also makes creation fail.
  if (auto resized = resize_buffers(*chain, width, height); !resized) return tl::unexpected(resized.error());
  return chain;
}

GpuResult<void> GpuDeviceModel::resize_buffers(GpuSwapChain& handle, std::uint32_t width, std::uint32_t height) {
  if (auto error = model_.enter(GpuCall::resize_buffers)) return tl::unexpected(*error);
  auto& chain = swap_chain_model(handle);
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return tl::unexpected(invalid());
  chain.width = width;
  chain.height = height;
  // Reached only after the size check, so a refused resize keeps the old buffers. Callers still
  // holding a reference to an old buffer keep that texture alive, but it is no longer part of the
  // chain.
  chain.buffers.clear();
  for (int i = 0; i < 2; ++i) {
    chain.buffers.push_back(std::make_shared<GpuTextureModel>(model_, TextureDesc{width, height, 1, true, false}));
  }
  return {};
}

GpuResult<TextureRef> GpuDeviceModel::get_buffer(const GpuSwapChain& handle, std::size_t index) {
  if (auto error = model_.enter(GpuCall::get_buffer)) return tl::unexpected(*error);
  const auto& chain = swap_chain_model(handle);
  if (index >= chain.buffers.size()) return tl::unexpected(invalid());
  return chain.buffers[index];
}

void GpuDeviceModel::update_buffer(GpuBuffer& handle, std::span<const std::uint8_t> bytes) {
  auto& buffer = static_cast<GpuBufferModel&>(handle).bytes();
  // Copies the shorter of the two lengths: extra input is ignored, and a short input leaves the
  // rest of the buffer as it was.
  std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), buffer.size()));
}

void GpuDeviceModel::update_texture(GpuTexture& handle, const std::uint8_t* pixels, std::size_t pitch) {
  auto& texture = texture_model(handle);
  auto& level = texture.levels()[0];
  const std::size_t row = static_cast<std::size_t>(texture.desc().width) * 4;
  for (std::uint32_t y = 0; y < texture.desc().height; ++y) {
    // The source may pad its rows. At width 3 a row is 12 bytes, and with a pitch of 16 the reads
    // start at 0, 16 and 32. Only the first level is written; generate_mips fills the others.
    std::memcpy(level.data() + y * row, pixels + y * pitch, row);
  }
}

void GpuDeviceModel::generate_mips(GpuTexture& handle) {
  auto& texture = texture_model(handle);
  auto& levels = texture.levels();
  // Each level is made from the one before it, so they must be built in rising order.
  for (std::size_t l = 1; l < levels.size(); ++l) {
    downsample_level(levels[l - 1].data(), texture.level_width(l - 1), texture.level_height(l - 1), levels[l].data(),
                     texture.level_width(l), texture.level_height(l));
  }
}

void GpuDeviceModel::clear(GpuTexture& target) {
  for (auto& level : texture_model(target).levels()) std::fill(level.begin(), level.end(), std::uint8_t{0});
}

void GpuDeviceModel::draw(GpuTexture& handle, const ScissorRect& scissor, const PixelProgram& program) {
  auto& target = texture_model(handle);
  // Counted before clipping, so a draw with an empty scissor counts as well.
  model_.draws_.fetch_add(1);
  const auto width = static_cast<std::int32_t>(target.desc().width);
  const auto height = static_cast<std::int32_t>(target.desc().height);
  const std::int32_t left = std::clamp(scissor.left, 0, width), right = std::clamp(scissor.right, 0, width);
  const std::int32_t top = std::clamp(scissor.top, 0, height), bottom = std::clamp(scissor.bottom, 0, height);
  if (left >= right || top >= bottom) return;
  auto& pixels = target.levels()[0];
  auto shade_rows = [&](std::int32_t from, std::int32_t to) {
    // Each batch has its own row buffer, so threads share no scratch space. The program fills it
    // with four floats per pixel from left up to, not including, right, and must allow calls from
    // several threads at once.
    std::vector<float> row(static_cast<std::size_t>(right - left) * 4);
    for (std::int32_t y = from; y < to; ++y) {
      program(y, left, right, row.data());
      std::uint8_t* out = pixels.data() + (static_cast<std::size_t>(y) * width + left) * 4;
      for (std::int32_t x = 0; x < right - left; ++x) {
        const std::uint32_t bgra = unorm_pixel(&row[static_cast<std::size_t>(x) * 4]);
        // The packed value has blue in its lowest byte, so on a little-endian machine its memory
        // is already in B, G, R, A order.
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(out + x * 4, &bgra, sizeof bgra);
        } else {
          for (int byte = 0; byte < 4; ++byte) out[x * 4 + byte] = static_cast<std::uint8_t>(bgra >> (8 * byte));
        }
      }
    }
  };
  // Rows go out in small batches to every core, as shading costs differ between rows.
  const std::int32_t rows = bottom - top;
  // One worker per 8192 pixels, up to the core count and 16. A 200x200 area is 40000 pixels and
  // asks for 4; 100x100 stays on the calling thread. hardware_concurrency may return 0, hence the
  // inner lower bound of 1.
  const auto workers_wanted = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(rows) * (right - left) / 8192, 1,
                               std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, 16)));
  std::atomic<std::int32_t> next_row{top};
  auto work = [&] {
    for (;;) {
      // Each fetch claims four rows for one thread, so no two write the same row. With rows 0 to
      // 10 the batches are 0-4, 4-8 and 8-10.
      const std::int32_t from = next_row.fetch_add(4);
      if (from >= bottom) return;
      shade_rows(from, std::min(from + 4, bottom));
    }
  };
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread is a worker too.
  for (std::int32_t s = 1; s < workers_wanted; ++s) workers.emplace_back(work);
  work();
  // The workers refer to locals of this function, so all must finish before it returns.
  for (auto& worker : workers) worker.join();
}

void GpuDeviceModel::copy(GpuTexture& to, const GpuTexture& from) {
  auto& destination = texture_model(to);
  const auto& source = texture_model(from);
  // Textures that differ in size or level count are left alone, with no error reported.
  if (destination.levels().size() == source.levels().size() && destination.desc().width == source.desc().width &&
      destination.desc().height == source.desc().height) {
    destination.levels() = source.levels();
  }
}

GpuResult<std::span<const std::uint8_t>> GpuDeviceModel::map(const GpuTexture& staging) {
  if (auto error = model_.enter(GpuCall::map)) return tl::unexpected(*error);
  if (!staging.desc().staging) return tl::unexpected(invalid());
  // A view of the texture's own bytes, not a copy: it must not outlive the texture, and later
  // writes show through it.
  return std::span<const std::uint8_t>(staging.levels()[0]);
}

GpuResult<void> GpuDeviceModel::present(GpuSwapChain& handle) {
  if (auto error = model_.enter(GpuCall::present)) return tl::unexpected(*error);
  auto& chain = swap_chain_model(handle);
  // The first buffer's pixels are copied, so drawing after a present does not alter what is shown.
  chain.shown = chain.buffers.at(0)->levels()[0];
  ++chain.presents;
  return {};
}

GpuResult<void> GpuDeviceModel::removed_reason() const {
  std::lock_guard lock(model_.mutex_);
  if (model_.removed_) return tl::unexpected(*model_.removed_);
  return {};
}

GpuModel& gpu_model() {
  static GpuModel model;
  return model;
}

}  // namespace platform
