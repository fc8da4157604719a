// The page writer: the only code that writes page content. It validates the page, checks its
// image assets and file references, refuses saves over a newer or a moved page, and writes the
// row, its search text, its modification time and its reference rows in one transaction; in
// link mode it also creates the link's empty target page in that transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "json/value.hpp"
#include "records/page.hpp"
#include "storage/sqlite.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

inline constexpr std::string_view kInvalidSaveRequestText = "无效保存请求";
inline constexpr std::string_view kFileNotRegisteredText = "文件尚未登记，不能保存引用";
inline constexpr std::string_view kPageLeftDailyText = "页面已移出日常便笺，旧保存已拒绝";
inline constexpr std::string_view kRevisionConflictText = "页面版本冲突；请保留当前内容并重新打开检查";
inline constexpr std::string_view kLinkSourceMissingText = "来源页不存在";
inline constexpr std::string_view kInvalidBaseText = "无效版本";
inline constexpr std::string_view kLinkSourceChangedText = "来源页版本已改变";
inline constexpr std::string_view kLinkTargetRetiredText = "目标已被清理";

// Note-link creation: the page to create and the source revision the caller built on.
struct NoteLinkTarget {
  std::string target;
  std::uint64_t base = 0;
};

struct StoredPageContent {
  std::int64_t revision = 0;
  std::string title;
  std::string document_json;
};

// Saves `page` (with `link`: creates the target and saves the source page in one transaction).
// Any refusal or failure leaves the database as it was. modified_at takes `clock`'s time.
tl::expected<SaveReceipt, std::string> save_page(OpenStore& store, std::string_view request_id, const Page& page,
                                                 const std::optional<NoteLinkTarget>& link = std::nullopt,
                                                 base::Clock& clock = base::system_clock());

// The `refId` texts of every file node of the tree, in ascending order.
std::set<std::string> collect_file_ref_ids(const json::Value& document);

// Single-row queries of the writer.
tl::expected<std::optional<std::string>, std::string> query_page_state(OpenStore& store, std::string_view page_id);
tl::expected<std::optional<StoredPageContent>, std::string> query_page_content(OpenStore& store,
                                                                               std::string_view page_id);

}  // namespace quillet::storage
