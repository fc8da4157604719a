// Capture building: a snapshot's formats turned into the record the store keeps beside them
// (text, kind, files, thumbnail, picture size), and the rules several callers share: the file
// list of "CF_HDROP" and its path rule, clipboard pictures decoded under fixed limits, the
// plain text of one entry, and the format tests of the merge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "clipboard/history.hpp"
#include "image/image.hpp"

namespace quillet::clipboard_history {

enum class PictureFormat { png, bmp };

tl::expected<HistoryCapture, std::string> build_history_capture(const FormatList& formats);
// 1 to 256 paths, or none without "CF_HDROP".
tl::expected<std::vector<std::string>, std::string> derive_file_list(const FormatList& formats);
tl::expected<void, std::string> check_file_list_paths(const FormatList& formats);
tl::expected<image::Image, std::string> decode_limited_image(std::string_view bytes, PictureFormat format);
tl::expected<std::string, std::string> encode_image_png(const image::Image& picture);
// A JPEG, WebP, BMP or PNG picture as PNG, decoded under the history's picture limits; none when
// it is another kind or does not decode.
std::optional<std::string> picture_as_png(std::string_view encoded);
// The plain text of one entry: its text formats, else its rich text, else its HTML.
tl::expected<std::string, std::string> rtf_to_plain_text(const FormatList& formats);
// The entry's picture as PNG (the full picture, or its 256 × 256 thumbnail); none without one.
tl::expected<std::optional<std::string>, std::string> decode_clipboard_image(const FormatList& formats, bool full);

bool has_rich_format(const FormatList& formats);
bool has_unusable_path(const std::vector<std::string>& paths);
bool all_html_or_text_only(const std::vector<FormatList>& entries);
bool all_rtf_or_text_only(const std::vector<FormatList>& entries);
bool any_non_text_format(const std::vector<FormatList>& entries);

// A local absolute path to an ordinary file: "/" first (not "//"), at most 32,767 bytes.
bool is_usable_path(std::string_view path);

}  // namespace quillet::clipboard_history
