// The clipboard-history database `clipboard-history/history.db` and its store: opening with
// the checks and schema steps, storing captures with recognition of content already kept,
// listing with a text filter, use marking, selection reads and the history limit. Every
// operation runs with the notes storage locked by its caller, on the connection kept in the
// store's history slot.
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
#include "storage/open_store.hpp"
#include "storage/sqlite.hpp"

namespace quillet::clipboard_history {

using storage::sql::Connection;

inline constexpr std::uint32_t kHistorySchemaVersion = 2;
inline constexpr std::uint32_t kDefaultHistoryLimit = 500;

// The connection of the history slot, opened (and set up) on the first call; a failed open
// answers its text again for as long as the store lives.
tl::expected<Connection*, std::string> open_clipboard_history(storage::OpenStore& store);
// Tables whose name does not start with "sqlite_".
tl::expected<std::uint32_t, std::string> count_history_tables(Connection& connection);

// The SHA-256 over the formats' payload form (or the payload check's refusal).
tl::expected<std::string, std::string> history_fingerprint(const FormatList& formats);

// The id of the new entry, or of the entry that already held this content.
tl::expected<std::int64_t, std::string> record_clipboard_capture(Connection& connection, const FormatList& formats,
                                                                 const HistoryCapture& capture, std::int64_t now);
tl::expected<HistoryList, std::string> list_history_entries(Connection& connection, std::string_view query,
                                                            std::uint32_t count);
tl::expected<void, std::string> mark_history_entries_used(Connection& connection, std::span<const std::int64_t> ids,
                                                          std::int64_t now);
// For each id, its stored formats by name, once the whole selection fits 64 MiB.
tl::expected<std::vector<FormatList>, std::string> sum_history_entry_bytes(Connection& connection,
                                                                            std::span<const std::int64_t> ids);
tl::expected<FormatList, std::string> read_history_formats(Connection& connection, std::int64_t id);
tl::expected<std::optional<std::string>, std::string> read_history_thumbnail(Connection& connection, std::int64_t id);
tl::expected<Settings, std::string> read_history_limit(Connection& connection);
tl::expected<ClipboardConfigureResult, std::string> set_history_limit(Connection& connection, std::uint32_t limit,
                                                                      const std::optional<Settings>& confirmed);

// Inside the caller's transaction.
tl::expected<std::int64_t, std::string> next_history_serial(Connection& connection);
tl::expected<void, std::string> trim_history_to_limit(Connection& connection);

}  // namespace quillet::clipboard_history
