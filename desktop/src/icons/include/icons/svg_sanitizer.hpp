// The SVG sanitizer of imported icons: a strict XML parse (no document type, no entities beyond
// the predefined ones, at most 2,048 nodes) and an allow-list of static shapes, groups and
// gradients. What passes is written out anew from the parsed tree, so the renderer only ever
// sees elements and attributes of the allow-list, in the SVG namespace, with no text, comment,
// processing instruction or reference outside the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::icons {

inline constexpr std::size_t kMaxSvgBytes = 131'072;
inline constexpr std::size_t kMaxSvgNodes = 2'048;
// The root element is level 1; the document node makes the 32nd.
inline constexpr std::size_t kMaxSvgDepth = 31;
inline constexpr std::size_t kMaxSvgValueBytes = 65'536;

inline constexpr std::string_view kSvgTooLargeText = "SVG 须在 128 KiB 以内";
inline constexpr std::string_view kSvgNotUtf8Text = "仅支持 UTF-8 静态 SVG";
inline constexpr std::string_view kSvgDtdText = "SVG 不接受 DTD";
inline constexpr std::string_view kSvgInvalidText = "SVG 无效或结构过于复杂";
inline constexpr std::string_view kUnknownIconFormatText = "无法识别图标格式";
inline constexpr std::string_view kSvgProcessingInstructionText = "SVG 不接受处理指令";
inline constexpr std::string_view kSvgElementText =
    "SVG 仅支持静态形状与渐变；不接受文本、嵌入图、脚本、动画或滤镜";
inline constexpr std::string_view kSvgAttributeText = "SVG 含不支持的属性；请将样式转为形状属性并移除外部资源";
inline constexpr std::string_view kSvgEscapeText = "SVG 不接受 CSS 转义或外部资源";
inline constexpr std::string_view kSvgExternalReferenceText = "SVG 只接受本文件内的渐变引用";
inline constexpr std::string_view kSvgBadReferenceText = "SVG 渐变引用无效";

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

struct SanitizedSvg {
  // The accepted drawing written anew: allowed elements and attributes only, the root carrying
  // the SVG namespace.
  std::string document;
  // Whether some shape lies outside `defs` and is not hidden by display="none".
  bool has_shape = false;
};

// The checks of the SVG path, in their order, up to the render tree: size, UTF-8, "<!DOCTYPE",
// the parse, the root, then every node in document order.
tl::expected<SanitizedSvg, std::string> sanitize_svg_document(std::string_view bytes);

}  // namespace quillet::icons
