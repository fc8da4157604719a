// Still icons: the header-only size read of every sniffed raster format, the reduction of a
// decoded picture to the 256-pixel icon box in 8-bit RGBA, the SVG renderer (librsvg, or the own renderer where
// librsvg does not build), and
// `sanitize_svg_icon`, which turns one imported file into a safe still PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "icons/svg_sanitizer.hpp"
#include "image/image.hpp"

namespace quillet::icons {

inline constexpr std::size_t kMaxIconFileBytes = 2'097'152;
inline constexpr std::uint32_t kMaxIconSide = 4096;
inline constexpr std::uint64_t kMaxIconPixels = 4'000'000;
inline constexpr std::uint32_t kIconBox = 256;

inline constexpr std::string_view kIconFileTooLargeText = "图标文件须在 2 MiB 以内";
inline constexpr std::string_view kIconSizeUnreadableText = "图标尺寸无法读取";
inline constexpr std::string_view kRasterIconOversizedText = "图标须在 400 万像素、单边 4096 像素以内";
inline constexpr std::string_view kSvgNotRenderableText = "SVG 无法静态渲染";
inline constexpr std::string_view kSvgSizeText = "SVG 尺寸超限或没有可显示的形状";
inline constexpr std::string_view kRenderMemoryText = "图标渲染内存不足";

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Each side 1 to 4096 and at most 4,000,000 pixels.
bool within_icon_limits(PictureSize size);

// The width and height from the header of `bytes` read as `format`, before any pixel is
// decoded; the failure is the reader's own (English) description.
tl::expected<PictureSize, std::string> read_header_size(image::Format format, std::string_view bytes);

// The picture in 8-bit RGBA, scaled to fit 256 × 256 with its aspect ratio kept (small
// pictures are enlarged); fails only for want of memory.
tl::expected<image::Image, std::string> fit_icon_box(const image::Image& picture);

// The accepted drawing rendered at the scale that fits it in 256 × 256, as 8-bit RGBA with
// straight alpha. References to images resolve to nothing.
tl::expected<image::Image, std::string> render_svg_icon(const SanitizedSvg& svg);

// One imported file as a still PNG of at most 256 pixels a side: raster images through the
// header check, the still-image check and the icon box; anything else as SVG through the
// sanitizer and the renderer. Depends on its input alone.
tl::expected<std::string, std::string> sanitize_svg_icon(std::string_view bytes);

}  // namespace quillet::icons
