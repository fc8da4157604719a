// The page writer: checks before the transaction, then one BEGIN IMMEDIATE transaction that
// either lands every row of the save or, rolled back by the guard, none.
#include "storage/save.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "records/page.hpp"
#include "storage/columns.hpp"
#include "storage/document.hpp"
#include "storage/page_assets.hpp"
#include "storage/schema.hpp"

namespace quillet::storage {

namespace {

constexpr std::size_t kMaxRequestIdBytes = 128;

tl::expected<sql::StatementCache::Handle, std::string> prepare(OpenStore& store, std::string_view sql) {
  return store.statements.prepare(store.connection, sql);
}

// The position of a new page: the largest position of all pages plus 1 (0 for the first).
// max(position) over the whole table scans the index on (state, position); taken per stretch
// of states, each part is one seek, and the stretches (the three states, and everything
// sorting between or around them) still cover every row.
constexpr std::string_view kNextPosition =
    "(SELECT coalesce(max(m) + 1, 0) FROM ("
    " SELECT max(position) AS m FROM pages WHERE state = 'daily'"
    " UNION ALL SELECT max(position) FROM pages WHERE state = 'archived'"
    " UNION ALL SELECT max(position) FROM pages WHERE state = 'deleted'"
    " UNION ALL SELECT max(position) FROM pages WHERE state < 'archived'"
    " OR (state > 'archived' AND state < 'daily') OR (state > 'daily' AND state < 'deleted') OR state > 'deleted'))";

std::string with_next_position(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kNextPosition) + std::string(after);
}

// The document a new link target starts with: one empty paragraph, in the stored form.
std::string empty_document_text() {
  json::Object paragraph{{"type", "paragraph"}};
  json::Object document{{"type", "doc"}, {"content", json::Array{json::Value(std::move(paragraph))}}};
  return json_value_to_bytes(json::Value(std::move(document)));
}

tl::expected<void, std::string> check_file_refs(OpenStore& store, const std::set<std::string>& ref_ids) {
  if (ref_ids.empty()) return {};
  auto select = QUILLET_TRY(prepare(store, "SELECT 1 FROM file_refs WHERE ref_id = ?1"));
  for (const std::string& ref_id : ref_ids) {
    if (!is_digest_text(ref_id)) return base::fail(kFileNotRegisteredText);
    select->reset();
    QUILLET_TRY(select->bind(1, ref_id));
    if (!QUILLET_TRY(select->step())) return base::fail(kFileNotRegisteredText);
  }
  return {};
}

tl::expected<void, std::string> insert_link_target(OpenStore& store, const NoteLinkTarget& link,
                                                   std::int64_t now) {
  static const std::string sql = with_next_position(
      "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, modified_at)"
      " SELECT ?1, 1, 1, '', ?2, ",
      ", ?3 WHERE NOT EXISTS (SELECT 1 FROM retired_pages WHERE page_id = ?1)");
  auto insert = QUILLET_TRY(prepare(store, sql));
  QUILLET_TRY(insert->bind(1, link.target));
  QUILLET_TRY(insert->bind(2, empty_document_text()));
  QUILLET_TRY(insert->bind(3, now));
  QUILLET_TRY(insert->run());
  if (store.connection.changes() == 0) return base::fail(kLinkTargetRetiredText);
  return {};
}

// The texts are bound without a copy: they outlive the statement's handle.
struct RowWrite {
  std::string_view page_id;
  const Page& page;
  const std::string& document_json;
  const std::string& search_text;
  bool changed;
  std::int64_t now;
};

tl::expected<void, std::string> insert_page_row(OpenStore& store, const RowWrite& write) {
  static const std::string sql = with_next_position(
      "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, search_text,"
      " modified_at) VALUES (?1, ?2, ?3, ?4, ?5, ",
      ", ?6, ?7)");
  auto insert = QUILLET_TRY(prepare(store, sql));
  QUILLET_TRY(insert->bind_static(1, write.page_id));
  QUILLET_TRY(insert->bind(2, static_cast<std::int64_t>(write.page.schema_version)));
  QUILLET_TRY(insert->bind(3, static_cast<std::int64_t>(write.page.revision)));
  QUILLET_TRY(insert->bind_static(4, write.page.title));
  QUILLET_TRY(insert->bind_static(5, write.document_json));
  QUILLET_TRY(insert->bind_static(6, write.search_text));
  QUILLET_TRY(insert->bind(7, write.now));
  return insert->run();
}

// Position, state and the collection times stay; modified_at moves only with the content. Two
// statements rather than a CASE on the stored modified_at, which stands after the page's long
// texts: reading it walks their overflow pages.
tl::expected<void, std::string> update_page_row(OpenStore& store, const RowWrite& write) {
  auto update = QUILLET_TRY(prepare(store,
      write.changed ? "UPDATE pages SET schema_version = ?2, revision = ?3, title = ?4, document_json = ?5,"
                      " search_text = ?6, modified_at = ?7 WHERE page_id = ?1"
                    : "UPDATE pages SET schema_version = ?2, revision = ?3, title = ?4, document_json = ?5,"
                      " search_text = ?6 WHERE page_id = ?1"));
  QUILLET_TRY(update->bind_static(1, write.page_id));
  QUILLET_TRY(update->bind(2, static_cast<std::int64_t>(write.page.schema_version)));
  QUILLET_TRY(update->bind(3, static_cast<std::int64_t>(write.page.revision)));
  QUILLET_TRY(update->bind_static(4, write.page.title));
  QUILLET_TRY(update->bind_static(5, write.document_json));
  QUILLET_TRY(update->bind_static(6, write.search_text));
  if (write.changed) QUILLET_TRY(update->bind(7, write.now));
  return update->run();
}

struct RefTable {
  std::string_view remove;
  std::string_view insert;
};
constexpr RefTable kAssetRefs = {"DELETE FROM page_asset_refs WHERE page_id = ?1",
                                 "INSERT INTO page_asset_refs (page_id, asset_id) VALUES (?1, ?2)"};
constexpr RefTable kFileRefs = {"DELETE FROM page_file_refs WHERE page_id = ?1",
                                "INSERT INTO page_file_refs (page_id, ref_id) VALUES (?1, ?2)"};

// Replaces the page's rows of one reference table with one row per id, in ascending order.
tl::expected<void, std::string> replace_refs(OpenStore& store, const RefTable& table, std::string_view page_id,
                                             const std::set<std::string>& ids) {
  auto remove = QUILLET_TRY(prepare(store, table.remove));
  QUILLET_TRY(remove->bind(1, page_id));
  QUILLET_TRY(remove->run());
  if (ids.empty()) return {};
  auto insert = QUILLET_TRY(prepare(store, table.insert));
  for (const std::string& id : ids) {
    insert->reset();
    QUILLET_TRY(insert->bind(1, page_id));
    QUILLET_TRY(insert->bind(2, id));
    QUILLET_TRY(insert->run());
  }
  return {};
}

// Walks the tree for file nodes, wherever they stand.
std::set<std::string> file_ref_ids(const json::Value& document) {
  std::set<std::string> ids;
  std::vector<const json::Value*> stack{&document};
  while (!stack.empty()) {
    const json::Value* node = stack.back();
    stack.pop_back();
    const json::Value* type_value = node->find("type");
    std::string_view type;
    if (type_value != nullptr && type_value->is_string()) type = type_value->as_string();
    if (type == "file") {
      const json::Value* attrs = node->find("attrs");
      const json::Value* ref_id = attrs != nullptr ? attrs->find("refId") : nullptr;
      if (ref_id != nullptr && ref_id->is_string()) ids.insert(ref_id->as_string());
    }
    if (const json::Value* content = node->find("content"); content != nullptr && content->is_array()) {
      for (const json::Value& child : content->as_array()) stack.push_back(&child);
    }
  }
  return ids;
}

std::uint64_t as_revision(std::int64_t stored) { return stored > 0 ? static_cast<std::uint64_t>(stored) : 0; }

// "BEGIN IMMEDIATE" … "COMMIT" on statements prepared once (sqlite3_exec would parse both on
// every save); rolls back unless committed, like sql::Transaction.
class SaveTransaction {
 public:
  static tl::expected<SaveTransaction, std::string> begin(OpenStore& store) {
    QUILLET_TRY(run_cached(store, "BEGIN IMMEDIATE"));
    return SaveTransaction(store);
  }
  SaveTransaction(SaveTransaction&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  SaveTransaction& operator=(SaveTransaction&&) = delete;
  ~SaveTransaction() { rollback(); }

  // On failure the transaction is rolled back and the commit's error text answered.
  tl::expected<void, std::string> commit() {
    auto committed = run_cached(*store_, "COMMIT");
    if (!committed) {
      rollback();
      return committed;
    }
    store_ = nullptr;
    return {};
  }

 private:
  explicit SaveTransaction(OpenStore& store) : store_(&store) {}

  static tl::expected<void, std::string> run_cached(OpenStore& store, std::string_view sql) {
    return QUILLET_TRY(prepare(store, sql))->run();
  }

  void rollback() {
    if (store_ == nullptr) return;
    // SQLite may already have rolled back on its own after some errors.
    if (store_->connection.in_transaction()) (void)store_->connection.execute("ROLLBACK");
    store_ = nullptr;
  }

  OpenStore* store_;
};

// What the change check needs of the stored row: the document is compared where the row holds
// it instead of being copied out.
struct StoredForSave {
  std::int64_t revision = 0;
  bool same_title = false;
  bool same_document = false;
};

constexpr std::string_view kStoredContentSql = "SELECT revision, title, document_json FROM pages WHERE page_id = ?1";

// The retired mark, the state and the content of the page in one statement (one row always).
constexpr std::string_view kStoredForSaveSql =
    "SELECT EXISTS (SELECT 1 FROM retired_pages WHERE page_id = ?1), p.page_id IS NOT NULL, p.state, p.revision,"
    " p.title, p.document_json FROM (SELECT 1) LEFT JOIN pages AS p ON p.page_id = ?1";

// Refuses a page that was retired or moved out of the daily pages; otherwise compares the stored
// content with the page (none when the page is new). `last`, when set, describes the database as
// it is: nothing committed since that save, which found the page daily and not retired and left
// it so, with its revision, title and document.
tl::expected<std::optional<StoredForSave>, std::string> read_stored_for_save(OpenStore& store, const Page& page,
                                                                             std::string_view document_json,
                                                                             const LastSavedRow* last) {
  if (last != nullptr) {
    return std::optional<StoredForSave>(
        StoredForSave{last->revision, last->title == page.title, last->document_json == document_json});
  }
  auto select = QUILLET_TRY(prepare(store, kStoredForSaveSql));
  QUILLET_TRY(select->bind_static(1, page.page_id));
  if (!QUILLET_TRY(select->step())) return base::fail("the stored page query answered no row");
  const bool retired = select->column_int64(0) != 0;
  const bool exists = select->column_int64(1) != 0;
  if (exists && QUILLET_TRY(text_column(*select, 2, "state")) != kDailyState) return base::fail(kPageLeftDailyText);
  if (retired) return base::fail(kPageLeftDailyText);
  if (!exists) return std::optional<StoredForSave>();
  const auto [revision, title, stored_document] = QUILLET_TRY(
      read_row<std::int64_t, std::string_view, std::string_view>(*select, {"revision", "title", "document_json"}, 3));
  return std::optional<StoredForSave>(StoredForSave{revision, title == page.title, stored_document == document_json});
}

}  // namespace

std::set<std::string> collect_file_ref_ids(const json::Value& document) { return file_ref_ids(document); }

tl::expected<std::optional<std::string>, std::string> query_page_state(OpenStore& store,
                                                                       std::string_view page_id) {
  auto select = QUILLET_TRY(prepare(store, "SELECT state FROM pages WHERE page_id = ?1"));
  QUILLET_TRY(select->bind(1, page_id));
  if (!QUILLET_TRY(select->step())) return std::optional<std::string>();
  return std::optional<std::string>(QUILLET_TRY(column_as<std::string>(*select, 0, "state")));
}

tl::expected<std::optional<StoredPageContent>, std::string> query_page_content(OpenStore& store,
                                                                               std::string_view page_id) {
  auto select = QUILLET_TRY(prepare(store, kStoredContentSql));
  QUILLET_TRY(select->bind(1, page_id));
  if (!QUILLET_TRY(select->step())) return std::optional<StoredPageContent>();
  auto [revision, title, document_json] =
      QUILLET_TRY(read_row<std::int64_t, std::string, std::string>(*select, {"revision", "title", "document_json"}));
  return std::optional<StoredPageContent>(StoredPageContent{revision, std::move(title), std::move(document_json)});
}

tl::expected<SaveReceipt, std::string> save_page(OpenStore& store, std::string_view request_id, const Page& page,
                                                 const std::optional<NoteLinkTarget>& link, base::Clock& clock) {
  // Checks before the transaction; the storage mutex keeps them true until it ends.
  if (request_id.empty() || request_id.size() > kMaxRequestIdBytes) return base::fail(kInvalidSaveRequestText);
  // One walk validates the document and writes the bytes that are measured, compared and stored.
  PageDocumentFacts& facts = store.save_facts;
  QUILLET_TRY(validate_page_for_save(page, facts));
  const std::string& document_json = facts.document_json;
  for (const std::string& asset_id : facts.asset_ids) QUILLET_TRY(verify_page_asset(store, asset_id));
  QUILLET_TRY(check_file_refs(store, facts.file_ref_ids));
  const std::int64_t now = std::max<std::int64_t>(clock.unix_millis(), 0);

  // The guard rolls back on every early return below.
  auto transaction = QUILLET_TRY(SaveTransaction::begin(store));

  // The last save answers for the stored row only if nothing committed since; it is let go
  // until this save commits, so a failed save leaves none.
  LastSavedRow& last = store.last_saved;
  const bool last_holds =
      last.held && last.page_id == page.page_id && store.connection.data_version() == last.data_version;
  last.held = false;
  const std::optional<StoredForSave> stored =
      QUILLET_TRY(read_stored_for_save(store, page, document_json, last_holds ? &last : nullptr));

  if (link) {
    if (!stored) return base::fail(kLinkSourceMissingText);
    if (link->base == std::numeric_limits<std::uint64_t>::max()) return base::fail(kInvalidBaseText);
    if (page.revision != link->base + 1 || as_revision(stored->revision) != link->base) {
      return base::fail(kLinkSourceChangedText);
    }
    QUILLET_TRY(insert_link_target(store, *link, now));
  }

  bool changed = true;
  if (stored) {
    changed = !stored->same_title || !stored->same_document;
    const std::uint64_t stored_revision = as_revision(stored->revision);
    if (page.revision < stored_revision || (page.revision == stored_revision && changed)) {
      return base::fail(kRevisionConflictText);
    }
  }

  const RowWrite write{page.page_id, page, document_json, facts.search_text, changed, now};
  QUILLET_TRY(stored ? update_page_row(store, write) : insert_page_row(store, write));
  // Reference rows the last save left and nothing changed since are not written again.
  const bool refs_hold = last_holds && last.asset_ids == facts.asset_ids && last.file_ref_ids == facts.file_ref_ids;
  if (!refs_hold) {
    QUILLET_TRY(replace_refs(store, kAssetRefs, page.page_id, facts.asset_ids));
    QUILLET_TRY(replace_refs(store, kFileRefs, page.page_id, facts.file_ref_ids));
  }
  QUILLET_TRY(transaction.commit());

  if (const auto version = store.connection.data_version()) {
    last.data_version = *version;
    last.page_id = page.page_id;
    last.revision = static_cast<std::int64_t>(page.revision);
    last.title = page.title;
    // The buffers trade places: the next walk writes over the document before this one.
    last.document_json.swap(facts.document_json);
    if (!refs_hold) {
      last.asset_ids = facts.asset_ids;
      last.file_ref_ids = facts.file_ref_ids;
    }
    last.held = true;
  }
  return SaveReceipt{std::string(request_id), page.page_id, page.revision};
}

}  // namespace quillet::storage
