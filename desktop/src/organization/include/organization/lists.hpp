// The organization lists: one page of at most 50 pages of a collection, filtered by a search
// text, with whether more follow; and the read-only page of the archive or the recently
// deleted pages.
#pragma once

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "records/page.hpp"
#include "storage/open_store.hpp"

namespace quillet::organizer {

inline constexpr std::string_view kInvalidListText = "无效列表请求";
inline constexpr std::string_view kReadOnlyStatesText = "仅提供归档和最近删除的只读内容";
inline constexpr std::size_t kListPageSize = 50;
inline constexpr std::size_t kMaxListQueryBytes = 512;
inline constexpr std::uint32_t kMaxListOffset = 1'000'000;

// Daily pages in their order; archived and deleted ones newest first (by deletion, else
// archival time, undated last), ties by page id. The query matches the title and search text
// with ASCII letters folded.
tl::expected<OrganizationList, std::string> list_organization_pages(storage::OpenStore& store, std::string_view state,
                                                                    std::string_view query, std::uint32_t offset);

// The state a page read may name: "archived" or "deleted", else kReadOnlyStatesText.
tl::expected<void, std::string> check_read_only_state(std::string_view state);

}  // namespace quillet::organizer
