// The graphics object model: regions, memory contexts and bitmap sections.
#include "platform/testing/gdi_model.hpp"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

// Keeps regions, bitmaps, memory contexts and fonts in maps keyed by handle, so that drawing can
// be run and inspected in memory. The usual path is to create a context and a section, select the
// section, draw text, then read the pixels or recorded text runs back. A context holds only the
// handles of its bitmap and font, and each use looks them up again. Every model method except
// next_handle locks mutex_ for its whole run. Calls listed in failing_ fail before they change
// anything.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
         static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

std::int32_t read_i32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::int32_t>(read_u32(data, at));
}

// Adds in 64 bits, since signed 32-bit overflow is undefined, then clamps: 2147483640 moved by 10
// stays at 2147483647.
std::int32_t offset_saturated(std::int32_t value, std::int32_t delta) {
  const std::int64_t sum = static_cast<std::int64_t>(value) + delta;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(sum);
}

}  // namespace

// The caller must hold mutex_. One counter serves all kinds of object, so a region and a bitmap
// never share a number, and an erased handle is not given out again.
std::uint64_t GdiModel::next_handle() { return next_++; }

std::optional<RegionHandle> GdiModel::create_region(std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (failing_.contains(GdiCall::create_region)) return std::nullopt;
  // The length test comes first because the reads after it take the first 16 bytes unchecked. The
  // header must state its own size, 32, and type 1.
  if (data.size() < 32 || read_u32(data, 0) != 32 || read_u32(data, 4) != 1) return std::nullopt;
  const std::uint64_t count = read_u32(data, 8);
  // The count is 64 bits wide, so 16 * count cannot wrap. Two rectangles need 32 in the size field
  // and 64 bytes in all. This also bounds the count before memory is reserved for it.
  if (read_u32(data, 12) != 16 * count || data.size() != 32 + 16 * count) return std::nullopt;
  std::vector<RegionRect> rects;
  rects.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 32 + 16 * i;
    RegionRect rect{read_i32(data, at), read_i32(data, at + 4), read_i32(data, at + 8), read_i32(data, at + 12)};
    // Rectangles without area are dropped, such as one with left and right both 10. A region left
    // with none still gets a handle.
    if (rect.right > rect.left && rect.bottom > rect.top) rects.push_back(rect);
  }
  const RegionHandle handle{next_handle()};
  regions_.emplace(handle.value, std::move(rects));
  return handle;
}

bool GdiModel::offset_region(RegionHandle region, std::int32_t dx, std::int32_t dy) {
  std::lock_guard lock(mutex_);
  const auto found = regions_.find(region.value);
  if (found == regions_.end() || failing_.contains(GdiCall::offset_region)) return false;
  for (auto& rect : found->second) {
    rect = {offset_saturated(rect.left, dx), offset_saturated(rect.top, dy), offset_saturated(rect.right, dx),
            offset_saturated(rect.bottom, dy)};
  }
  return true;
}

std::optional<std::vector<RegionRect>> GdiModel::region_rects(RegionHandle region) const {
  std::lock_guard lock(mutex_);
  const auto found = regions_.find(region.value);
  if (found == regions_.end()) return std::nullopt;
  return found->second;
}

// Ends the handle's life as it hands over the rectangles: a later delete_object on it returns
// false.
std::optional<std::vector<RegionRect>> GdiModel::take_region(RegionHandle region) {
  std::lock_guard lock(mutex_);
  const auto found = regions_.find(region.value);
  if (found == regions_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored vector.
  auto rects = std::move(found->second);
  regions_.erase(found);
  return rects;
}

std::optional<DcHandle> GdiModel::create_compatible_dc() {
  std::lock_guard lock(mutex_);
  if (failing_.contains(GdiCall::create_dc)) return std::nullopt;
  // Each context starts with a 1x1 stock bitmap of its own, so the first select_bitmap has a
  // previous handle to return.
  const std::uint64_t stock = next_handle();
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = 1;
  bitmap->height = 1;
  bitmap->stock = true;
  bitmap->pixels.assign(1, 0);
  bitmaps_.emplace(stock, std::move(bitmap));
  const DcHandle dc{next_handle()};
  dcs_.emplace(dc.value, Context{stock});
  return dc;
}

bool GdiModel::delete_dc(DcHandle dc) {
  std::lock_guard lock(mutex_);
  const auto found = dcs_.find(dc.value);
  if (found == dcs_.end()) return false;
  // A stock bitmap still selected goes with its context. A selected section stays in the map and
  // can be deleted afterwards.
  const auto selected = bitmaps_.find(found->second.bitmap);
  if (selected != bitmaps_.end() && selected->second->stock) bitmaps_.erase(selected);
  dcs_.erase(found);
  return true;
}

std::optional<DibSection> GdiModel::create_dib_section(const BitmapInfoHeader& header) {
  std::lock_guard lock(mutex_);
  if (failing_.contains(GdiCall::create_dib_section)) return std::nullopt;
  if (header.size != 40 || header.planes != 1 || header.bit_count != 32 || header.compression != 0) return std::nullopt;
  const std::int64_t width = header.width;
  // The sign of the height is dropped, so -20 and 20 both make 20 rows. Widening comes before the
  // negation because INT32_MIN has no positive 32-bit counterpart.
  const std::int64_t height = header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
  // The system refuses empty and absurd sections alike.
  if (width <= 0 || height <= 0 || width * height > (std::int64_t{1} << 28)) return std::nullopt;
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = static_cast<std::int32_t>(width);
  bitmap->height = static_cast<std::int32_t>(height);
  bitmap->pixels.assign(static_cast<std::size_t>(width * height), 0);
  // The caller writes straight into the bitmap's vector through this pointer. The vector must
  // therefore not be resized while the bitmap lives; moving the owning unique_ptr into the map
  // leaves the pixels where they are.
  DibSection section{BitmapHandle{next_handle()}, bitmap->pixels.data()};
  bitmaps_.emplace(section.bitmap.value, std::move(bitmap));
  return section;
}

std::optional<BitmapHandle> GdiModel::select_bitmap(DcHandle dc, BitmapHandle bitmap) {
  std::lock_guard lock(mutex_);
  const auto found = dcs_.find(dc.value);
  if (found == dcs_.end() || !bitmaps_.contains(bitmap.value) || failing_.contains(GdiCall::select_object)) {
    return std::nullopt;
  }
  // Returns the handle that was selected before, which the caller selects again to release this
  // bitmap for deletion.
  return BitmapHandle{std::exchange(found->second.bitmap, bitmap.value)};
}

std::optional<BitmapHandle> GdiModel::selected_bitmap(DcHandle dc) const {
  std::lock_guard lock(mutex_);
  const auto found = dcs_.find(dc.value);
  if (found == dcs_.end()) return std::nullopt;
  return BitmapHandle{found->second.bitmap};
}

std::optional<BitmapView> GdiModel::bitmap(BitmapHandle bitmap) const {
  std::lock_guard lock(mutex_);
  const auto found = bitmaps_.find(bitmap.value);
  if (found == bitmaps_.end()) return std::nullopt;
  return BitmapView{found->second->width, found->second->height, found->second->pixels, found->second->text};
}

bool GdiModel::copy_selected_pixels(DcHandle dc, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height, std::vector<std::uint32_t>& out) const {
  std::lock_guard lock(mutex_);
  const auto context = dcs_.find(dc.value);
  if (context == dcs_.end()) return false;
  const auto found = bitmaps_.find(context->second.bitmap);
  if (found == bitmaps_.end()) return false;
  const Bitmap& bitmap = *found->second;
  // The rectangle must lie wholly inside the bitmap; nothing is clipped. The sums are 64-bit so
  // that a large x plus width cannot wrap past the test. On failure, out is left untouched.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + static_cast<std::int64_t>(width) > bitmap.width ||
      y + static_cast<std::int64_t>(height) > bitmap.height) {
    return false;
  }
  out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::int32_t row = 0; row < height; ++row) {
    const auto begin = bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(y + row) * bitmap.width + x;
    std::copy(begin, begin + width, out.begin() + static_cast<std::ptrdiff_t>(row) * width);
  }
  return true;
}

std::optional<FontHandle> GdiModel::create_font(FontRequest request) {
  std::lock_guard lock(mutex_);
  if (failing_.contains(GdiCall::create_font)) return std::nullopt;
  const FontHandle font{next_handle()};
  fonts_.emplace(font.value, std::move(request));
  return font;
}

std::optional<FontHandle> GdiModel::select_font(DcHandle dc, FontHandle font) {
  std::lock_guard lock(mutex_);
  const auto found = dcs_.find(dc.value);
  // An empty font handle is accepted and leaves the context with no font of its own; draw_text
  // then uses its default.
  if (found == dcs_.end() || (font && !fonts_.contains(font.value)) || failing_.contains(GdiCall::select_object)) {
    return std::nullopt;
  }
  return FontHandle{std::exchange(found->second.font, font.value)};
}

bool GdiModel::set_text_color(DcHandle dc, std::uint32_t rgb) {
  std::lock_guard lock(mutex_);
  const auto found = dcs_.find(dc.value);
  if (found == dcs_.end()) return false;
  // Keeps the low 24 bits, so 0xFF102030 is stored, drawn and recorded as 0x102030.
  found->second.text_color = rgb & 0xFFFFFFu;
  return true;
}

// The flag is only recorded in each text run. draw_text paints no background in either mode.
bool GdiModel::set_transparent_background(DcHandle dc, bool transparent) {
  std::lock_guard lock(mutex_);
  const auto found = dcs_.find(dc.value);
  if (found == dcs_.end()) return false;
  found->second.transparent = transparent;
  return true;
}

bool GdiModel::draw_text(DcHandle dc, std::string_view text, RegionRect rect, std::uint32_t format) {
  std::lock_guard lock(mutex_);
  const auto context = dcs_.find(dc.value);
  if (context == dcs_.end() || failing_.contains(GdiCall::draw_text)) return false;
  const auto found = bitmaps_.find(context->second.bitmap);
  // Text needs a section selected first; the stock bitmap refuses it.
  if (found == bitmaps_.end() || found->second->stock) return false;
  Bitmap& bitmap = *found->second;
  const auto font = fonts_.find(context->second.font);
  const FontRequest used = font == fonts_.end() ? FontRequest{-16, 400, {}} : font->second;
  // The sign of the height is ignored, so -16 gives a cell of 16, and a height of 0 still gives 1.
  const std::int32_t cell = std::max(1, used.height < 0 ? -used.height : used.height);
  // Widths of the characters: a lead byte starts one; ASCII ones are half a cell wide.
  std::vector<std::int32_t> widths;
  for (const char c : text) {
    // UTF-8 continuation bytes add no width. With a cell of 16, a one-byte letter followed by a
    // two-byte one gives widths 8 and 16.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0u) != 0x80u) widths.push_back(byte < 0x80u ? std::max(1, cell / 2) : cell);
  }
  std::int64_t total = 0;
  for (const auto w : widths) total += w;
  std::int64_t x = rect.left;
  std::int64_t y = rect.top;
  // A total of 24 in a rectangle from 0 to 100 starts at 38. Text wider than the rectangle starts
  // left of it and is clipped on both sides.
  if ((format & kTextCenter) != 0) x += (static_cast<std::int64_t>(rect.right) - rect.left - total) / 2;
  if ((format & kTextVerticalCenter) != 0) y += (static_cast<std::int64_t>(rect.bottom) - rect.top - cell) / 2;
  const std::uint32_t ink = context->second.text_color;
  for (const auto w : widths) {
    // A one-pixel gap between cells, so that characters can be counted in the pixels.
    for (std::int64_t row = std::max<std::int64_t>(y, std::max(rect.top, 0));
         row < std::min<std::int64_t>(y + cell, std::min(rect.bottom, bitmap.height)); ++row) {
      // Columns are clipped to both the rectangle and the bitmap, which keeps the index below in
      // range. A cell 8 wide inks 7 columns, and one that is 1 wide inks none.
      for (std::int64_t col = std::max<std::int64_t>(x, std::max(rect.left, 0));
           col < std::min<std::int64_t>(x + w - 1, std::min(rect.right, bitmap.width)); ++col) {
        bitmap.pixels[static_cast<std::size_t>(row * bitmap.width + col)] = ink;
      }
    }
    x += w;
  }
  // The run is recorded with the rectangle as passed, even when clipping left no pixel inked.
  bitmap.text.push_back(TextRun{std::string(text), rect.left, rect.top, rect.right, rect.bottom, format, ink,
                                context->second.transparent, used});
  return true;
}

bool GdiModel::delete_object(FontHandle font) {
  std::lock_guard lock(mutex_);
  const auto found = fonts_.find(font.value);
  if (found == fonts_.end()) return false;
  // A font still selected into a context cannot be deleted.
  for (const auto& [dc, context] : dcs_) {
    if (context.font == font.value) return false;
  }
  fonts_.erase(found);
  return true;
}

bool GdiModel::delete_object(RegionHandle region) {
  std::lock_guard lock(mutex_);
  return regions_.erase(region.value) == 1;
}

bool GdiModel::delete_object(BitmapHandle bitmap) {
  std::lock_guard lock(mutex_);
  const auto found = bitmaps_.find(bitmap.value);
  // Stock bitmaps belong to their context and are removed by delete_dc, not here.
  if (found == bitmaps_.end() || found->second->stock) return false;
  // A bitmap still selected into a context cannot be deleted.
  for (const auto& [dc, context] : dcs_) {
    if (context.bitmap == bitmap.value) return false;
  }
  bitmaps_.erase(found);
  return true;
}

std::size_t GdiModel::live_regions() const {
  std::lock_guard lock(mutex_);
  return regions_.size();
}

std::size_t GdiModel::live_bitmaps() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  // Stock bitmaps are left out, so the count covers just the sections that callers created.
  for (const auto& [handle, bitmap] : bitmaps_) count += bitmap->stock ? 0 : 1;
  return count;
}

std::size_t GdiModel::live_dcs() const {
  std::lock_guard lock(mutex_);
  return dcs_.size();
}

std::size_t GdiModel::live_fonts() const {
  std::lock_guard lock(mutex_);
  return fonts_.size();
}

// The call keeps failing until it is switched off here or by reset.
void GdiModel::fail(GdiCall call, bool failing) {
  std::lock_guard lock(mutex_);
  if (failing) {
    failing_.insert(call);
  } else {
    failing_.erase(call);
  }
}

// next_ is kept, so handles from before the reset match nothing created later. Pixel pointers from
// create_dib_section dangle from here on.
void GdiModel::reset() {
  std::lock_guard lock(mutex_);
  regions_.clear();
  bitmaps_.clear();
  dcs_.clear();
  fonts_.clear();
  failing_.clear();
}

GdiModel& gdi_model() {
  static GdiModel model;
  return model;
}

}  // namespace platform
