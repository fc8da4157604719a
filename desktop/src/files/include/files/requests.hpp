// File requests of the main page: the file-open dialog, the file list on the clipboard and the
// check of one dropped image's bytes. The clipboard is read under clipboard_read_lock, which
// the collect's snapshot reader holds too, so that the two never read it at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/poisonable.hpp"
#include "files/intake.hpp"
#include "platform/clipboard.hpp"
#include "platform/shell.hpp"
#include "storage/storage.hpp"

namespace quillet::files {

inline constexpr std::string_view kDialogCreateText = "无法打开文件选择器";
inline constexpr std::string_view kDialogOptionsText = "无法设置文件选择器";
inline constexpr std::string_view kDialogShowText = "文件选择未完成，请重试";
inline constexpr std::string_view kDialogResultsText = "无法读取所选文件";
inline constexpr std::string_view kDialogCountText = "每次请选择 1–64 个文件";
inline constexpr std::string_view kDialogNotFileText = "请选择本地普通文件";
inline constexpr std::string_view kDialogLostText = "文件选择中断";

inline constexpr std::string_view kClipboardBrokenText = "剪贴板不可用";
inline constexpr std::string_view kClipboardBusyText = "剪贴板正被占用，请重试";
inline constexpr std::string_view kClipboardChangedText = "剪贴板已变化，请重新粘贴";
inline constexpr std::string_view kFileListUnreadableText = "无法读取文件剪贴板";
inline constexpr std::string_view kFileListPathText = "文件路径无效";

inline constexpr std::string_view kDropImageModesText = "图片校验仅用于 POC-04";
inline constexpr std::string_view kDropImageBinaryText = "需要二进制图片数据";
inline constexpr std::string_view kDropImageLostText = "图片校验中断";

// The main window as the clipboard's opener.
inline constexpr platform::ClipboardOwner kMainClipboardOwner = 1;

// Clipboard names are 1 to this many UTF-16 units.
inline constexpr std::size_t kMaxPathUnits = 32'767;

// Held for the whole of a clipboard read for files or for a collect.
base::Poisonable<std::monostate>& clipboard_read_lock();

// The dialog, on the UI thread: one file when `reference_only`, else several; nothing when the
// user cancelled.
tl::expected<std::optional<std::vector<std::string>>, std::string> pick_local_files(platform::Shell& shell,
                                                                                   std::string_view owner,
                                                                                   bool reference_only);

// The names of a CF_HDROP block as UTF-16 units, in order (a last name without its zero unit
// included).
std::vector<std::u16string> split_file_list(std::string_view block);
// A name as text: none when it is empty, longer than kMaxPathUnits or not valid UTF-16.
std::optional<std::string> file_list_name(std::u16string_view units);

// The file list of the clipboard as it was at `sequence`: nothing when it offers none.
tl::expected<std::optional<std::vector<std::string>>, std::string> read_clipboard_files(
    platform::Clipboard& clipboard, std::uint32_t sequence);

// The clipboard twin of choose_files_blocking: under the storage lock (its failures as there,
// the clipboard left unread), the file list, then the intake with images as images.
tl::expected<std::optional<LocalFileIntake>, std::string> paste_files_blocking(storage::Storage& storage,
                                                                              platform::Clipboard& clipboard,
                                                                              std::uint32_t sequence);

}  // namespace quillet::files
