// The fixtures the Windows build encodes (see fixtures.hpp): PNG through the image module's own
// writer, JPEG through WIC's encoder, GIF written here. WIC has no WebP encoder and Wine's JPEG
// encoder writes no progressive files: those fixtures exist in the Linux build only.
#include <windows.h>
// windows.h first: the COM headers rely on its types.
#include <objidl.h>
#include <ocidl.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "image/encode_png.hpp"
#include "image/com.hpp"
#include "image/fixtures.hpp"

namespace quillet::image::fixtures {

namespace {

using image::com::Com;

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw std::runtime_error(std::string("jpeg_of: ") + what + " failed");
}

// `app1` as an APP1 segment after the JFIF header (where libjpeg's jpeg_write_marker puts it).
std::string with_app1(const std::string& jpeg, std::string_view app1) {
  std::size_t at = 2;
  if (jpeg.size() > 6 && static_cast<unsigned char>(jpeg[2]) == 0xFF && static_cast<unsigned char>(jpeg[3]) == 0xE0) {
    at = 4 + (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4])) << 8 | static_cast<unsigned char>(jpeg[5]));
  }
  const std::size_t length = app1.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8 & 0xFF);
  segment += static_cast<char>(length & 0xFF);
  segment += app1;
  return jpeg.substr(0, at) + segment + jpeg.substr(at);
}

}  // namespace

std::string png_of(const Image& image) {
  auto png = encode_png(image);
  if (!png) throw std::runtime_error(png.error());
  return std::move(*png);
}

std::string jpeg_of(std::uint32_t width, std::uint32_t height, int components, bool progressive,
                    std::string_view app1) {
  if (progressive) throw std::runtime_error("jpeg_of: no progressive JPEG encoder on Windows");
  GUID format = components == 1 ? GUID_WICPixelFormat8bppGray
                : components == 3 ? GUID_WICPixelFormat24bppBGR
                                  : GUID_WICPixelFormat32bppCMYK;
  const HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::string out;
  {
    Com<IWICImagingFactory> factory;
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           reinterpret_cast<void**>(factory.out())),
          "creating the factory");
    Com<IStream> memory;
    check(CreateStreamOnHGlobal(nullptr, TRUE, memory.out()), "creating a memory stream");
    Com<IWICBitmapEncoder> encoder;
    check(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out()), "creating the encoder");
    check(encoder->Initialize(memory.get(), WICBitmapEncoderNoCache), "starting the encoder");
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    check(encoder->CreateNewFrame(frame.out(), options.out()), "creating the frame");
    if (options.get() != nullptr) {
      // The Linux fixtures' quality; an encoder that ignores it still makes a valid file.
      PROPBAG2 option{};
      option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_R4;
      value.fltVal = 0.6f;
      options->Write(1, &option, &value);
    }
    check(frame->Initialize(options.get()), "starting the frame");
    check(frame->SetSize(width, height), "sizing the frame");
    GUID chosen = format;
    check(frame->SetPixelFormat(&chosen), "choosing the pixel format");
    if (!IsEqualGUID(chosen, format)) throw std::runtime_error("jpeg_of: the encoder takes another pixel format");
    // The Linux fixture's pattern: CMYK all 255, else (x + y + 40 c) per channel; WIC takes BGR.
    const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(components);
    std::string row(row_bytes, '\0');
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < components; ++c) {
          const int to = components == 3 ? 2 - c : c;
          row[std::size_t{x} * components + to] =
              static_cast<char>(components == 4 ? 255 : (x + y + static_cast<std::uint32_t>(c) * 40) % 256);
        }
      }
      check(frame->WritePixels(1, static_cast<UINT>(row_bytes), static_cast<UINT>(row_bytes),
                               reinterpret_cast<BYTE*>(row.data())),
            "encoding the pixels");
    }
    check(frame->Commit(), "finishing the frame");
    check(encoder->Commit(), "finishing the file");
    HGLOBAL global = nullptr;
    check(GetHGlobalFromStream(memory.get(), &global), "reading the file");
    STATSTG stat{};
    check(memory->Stat(&stat, STATFLAG_NONAME), "reading the file's size");
    const void* data = GlobalLock(global);
    if (data == nullptr) throw std::runtime_error("jpeg_of: reading the file failed");
    out.assign(static_cast<const char*>(data), static_cast<std::size_t>(stat.cbSize.QuadPart));
    GlobalUnlock(global);
  }
  if (SUCCEEDED(started)) CoUninitialize();
  return app1.empty() ? out : with_app1(out, app1);
}

namespace {

void put16le(std::string& out, std::uint32_t value) { put16(out, value, true); }

// LZW codes of `indices` (2-bit palette indices) that never grow the table past 3-bit codes: a
// clear code before every two literals. Larger than giflib's output, read the same by every decoder.
std::string lzw_blocks(const std::vector<std::uint8_t>& indices) {
  constexpr unsigned kClear = 4;
  constexpr unsigned kEnd = 5;
  std::string packed;
  std::uint32_t bits = 0;
  int count = 0;
  const auto emit = [&](unsigned code) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      packed += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i % 2 == 0) emit(kClear);
    emit(indices[i] & 3u);
  }
  emit(kEnd);
  if (count > 0) packed += static_cast<char>(bits & 0xFF);
  std::string out(1, '\x02');
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t size = std::min<std::size_t>(255, packed.size() - at);
    out += static_cast<char>(size);
    out.append(packed, at, size);
  }
  out += '\0';
  return out;
}

}  // namespace

std::string gif_of(std::uint32_t width, std::uint32_t height, const std::vector<GifFrame>& frames) {
  std::string out = "GIF89a";
  put16le(out, width);
  put16le(out, height);
  // A global table of four colours, colour resolution 8 bits; background 0.
  out += '\xF1';
  out += '\0';
  out += '\0';
  out.append("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
  for (const GifFrame& frame : frames) {
    out += "\x21\xF9\x04";
    out += static_cast<char>((frame.disposal & 7) << 2 | (frame.transparent >= 0 ? 1 : 0));
    put16le(out, static_cast<std::uint32_t>(frame.delay_cs));
    out += static_cast<char>(frame.transparent >= 0 ? frame.transparent : 0);
    out += '\0';
    out += '\x2C';
    put16le(out, frame.left);
    put16le(out, frame.top);
    put16le(out, frame.width);
    put16le(out, frame.height);
    out += '\0';
    std::vector<std::uint8_t> indices = frame.indices;
    if (indices.empty()) indices.assign(std::size_t{frame.width} * frame.height, frame.fill);
    out += lzw_blocks(indices);
  }
  out += '\x3B';
  return out;
}

}  // namespace quillet::image::fixtures
