// Storage maintenance: expired undo records dropped, pages deleted more than 30 days ago purged
// and their ids retired, unreferenced image assets marked (and unmarked once referenced
// again); in the full form, run when the notes database opens, also unused file references,
// assets unreferenced for more than a day with all their files, and stray files of assets
// that are gone.
#pragma once

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/open_store.hpp"

namespace quillet::organizer {

inline constexpr std::int64_t kDeletedRetentionMillis = 2'592'000'000;
inline constexpr std::int64_t kOrphanGraceMillis = 86'400'000;
inline constexpr std::string_view kMaintenanceNotCommittedText = "维护未提交";
inline constexpr std::string_view kInvalidAssetIdStopText = "无效资源标识，停止清理";
inline constexpr std::string_view kPurgedEvent = "note-links-purged";

// The number of pages purged. The database part is one transaction; the file steps of the full
// form commit step by step, and a failure there keeps what was done before it.
tl::expected<std::uint64_t, std::string> run_storage_maintenance(storage::OpenStore& store, std::int64_t now,
                                                                 bool full_cleanup);

}  // namespace quillet::organizer
