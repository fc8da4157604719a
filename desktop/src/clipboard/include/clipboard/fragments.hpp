// Two decoders of raw clipboard blocks: the fragment of a CF_HTML block, and a CF_DIB block
// wrapped into a BMP file that an ordinary decoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::clipboard_history {

inline constexpr std::size_t kScreenshotFileLimit = 33'554'446;  // 32 MiB and the file header

inline constexpr std::string_view kHtmlInvalidText = "剪贴板 HTML 无效";
inline constexpr std::string_view kHtmlEncodingText = "剪贴板 HTML 编码无效";
inline constexpr std::string_view kDibIncompleteText = "截图数据不完整";
inline constexpr std::string_view kDibUnsupportedText = "暂不支持此截图格式";
inline constexpr std::string_view kDibTooLargeText = "截图过大或数据不完整";

// The little-endian 32-bit value at `at`; the caller has checked that four bytes are there.
std::uint32_t read_u32_le(std::string_view bytes, std::size_t at);

tl::expected<std::string, std::string> extract_html_fragment(std::string_view block);
tl::expected<std::string, std::string> decode_dib_screenshot(std::string block, std::size_t max_file_size);

}  // namespace quillet::clipboard_history
