// Direct3D 11 and DXGI behind the graphics device interface.
#include "platform/d3d11_gpu.hpp"

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "com.hpp"

namespace platform::windows {
namespace {

// The device-loss codes by name: the material status shows them, and not every system has a
// text for them (Wine has none).
const char* device_loss_name(HRESULT hr) {
  // A null result means the code is no device loss, and hresult_error then gives the system's text
  // alone.
  switch (hr) {
    case DXGI_ERROR_DEVICE_REMOVED: return "DXGI_ERROR_DEVICE_REMOVED";
    case DXGI_ERROR_DEVICE_HUNG: return "DXGI_ERROR_DEVICE_HUNG";
    case DXGI_ERROR_DEVICE_RESET: return "DXGI_ERROR_DEVICE_RESET";
    case DXGI_ERROR_DRIVER_INTERNAL_ERROR: return "DXGI_ERROR_DRIVER_INTERNAL_ERROR";
    case DXGI_ERROR_ACCESS_LOST: return "DXGI_ERROR_ACCESS_LOST";
    default: return nullptr;
  }
}

// The text reads call, name if there is one, then system text, as in "Present:
// DXGI_ERROR_DEVICE_REMOVED, " followed by whatever the system says. The code goes along as the
// HRESULT's 32 bits, so a caller can compare it without parsing the text.
GpuError hresult_error(HRESULT hr, const char* call) {
  std::string text = std::string(call) + ": ";
  if (const char* name = device_loss_name(hr)) text += std::string(name) + ", ";
  return {static_cast<std::uint32_t>(hr), text + base::os_error_text(static_cast<int>(hr))};
}
tl::unexpected<GpuError> failed(HRESULT hr, const char* call) { return tl::unexpected(hresult_error(hr, call)); }
// For a call that reported success yet left its out pointer null. There is no failing HRESULT to
// pass on then, so E_POINTER takes its place.
tl::unexpected<GpuError> missing(const char* call) {
  return tl::unexpected(GpuError{static_cast<std::uint32_t>(E_POINTER), std::string(call) + " gave no object"});
}

// A texture on the device with what the CPU side keeps for it: the packed copy that map returns
// and the levels that generate_mips works from. Neither is offered through levels(), which stays
// empty here.
class D3dTexture final : public GpuTexture {
 public:
  D3dTexture(Com<ID3D11Texture2D> texture, TextureDesc desc) : texture(std::move(texture)), desc_(desc) {}
  const TextureDesc& desc() const override { return desc_; }
  const std::vector<std::vector<std::uint8_t>>& levels() const override { return no_levels_; }

  Com<ID3D11Texture2D> texture;
  // Made on first use: the clear and the CPU draw write through the one, mips read the other.
  Com<ID3D11RenderTargetView> target_view;
  Com<ID3D11ShaderResourceView> resource_view;
  // The last mapped copy of a staging texture, rows packed to width x 4.
  std::vector<std::uint8_t> mapped;
  // A mip-mapped texture's levels as uploaded: the chain is made from these on the CPU, with the
  // box every back end uses (the driver's own filter and rounding differ between drivers).
  std::vector<std::vector<std::uint8_t>> chain;

 private:
  TextureDesc desc_;
  std::vector<std::vector<std::uint8_t>> no_levels_;
};

// One class serves shaders, states and views: the creating method fills the member that fits and
// the others stay null. draw_bound picks the member by the role the handle is bound in, so a
// handle passed in the wrong role binds null instead of failing.
class D3dHandle final : public GpuHandle {
 public:
  const TextureRef& texture() const override { return texture_; }

  // Set for views only; it keeps the viewed texture alive as long as the handle.
  TextureRef texture_;
  Com<ID3D11VertexShader> vertex;
  Com<ID3D11PixelShader> pixel;
  Com<ID3D11SamplerState> sampler;
  Com<ID3D11RasterizerState> rasterizer;
  Com<ID3D11RenderTargetView> target_view;
  Com<ID3D11ShaderResourceView> resource_view;
};

// Two device buffers hold the same data, because Direct3D 11 does not let a constant buffer carry
// another bind flag and so it cannot be read as a shader resource as well. update_buffer must
// write both, and the CPU copy behind bytes(), or they drift apart.
class D3dBuffer final : public GpuBuffer {
 public:
  std::span<const std::uint8_t> bytes() const override { return bytes_; }
  Com<ID3D11Buffer> buffer;
  // The same bytes as float4 elements, for the programs' reads at a computed index.
  Com<ID3D11Buffer> elements;
  Com<ID3D11ShaderResourceView> elements_view;
  std::vector<std::uint8_t> bytes_;
};

// Works in one of two modes, told apart by whether chain is set. With it, DXGI owns the back
// buffers and buffer, staging and shown stay unused. Without it, callers draw into buffer, and
// present copies that through staging into shown and from there to the window.
class D3dSwapChain final : public GpuSwapChain {
 public:
  Com<IDXGISwapChain1> chain;  // composition
  std::string refusal;         // why composition was refused (the layered fallback)
  std::shared_ptr<D3dTexture> buffer;
  std::shared_ptr<D3dTexture> staging;
  std::vector<std::uint8_t> shown;
  // Null until show_presents_in gives one; a layered present still fills shown without it.
  HWND window = nullptr;
};

// The cast is unchecked, so only textures made by this back end may be passed in.
D3dTexture& texture_of(GpuTexture& t) { return static_cast<D3dTexture&>(t); }
const D3dTexture& texture_of(const GpuTexture& t) { return static_cast<const D3dTexture&>(t); }
// An absent handle gives a null view, which binds an empty slot; this is what makes the resource
// and earlier_pass of a draw optional.
ID3D11ShaderResourceView* resource_view_of(const HandleRef& h) {
  return h ? static_cast<D3dHandle&>(*h).resource_view.get() : nullptr;
}

// Counts the levels down to 1x1 by halving the longer side, rounding down: 5x3 goes 5, 2, 1 and
// gives 3 levels, while 256x64 gives 9.
std::uint32_t full_chain(std::uint32_t width, std::uint32_t height) {
  std::uint32_t levels = 1;
  for (std::uint32_t side = std::max(width, height); side > 1; side >>= 1) ++levels;
  return levels;
}

// Copies rows of the premultiplied picture into a DIB section and shows it in a layered window.
void update_layered(HWND window, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  // A negative height makes the section top-down, so its first row is the picture's top row, as in
  // pixels.
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    // Rows of 32-bit pixels need no padding in a DIB, so one copy does for the whole picture.
    // pixels must hold exactly width x height x 4 bytes.
    std::memcpy(bits, pixels.data(), pixels.size());
    HGDIOBJ old = SelectObject(memory, bitmap);
    SIZE size{static_cast<LONG>(width), static_cast<LONG>(height)};
    POINT origin{0, 0};
    // The constant alpha of 255 leaves the picture's own alpha as the only one; AC_SRC_ALPHA
    // expects the colours premultiplied by it.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // The null position leaves the window where it is, while its size follows the picture's.
    UpdateLayeredWindow(window, screen, nullptr, &size, memory, &origin, 0, &blend, ULW_ALPHA);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// Creates objects on the device, and uploads, draws and reads back through the immediate context.
// Direct3D 11 does not allow that context to be used by two threads at once and there is no lock
// here, so callers must keep their calls apart.
class D3dDevice final : public GpuDevice {
 public:
  D3dDevice(Com<ID3D11Device> device, Com<ID3D11DeviceContext> context, Com<IDXGIFactory2> factory)
      : device_(std::move(device)), context_(std::move(context)), factory_(std::move(factory)) {}

  bool runs_programs() const override { return true; }

  GpuResult<HandleRef> create_shader(ShaderStage stage, std::span<const std::uint8_t> program) override {
    auto handle = std::make_shared<D3dHandle>();
    HRESULT hr = stage == ShaderStage::vertex
                     ? device_->CreateVertexShader(program.data(), program.size(), nullptr, handle->vertex.out())
                     : device_->CreatePixelShader(program.data(), program.size(), nullptr, handle->pixel.out());
    if (FAILED(hr)) return failed(hr, stage == ShaderStage::vertex ? "CreateVertexShader" : "CreatePixelShader");
    // Only the stage's own member was passed to a create call, so both being null means that the
    // call gave nothing.
    if (!handle->vertex && !handle->pixel) return missing("CreateShader");
    return handle;
  }

  GpuResult<HandleRef> create_state(GpuState state) override {
    auto handle = std::make_shared<D3dHandle>();
    if (state == GpuState::sampler) {
      D3D11_SAMPLER_DESC d{};
      d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
      d.AddressU = d.AddressV = d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
      // Left at zero, the maximum would hold sampling to the largest level and the smaller mips
      // would never be read.
      d.MaxLOD = FLT_MAX;
      if (HRESULT hr = device_->CreateSamplerState(&d, handle->sampler.out()); FAILED(hr)) {
        return failed(hr, "CreateSamplerState");
      }
      if (!handle->sampler) return missing("CreateSamplerState");
    } else {
      D3D11_RASTERIZER_DESC d{};
      d.FillMode = D3D11_FILL_SOLID;
      // No culling, so the winding of the triangle that draw_bound draws does not matter.
      d.CullMode = D3D11_CULL_NONE;
      d.DepthClipEnable = TRUE;
      // Without this the rectangle set by RSSetScissorRects would be ignored and draw_bound would
      // paint the whole target.
      d.ScissorEnable = TRUE;
      if (HRESULT hr = device_->CreateRasterizerState(&d, handle->rasterizer.out()); FAILED(hr)) {
        return failed(hr, "CreateRasterizerState");
      }
      if (!handle->rasterizer) return missing("CreateRasterizerState");
    }
    return handle;
  }

  // Makes the pair of device buffers and the float4 view over the second. Direct3D 11 wants a
  // constant buffer's size to be a multiple of 16, which is also what lets the view cover it
  // entirely.
  GpuResult<BufferRef> create_buffer(std::size_t size) override {
    auto buffer = std::make_shared<D3dBuffer>();
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = static_cast<UINT>(size);
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (HRESULT hr = device_->CreateBuffer(&d, nullptr, buffer->buffer.out()); FAILED(hr)) {
      return failed(hr, "CreateBuffer");
    }
    if (!buffer->buffer) return missing("CreateBuffer");
    D3D11_BUFFER_DESC e{};
    e.ByteWidth = static_cast<UINT>(size);
    e.Usage = D3D11_USAGE_DEFAULT;
    e.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (HRESULT hr = device_->CreateBuffer(&e, nullptr, buffer->elements.out()); FAILED(hr)) {
      return failed(hr, "CreateBuffer");
    }
    if (!buffer->elements) return missing("CreateBuffer");
    D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    v.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    v.Buffer.FirstElement = 0;
    // An element is four floats of 4 bytes: a 64-byte buffer has 4 elements.
    v.Buffer.NumElements = static_cast<UINT>(size / 16);
    if (HRESULT hr = device_->CreateShaderResourceView(buffer->elements.get(), &v, buffer->elements_view.out());
        FAILED(hr)) {
      return failed(hr, "CreateShaderResourceView");
    }
    if (!buffer->elements_view) return missing("CreateShaderResourceView");
    buffer->bytes_.assign(size, 0);
    return buffer;
  }

  GpuResult<TextureRef> create_texture(const TextureDesc& desc) override {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = desc.width;
    d.Height = desc.height;
    d.MipLevels = desc.mip_levels;
    d.ArraySize = 1;
    d.Format = desc.float_texels ? DXGI_FORMAT_R32G32B32A32_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = desc.staging ? D3D11_USAGE_STAGING : D3D11_USAGE_DEFAULT;
    d.BindFlags = (desc.render_target ? UINT{D3D11_BIND_RENDER_TARGET} : 0U) |
                  (desc.shader_resource ? UINT{D3D11_BIND_SHADER_RESOURCE} : 0U);
    // Staging textures are only read back here, by map, so they get read access and no write
    // access.
    d.CPUAccessFlags = desc.staging ? UINT{D3D11_CPU_ACCESS_READ} : 0U;
    // Direct3D 11 accepts this flag only on a texture that is both a render target and a shader
    // resource, so a description asking for mips must set those two as well.
    d.MiscFlags = desc.generate_mips ? UINT{D3D11_RESOURCE_MISC_GENERATE_MIPS} : 0U;
    Com<ID3D11Texture2D> texture;
    if (HRESULT hr = device_->CreateTexture2D(&d, nullptr, texture.out()); FAILED(hr)) {
      return failed(hr, "CreateTexture2D");
    }
    if (!texture) return missing("CreateTexture2D");
    TextureDesc kept = desc;
    // Zero asks Direct3D for the full chain. The real count is kept instead, since update_texture
    // and generate_mips size their CPU levels by it: 256x256 is kept as 9.
    if (kept.mip_levels == 0) kept.mip_levels = full_chain(desc.width, desc.height);
    return std::make_shared<D3dTexture>(std::move(texture), kept);
  }

  // A shader resource's view for sampling, a render target's view for drawing.
  GpuResult<HandleRef> create_view(const TextureRef& texture) override {
    auto handle = std::make_shared<D3dHandle>();
    handle->texture_ = texture;
    auto& t = texture_of(*texture);
    // A texture that is both a shader resource and a render target gets the sampling view; its
    // target view is made when a clear or a draw first needs it.
    if (t.desc().shader_resource) {
      if (HRESULT hr = device_->CreateShaderResourceView(t.texture.get(), nullptr, handle->resource_view.out());
          FAILED(hr)) {
        return failed(hr, "CreateShaderResourceView");
      }
      if (!handle->resource_view) return missing("CreateShaderResourceView");
      t.resource_view = handle->resource_view;
    } else {
      if (auto made = target_view(t); !made) return tl::unexpected(made.error());
      // The view is shared with the texture's own cached one, so a later draw into the texture
      // does not make a second.
      handle->target_view = t.target_view;
    }
    return handle;
  }

  // Tries a composition swap chain first. If that is refused, the reason is kept and a pair of
  // plain textures stands in, so the caller gets a working chain either way; it is an error only
  // when those textures cannot be made.
  GpuResult<SwapChainRef> create_swap_chain(std::uint32_t width, std::uint32_t height) override {
    auto chain = std::make_shared<D3dSwapChain>();
    DXGI_SWAP_CHAIN_DESC1 d{};
    d.Width = width;
    d.Height = height;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 2;
    d.Scaling = DXGI_SCALING_STRETCH;
    // Composition chains must use this flip model with stretch scaling, and the flip model needs
    // at least two buffers.
    d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    d.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
    HRESULT hr = factory_->CreateSwapChainForComposition(device_.get(), &d, nullptr, chain->chain.out());
    if (SUCCEEDED(hr) && chain->chain) return chain;
    // The null pointer is the mark of layered mode that resize_buffers, get_buffer and present
    // test, so nothing may be left in it here.
    chain->chain = Com<IDXGISwapChain1>();
    chain->refusal = hresult_error(FAILED(hr) ? hr : E_POINTER, "CreateSwapChainForComposition").text;
    if (auto made = make_layered_buffers(*chain, width, height); !made) return tl::unexpected(made.error());
    return chain;
  }

  // DXGI refuses to resize while its back buffers are still referenced, so textures from
  // get_buffer and the views on them must be released first. The layered mode has no such rule: it
  // replaces its textures, and holders of the old one keep drawing into a buffer that is no longer
  // presented.
  GpuResult<void> resize_buffers(GpuSwapChain& c, std::uint32_t width, std::uint32_t height) override {
    auto& chain = static_cast<D3dSwapChain&>(c);
    if (chain.chain) {
      if (HRESULT hr = chain.chain->ResizeBuffers(2, width, height, DXGI_FORMAT_B8G8R8A8_UNORM, 0); FAILED(hr)) {
        return failed(hr, "ResizeBuffers");
      }
      return {};
    }
    // DXGI judges the size itself in the branch above; here an empty picture is turned away before
    // textures are made for it.
    if (width == 0 || height == 0) return failed(E_INVALIDARG, "ResizeBuffers");
    return make_layered_buffers(chain, width, height);
  }

  GpuResult<TextureRef> get_buffer(const GpuSwapChain& c, std::size_t index) override {
    const auto& chain = static_cast<const D3dSwapChain&>(c);
    if (!chain.chain) {
      // Layered mode has a single buffer, so only index 0 exists.
      if (index != 0) return failed(DXGI_ERROR_INVALID_CALL, "GetBuffer");
      return TextureRef(chain.buffer);
    }
    Com<ID3D11Texture2D> texture;
    if (HRESULT hr = chain.chain->GetBuffer(static_cast<UINT>(index), __uuidof(ID3D11Texture2D),
                                            reinterpret_cast<void**>(texture.out()));
        FAILED(hr)) {
      return failed(hr, "GetBuffer");
    }
    if (!texture) return missing("GetBuffer");
    D3D11_TEXTURE2D_DESC d{};
    // The size is read from the buffer itself, so it is right after a resize too. A composition
    // chain gets a new wrapper at each call, with its own target view, whereas layered mode hands
    // out the same texture every time.
    texture->GetDesc(&d);
    return std::make_shared<D3dTexture>(std::move(texture), TextureDesc{d.Width, d.Height, 1, true, false, false, false});
  }

  // The two device updates have no box and so read the buffers' full size from bytes, which must
  // hold at least as many bytes as create_buffer was asked for.
  void update_buffer(GpuBuffer& b, std::span<const std::uint8_t> bytes) override {
    auto& buffer = static_cast<D3dBuffer&>(b);
    context_->UpdateSubresource(buffer.buffer.get(), 0, nullptr, bytes.data(), 0, 0);
    context_->UpdateSubresource(buffer.elements.get(), 0, nullptr, bytes.data(), 0, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.bytes_.size()), buffer.bytes_.begin());
  }

  void update_texture(GpuTexture& t, const std::uint8_t* pixels, std::size_t pitch) override {
    auto& texture = texture_of(t);
    context_->UpdateSubresource(texture.texture.get(), 0, nullptr, pixels, static_cast<UINT>(pitch), 0);
    // A single level needs no CPU copy. Otherwise level 0 is kept for generate_mips, which has no
    // other source for it.
    if (texture.desc().mip_levels < 2) return;
    texture.chain.resize(texture.desc().mip_levels);
    const std::size_t row = static_cast<std::size_t>(texture.desc().width) * 4;
    auto& level = texture.chain[0];
    level.resize(row * texture.desc().height);
    // Drops the padding between the caller's rows: with a width of 3 and a pitch of 16, 12 bytes
    // of each row are kept and 4 skipped.
    for (std::uint32_t y = 0; y < texture.desc().height; ++y) std::memcpy(&level[y * row], pixels + y * pitch, row);
  }

  // Must follow update_texture, which fills level 0; before that, or with a single level, the
  // chain is empty and nothing happens.
  void generate_mips(GpuTexture& t) override {
    auto& texture = texture_of(t);
    if (texture.chain.empty()) return;
    // Goes from large to small, because each level is reduced from the one just before it and then
    // uploaded.
    for (std::size_t l = 1; l < texture.chain.size(); ++l) {
      const std::uint32_t w = texture.level_width(l), h = texture.level_height(l);
      texture.chain[l].resize(static_cast<std::size_t>(w) * h * 4);
      downsample_level(texture.chain[l - 1].data(), texture.level_width(l - 1), texture.level_height(l - 1),
                       texture.chain[l].data(), w, h);
      context_->UpdateSubresource(texture.texture.get(), static_cast<UINT>(l), nullptr, texture.chain[l].data(),
                                  w * 4, 0);
    }
  }

  void clear(GpuTexture& t) override {
    auto& texture = texture_of(t);
    // There is no result to report through, so without a view the texture is left as it was.
    if (!target_view(texture)) return;
    const float zero[4] = {0, 0, 0, 0};
    context_->ClearRenderTargetView(texture.target_view.get(), zero);
  }

  // A caller's pixel program, run on the CPU and written into the scissor's box.
  void draw(GpuTexture& t, const ScissorRect& scissor, const PixelProgram& program) override {
    const auto& desc = t.desc();
    // The scissor is cut to the texture: -5 to 10 on a width of 8 becomes 0 to 8. What is left
    // empty returns before any memory is sized by it.
    const std::int32_t left = std::max(scissor.left, 0), top = std::max(scissor.top, 0);
    const std::int32_t right = std::min<std::int32_t>(scissor.right, static_cast<std::int32_t>(desc.width));
    const std::int32_t bottom = std::min<std::int32_t>(scissor.bottom, static_cast<std::int32_t>(desc.height));
    if (left >= right || top >= bottom) return;
    const auto width = static_cast<std::size_t>(right - left);
    std::vector<float> row(width * 4);
    std::vector<std::uint8_t> pixels(width * 4 * static_cast<std::size_t>(bottom - top));
    // Clamps before scaling, so out-of-range colours saturate instead of wrapping; 0.5 becomes
    // 127.5 and rounds to 128.
    auto unorm = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F)); };
    for (std::int32_t y = top; y < bottom; ++y) {
      // The program is given the texture's own coordinates, not ones relative to the box, and
      // writes four floats per pixel starting at the left edge.
      program(y, left, right, row.data());
      std::uint8_t* out = &pixels[static_cast<std::size_t>(y - top) * width * 4];
      for (std::size_t x = 0; x < width; ++x) {
        // The program writes red first and the texture stores blue first, so the two are swapped:
        // (1, 0.5, 0, 1) is stored as 0, 128, 255, 255.
        out[x * 4] = unorm(row[x * 4 + 2]);
        out[x * 4 + 1] = unorm(row[x * 4 + 1]);
        out[x * 4 + 2] = unorm(row[x * 4]);
        out[x * 4 + 3] = unorm(row[x * 4 + 3]);
      }
    }
    // Right, bottom and back are exclusive, so a flat texture needs a depth from 0 to 1. The box
    // leaves the pixels outside the scissor untouched.
    const D3D11_BOX box{static_cast<UINT>(left), static_cast<UINT>(top), 0, static_cast<UINT>(right),
                        static_cast<UINT>(bottom), 1};
    context_->UpdateSubresource(texture_of(t).texture.get(), 0, &box, pixels.data(), static_cast<UINT>(width * 4), 0);
  }

  // Sets the pipeline state it relies on at every call, so nothing carries over from an earlier
  // draw. The shaders, constants, sampler and rasterizer in the bindings must be set, as they are
  // dereferenced unchecked.
  void draw_bound(GpuTexture& t, const ScissorRect& scissor, const DrawBindings& b) override {
    auto& target = texture_of(t);
    if (!target_view(target)) return;
    ID3D11RenderTargetView* views[] = {target.target_view.get()};
    context_->OMSetRenderTargets(1, views, nullptr);
    // The viewport spans the whole texture whatever the scissor is: the scissor cuts the picture
    // and does not scale it.
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(t.desc().width), static_cast<float>(t.desc().height), 0, 1};
    context_->RSSetViewports(1, &viewport);
    // No layout and no vertex buffer: the vertex shader has to make its three vertices from their
    // index alone.
    context_->IASetInputLayout(nullptr);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->VSSetShader(static_cast<D3dHandle&>(*b.vertex_shader).vertex.get(), nullptr, 0);
    context_->PSSetShader(static_cast<D3dHandle&>(*b.pixel_shader).pixel.get(), nullptr, 0);
    ID3D11Buffer* constants[] = {static_cast<D3dBuffer&>(*b.constants).buffer.get()};
    context_->PSSetConstantBuffers(0, 1, constants);
    ID3D11SamplerState* samplers[] = {static_cast<D3dHandle&>(*b.sampler).sampler.get()};
    context_->PSSetSamplers(0, 1, samplers);
    // The order is the contract with the pixel programs: slot 0 the resource, slot 1 the constants
    // as float4 elements, slot 2 the earlier pass.
    ID3D11ShaderResourceView* resources[] = {resource_view_of(b.resource),
                                             static_cast<D3dBuffer&>(*b.constants).elements_view.get(),
                                             resource_view_of(b.earlier_pass)};
    context_->PSSetShaderResources(0, 3, resources);
    context_->RSSetState(static_cast<D3dHandle&>(*b.rasterizer).rasterizer.get());
    const D3D11_RECT rect{scissor.left, scissor.top, scissor.right, scissor.bottom};
    context_->RSSetScissorRects(1, &rect);
    context_->Draw(3, 0);
    // Direct3D 11 does not keep a texture bound as target and as input together, so both are
    // unbound for the next pass to read what this one drew. A bound back buffer would also still
    // be referenced when resize_buffers runs.
    ID3D11RenderTargetView* no_views[] = {nullptr};
    context_->OMSetRenderTargets(1, no_views, nullptr);
    ID3D11ShaderResourceView* no_resources[] = {nullptr, nullptr, nullptr};
    context_->PSSetShaderResources(0, 3, no_resources);
  }

  // CopyResource wants both textures to have the same size, level count and a compatible format.
  void copy(GpuTexture& destination, const GpuTexture& source) override {
    context_->CopyResource(texture_of(destination).texture.get(), texture_of(source).texture.get());
  }

  // Copies the staging texture out and unmaps it at once, so the caller has nothing to release.
  // The span points into the texture's own packed copy and holds until the next map of that
  // texture or its end; the cast away from const is there to fill that copy.
  GpuResult<std::span<const std::uint8_t>> map(const GpuTexture& s) override {
    auto& staging = const_cast<D3dTexture&>(texture_of(s));
    if (!staging.desc().staging) return failed(E_INVALIDARG, "Map");
    if (FAILED(removed_)) {
      // From here on removed_reason reports the simulated loss too, as this failure has shown it
      // to the caller.
      removal_seen_ = true;
      return failed(removed_, "Map");
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With no flags the call waits until the device has finished the copy into the texture.
    if (HRESULT hr = context_->Map(staging.texture.get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
      return failed(hr, "Map");
    }
    const std::size_t row = static_cast<std::size_t>(staging.desc().width) * 4;
    staging.mapped.resize(row * staging.desc().height);
    for (std::uint32_t y = 0; y < staging.desc().height; ++y) {
      // The driver's rows may be longer than the picture's, so they are stepped by its pitch and
      // packed.
      std::memcpy(&staging.mapped[y * row], static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch, row);
    }
    context_->Unmap(staging.texture.get(), 0);
    return std::span<const std::uint8_t>(staging.mapped);
  }

  GpuResult<void> present(GpuSwapChain& c) override {
    auto& chain = static_cast<D3dSwapChain&>(c);
    if (FAILED(removed_)) {
      removal_seen_ = true;
      return failed(removed_, "Present");
    }
    if (chain.chain) {
      // An interval of 0 does not wait for a display refresh.
      if (HRESULT hr = chain.chain->Present(0, 0); FAILED(hr)) return failed(hr, "Present");
      return {};
    }
    // Layered mode: the drawn buffer cannot be read by the CPU, so it goes through the staging
    // texture of the same size and format.
    copy(*chain.staging, *chain.buffer);
    auto mapped = map(*chain.staging);
    if (!mapped) return tl::unexpected(mapped.error());
    // A copy of its own, since the next map of the staging texture overwrites the span.
    chain.shown.assign(mapped->begin(), mapped->end());
    if (chain.window != nullptr) {
      update_layered(chain.window, chain.buffer->desc().width, chain.buffer->desc().height, chain.shown);
    }
    return {};
  }

  GpuResult<void> removed_reason() const override {
    // A simulated loss stays hidden until it is marked as seen. Simulated with seen false, this
    // still answers for the real device; once a present or map has failed, it gives the simulated
    // code.
    if (FAILED(removed_) && removal_seen_) return failed(removed_, "GetDeviceRemovedReason");
    if (HRESULT hr = device_->GetDeviceRemovedReason(); FAILED(hr)) return failed(hr, "GetDeviceRemovedReason");
    return {};
  }

  // A code that is not a failure, such as S_OK, ends the simulation, because the checks all test
  // for FAILED.
  void simulate_removal(HRESULT code, bool seen) {
    removed_ = code;
    removal_seen_ = seen;
  }

 private:
  // Makes the texture's target view once and keeps it; the clear, draw_bound and create_view share
  // it.
  GpuResult<void> target_view(D3dTexture& t) {
    if (t.target_view) return {};
    if (HRESULT hr = device_->CreateRenderTargetView(t.texture.get(), nullptr, t.target_view.out()); FAILED(hr)) {
      return failed(hr, "CreateRenderTargetView");
    }
    if (!t.target_view) return missing("CreateRenderTargetView");
    return {};
  }

  GpuResult<void> make_layered_buffers(D3dSwapChain& chain, std::uint32_t width, std::uint32_t height) {
    auto buffer = create_texture({width, height, 1, true, false, false, false});
    if (!buffer) return tl::unexpected(buffer.error());
    auto staging = create_texture({width, height, 1, false, false, true, false});
    if (!staging) return tl::unexpected(staging.error());
    // Stored only after both textures exist, so a failed resize leaves the old pair in use.
    chain.buffer = std::static_pointer_cast<D3dTexture>(*buffer);
    chain.staging = std::static_pointer_cast<D3dTexture>(*staging);
    // The old picture has the old size; presented_pixels is empty until the next present.
    chain.shown.clear();
    return {};
  }

  Com<ID3D11Device> device_;
  Com<ID3D11DeviceContext> context_;
  Com<IDXGIFactory2> factory_;
  // A removal the tests ask for: the calls that report a lost device report this one.
  HRESULT removed_ = S_OK;
  bool removal_seen_ = false;  // by the removed reason
};

// Creates devices and remembers which driver the latest successful creation used. The mutex guards
// only those two remembered values, not the creation itself.
class D3d11GpuImpl final : public D3d11Gpu {
 public:
  GpuResult<DeviceRef> create_device() override {
    // The only level asked for, so hardware below it is refused and the software driver takes
    // over.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    std::string refusal;
    D3dDriver driver = D3dDriver::hardware;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                   levels, 1, D3D11_SDK_VERSION, device.out(), nullptr, context.out());
    if (FAILED(hr) || !device || !context) {
      // No hardware device (a remote session, a missing driver): the software rasterizer draws
      // the same programs.
      refusal = hresult_error(FAILED(hr) ? hr : E_POINTER, "D3D11CreateDevice").text;
      driver = D3dDriver::warp;
      hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 1,
                             D3D11_SDK_VERSION, device.out(), nullptr, context.out());
      if (FAILED(hr)) return failed(hr, "D3D11CreateDevice");
      if (!device || !context) return missing("D3D11CreateDevice");
    }
    // The factory is reached through the device's own adapter, because a swap chain has to come
    // from the factory that the device belongs to.
    Com<IDXGIDevice> dxgi;
    if (hr = device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi.out())); FAILED(hr)) {
      return failed(hr, "QueryInterface(IDXGIDevice)");
    }
    Com<IDXGIAdapter> adapter;
    if (hr = dxgi->GetAdapter(adapter.out()); FAILED(hr)) return failed(hr, "GetAdapter");
    Com<IDXGIFactory2> factory;
    if (hr = adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(factory.out())); FAILED(hr)) {
      return failed(hr, "GetParent(IDXGIFactory2)");
    }
    if (!factory) return missing("GetParent(IDXGIFactory2)");
    {
      // Reached only when every step has succeeded, so a failed creation leaves the earlier
      // answers standing. Both values change under one lock; the refusal is empty when the
      // hardware device was taken.
      std::lock_guard lock(mutex_);
      driver_ = driver;
      refusal_ = refusal;
    }
    return std::make_shared<D3dDevice>(std::move(device), std::move(context), std::move(factory));
  }

  // Empty until a device has been created.
  std::optional<D3dDriver> driver() const override {
    std::lock_guard lock(mutex_);
    return driver_;
  }
  std::string hardware_refusal() const override {
    std::lock_guard lock(mutex_);
    return refusal_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<D3dDriver> driver_;
  std::string refusal_;
};

}  // namespace

std::unique_ptr<D3d11Gpu> make_d3d11_gpu() { return std::make_unique<D3d11GpuImpl>(); }

// Either composition with an empty refusal, or layered with the text of why composition was
// refused.
SwapChainKind swap_chain_kind(const GpuSwapChain& c) {
  const auto& chain = static_cast<const D3dSwapChain&>(c);
  return {static_cast<bool>(chain.chain), chain.refusal};
}

// The pointer is borrowed: no reference is added, so it lasts only as long as the chain holds it.
// It is null in layered mode.
void* composition_swap_chain(const GpuSwapChain& c) { return static_cast<const D3dSwapChain&>(c).chain.get(); }

// Views the chain's own copy, which the next present or resize replaces. It is empty in
// composition mode, where present never reads pixels back.
std::span<const std::uint8_t> presented_pixels(const GpuSwapChain& c) {
  return static_cast<const D3dSwapChain&>(c).shown;
}

// Unless seen is at_once, the loss first shows in a failing map or present, and only then in
// removed_reason.
void simulate_device_removal(GpuDevice& device, std::uint32_t code, RemovalSeen seen) {
  static_cast<D3dDevice&>(device).simulate_removal(static_cast<HRESULT>(code), seen == RemovalSeen::at_once);
}

// Matters in layered mode only, and the window must have the layered style for UpdateLayeredWindow
// to accept it. Zero stops the window updates.
void show_presents_in(GpuSwapChain& c, std::uintptr_t window) {
  static_cast<D3dSwapChain&>(c).window = reinterpret_cast<HWND>(window);
}

}  // namespace platform::windows
