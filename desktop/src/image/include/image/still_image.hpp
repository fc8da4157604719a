// The one check every incoming image passes before it is stored or derived from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "image/image.hpp"

namespace quillet::image {

inline constexpr std::size_t kMaxImageBytes = 8'388'608;
inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImagePixels = 16'000'000;
inline constexpr std::uint64_t kDecodeBudget = 100'663'296;

inline constexpr std::string_view kImageTooLargeText = "每张图片须在 8 MiB 以内";
inline constexpr std::string_view kUnknownFormatText = "无法识别图片格式";
inline constexpr std::string_view kUnsupportedFormatText = "仅支持 PNG、JPEG、BMP、WebP 静态图片";
inline constexpr std::string_view kDamagedOrOversizedText = "图片损坏或尺寸超限";
inline constexpr std::string_view kTooManyPixelsText = "图片不能超过 1600 万像素";
inline constexpr std::string_view kPngUnreadableText = "PNG 数据无法读取";
inline constexpr std::string_view kAnimatedText = "仅接收静态图片，请先导出静态帧";
inline constexpr std::string_view kWebpUnreadableText = "WebP 数据无法读取";
inline constexpr std::string_view kOrientationUnreadableText = "图片方向信息无法读取";
inline constexpr std::string_view kOverBudgetText = "图片解码输出超过 96 MiB 预算";
inline constexpr std::string_view kDecodeMemoryText = "图片解码内存超限";
inline constexpr std::string_view kUndecodableText = "图片数据无法解码";

struct InspectedImage {
  // "image/png", "image/jpeg", "image/webp" or "image/bmp", by the sniffed format.
  std::string_view mime;
  // After the orientation was applied.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // In the decoder's colour type, upright.
  Image image;
};

// Accepts still PNG, JPEG, WebP and BMP images of 1 byte to 8 MiB, sides up to 8192 pixels,
// at most 16,000,000 pixels and a decode (the second buffer of a quarter turn included) within
// 96 MiB; answers the upright image or the user's message. Every cheap check runs before any
// pixel memory is allocated. Pure: no files, no shared state; callable from any thread.
tl::expected<InspectedImage, std::string> inspect_still_image(std::string_view bytes);

}  // namespace quillet::image
