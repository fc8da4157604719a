// The blocking steps of use, capture and limit change.
#include "clipboard/blocking_steps.hpp"

#include "base/try.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/merge.hpp"
#include "clipboard/store.hpp"

namespace quillet::clipboard_history {

// The history is opened inside the step, from the store that the storage hands over; if that
// fails, the error is returned and nothing is summed. The ids are only viewed, so the caller must
// keep them alive until this returns.
tl::expected<std::vector<FormatList>, std::string> size_history_blocking(storage::Storage& storage,
                                                                         std::span<const std::int64_t> ids) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<std::vector<FormatList>, std::string> {
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return sum_history_entry_bytes(*history, ids);
  });
}

// Needs no storage, since it merges formats already in memory; it takes over the selection it is
// given.
tl::expected<FormatList, std::string> merge_history_blocking(std::vector<FormatList> selection, bool plain) {
  return merge_history_entries(selection, plain);
}

// The caller supplies the time, so all the ids of one use carry the same moment.
tl::expected<void, std::string> use_history_blocking(storage::Storage& storage, std::span<const std::int64_t> ids,
                                                     std::int64_t now) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<void, std::string> {
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return mark_history_entries_used(*history, ids, now);
  });
}

// Returns the entry id the store reports for the capture.
tl::expected<std::int64_t, std::string> record_capture_blocking(storage::Storage& storage, const FormatList& formats,
                                                                const HistoryCapture& capture, std::int64_t now) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<std::int64_t, std::string> {
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return record_clipboard_capture(*history, formats, capture, now);
  });
}

tl::expected<ClipboardConfigureResult, std::string> configure_history_blocking(
    storage::Storage& storage, const Service& service, std::uint32_t limit, const std::optional<Settings>& confirmed) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<ClipboardConfigureResult, std::string> {
    // Asked when the storage runs the step, not when the caller made the request, so a stop in
    // between is noticed before the history is opened or its limit changed.
    if (!service.accepting()) return base::fail(kServiceStoppingText);
    Connection* history = QUILLET_TRY(open_clipboard_history(store));
    return set_history_limit(*history, limit, confirmed);
  });
}

}  // namespace quillet::clipboard_history
