// The graphics objects' model: regions, memory contexts, bitmap sections and fonts held as
// plain data, with the text drawn recorded beside the pixels. A test reads the objects back,
// counts what is still alive and makes chosen calls fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gdi.hpp"

namespace platform {

enum class GdiCall { create_region, offset_region, create_dc, create_dib_section, select_object, create_font, draw_text };

class GdiModel final : public Gdi {
 public:
  GdiModel() = default;

  // None for a malformed block or an injected failure.
  std::optional<RegionHandle> create_region(std::span<const std::uint8_t> data) override;
  // False for an unknown region or an injected failure.
  bool offset_region(RegionHandle region, std::int32_t dx, std::int32_t dy) override;
  std::optional<std::vector<RegionRect>> region_rects(RegionHandle region) const;
  // Takes the region out of the program's objects: the caller (a window) now owns its rectangles.
  std::optional<std::vector<RegionRect>> take_region(RegionHandle region);

  std::optional<DcHandle> create_compatible_dc() override;
  bool delete_dc(DcHandle dc) override;
  std::optional<DibSection> create_dib_section(const BitmapInfoHeader& header) override;
  std::optional<BitmapHandle> select_bitmap(DcHandle dc, BitmapHandle bitmap) override;
  std::optional<BitmapHandle> selected_bitmap(DcHandle dc) const;
  std::optional<BitmapView> bitmap(BitmapHandle bitmap) const override;
  // Copies a rectangle of the bitmap selected into the context into `out` (top-down rows);
  // false when the context is unknown or the rectangle leaves the bitmap.
  bool copy_selected_pixels(DcHandle dc, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::vector<std::uint32_t>& out) const;

  std::optional<FontHandle> create_font(FontRequest request) override;
  std::optional<FontHandle> select_font(DcHandle dc, FontHandle font) override;
  bool set_text_color(DcHandle dc, std::uint32_t rgb) override;
  bool set_transparent_background(DcHandle dc, bool transparent) override;
  // Each character a cell of the font's height (half as wide for ASCII) in the text colour.
  bool draw_text(DcHandle dc, std::string_view text, RegionRect rect, std::uint32_t format) override;

  bool delete_object(RegionHandle region) override;
  bool delete_object(BitmapHandle bitmap) override;
  bool delete_object(FontHandle font) override;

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

// The process's graphics object model, the one model_facilities() installs.
GdiModel& gdi_model();

}  // namespace platform
