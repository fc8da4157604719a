// The blocking steps of an entry use, a capture and a limit change. The storage steps run under
// the notes storage lock through `Storage::run` (a failure is noted in logs/storage-error.txt
// there) and open the history database themselves; the merge is a plain step without a lock.
// The caller keeps the update guard's permit until the step returns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "clipboard/history.hpp"
#include "records/clipboard.hpp"
#include "storage/storage.hpp"

namespace quillet::clipboard_history {

class Service;

inline constexpr std::string_view kServiceStoppingText = "剪贴板服务正在结束，请稍后重试";

// The chosen entries' formats in the order chosen, at most 64 MiB in all.
tl::expected<std::vector<FormatList>, std::string> size_history_blocking(storage::Storage& storage,
                                                                         std::span<const std::int64_t> ids);
// One list of formats to write; the selection is dropped with the step.
tl::expected<FormatList, std::string> merge_history_blocking(std::vector<FormatList> selection, bool plain);
// The entries marked used at `now` (Unix ms), the last of the list becoming the newest.
tl::expected<void, std::string> use_history_blocking(storage::Storage& storage, std::span<const std::int64_t> ids,
                                                     std::int64_t now);
// The id of the entry that holds the capture.
tl::expected<std::int64_t, std::string> record_capture_blocking(storage::Storage& storage, const FormatList& formats,
                                                                const HistoryCapture& capture, std::int64_t now);
// Refused while the service shuts down; otherwise the limit change, saved or to be confirmed.
tl::expected<ClipboardConfigureResult, std::string> configure_history_blocking(
    storage::Storage& storage, const Service& service, std::uint32_t limit, const std::optional<Settings>& confirmed);

}  // namespace quillet::clipboard_history
