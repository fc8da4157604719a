// The organization list query.
#include "organization/lists.hpp"

#include <string>

#include "base/try.hpp"
#include "storage/columns.hpp"

namespace quillet::organizer {
namespace {

namespace sql = storage::sql;

// The thumbnail is the page's lowest asset id, so the same page always shows the same picture.
constexpr std::string_view kSelect =
    "SELECT page_id,title,substr(search_text,1,160),revision,"
    "CASE WHEN state='deleted' THEN deleted_at ELSE archived_at END,deleted_from,"
    "(SELECT asset_id FROM page_asset_refs r WHERE r.page_id=pages.page_id ORDER BY asset_id LIMIT 1) "
    "FROM pages WHERE state=?1 AND (?2='' OR instr(lower(title || char(10) || search_text),lower(?2))>0) ";
// The limit of 51 is one above kListPageSize. The extra row is not returned; its presence tells
// the reader loop that more pages follow.
constexpr std::string_view kDailyOrder = "ORDER BY position,page_id LIMIT 51 OFFSET ?3";
// Negating the time puts the newest first while page_id still ascends within a tie. A page with
// neither time gets 0, which sorts after the negative values of dated pages.
constexpr std::string_view kDatedOrder = "ORDER BY -COALESCE(deleted_at,archived_at,0),page_id LIMIT 51 OFFSET ?3";

tl::expected<OrganizationItem, std::string> read_item(const sql::Statement& row) {
  OrganizationItem item;
  // The column numbers here follow the order of kSelect, so a column inserted there shifts the
  // numbers of the optional fields below. Those three stay unset when the row holds NULL.
  std::tie(item.page_id, item.title, item.summary, item.revision) =
      QUILLET_TRY((storage::read_row<std::string, std::string, std::string, std::uint64_t>(
          row, {"page_id", "title", "summary", "revision"})));
  if (!row.column_is_null(4)) item.date = QUILLET_TRY(storage::int64_column(row, 4, "date"));
  if (!row.column_is_null(5)) item.from = QUILLET_TRY(storage::column_as<std::string>(row, 5, "deleted_from"));
  if (!row.column_is_null(6)) item.thumbnail = QUILLET_TRY(storage::column_as<std::string>(row, 6, "thumbnail"));
  return item;
}

}  // namespace

tl::expected<OrganizationList, std::string> list_organization_pages(storage::OpenStore& store, std::string_view state,
                                                                    std::string_view query, std::uint32_t offset) {
  const bool daily = state == "daily";
  // The size counts bytes, not characters: 171 three-byte characters make 513 and are refused. The
  // state must match exactly, including case.
  if ((!daily && state != "archived" && state != "deleted") || query.size() > kMaxListQueryBytes ||
      offset > kMaxListOffset) {
    return base::fail(kInvalidListText);
  }
  auto select = QUILLET_TRY(store.connection.prepare(std::string(kSelect) + std::string(daily ? kDailyOrder : kDatedOrder)));
  QUILLET_TRY(select.bind(1, state));
  QUILLET_TRY(select.bind(2, query));
  QUILLET_TRY(select.bind(3, static_cast<std::int64_t>(offset)));
  OrganizationList list;
  while (QUILLET_TRY(select.step())) {
    // The check comes before the row is read, so a 51st row sets `more` and is dropped. With
    // exactly 50 rows the loop ends by itself and `more` keeps its default.
    if (list.items.size() == kListPageSize) {
      list.more = true;
      break;
    }
    list.items.push_back(QUILLET_TRY(read_item(select)));
  }
  return list;
}

tl::expected<void, std::string> check_read_only_state(std::string_view state) {
  if (state != "archived" && state != "deleted") return base::fail(kReadOnlyStatesText);
  return {};
}

}  // namespace quillet::organizer
