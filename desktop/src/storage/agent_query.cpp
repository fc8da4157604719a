// Agent page reads over the page reads and the candidate query.
#include "storage/agent_query.hpp"

#include "storage/columns.hpp"
#include "storage/failures.hpp"
#include "storage/note_links.hpp"
#include "storage/reads.hpp"

namespace quillet::storage {

tl::expected<std::optional<AgentDocument>, std::string> read_page_for_agent(OpenStore& store,
                                                                            std::string_view page_id, bool deleted) {
  std::string state;
  std::optional<std::string> from;
  {
    auto select = store.connection.prepare(
        "SELECT state, deleted_from FROM pages WHERE page_id = ?1"
        " AND CASE WHEN ?2 THEN state = 'deleted' ELSE state IN ('daily', 'archived') END");
    if (!select) return fail(select);
    if (auto bound = select->bind(1, page_id); !bound) return fail(bound);
    if (auto bound = select->bind(2, deleted ? 1 : 0); !bound) return fail(bound);
    auto row = select->step();
    if (!row) return fail(row);
    if (!*row) return std::optional<AgentDocument>();
    auto stored_state = text_column(*select, 0, "state");
    if (!stored_state) return fail(stored_state);
    state = std::string(*stored_state);
    if (!select->column_is_null(1)) {
      auto deleted_from = text_column(*select, 1, "deleted_from");
      if (!deleted_from) return fail(deleted_from);
      from = std::string(*deleted_from);
    }
  }
  auto page = load_page_with_state(store, page_id, state);
  if (!page) return fail(page);
  return std::optional<AgentDocument>(AgentDocument{std::move(*page), std::move(state), std::move(from)});
}

tl::expected<PageCandidateList, std::string> query_agent_pages(OpenStore& store, std::string_view query,
                                                               std::string_view scope, std::uint32_t offset,
                                                               std::uint32_t limit, const std::vector<Overlay>& live) {
  return query_page_candidates(store, query, scope, offset, limit, live, std::nullopt);
}

}  // namespace quillet::storage
