// The collect snapshot: one read of the clipboard in a fixed order of preference (up to four
// image files, else a "PNG" block, else a bitmap screenshot, else the text with its HTML),
// refused when the clipboard changed since the user asked; the images are then stored as
// image assets. The read holds clipboard_read_lock, so a collect and a file paste never read
// the clipboard at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "clipboard/fragments.hpp"
#include "json/record.hpp"
#include "platform/clipboard.hpp"
#include "records/appearance.hpp"
#include "storage/storage.hpp"

namespace quillet::files {

inline constexpr std::string_view kCollectWindowText = "主窗口不可用";
inline constexpr std::string_view kCollectLostText = "无法读取剪贴板";
inline constexpr std::string_view kCollectImportLostText = "图片收集中断";
inline constexpr std::string_view kCollectLockBrokenText = "剪贴板读取服务不可用";
inline constexpr std::string_view kCollectBusyText = "剪贴板正被占用，请稍后重试";
inline constexpr std::string_view kCollectChangedText = "剪贴板已变化，请重新收集";
inline constexpr std::string_view kCollectFilesUnreadableText = "无法读取图片文件";
inline constexpr std::string_view kCollectFileCountText = "每次请选择 1–4 张图片";
inline constexpr std::string_view kCollectPathText = "图片路径无效";
inline constexpr std::string_view kCollectNotLocalText = "请先将图片保存到本地磁盘";
inline constexpr std::string_view kBlockUnreadableText = "无法读取剪贴板内容";
inline constexpr std::string_view kBlockSizeText = "剪贴板内容为空或超过 8 MiB";
inline constexpr std::string_view kTextEncodingText = "剪贴板文字编码无效";
inline constexpr std::string_view kNothingToCollectText = "剪贴板为空或没有可收集的文字、图片";
// The clipboard's decoders of HTML and screenshot blocks, with their texts.
using clipboard_history::decode_dib_screenshot;
using clipboard_history::extract_html_fragment;
using clipboard_history::kDibIncompleteText;
using clipboard_history::kDibTooLargeText;
using clipboard_history::kDibUnsupportedText;
using clipboard_history::kHtmlEncodingText;
using clipboard_history::kHtmlInvalidText;

inline constexpr std::size_t kMaxCollectImages = 4;

struct CollectSnapshot {
  std::string text;
  std::string html;
  std::vector<StoredImage> images;
};

inline auto json_form(json::Tag<CollectSnapshot>) {
  return json::record<CollectSnapshot>("CollectSnapshot", json::member("text", &CollectSnapshot::text),
                                       json::member("html", &CollectSnapshot::html),
                                       json::member("images", &CollectSnapshot::images));
}

struct CollectedText {
  std::string text;
  std::string html;
  friend bool operator==(const CollectedText&, const CollectedText&) = default;
};
// Images (1 to 4 complete image files, clipboard order) or the text.
using CollectedClipboard = std::variant<std::vector<std::string>, CollectedText>;


// Waits before the 2nd to 5th attempt to open the clipboard (a blocking sleep in the program).
using CollectWait = std::function<void(std::chrono::milliseconds)>;

tl::expected<CollectedClipboard, std::string> read_collect_snapshot(platform::Clipboard& clipboard,
                                                                    std::uint32_t sequence, const CollectWait& wait);

// Stores each image in order under the storage lock; the first failure ends it (and is
// noted in the storage error log), earlier images staying stored.
tl::expected<std::vector<StoredImage>, std::string> import_collected_images(storage::Storage& storage,
                                                                           const std::vector<std::string>& images);

}  // namespace quillet::files
