// The page-candidate query answered from the search index, for both its forms: the note-link
// picker's (a source page left out, keywords in titles and texts, summaries cut around the
// match) and the agent's (any scope, keywords in file names too, the first 160 characters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "records/page.hpp"
#include "storage/open_store.hpp"
#include "storage/search_index.hpp"

namespace quillet::storage::detail {

inline constexpr std::size_t kAgentSummaryChars = 160;

struct CandidateQuery {
  std::optional<std::string_view> source;  // the note-link form when set
  const std::vector<std::string>& keywords;
  std::string_view scope;  // "all", "daily", "archived" or "deleted"
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  const std::vector<Overlay>& overlays;  // one per page
};

// The keywords of a candidate query, or "Invalid query or pagination" for a query, scope,
// offset or limit the query refuses.
tl::expected<std::vector<std::string>, std::string> candidate_keywords(std::string_view query, std::string_view scope,
                                                                      std::uint32_t offset, std::uint32_t limit);

// One overlay per page: the first one sent wins.
std::vector<Overlay> distinct_overlays(const std::vector<Overlay>& live);

// The candidates as the plain statement finds them, from the connection's search index brought
// in step first; nothing when only the statement can answer (the caller then runs it).
tl::expected<std::optional<PageCandidateList>, std::string> indexed_candidates(OpenStore& store,
                                                                               const CandidateQuery& query);

}  // namespace quillet::storage::detail
