// Graphics objects of the desktop system: regions made of rectangles, memory device contexts,
// 32-bit device-independent bitmap sections whose pixels the program writes, and fonts with the
// text drawn into a context's bitmap. Each object lives until it is deleted (or handed to a
// window). The test double is GdiModel in platform/testing, which lets a test read the objects
// back, count what is still alive and make chosen calls fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Physical pixels, right and bottom exclusive.
struct RegionRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

struct RegionHandle {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(const RegionHandle&, const RegionHandle&) = default;
};
struct DcHandle {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(const DcHandle&, const DcHandle&) = default;
};
struct BitmapHandle {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(const BitmapHandle&, const BitmapHandle&) = default;
};
struct FontHandle {
  std::uint64_t value = 0;  // 0: the context's stock font
  explicit operator bool() const { return value != 0; }
  friend bool operator==(const FontHandle&, const FontHandle&) = default;
};

// A font as asked for: a negative height asks for that character height in pixels.
struct FontRequest {
  std::int32_t height = 0;
  std::int32_t weight = 400;
  std::string face;
  friend bool operator==(const FontRequest&, const FontRequest&) = default;
};

// How text sits in its rectangle.
enum TextFormat : std::uint32_t {
  kTextCenter = 1u << 0,
  kTextVerticalCenter = 1u << 1,
  kTextSingleLine = 1u << 2,
};

// Text drawn into a bitmap, as the program asked for it; colours are 0xRRGGBB.
struct TextRun {
  std::string text;  // UTF-8
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::uint32_t format = 0;
  std::uint32_t color = 0;
  bool transparent = false;  // the background left as it was
  FontRequest font;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// The header of a bitmap section; a negative height is a top-down bitmap. The model makes only
// 32-bit uncompressed ones.
struct BitmapInfoHeader {
  std::uint32_t size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 32;
  std::uint32_t compression = 0;  // 0: uncompressed RGB
};

// Pixels are 32-bit words: blue in bits 0-7, green 8-15, red 16-23, alpha 24-31.
struct DibSection {
  BitmapHandle bitmap;
  std::uint32_t* pixels = nullptr;
};

struct BitmapView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;  // top-down rows
  std::vector<TextRun> text;          // in the order it was drawn
  friend bool operator==(const BitmapView&, const BitmapView&) = default;
};

class Gdi {
 public:
  Gdi() = default;
  Gdi(const Gdi&) = delete;
  Gdi& operator=(const Gdi&) = delete;
  virtual ~Gdi() = default;

  // A region from a rectangle block: a 32-byte header {32, type 1, count, 16 × count, bounds}
  // followed by the rectangles. None for a malformed block or a failure.
  virtual std::optional<RegionHandle> create_region(std::span<const std::uint8_t> data) = 0;
  // False (the system's ERROR) for an unknown region or a failure.
  virtual bool offset_region(RegionHandle region, std::int32_t dx, std::int32_t dy) = 0;

  // A memory context with a 1 × 1 stock bitmap selected; none on failure.
  virtual std::optional<DcHandle> create_compatible_dc() = 0;
  virtual bool delete_dc(DcHandle dc) = 0;
  virtual std::optional<DibSection> create_dib_section(const BitmapInfoHeader& header) = 0;
  // Selects the bitmap into the context; the previously selected bitmap, or none on failure.
  virtual std::optional<BitmapHandle> select_bitmap(DcHandle dc, BitmapHandle bitmap) = 0;
  // A bitmap's size and pixels, as a drag hands its picture on; `text` lists what was drawn
  // into it where the implementation keeps that (the model does).
  virtual std::optional<BitmapView> bitmap(BitmapHandle bitmap) const = 0;

  virtual std::optional<FontHandle> create_font(FontRequest request) = 0;
  // Selects the font into the context; the previously selected font, or none on failure.
  virtual std::optional<FontHandle> select_font(DcHandle dc, FontHandle font) = 0;
  virtual bool set_text_color(DcHandle dc, std::uint32_t rgb) = 0;
  virtual bool set_transparent_background(DcHandle dc, bool transparent) = 0;
  // Draws into the bitmap selected into the context with its font and text colour, the text's
  // pixels left with alpha 0 as the system's text drawing leaves them. False when nothing
  // could be drawn.
  virtual bool draw_text(DcHandle dc, std::string_view text, RegionRect rect, std::uint32_t format) = 0;

  // False for an unknown object, and for a bitmap or font still selected into a context.
  virtual bool delete_object(RegionHandle region) = 0;
  virtual bool delete_object(BitmapHandle bitmap) = 0;
  virtual bool delete_object(FontHandle font) = 0;
};

// The process's graphics objects.
Gdi& system_gdi();

}  // namespace platform
