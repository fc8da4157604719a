// The page-candidate statement and the note-link operations.
#include "storage/note_links.hpp"

#include <utility>

#include "base/utf8.hpp"
#include "json/codec.hpp"
#include "storage/columns.hpp"
#include "storage/document.hpp"
#include "storage/indexed_candidates.hpp"
#include "storage/reads.hpp"
#include "storage/save.hpp"
#include "storage/search.hpp"

namespace quillet::storage {

namespace {

// Parameters: ?1 the overlays as one JSON array, ?2 the scope, then the source when given, then
// one per keyword. The row count and offset are checked numbers.
std::string candidate_statement(std::size_t keywords, bool with_source, std::uint32_t rows, std::uint32_t offset) {
  // An overlay replaces title and text only where the stored page is daily; one for an archived,
  // deleted or retired page has no effect. An overlay of a page in neither table becomes a daily
  // row with the largest 64-bit position, so it sorts after the stored daily pages, as
  // Entry::position does for the index. The first CASE lets in either the deleted pages or the
  // daily and archived ones, and the last WHERE narrows that to the scope.
  std::string sql = R"sql(
WITH live AS MATERIALIZED (
  SELECT key AS live_index,
         json_extract(value, '$.pageId') AS page_id,
         json_extract(value, '$.title') AS title,
         json_extract(value, '$.text') AS text,
         json_extract(value, '$.files') AS files
  FROM json_each(?1)
),
candidates AS (
  SELECT p.page_id AS page_id,
         CASE WHEN l.live_index IS NULL THEN p.title ELSE l.title END AS title,
         CASE WHEN l.live_index IS NULL THEN p.search_text ELSE l.text END AS text,
         p.revision AS revision, p.state AS state, p.position AS position,
         l.live_index AS live_index, l.files AS files
  FROM pages AS p LEFT JOIN live AS l ON l.page_id = p.page_id AND p.state = 'daily'
  WHERE CASE WHEN ?2 = 'deleted' THEN p.state = 'deleted' ELSE p.state IN ('daily', 'archived') END
  UNION ALL
  SELECT l.page_id, l.title, l.text, NULL, 'daily', 9223372036854775807, l.live_index, l.files
  FROM live AS l
  WHERE NOT EXISTS (SELECT 1 FROM pages WHERE pages.page_id = l.page_id)
    AND NOT EXISTS (SELECT 1 FROM retired_pages WHERE retired_pages.page_id = l.page_id)
)
SELECT page_id, title, text, revision, state, live_index FROM candidates
WHERE (?2 = 'all' OR state = ?2))sql";
  // ?1 and ?2 are taken, so numbering goes on from 3 and must match the bind order in
  // query_page_candidates. With a source and two keywords, the source is ?3 and the keywords ?4
  // and ?5; without a source the keywords are ?3 and ?4.
  int next = 3;
  if (with_source) sql += " AND page_id <> ?" + std::to_string(next++);
  std::string title_hit;
  for (std::size_t i = 0; i < keywords; ++i) {
    const std::string k = "?" + std::to_string(next++);
    // The keywords are joined by AND, but each may match in a different place: one in the title,
    // another in the text.
    sql += "\n  AND (instr(unicode_lower(title), " + k + ") > 0 OR instr(unicode_lower(text), " + k + ") > 0";
    // File names count only when no source is given. A row with an overlay is judged by the
    // overlay's own file list, since its stored references may differ from what is open; other
    // rows have NULL in files and go through page_file_refs.
    if (!with_source) {
      sql += " OR CASE WHEN files IS NOT NULL THEN EXISTS (SELECT 1 FROM json_each(files) AS j"
             " JOIN file_refs AS f ON f.ref_id = j.value WHERE instr(unicode_lower(f.name), " + k + ") > 0)"
             " ELSE EXISTS (SELECT 1 FROM page_file_refs AS r JOIN file_refs AS f ON f.ref_id = r.ref_id"
             " WHERE r.page_id = candidates.page_id AND instr(unicode_lower(f.name), " + k + ") > 0) END";
    }
    sql += ")";
    title_hit += (i == 0 ? "" : " OR ") + std::string("instr(unicode_lower(title), ") + k + ") > 0";
  }
  sql += "\nORDER BY ";
  // The comparison yields 1 or 0, so DESC puts rows with at least one keyword in the title first.
  // Without keywords title_hit is empty and the term has to be left out.
  if (keywords > 0) sql += "(" + title_hit + ") DESC, ";
  // page_id settles equal positions, which overlays of pages not stored always share. Without it,
  // rows could move between one OFFSET and the next.
  sql += "CASE WHEN state = 'daily' THEN 0 ELSE 1 END, position, page_id";
  sql += "\nLIMIT " + std::to_string(rows) + " OFFSET " + std::to_string(offset);
  return sql;
}

// Null when attrs or the key is absent or the value is not a string, so callers can use as_string
// on a non-null result. The pointer leads into the node's own tree and is good only as long as
// that is.
const json::Value* string_attr(const json::Value& node, std::string_view key) {
  const json::Value* attrs = node.find("attrs");
  const json::Value* value = attrs != nullptr ? attrs->find(key) : nullptr;
  return value != nullptr && value->is_string() ? value : nullptr;
}

}  // namespace

tl::expected<PageCandidateList, std::string> query_page_candidates(OpenStore& store, std::string_view query,
                                                                   std::string_view scope, std::uint32_t offset,
                                                                   std::uint32_t limit,
                                                                   const std::vector<Overlay>& live,
                                                                   std::optional<std::string_view> source) {
  const auto keywords = QUILLET_TRY(detail::candidate_keywords(query, scope, offset, limit));
  // Only the first overlay of each page is kept. A second one would join the same page again and
  // list it twice.
  const std::vector<Overlay> overlays = detail::distinct_overlays(live);

  struct Row {
    std::string page_id, title, text, state;
    std::uint64_t revision = 0;
  };
  std::vector<Row> rows;
  {
    // One row more than the limit is asked for, just to learn whether another page follows. With
    // offset 40 and limit 20, a 21st row sets more, is dropped, and next_offset becomes 60.
    auto select =
        QUILLET_TRY(store.connection.prepare(candidate_statement(keywords.size(), source.has_value(), limit + 1, offset)));
    int next = 1;
    QUILLET_TRY(select.bind(next++, write_overlays(overlays)));
    QUILLET_TRY(select.bind(next++, scope));
    if (source) QUILLET_TRY(select.bind(next++, *source));
    for (const std::string& keyword : keywords) QUILLET_TRY(select.bind(next++, keyword));
    while (QUILLET_TRY(select.step())) {
      auto [page_id, title, text] =
          QUILLET_TRY(read_row<std::string, std::string, std::string>(select, {"page_id", "title", "text"}));
      std::string state = QUILLET_TRY(column_as<std::string>(select, 4, "state"));
      Row candidate{std::move(page_id), std::move(title), std::move(text), std::move(state), 0};
      // An overlay's revision is taken from the overlay itself: SQL integers stop at 2^63 - 1.
      if (select.column_is_null(5)) {
        candidate.revision = QUILLET_TRY(unsigned_column<std::uint64_t>(select, 3, "revision"));
      } else {
        // live_index is the overlay's place in the JSON array, so this lookup relies on
        // write_overlays keeping the order of the same deduplicated list.
        const auto index = QUILLET_TRY(unsigned_column<std::size_t>(select, 5, "live_index"));
        if (index >= overlays.size()) return base::fail(kNoRowsText);
        candidate.revision = overlays[index].revision;
      }
      rows.push_back(std::move(candidate));
    }
  }

  PageCandidateList list;
  list.more = rows.size() > limit;
  if (list.more) {
    rows.resize(limit);
    list.next_offset = offset + limit;
  }
  for (Row& row : rows) {
    // With a source the summary is built around the keywords; without one it is the start of the
    // text, cut by characters.
    std::string summary = source ? summarize_search_text(row.text, keywords)
                                 : std::string(base::utf8_cut_chars(row.text, detail::kAgentSummaryChars));
    list.items.push_back(PageCandidate{std::move(row.page_id), std::move(row.title), std::move(summary), row.revision,
                                       std::move(row.state)});
  }
  return list;
}

tl::expected<PageCandidateList, std::string> note_link_query(OpenStore& store, std::string_view source,
                                                             std::string_view query, bool archived,
                                                             std::uint32_t offset, const std::vector<Overlay>& live) {
  const std::string_view scope = archived ? "all" : "daily";
  const auto keywords = QUILLET_TRY(detail::candidate_keywords(query, scope, offset, kNoteLinkCandidatesPerCall));
  const std::vector<Overlay> overlays = detail::distinct_overlays(live);
  // An empty result means the index cannot answer, for example inside a transaction or when an
  // overlay holds a NUL byte. The statement then answers instead, so both paths must give the same
  // rows in the same order.
  auto list = QUILLET_TRY(detail::indexed_candidates(
      store, detail::CandidateQuery{source, keywords, scope, offset, kNoteLinkCandidatesPerCall, overlays}));
  if (list) return std::move(*list);
  return note_link_query_reference(store, source, query, archived, offset, live);
}

tl::expected<PageCandidateList, std::string> note_link_query_reference(OpenStore& store, std::string_view source,
                                                                       std::string_view query, bool archived,
                                                                       std::uint32_t offset,
                                                                       const std::vector<Overlay>& live) {
  // The scope and limit must stay equal to those in note_link_query, or an offset obtained from
  // one path would not fit the other.
  return query_page_candidates(store, query, archived ? "all" : "daily", offset, kNoteLinkCandidatesPerCall, live,
                               source);
}

tl::expected<std::vector<NoteLinkMeta>, std::string> note_link_metadata(OpenStore& store,
                                                                        const std::vector<std::string>& ids) {
  // The ids travel as one JSON array, so a single parameter serves any number of them. Unknown ids
  // are simply absent, a repeated id gives one row, and the order is not that of the ids.
  auto select = QUILLET_TRY(store.connection.prepare(
      "SELECT page_id, title, state, revision FROM pages WHERE page_id IN (SELECT value FROM json_each(?1))"));
  QUILLET_TRY(select.bind(1, json::to_json(ids)));
  std::vector<NoteLinkMeta> found;
  while (QUILLET_TRY(select.step())) {
    auto [page_id, title, state, revision] = QUILLET_TRY(read_row<std::string, std::string, std::string, std::uint64_t>(
        select, {"page_id", "title", "state", "revision"}));
    found.push_back(NoteLinkMeta{std::move(page_id), std::move(title), std::move(state), revision});
  }
  return found;
}

bool has_note_link(const json::Value& document, std::string_view target, std::string_view block) {
  // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack. Children
  // are visited last first, which does not matter because only the existence of a match is asked.
  std::vector<const json::Value*> stack{&document};
  while (!stack.empty()) {
    const json::Value* node = stack.back();
    stack.pop_back();
    const json::Value* type = node->find("type");
    if (type != nullptr && type->is_string() && type->as_string() == "noteLink") {
      const json::Value* target_id = string_attr(*node, "targetPageId");
      const json::Value* block_id = string_attr(*node, "blockId");
      // Both attributes must match on the same node; a link to the target from another block does
      // not count.
      if (target_id != nullptr && block_id != nullptr && target_id->as_string() == target &&
          block_id->as_string() == block) {
        return true;
      }
    }
    if (const json::Value* content = node->find("content"); content != nullptr && content->is_array()) {
      for (const json::Value& child : content->as_array()) stack.push_back(&child);
    }
  }
  return false;
}

// True only when the source is stored exactly as given, the target has a state, and the document
// holds the link. It reads without writing.
tl::expected<bool, std::string> confirm_note_link(OpenStore& store, const Page& page, std::string_view target,
                                                  std::string_view block) {
  // The comparison is by bytes, so a stored document with the same meaning but another spelling
  // counts as not saved.
  const std::string document_json = json_value_to_bytes(page.document);
  bool source_saved = false;
  {
    auto select =
        QUILLET_TRY(store.connection.prepare("SELECT revision, state, title, document_json FROM pages WHERE page_id = ?1"));
    QUILLET_TRY(select.bind(1, page.page_id));
    if (QUILLET_TRY(select.step())) {
      const auto [revision, state, title, stored_document] =
          QUILLET_TRY(read_row<std::int64_t, std::string_view, std::string_view, std::string_view>(
              select, {"revision", "state", "title", "document_json"}));
      // The sign is checked before the cast, because -1 would otherwise turn into the largest
      // unsigned revision.
      source_saved = revision >= 0 && static_cast<std::uint64_t>(revision) == page.revision && state == "daily" &&
                     title == page.title && stored_document == document_json;
    }
  }
  if (!source_saved) return false;
  const std::optional<std::string> target_state = QUILLET_TRY(query_page_state(store, target));
  return target_state.has_value() && has_note_link(page.document, target, block);
}

tl::expected<void, std::string> create_note_link_target(OpenStore& store, const Page& page, std::string_view target,
                                                        std::string_view block, std::uint64_t base,
                                                        base::Clock& clock) {
  // A page cannot be its own target, and the link must already be in the document being saved.
  if (!is_identifier_text(target) || target == page.page_id || !has_note_link(page.document, target, block)) {
    return base::fail(kInvalidNoteLinkText);
  }
  // When the source and target are already in place, the call succeeds without saving again, so
  // repeating it is harmless.
  if (QUILLET_TRY(confirm_note_link(store, page, target, block))) return {};
  QUILLET_TRY(save_page(store, block, page, NoteLinkTarget{std::string(target), base}, clock));
  return {};
}

}  // namespace quillet::storage
