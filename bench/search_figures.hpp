// The search figures at scale, printed in one run after the benchmarks.
#pragma once

#include "search_store.hpp"

namespace search_bench {

// On `store` (10,000 pages of about 5 KB): the five planted queries through `note_search` and
// the agent's query, the first and the hundredth page of a common word, the first search three
// seconds after start-up and one made at once, and the index's memory beside the search text;
// then the same queries and memory on 100,000 pages of about 1 KB.
void print_scale_figures(SearchStore& store);

}  // namespace search_bench
