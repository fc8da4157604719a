// Agent page reads over the page reads, and the candidate query over the search index.
#include "storage/agent_query.hpp"

#include "storage/columns.hpp"
#include "storage/indexed_candidates.hpp"
#include "storage/note_links.hpp"
#include "storage/reads.hpp"

namespace quillet::storage {

// No matching row is a success holding an empty optional, whether the page does not exist or sits
// in the other group; the error side is for failures of the query or the load.
tl::expected<std::optional<AgentDocument>, std::string> read_page_for_agent(OpenStore& store,
                                                                            std::string_view page_id, bool deleted) {
  std::string state;
  std::optional<std::string> from;
  {
    // The braces end the statement's life before the page itself is loaded. With ?2 = 1 the CASE
    // accepts 'deleted' alone, and with 0 it accepts 'daily' or 'archived', so a row in some
    // further state is not found either way.
    auto select = QUILLET_TRY(store.connection.prepare(
        "SELECT state, deleted_from FROM pages WHERE page_id = ?1"
        " AND CASE WHEN ?2 THEN state = 'deleted' ELSE state IN ('daily', 'archived') END"));
    QUILLET_TRY(select.bind(1, page_id));
    QUILLET_TRY(select.bind(2, deleted ? 1 : 0));
    if (!QUILLET_TRY(select.step())) return std::optional<AgentDocument>();
    state = QUILLET_TRY(column_as<std::string>(select, 0, "state"));
    // NULL stays nullopt, so a page with no recorded origin differs from one whose origin is an
    // empty text.
    if (!select.column_is_null(1)) from = QUILLET_TRY(column_as<std::string>(select, 1, "deleted_from"));
  }
  Page page = QUILLET_TRY(load_page_with_state(store, page_id, state));
  return std::optional<AgentDocument>(AgentDocument{std::move(page), std::move(state), std::move(from)});
}

tl::expected<PageCandidateList, std::string> query_agent_pages(OpenStore& store, std::string_view query,
                                                               std::string_view scope, std::uint32_t offset,
                                                               std::uint32_t limit, const std::vector<Overlay>& live) {
  // An error over the arguments returns here, before either search path runs.
  const auto keywords = QUILLET_TRY(detail::candidate_keywords(query, scope, offset, limit));
  const std::vector<Overlay> overlays = detail::distinct_overlays(live);
  auto list = QUILLET_TRY(
      detail::indexed_candidates(store, detail::CandidateQuery{std::nullopt, keywords, scope, offset, limit, overlays}));
  // An empty optional means the index gave no list, and the query then goes to the page scan below
  // with the raw query and the unfiltered overlays. An error from the index has already returned
  // and does not fall back.
  if (list) return std::move(*list);
  return query_page_candidates(store, query, scope, offset, limit, live, std::nullopt);
}

}  // namespace quillet::storage
