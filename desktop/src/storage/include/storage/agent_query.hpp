// The storage side of the agent's page reads: one stored page with its collection (and, for a
// deleted page, the collection it came from), and the agent's form of the page-candidate query.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "records/page.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

// The page with this id among deleted pages (`deleted`) or among daily and archived ones;
// nothing when it is not there.
tl::expected<std::optional<AgentDocument>, std::string> read_page_for_agent(OpenStore& store,
                                                                            std::string_view page_id, bool deleted);

// Candidates for the agent: any of the four scopes, no page left out, keywords matching file
// names too, summaries of the first 160 characters. Answered from the search index, with the
// plain statement (`query_page_candidates` without a source) where only it can judge.
tl::expected<PageCandidateList, std::string> query_agent_pages(OpenStore& store, std::string_view query,
                                                               std::string_view scope, std::uint32_t offset,
                                                               std::uint32_t limit, const std::vector<Overlay>& live);

}  // namespace quillet::storage
