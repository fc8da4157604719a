// Direct3D 11 and DXGI behind gpu.hpp: a hardware device, else the WARP software rasterizer;
// textures, views and states in video memory, a mip chain made on the CPU with the box every
// back end uses (downsample_level); the draw runs the compiled programs bound to it
// (runs_programs is true). A swap chain is DXGI's flip-model chain for composition where the
// system makes one; where it refuses (no compositor, as under Wine), the layered fallback: two
// textures whose present copies buffer 0 into system memory, from where a layered window shows
// it. Windows only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/gpu.hpp"

namespace platform::windows {

enum class D3dDriver { hardware, warp };

class D3d11Gpu : public Gpu {
 public:
  // The driver of the last device made, none before the first.
  virtual std::optional<D3dDriver> driver() const = 0;
  // Why the hardware device was refused when the last device is WARP's.
  virtual std::string hardware_refusal() const = 0;
};

std::unique_ptr<D3d11Gpu> make_d3d11_gpu();

// For tests: `device` (one of this back end's) behaves from now on as one the system removed
// with `code` (DXGI_ERROR_DEVICE_REMOVED, _RESET, _HUNG ...): its presents and maps fail with
// that code and its removed reason is that code, at once or (removed during a frame) only after
// a present or map has failed. A removed device never works again.
enum class RemovalSeen { at_once, after_present_or_map };
void simulate_device_removal(GpuDevice& device, std::uint32_t code, RemovalSeen seen = RemovalSeen::at_once);

// What a swap chain of this back end is: DXGI's chain for composition, or the layered fallback
// with the reason the system gave for refusing the chain.
struct SwapChainKind {
  bool composition = false;
  std::string refusal;
};
SwapChainKind swap_chain_kind(const GpuSwapChain& chain);
// The chain's IDXGISwapChain1 for a compositor to show (not referenced); null for the layered
// fallback.
void* composition_swap_chain(const GpuSwapChain& chain);
// The layered fallback's last presented picture: rows of width x 4 bytes, B, G, R, A
// premultiplied; empty before the first present or for a composition chain.
std::span<const std::uint8_t> presented_pixels(const GpuSwapChain& chain);
// Shows the layered fallback's presents in `window` (a layered window; 0 stops): each present
// updates the window's picture with UpdateLayeredWindow at its current place.
void show_presents_in(GpuSwapChain& chain, std::uintptr_t window);

}  // namespace platform::windows
