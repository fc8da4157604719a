// The clipboard window's reads of the history: the listing with its file-availability mark,
// one entry's detail text and files, and its thumbnail or full picture. Storage steps run
// under the notes storage lock (the caller's `Storage::run`); the plain steps take no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "clipboard/history.hpp"
#include "records/clipboard.hpp"
#include "storage/storage.hpp"

namespace quillet::clipboard_history {

inline constexpr std::string_view kNoPictureText = "此记录没有图片";

// True when every path is an absolute local path naming an existing file that is not a
// folder (links followed); checks stop at the first path that fails. An empty list passes.
bool files_available(const std::vector<std::string>& paths);

// Storage steps.
tl::expected<HistoryList, std::string> list_history_blocking(storage::Storage& storage, std::string_view query,
                                                             std::uint32_t count);
tl::expected<FormatList, std::string> history_formats_blocking(storage::Storage& storage, std::int64_t id);
tl::expected<std::optional<std::string>, std::string> history_thumbnail_blocking(storage::Storage& storage,
                                                                                 std::int64_t id);
tl::expected<Settings, std::string> history_settings_blocking(storage::Storage& storage);

// Plain blocking steps.
HistoryList mark_file_entries_available(HistoryList list);
tl::expected<HistoryEntryDetail, std::string> detail_text_blocking(const FormatList& formats);
tl::expected<std::optional<std::string>, std::string> history_image_blocking(const FormatList& formats);

}  // namespace quillet::clipboard_history
