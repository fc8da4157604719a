// Organization changes: the reorder, move and undo steps inside one immediate transaction, and
// the undo records they leave in the store's memory.
#include "organization/changes.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/try.hpp"
#include "json/codec.hpp"
#include "storage/columns.hpp"
#include "storage/document.hpp"
#include "storage/reads.hpp"
#include "storage/settings_row.hpp"

namespace quillet::organizer {
namespace {

using storage::OpenStore;
using storage::UndoRecord;
namespace sql = storage::sql;

// Applies one change to the order or state of pages and returns the reloaded page index with it.
// apply_organization_change drops expired undo records, opens a transaction, and hands the change
// to apply_reorder, apply_move or apply_undo, which check the stored rows before they write. Those
// steps report what they did in an Applied value and edit a shared Settings copy, which is saved
// in the same transaction. The undo records in OrganizationMemory gain or lose an entry for the
// change after the commit, so a failed change neither spends a token nor hands one out.
constexpr std::string_view kDaily = "daily";
constexpr std::string_view kArchived = "archived";
constexpr std::string_view kDeleted = "deleted";
constexpr std::string_view kRestore = "restore";
// is_blank_document must accept this text. If the two drift apart, apply_undo no longer recognises
// the page that apply_move inserted and leaves it in the daily list.
constexpr std::string_view kBlankDocument = R"({"type":"doc","content":[{"type":"paragraph"}]})";

// The stored values a move is checked against, and the ones its undo record needs to put the page
// back.
struct PagePlacement {
  std::string state;
  std::int64_t revision = 0;
  std::int64_t position = 0;
  std::optional<std::int64_t> archived_at;
  // The state the page had before it was deleted. Without it a restore has no target and is
  // refused.
  std::optional<std::string> deleted_from;
};

// What a change does besides its rows: the settings it leaves and the outcome's fields.
struct Applied {
  std::optional<UndoRecord> undo;
  std::vector<std::string> changed_ids;
  std::optional<std::string> open;
  // The moved page after its change. A reorder and an undo leave it empty.
  std::optional<MovedPage> page;
  // The token an undo has spent. It is passed back rather than erased on the spot, because the
  // record must outlive a failed commit.
  std::optional<std::string> used_token;
};

tl::expected<std::optional<std::int64_t>, std::string> nullable_int64(const sql::Statement& row, int index,
                                                                      std::string_view name) {
  if (row.column_is_null(index)) return std::optional<std::int64_t>();
  return storage::int64_column(row, index, name);
}

tl::expected<std::optional<std::string>, std::string> nullable_text(const sql::Statement& row, int index,
                                                                    std::string_view name) {
  if (row.column_is_null(index)) return std::optional<std::string>();
  return std::string(QUILLET_TRY(storage::text_column(row, index, name)));
}

tl::expected<PagePlacement, std::string> query_page_placement(sql::Connection& db, std::string_view page_id) {
  auto select = QUILLET_TRY(
      db.prepare("SELECT state,revision,position,archived_at,deleted_from FROM pages WHERE page_id=?1"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step())) return base::fail(storage::kNoRowsText);
  PagePlacement placement;
  std::tie(placement.state, placement.revision, placement.position) =
      QUILLET_TRY((storage::read_row<std::string, std::int64_t, std::int64_t>(select, {"state", "revision", "position"})));
  placement.archived_at = QUILLET_TRY(nullable_int64(select, 3, "archived_at"));
  placement.deleted_from = QUILLET_TRY(nullable_text(select, 4, "deleted_from"));
  return placement;
}

// Finds the document of a replacement page that still looks untouched. Such a page is inserted at
// revision 1 and passes up to revision 2; a title, a later revision or another state gives an
// empty result, which is not an error.
tl::expected<std::optional<std::string>, std::string> query_blank_page_document(sql::Connection& db,
                                                                                std::string_view page_id) {
  auto select = QUILLET_TRY(db.prepare(
      "SELECT document_json FROM pages WHERE page_id=?1 AND state='daily' AND revision<=2 AND title=''"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step())) return std::optional<std::string>();
  return std::optional<std::string>(QUILLET_TRY(storage::column_as<std::string>(select, 0, "document_json")));
}

// SELECT EXISTS yields one row holding 0 or 1, so a missing row here is a failure and does not
// mean "not retired".
tl::expected<bool, std::string> check_page_retired_for_move(sql::Connection& db, std::string_view page_id) {
  auto select = QUILLET_TRY(db.prepare("SELECT EXISTS(SELECT 1 FROM retired_pages WHERE page_id=?1)"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step())) return base::fail(storage::kNoRowsText);
  return select.column_int64(0) != 0;
}

tl::expected<std::string, std::string> query_page_title(sql::Connection& db, std::string_view page_id) {
  auto select = QUILLET_TRY(db.prepare("SELECT title FROM pages WHERE page_id=?1"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step())) return base::fail(storage::kNoRowsText);
  return storage::column_as<std::string>(select, 0, "title");
}

tl::expected<std::vector<std::string>, std::string> page_ids(sql::Connection& db, std::string_view query) {
  auto select = QUILLET_TRY(db.prepare(query));
  std::vector<std::string> ids;
  while (QUILLET_TRY(select.step())) ids.push_back(QUILLET_TRY(storage::column_as<std::string>(select, 0, "page_id")));
  return ids;
}

// Runs one statement with text or integer parameters bound in order.
template <class... Params>
tl::expected<void, std::string> run(sql::Connection& db, std::string_view query, const Params&... params) {
  auto statement = QUILLET_TRY(db.prepare(query));
  int index = 0;
  tl::expected<void, std::string> bound;
  // Binds one parameter at the next index, counting from 1 as SQLite does. The comma fold below
  // runs left to right, so the first argument becomes ?1. After a failed bind the rest are skipped
  // and the first error is kept.
  const auto bind = [&](const auto& value) {
    ++index;
    if (!bound) return;
    using V = std::decay_t<decltype(value)>;
    // An empty optional becomes SQL NULL, which is how apply_move clears deleted_at and
    // deleted_from.
    if constexpr (std::is_same_v<V, std::optional<std::int64_t>> || std::is_same_v<V, std::optional<std::string>>) {
      bound = value ? statement.bind(index, *value) : statement.bind_null(index);
    } else {
      bound = statement.bind(index, value);
    }
  };
  (bind(params), ...);
  QUILLET_TRY(std::move(bound));
  return statement.run();
}

// A deleted page leaves that state through "restore" alone; asking for deleted to daily directly
// is refused, since the target must come from the row's deleted_from.
bool is_allowed_move(std::string_view from, std::string_view to) {
  return (from == kDaily && (to == kArchived || to == kDeleted)) || (from == kArchived && (to == kDaily || to == kDeleted)) ||
         (from == kDeleted && to == kRestore);
}

// Rewrites the daily positions as 0, 1, 2 and so on in the order given. Page revisions stay as
// they are, so a reorder does not make a pending move or undo stale.
tl::expected<Applied, std::string> apply_reorder(sql::Connection& db, const change::Reorder& reorder) {
  const auto stored = QUILLET_TRY(page_ids(db, "SELECT page_id FROM pages WHERE state='daily'"));
  const std::set<std::string> daily(stored.begin(), stored.end());
  const std::set<std::string> given(reorder.ids.begin(), reorder.ids.end());
  // Comparing the sets catches missing and foreign ids, comparing the sizes catches repeats: a, b,
  // b, c against the daily pages a, b, c gives equal sets, but 3 ids against 4.
  if (daily != given || given.size() != reorder.ids.size()) return base::fail(kReorderStaleText);
  for (std::size_t i = 0; i < reorder.ids.size(); ++i) {
    QUILLET_TRY(run(db, "UPDATE pages SET position=?1 WHERE page_id=?2", static_cast<std::int64_t>(i), reorder.ids[i]));
  }
  return Applied{};
}

tl::expected<Applied, std::string> apply_move(sql::Connection& db, const change::Move& move, Settings& settings,
                                              std::int64_t now, bool silent) {
  // The id for a replacement page is checked on each move, even when the daily list will not run
  // empty and the id goes unused.
  if (!is_allowed_move(move.from, move.to) || !storage::is_identifier_text(move.blank)) {
    return base::fail(kInvalidMoveText);
  }
  const PagePlacement stored = QUILLET_TRY(query_page_placement(db, move.id));
  // The caller must name the state and revision it last saw. The test for a negative revision
  // comes before the cast, which would otherwise turn it into a huge unsigned number.
  if (stored.state != move.from || stored.revision < 0 || static_cast<std::uint64_t>(stored.revision) != move.revision) {
    return base::fail(kPageChangedText);
  }
  // From here on target is the state the row will get, while move.to stays the request. The two
  // differ for a restore.
  std::string target = move.to;
  if (move.to == kRestore) {
    if (!stored.deleted_from) return base::fail(kNoOriginText);
    target = *stored.deleted_from;
  }
  // Taken before the steps below alter the settings, so that the undo record can bring the old
  // current page back.
  const std::string current_before = settings.current_page;

  Applied applied;
  std::optional<std::string> blank_created;
  if (move.from == kDaily) {
    // Sorted by position, with the id breaking ties, because the neighbours in this list decide
    // which page becomes current.
    const auto daily = QUILLET_TRY(page_ids(db, "SELECT page_id FROM pages WHERE state='daily' ORDER BY position,page_id"));
    const auto found = std::find(daily.begin(), daily.end(), move.id);
    if (found == daily.end()) return base::fail(kPageMissingText);
    // The last daily page is leaving, so an empty page takes its place and becomes current,
    // whichever page was current before. It goes one position after the old one: 4 gives 5.
    if (daily.size() == 1) {
      if (QUILLET_TRY(check_page_retired_for_move(db, move.blank))) return base::fail(kBlankRetiredText);
      QUILLET_TRY(run(db,
                      "INSERT INTO pages(page_id,schema_version,revision,title,document_json,position) "
                      "VALUES(?1,1,1,'',?2,?3)",
                      move.blank, kBlankDocument, stored.position + 1));
      settings.current_page = move.blank;
      blank_created = move.blank;
      applied.changed_ids.push_back(move.blank);
    } else if (settings.current_page == move.id) {
      // The next page becomes current, or the previous one when the moved page was last. The list
      // has at least two entries here, so stepping back from the end stays inside it.
      settings.current_page = found + 1 != daily.end() ? *(found + 1) : *(found - 1);
    }
  }

  if (target == kDaily) {
    // Puts the page at the end: daily positions 3 and 9 give 10, and an empty list gives 0. It
    // runs before the state changes, so the page's own old position does not count in the maximum.
    QUILLET_TRY(run(db,
                    "UPDATE pages SET position=(SELECT COALESCE(MAX(position),-1)+1 FROM pages WHERE state='daily') "
                    "WHERE page_id=?1",
                    move.id));
    if (move.from == kArchived && !silent) {
      settings.current_page = move.id;
      applied.open = move.id;
    }
  }

  // The archive time is carried along when a page is deleted or goes back to the daily list. The
  // deletion fields start empty, so a move out of the deleted state clears them.
  std::optional<std::int64_t> archived_at = stored.archived_at;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::string> deleted_from;
  if (target == kArchived) {
    // A page restored to the archive keeps its earlier time if it has one; other moves into the
    // archive are stamped with now.
    if (!(move.from == kDeleted && stored.archived_at)) archived_at = now;
  } else if (target == kDeleted) {
    deleted_at = now;
    deleted_from = move.from;
  }
  // The revision goes up in the same statement as the state, which makes both the caller's old
  // revision and older undo records for this page stale.
  QUILLET_TRY(run(db,
                  "UPDATE pages SET state=?1,revision=revision+1,archived_at=?2,deleted_at=?3,deleted_from=?4 "
                  "WHERE page_id=?5",
                  target, archived_at, deleted_at, deleted_from, move.id));

  const auto revision_after = static_cast<std::int64_t>(move.revision + 1);
  applied.page = MovedPage{move.id, move.revision + 1, target, QUILLET_TRY(query_page_title(db, move.id))};
  // Deleting and archiving can be undone. A restore or a move back to the daily list gets no
  // record.
  if (move.to == kDeleted || (move.from == kDaily && move.to == kArchived)) {
    applied.undo = UndoRecord{move.id,        move.from,          move.to,           current_before,
                              settings.current_page, blank_created, revision_after, stored.position,
                              stored.archived_at,    now + kUndoWindowMillis};
  }
  applied.changed_ids.push_back(move.id);
  return applied;
}

// Reverses a recorded move if the page still has the state and revision that move left. It writes
// the old placement back, removes an untouched replacement page and resets the current page, but
// leaves the record itself in memory.
tl::expected<Applied, std::string> apply_undo(sql::Connection& db, const storage::OrganizationMemory& memory,
                                              const change::Undo& undo, Settings& settings) {
  const auto found = memory.undo_records.find(undo.token);
  if (found == memory.undo_records.end()) return base::fail(kUndoExpiredText);
  const UndoRecord& record = found->second;

  auto unchanged = QUILLET_TRY(
      db.prepare("SELECT EXISTS(SELECT 1 FROM pages WHERE page_id=?1 AND state=?2 AND revision=?3)"));
  QUILLET_TRY(unchanged.bind(1, record.page_id));
  QUILLET_TRY(unchanged.bind(2, record.to_state));
  QUILLET_TRY(unchanged.bind(3, record.revision_after));
  if (!QUILLET_TRY(unchanged.step()) || unchanged.column_int64(0) == 0) return base::fail(kUndoChangedText);

  // Makes room at the old position: with c at 0 and a at 1, a page returning to 1 pushes a to 2.
  // The returning page is not daily yet, so it is not shifted itself.
  if (record.from_state == kDaily) {
    QUILLET_TRY(run(db, "UPDATE pages SET position=position+1 WHERE state='daily' AND position>=?1", record.position_before));
  }
  // The revision moves forward again instead of back: 1 before the move, 2 after it, 3 after the
  // undo.
  QUILLET_TRY(run(db,
                  "UPDATE pages SET state=?1,position=?2,archived_at=?3,deleted_at=NULL,deleted_from=NULL,"
                  "revision=revision+1 WHERE page_id=?4",
                  record.from_state, record.position_before, record.archived_at_before, record.page_id));

  Applied applied;
  if (record.blank_page_id) {
    const std::string& blank = *record.blank_page_id;
    const auto document = QUILLET_TRY(query_blank_page_document(db, blank));
    // The replacement page goes only if its document is still blank too. Otherwise it stays in the
    // daily list beside the returned page, and the undo still succeeds.
    if (document) {
      const auto parsed = json::parse(*document);
      if (parsed && is_blank_document(*parsed)) {
        QUILLET_TRY(run(db, "DELETE FROM page_asset_refs WHERE page_id=?1", blank));
        QUILLET_TRY(run(db, "DELETE FROM pages WHERE page_id=?1", blank));
        // Retires the id, so that apply_move refuses it for a later replacement page.
        QUILLET_TRY(run(db, "INSERT OR IGNORE INTO retired_pages VALUES(?1)", blank));
        applied.changed_ids.push_back(blank);
      }
    }
  }
  // If the current page has changed since the move, that later choice stands.
  if (settings.current_page == record.current_page_after) settings.current_page = record.current_page_before;
  applied.changed_ids.push_back(record.page_id);
  applied.used_token = undo.token;
  return applied;
}

// The token of a move at `now`: "<now>-<counter>".
std::string register_undo_token(storage::OrganizationMemory& memory, std::int64_t now, UndoRecord record) {
  // The counter keeps tokens apart when several moves share the same millisecond.
  ++memory.undo_counter;
  std::string token = std::to_string(now) + "-" + std::to_string(memory.undo_counter);
  memory.undo_records.insert_or_assign(token, std::move(record));
  return token;
}

}  // namespace

void purge_expired_undo_records(storage::OrganizationMemory& memory, std::int64_t now) {
  // The comparison is strict: a record still counts at the very moment it expires and is dropped
  // one millisecond later.
  std::erase_if(memory.undo_records, [now](const auto& entry) { return entry.second.expires_at < now; });
}

// True for a document whose content is a single paragraph with nothing in it. The document's own
// type is not looked at, and a paragraph content that is not an array counts as empty.
bool is_blank_document(const json::Value& document) {
  const json::Value* content = document.find("content");
  if (content == nullptr || !content->is_array() || content->as_array().size() != 1) return false;
  const json::Value& only = content->as_array().front();
  const json::Value* type = only.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "paragraph") return false;
  const json::Value* inner = only.find("content");
  return inner == nullptr || !inner->is_array() || inner->as_array().empty();
}

tl::expected<OrganizationOutcome, std::string> apply_organization_change(OpenStore& store, const Change& change,
                                                                          std::int64_t now, bool silent) {
  storage::OrganizationMemory& memory = store.organization;
  purge_expired_undo_records(memory, now);

  if (const auto* move = std::get_if<change::Move>(&change)) {
    QUILLET_TRY(storage::load_page(store, move->id));
  } else if (const auto* undo = std::get_if<change::Undo>(&change)) {
    // An unknown token is not an error yet; apply_undo looks it up again and gives the refusal.
    if (const auto found = memory.undo_records.find(undo->token); found != memory.undo_records.end()) {
      QUILLET_TRY(storage::load_page(store, found->second.page_id));
    }
  }
  Settings settings = QUILLET_TRY(storage::load_page_index(store)).settings;

  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the rows between the checks and the writes.
  auto transaction = QUILLET_TRY(sql::Transaction::begin_immediate(store.connection));
  Applied applied = QUILLET_TRY(std::visit(
      [&](const auto& kind) -> tl::expected<Applied, std::string> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, change::Reorder>) {
          return apply_reorder(store.connection, kind);
        } else if constexpr (std::is_same_v<K, change::Move>) {
          return apply_move(store.connection, kind, settings, now, silent);
        } else {
          return apply_undo(store.connection, memory, kind, settings);
        }
      },
      static_cast<const Change::variant&>(change)));
  QUILLET_TRY(storage::save_settings_in_transaction(store.connection, settings));
  // Placed after the row and settings writes but before the commit, so a test can check that the
  // writes are rolled back.
  if (memory.injected_write_failure) return base::fail(kChangeNotSavedText);
  QUILLET_TRY(transaction.commit());

  OrganizationOutcome outcome;
  // Memory follows the database: the spent token goes and the new one is registered only once the
  // commit has succeeded. The new record then counts towards the limit enforced by the loop below.
  if (applied.used_token) memory.undo_records.erase(*applied.used_token);
  if (applied.undo) outcome.undo = register_undo_token(memory, now, std::move(*applied.undo));
  while (memory.undo_records.size() > kMaxUndoRecords) memory.undo_records.erase(memory.undo_records.begin());

  outcome.index = QUILLET_TRY(storage::load_page_index(store));
  outcome.changed_ids = std::move(applied.changed_ids);
  outcome.open = std::move(applied.open);
  outcome.page = std::move(applied.page);
  return outcome;
}

}  // namespace quillet::organizer
