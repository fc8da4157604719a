// Organization changes on the notes database: a new order of the daily list, a move of one page
// between the daily list, the archive and the recently deleted pages, and the undo of a recent
// move by the token the move answered. Each change is one immediate transaction: a change that
// fails leaves the database as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "json/value.hpp"
#include "records/organization.hpp"
#include "storage/open_store.hpp"

namespace quillet::organizer {

inline constexpr std::string_view kReorderStaleText = "页面列表已改变，请重试排序";
inline constexpr std::string_view kInvalidMoveText = "无效页面操作";
inline constexpr std::string_view kPageChangedText = "页面已改变，请刷新后重试";
inline constexpr std::string_view kNoOriginText = "无法确定原归属";
inline constexpr std::string_view kPageMissingText = "页面不存在";
inline constexpr std::string_view kBlankRetiredText = "空白页身份已使用";
inline constexpr std::string_view kUndoExpiredText = "撤销已过期";
inline constexpr std::string_view kUndoChangedText = "页面已再次改变，无法撤销此操作";
inline constexpr std::string_view kChangeNotSavedText = "未能保存整理操作，原页已保留，请重试";

// How long a move can be taken back, and how many undo records are kept.
inline constexpr std::int64_t kUndoWindowMillis = 8000;
inline constexpr std::size_t kMaxUndoRecords = 64;

// Applies `change` at `now` (Unix milliseconds, taken once by the caller) on the locked store.
// `silent` only keeps a page brought back from the archive from being opened.
tl::expected<OrganizationOutcome, std::string> apply_organization_change(storage::OpenStore& store,
                                                                          const Change& change, std::int64_t now,
                                                                          bool silent);

// Drops the undo records that expired before `now` (one expiring at `now` stays).
void purge_expired_undo_records(storage::OrganizationMemory& memory, std::int64_t now);

// Whether a document is a new page's: one paragraph with no content.
bool is_blank_document(const json::Value& document);

}  // namespace quillet::organizer
