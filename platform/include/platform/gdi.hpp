// Graphics objects of the desktop system, as a model: regions made of rectangles, memory device
// contexts, 32-bit device-independent bitmap sections whose pixels the program writes, and fonts
// with the text drawn into a context's bitmap. Each
// object lives until it is deleted (or handed to a window); a test reads the objects back,
// counts what is still alive and makes chosen calls fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

enum class GdiCall { create_region, offset_region, create_dc, create_dib_section, select_object, create_font, draw_text };

class GdiModel {
 public:
  GdiModel() = default;
  GdiModel(const GdiModel&) = delete;
  GdiModel& operator=(const GdiModel&) = delete;

  // A region from a rectangle block: a 32-byte header {32, type 1, count, 16 × count, bounds}
  // followed by the rectangles. None for a malformed block or an injected failure.
  std::optional<RegionHandle> create_region(std::span<const std::uint8_t> data);
  // False (the system's ERROR) for an unknown region or an injected failure.
  bool offset_region(RegionHandle region, std::int32_t dx, std::int32_t dy);
  std::optional<std::vector<RegionRect>> region_rects(RegionHandle region) const;
  // Takes the region out of the program's objects: the caller (a window) now owns its rectangles.
  std::optional<std::vector<RegionRect>> take_region(RegionHandle region);

  // A memory context with a 1 × 1 stock bitmap selected; none on an injected failure.
  std::optional<DcHandle> create_compatible_dc();
  bool delete_dc(DcHandle dc);
  std::optional<DibSection> create_dib_section(const BitmapInfoHeader& header);
  // Selects the bitmap into the context; the previously selected bitmap, or none on failure.
  std::optional<BitmapHandle> select_bitmap(DcHandle dc, BitmapHandle bitmap);
  std::optional<BitmapHandle> selected_bitmap(DcHandle dc) const;
  std::optional<BitmapView> bitmap(BitmapHandle bitmap) const;
  // Copies a rectangle of the bitmap selected into the context into `out` (top-down rows);
  // false when the context is unknown or the rectangle leaves the bitmap.
  bool copy_selected_pixels(DcHandle dc, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::vector<std::uint32_t>& out) const;

  std::optional<FontHandle> create_font(FontRequest request);
  // Selects the font into the context; the previously selected font, or none on failure.
  std::optional<FontHandle> select_font(DcHandle dc, FontHandle font);
  bool set_text_color(DcHandle dc, std::uint32_t rgb);
  bool set_transparent_background(DcHandle dc, bool transparent);
  // Draws into the bitmap selected into the context with its font and text colour: each
  // character a cell of the font's height (half as wide for ASCII), its pixels the text colour
  // with alpha 0, as the system's text drawing leaves it. False when nothing could be drawn.
  bool draw_text(DcHandle dc, std::string_view text, RegionRect rect, std::uint32_t format);

  bool delete_object(RegionHandle region);
  bool delete_object(BitmapHandle bitmap);
  bool delete_object(FontHandle font);

  std::size_t live_regions() const;
  std::size_t live_bitmaps() const;  // stock bitmaps not counted
  std::size_t live_dcs() const;
  std::size_t live_fonts() const;

  void fail(GdiCall call, bool failing = true);
  // Forgets every object and injected failure.
  void reset();

 private:
  struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool stock = false;
    std::vector<std::uint32_t> pixels;
    std::vector<TextRun> text;
  };
  struct Context {
    std::uint64_t bitmap = 0;
    std::uint64_t font = 0;
    std::uint32_t text_color = 0;
    bool transparent = false;
  };
  std::uint64_t next_handle();

  mutable std::mutex mutex_;
  std::uint64_t next_ = 0x1000;
  std::map<std::uint64_t, std::vector<RegionRect>> regions_;
  std::map<std::uint64_t, std::unique_ptr<Bitmap>> bitmaps_;
  std::map<std::uint64_t, Context> dcs_;
  std::map<std::uint64_t, FontRequest> fonts_;
  std::set<GdiCall> failing_;
};

// The process's graphics objects.
GdiModel& system_gdi();

}  // namespace platform
