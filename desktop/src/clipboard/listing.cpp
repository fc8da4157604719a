// The history reads behind the clipboard window's list, detail panel and pictures.
#include "clipboard/listing.hpp"

#include <algorithm>

#include "base/try.hpp"
#include "clipboard/derived.hpp"
#include "clipboard/store.hpp"
#include "platform/files.hpp"

namespace quillet::clipboard_history {

// An empty list gives true, so an entry without files counts as available. Otherwise one path that
// fails either check makes the whole list unavailable.
bool files_available(const std::vector<std::string>& paths) {
  return std::all_of(paths.begin(), paths.end(), [](const std::string& path) {
    // The textual rule first: no file-system call for a path that could never be used.
    if (!is_usable_path(path)) return false;
    // Links are followed, so a link to a regular file passes, while a dangling link or a folder
    // does not. A lookup that fails counts as unavailable and is not reported as an error.
    const auto status = platform::status_follow(platform::path_from_utf8(path));
    return status && status->is_regular_file();
  });
}

// The open and the query run inside one `storage.run` call, and a failure to open the history
// becomes the result. No file is looked up here; `mark_file_entries_available` does that on the
// returned list, apart from the storage call.
tl::expected<HistoryList, std::string> list_history_blocking(storage::Storage& storage, std::string_view query,
                                                             std::uint32_t count) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<HistoryList, std::string> {
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return list_history_entries(*history, query, count);
  });
}

tl::expected<FormatList, std::string> history_formats_blocking(storage::Storage& storage, std::int64_t id) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<FormatList, std::string> {
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return read_history_formats(*history, id);
  });
}

tl::expected<std::optional<std::string>, std::string> history_thumbnail_blocking(storage::Storage& storage,
                                                                                 std::int64_t id) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<std::optional<std::string>, std::string> {
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return read_history_thumbnail(*history, id);
  });
}

tl::expected<Settings, std::string> history_settings_blocking(storage::Storage& storage) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<Settings, std::string> {
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return read_history_limit(*history);
  });
}

// Overwrites `available` on every entry, whatever it held before. Entries with no files come out
// true, because `files_available` accepts an empty list.
HistoryList mark_file_entries_available(HistoryList list) {
  for (auto& entry : list.entries) entry.available = files_available(entry.files);
  return list;
}

// Works on formats already read, for instance by `history_formats_blocking`, so the disk lookups
// need no storage call. The file list must be derived before `available` is computed from it. If
// either derivation fails, the error replaces the whole detail and no partial one is returned.
tl::expected<HistoryEntryDetail, std::string> detail_text_blocking(const FormatList& formats) {
  HistoryEntryDetail detail;
  detail.files = QUILLET_TRY(derive_file_list(formats));
  detail.text = QUILLET_TRY(rtf_to_plain_text(formats));
  detail.available = files_available(detail.files);
  return detail;
}

tl::expected<std::optional<std::string>, std::string> history_image_blocking(const FormatList& formats) {
  return decode_clipboard_image(formats, true);
}

}  // namespace quillet::clipboard_history
