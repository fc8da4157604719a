// WIC through COM: one factory per call on a thread that joins the process's multithreaded
// apartment for as long as the call lasts.
#include "wic.hpp"

#include <windows.h>
// windows.h first: the COM headers rely on its types.
#include <objidl.h>
#include <wincodec.h>

#include <cstring>
#include <vector>

#include "base/try.hpp"
#include "image/codec.hpp"
#include "image/com.hpp"

namespace quillet::image::wic {

using detail::data_error;
using detail::kNoPixelMemoryText;
using detail::memory_error;

namespace {

using image::com::Com;
using image::com::Apartment;

// Decodes the first frame of an in-memory PNG, JPEG or BMP into an Image of the requested colour
// type, and encodes 8-bit images as PNG. decode_frame checks the frame against the request, picks
// a Layout and sends the rows through one buffer to pack_row. encode_png copies each row, swaps
// red and blue where needed, and reads the finished file out of a memory stream. Both declare the
// Apartment before the COM pointers, so that the pointers go first when the call ends. Failures
// carry text that names the step.
std::string hresult_text(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (WIC 0x%08lx)", what, static_cast<unsigned long>(hr));
  return text;
}

bool is_memory(HRESULT hr) { return hr == E_OUTOFMEMORY; }

// Only E_OUTOFMEMORY becomes a memory failure; every other HRESULT is reported as a data failure.
DecodeError wic_error(const char* what, HRESULT hr) {
  return {is_memory(hr) ? DecodeFailure::memory : DecodeFailure::data, hresult_text(what, hr)};
}

// CoCreateInstance needs COM started on the thread, so both callers check Apartment::usable()
// first.
tl::expected<void, std::string> create_factory(Com<IWICImagingFactory>& factory) {
  const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) return base::fail(hresult_text("creating the imaging factory", hr));
  return {};
}

const GUID& container_of(Container container) {
  switch (container) {
    case Container::png: return GUID_ContainerFormatPng;
    case Container::jpeg: return GUID_ContainerFormatJpeg;
    case Container::bmp: return GUID_ContainerFormatBmp;
  }
  return GUID_ContainerFormatPng;
}

// The layouts the frame is copied out in: the decoder's own where it is one of these, else
// 8-bit RGBA through WIC's converter.
enum class Layout : std::uint8_t { gray8, gray16, rgb48, rgba64, cmyk32, rgba32 };

// Bytes per pixel in a copied row. decode_frame sizes the stride with it and pack_row steps by it:
// 100 pixels of rgb48 take 600 bytes.
unsigned layout_bytes(Layout layout) {
  switch (layout) {
    case Layout::gray8: return 1;
    case Layout::gray16: return 2;
    case Layout::rgb48: return 6;
    case Layout::rgba64: return 8;
    case Layout::cmyk32:
    case Layout::rgba32: return 4;
  }
  return 4;
}

bool layout_is_16_bit(Layout layout) {
  return layout == Layout::gray16 || layout == Layout::rgb48 || layout == Layout::rgba64;
}

// One row of the copied layout into one row of the requested colour type.
void pack_row(const std::uint8_t* in, Layout layout, std::uint8_t* out, ColorType color, std::uint32_t width) {
  const unsigned channels = channel_count(color);
  const bool wide = is_16_bit(color);
  for (std::uint32_t x = 0; x < width; ++x) {
    // Each layout is first spread into red, green, blue and alpha. Alpha starts at 0xFFFF, which
    // is opaque for gray16 and rgb48; the 8-bit layouts overwrite it with 0xFF or their own alpha.
    std::uint16_t rgba[4] = {0, 0, 0, 0xFFFF};
    const std::uint8_t* p = in + std::size_t{x} * layout_bytes(layout);
    // memcpy reads a sample in the machine's byte order without needing p to be aligned.
    const auto u16 = [&](int i) {
      std::uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      return v;
    };
    switch (layout) {
      case Layout::gray8: rgba[0] = rgba[1] = rgba[2] = p[0]; rgba[3] = 0xFF; break;
      case Layout::gray16: rgba[0] = rgba[1] = rgba[2] = u16(0); break;
      case Layout::rgb48: rgba[0] = u16(0), rgba[1] = u16(1), rgba[2] = u16(2); break;
      case Layout::rgba64: rgba[0] = u16(0), rgba[1] = u16(1), rgba[2] = u16(2), rgba[3] = u16(3); break;
      case Layout::rgba32: rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = p[3]; break;
      case Layout::cmyk32: {
        // Both factors are the light an ink lets through, 255 minus its amount, and 127 rounds to
        // the nearest value. With 55 cyan and 105 black: 200 * 150 = 30000, and (30000 + 127) /
        // 255 = 118.
        const unsigned k = 255u - p[3];
        for (int c = 0; c < 3; ++c) {
          const unsigned ink = 255u - p[c];
          rgba[c] = static_cast<std::uint16_t>((ink * k + 127) / 255);
        }
        rgba[3] = 0xFF;
        break;
      }
    }
    std::uint16_t samples[4];
    // Grey output takes the red value, which equals green and blue when the source is grey. Two
    // channels add alpha; three or four take the values in order.
    switch (channels) {
      case 1: samples[0] = rgba[0]; break;
      case 2: samples[0] = rgba[0], samples[1] = rgba[3]; break;
      default:
        for (unsigned c = 0; c < channels; ++c) samples[c] = rgba[c];
    }
    for (unsigned c = 0; c < channels; ++c) {
      if (wide) {
        std::memcpy(out + (std::size_t{x} * channels + c) * 2, &samples[c], 2);
      } else {
        // The cast loses nothing: decode_frame has refused a depth mismatch, so an 8-bit request
        // meets values from 0 to 255 here.
        out[std::size_t{x} * channels + c] = static_cast<std::uint8_t>(samples[c]);
      }
    }
  }
}

}  // namespace

tl::expected<Image, DecodeError> decode_frame(std::string_view bytes, const FrameRequest& request) {
  const Apartment apartment;
  if (!apartment.usable()) return tl::unexpected(data_error("COM cannot start on this thread"));
  Com<IWICImagingFactory> factory;
  if (auto made = create_factory(factory); !made) return tl::unexpected(data_error(made.error()));
  // The stream takes its length as a DWORD, and the cast below would silently cut a longer one.
  if (bytes.size() > 0xFFFFFFFFu) return tl::unexpected(data_error("image data is too large"));

  Com<IWICStream> stream;
  HRESULT hr = factory->CreateStream(stream.out());
  if (FAILED(hr)) return tl::unexpected(wic_error("creating a stream", hr));
  // The stream reads the caller's buffer in place, so `bytes` must stay alive until the last
  // CopyPixels.
  hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                    static_cast<DWORD>(bytes.size()));
  if (FAILED(hr)) return tl::unexpected(wic_error("reading the image from memory", hr));
  // The container the header checks found, never a guess of WIC's.
  Com<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoder(container_of(request.container), nullptr, decoder.out());
  if (FAILED(hr)) return tl::unexpected(wic_error("creating the decoder", hr));
  hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  if (FAILED(hr)) return tl::unexpected(wic_error("reading the image header", hr));
  Com<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.out());
  if (FAILED(hr)) return tl::unexpected(wic_error("reading the first frame", hr));
  UINT width = 0;
  UINT height = 0;
  frame->GetSize(&width, &height);
  // The rows and the output are sized from these values, so a mismatch ends the call before any
  // pixel memory is allocated.
  if (width != request.width || height != request.height) {
    return tl::unexpected(data_error("the image decodes to another size than its header"));
  }

  WICPixelFormatGUID native{};
  frame->GetPixelFormat(&native);
  // The fallback for every format not matched below, such as a palette or 24-bit BGR.
  Layout layout = Layout::rgba32;
  if (IsEqualGUID(native, GUID_WICPixelFormat8bppGray)) {
    layout = Layout::gray8;
  } else if (IsEqualGUID(native, GUID_WICPixelFormat16bppGray)) {
    layout = Layout::gray16;
  } else if (IsEqualGUID(native, GUID_WICPixelFormat48bppRGB)) {
    layout = Layout::rgb48;
  } else if (IsEqualGUID(native, GUID_WICPixelFormat64bppRGBA)) {
    layout = Layout::rgba64;
  } else if (IsEqualGUID(native, GUID_WICPixelFormat32bppCMYK) && request.cmyk) {
    // Without request.cmyk a CMYK frame stays at rgba32, and WIC's converter turns it into RGB.
    layout = Layout::cmyk32;
  }
  // pack_row never rescales samples, so both sides must have the same depth. A 16-bit format not
  // listed above lands in the 8-bit fallback and fails here if 16 bits were requested.
  if (layout_is_16_bit(layout) != is_16_bit(request.color)) {
    return tl::unexpected(data_error("the decoder's sample depth differs from the header's"));
  }
  // A plain pointer that owns nothing: the frame or the converter behind it lives until the
  // function returns.
  IWICBitmapSource* source = frame.get();
  Com<IWICFormatConverter> converter;
  if (layout == Layout::rgba32 && !IsEqualGUID(native, GUID_WICPixelFormat32bppRGBA)) {
    hr = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(hr)) {
      hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                 WICBitmapPaletteTypeCustom);
    }
    if (FAILED(hr)) return tl::unexpected(wic_error("converting the pixels", hr));
    source = converter.get();
  }

  auto image = allocate_image(width, height, request.color);
  if (!image) return tl::unexpected(memory_error(std::string(kNoPixelMemoryText)));
  // Row by row through one row buffer, so that only the decoder's own copy and the output are
  // whole images.
  const std::size_t stride = std::size_t{width} * layout_bytes(layout);
  // CopyPixels takes 32-bit sizes. At 8 bytes per pixel the limit is passed from a width of
  // 536,870,912.
  if (stride > 0xFFFFFFFFu) return tl::unexpected(data_error("image rows are too wide"));
  std::vector<std::uint8_t> row(stride);
  for (UINT y = 0; y < height; ++y) {
    // The fields are x, y, width and height: one line across the full image.
    const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
    hr = source->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(stride), row.data());
    if (FAILED(hr)) return tl::unexpected(wic_error("decoding the pixels", hr));
    pack_row(row.data(), layout, image->row(y), request.color, width);
  }
  return std::move(*image);
}

tl::expected<std::string, std::string> encode_png(const Image& image) {
  GUID format{};
  switch (image.color) {
    case ColorType::l8: format = GUID_WICPixelFormat8bppGray; break;
    case ColorType::rgb8: format = GUID_WICPixelFormat24bppBGR; break;
    case ColorType::rgba8: format = GUID_WICPixelFormat32bppBGRA; break;
    // Other colour types return an empty string as a success, before COM is started, so a caller
    // has to test for emptiness as well as for an error.
    default: return std::string();
  }
  const Apartment apartment;
  if (!apartment.usable()) return base::fail("COM cannot start on this thread");
  Com<IWICImagingFactory> factory;
  if (auto made = create_factory(factory); !made) return tl::unexpected(made.error());

  Com<IStream> memory;
  // TRUE makes the stream free its memory block on its last release, so the file must be copied
  // out while `memory` is still held.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.out());
  if (FAILED(hr)) return base::fail(hresult_text("creating a memory stream", hr));
  Com<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  // Each step runs only if the one before succeeded, so hr keeps the code of the first failure.
  if (SUCCEEDED(hr)) hr = encoder->Initialize(memory.get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return base::fail(hresult_text("starting the PNG encoder", hr));
  Com<IWICBitmapFrameEncode> frame;
  hr = encoder->CreateNewFrame(frame.out(), nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(image.width, image.height);
  // SetPixelFormat may overwrite its argument with the closest format the encoder supports; the
  // copy leaves `format` to compare with.
  GUID chosen = format;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&chosen);
  if (FAILED(hr)) return base::fail(hresult_text("starting the PNG frame", hr));
  // The encoder takes 8-bit colour in blue, green, red order.
  const bool swap_red_blue = image.color == ColorType::rgb8 || image.color == ColorType::rgba8;
  // Rows laid out for `format` would be misread in another one, so this gives the same empty
  // success as an unsupported colour type.
  if (!IsEqualGUID(chosen, format)) return std::string();
  const std::size_t row_bytes = image.row_bytes();
  if (row_bytes > 0xFFFFFFFFu) return base::fail("image rows are too wide");
  std::vector<std::uint8_t> row(row_bytes);
  const unsigned channels = channel_count(image.color);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The swap works on a copy because the image is const.
    std::memcpy(row.data(), image.row(y), row_bytes);
    if (swap_red_blue) {
      // Steps one pixel at a time: for rgba8 it swaps bytes 0 and 2, then 4 and 6, leaving green
      // and alpha in place.
      for (std::size_t x = 0; x < row_bytes; x += channels) std::swap(row[x], row[x + 2]);
    }
    hr = frame->WritePixels(1, static_cast<UINT>(row_bytes), static_cast<UINT>(row_bytes), row.data());
    if (FAILED(hr)) return base::fail(hresult_text("encoding the pixels", hr));
  }
  // The frame has to be committed before the encoder, and the file is complete only after both.
  hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return base::fail(hresult_text("finishing the PNG file", hr));

  HGLOBAL global = nullptr;
  hr = GetHGlobalFromStream(memory.get(), &global);
  if (FAILED(hr)) return base::fail(hresult_text("reading the PNG file", hr));
  STATSTG stat{};
  // cbSize is the length of the written file, while the memory block itself may be larger.
  // STATFLAG_NONAME avoids a name string that would have to be freed.
  memory->Stat(&stat, STATFLAG_NONAME);
  const void* data = GlobalLock(global);
  if (data == nullptr) return base::fail("reading the PNG file failed");
  std::string out(static_cast<const char*>(data), static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(global);
  return out;
}

}  // namespace quillet::image::wic
