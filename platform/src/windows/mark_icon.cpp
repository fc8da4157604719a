// The mark's icon: a 32-bit colour bitmap with its alpha, and the mask beside it that the system
// asks for (all clear: the alpha decides).
#include "mark_icon.hpp"

#include <cstring>
#include <vector>

#include "mark_pixels.hpp"

namespace platform::windows {

std::span<const std::uint32_t> mark_pixels(int size, int& made) {
  if (size <= 16) {
    made = 16;
    return kMark16;
  }
  made = 32;
  return kMark32;
}

HICON make_mark_icon(int size) {
  int made = 0;
  const auto pixels = mark_pixels(size, made);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = made;
  header.bV5Height = -made;  // top-down rows, as the pixels are
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  std::memcpy(bits, pixels.data(), pixels.size_bytes());
  const std::vector<std::uint8_t> clear(static_cast<std::size_t>(made * made / 8), 0);
  HBITMAP mask = ::CreateBitmap(made, made, 1, 1, clear.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(colour);
  if (mask != nullptr) ::DeleteObject(mask);
  return icon;
}

}  // namespace platform::windows
