// File references as the pages act on them: their status, the usable paths of an action and
// the exported copy of an image asset (the storage steps, run under the storage lock), and the
// shell work of open, reveal, copy and drag, which runs on the UI thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/shell.hpp"
#include "storage/files.hpp"
#include "storage/open_store.hpp"

namespace quillet::files {

inline constexpr std::string_view kTooManyRefsText = "文件数量超限";
inline constexpr std::string_view kBadFileActionText = "无效文件操作";
inline constexpr std::string_view kRefNotInPageText = "文件引用已不在页面中";
inline constexpr std::string_view kNoUsableFileText = "文件不可用，请重新关联或移除卡片";
inline constexpr std::string_view kFileOperationLostText = "文件操作中断";
inline constexpr std::string_view kSkippedSuffix = " 个文件不可用，已跳过";

inline constexpr std::string_view kItemMissingText = "文件不可用";
inline constexpr std::string_view kRevealFailedText = "无法在文件夹中显示";
inline constexpr std::string_view kOpenFailedText = "无法打开文件，请检查默认应用或访问权限";
inline constexpr std::string_view kPayloadFailedText = "无法准备文件载荷";
inline constexpr std::string_view kCopyPrepareFailedText = "无法准备文件复制";
inline constexpr std::string_view kCopyHeldText = "剪贴板正被占用，请重试";
inline constexpr std::string_view kCopyFlushFailedText = "文件复制失败，请重试";
inline constexpr std::string_view kDragFailedText = "文件拖出失败，请重试";

inline constexpr std::size_t kMaxRefIds = 64;

bool is_file_action(std::string_view action);

// `files_info` of the ids in order: a caller other than the main window sees only references
// some saved page still holds.
tl::expected<std::vector<storage::FileRefInfo>, std::string> load_file_ref_infos(storage::OpenStore& store,
                                                                               std::span<const std::string> ids,
                                                                               bool main_window);

struct UsablePaths {
  std::vector<std::string> paths;
  std::uint32_t skipped = 0;
};

tl::expected<UsablePaths, std::string> collect_usable_file_paths(storage::OpenStore& store,
                                                                 std::span<const std::string> ids, bool main_window);

// The path of a copy of the asset's verified bytes for programs outside this one.
tl::expected<std::string, std::string> export_image_asset_copy(storage::OpenStore& store, std::string_view asset_id);

// The answer of a successful `files_action`: empty, or the skipped count and its note.
std::string skipped_note(std::uint32_t skipped);

// The shell work of one action on the usable paths (at least one), on the UI thread. A drag
// carries a picture drawn for the window's `dpi`.
tl::expected<void, std::string> run_file_payload_action(platform::Shell& shell, std::string_view owner,
                                                        std::uint32_t dpi, std::span<const std::string> paths,
                                                        std::string_view action);

}  // namespace quillet::files
