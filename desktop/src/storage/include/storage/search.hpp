// Page search: keywords from a query, the filter and order over daily (and archived) pages,
// the 51/12-row paging, the summary cut around the first match, and the check of a picked
// result before its page is handed out. `search_notes` answers from the search index (derived
// from the database, kept in step with it); `search_notes_reference` is the same search as one
// plain statement, which the index must always agree with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "records/page.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

inline constexpr std::string_view kQueryTooLongText = "搜索内容过长";
inline constexpr std::string_view kTooManyKeywordsText = "搜索关键词过多";
inline constexpr std::string_view kInvalidSearchTargetText = "无效搜索目标";
inline constexpr std::string_view kSearchPageChangedText = "页面已改变，请从更新后的结果重新打开";

inline constexpr std::size_t kMaxQueryBytes = 512;
inline constexpr std::size_t kMaxKeywords = 32;
inline constexpr std::uint32_t kMaxSearchOffset = 1'000'000;
inline constexpr std::size_t kSearchResultsPerCall = 50;
inline constexpr std::size_t kBlankQueryRows = 12;

// The white space between keywords: 9 to 13, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_query_white_space(char32_t c);

// The pieces of `query` between white space, empty pieces dropped, each lower-cased with
// `unicode_lower`. Fails only for text that is not UTF-8.
tl::expected<std::vector<std::string>, std::string> split_keywords(std::string_view query);

// Up to 150 characters of `source` from 28 characters before the first match of any keyword in
// its lower-cased form, with "…" where text was cut off at either end.
std::string summarize_search_text(std::string_view source, const std::vector<std::string>& keywords);
// The same for a caller that holds `unicode_lower(source)` already.
std::string summarize_lowered_text(std::string_view source, std::string_view lowered,
                                   const std::vector<std::string>& keywords);

// Daily pages (and archived ones with `archived`) holding every keyword in the title, the text
// or a referenced file's name; title hits first, then newest first. 50 items a call.
tl::expected<SearchResults, std::string> search_notes(OpenStore& store, std::string_view query, bool archived,
                                                      std::uint32_t offset);

// `search_notes` as one statement over every row, lower-casing in SQL (no index).
tl::expected<SearchResults, std::string> search_notes_reference(OpenStore& store, std::string_view query,
                                                                bool archived, std::uint32_t offset);

// Starts reading the search index in the background, so that the first search a little later
// answers in its usual time; a search made earlier waits for that read. Best effort: where the
// read cannot start, the first search reads the index itself.
tl::expected<void, std::string> start_search_index_build(OpenStore& store);

// A stored page's search text, as the summaries cut it.
tl::expected<std::string, std::string> stored_search_text(OpenStore& store, std::string_view page_id);
// A stored page's title and search text.
tl::expected<std::pair<std::string, std::string>, std::string> stored_title_and_text(OpenStore& store,
                                                                                    std::string_view page_id);

// The picked page, while it is still in `state` at `revision`, with its file names.
tl::expected<SearchTarget, std::string> resolve_search_target(OpenStore& store, std::string_view page_id,
                                                              std::string_view state, std::uint64_t revision);

}  // namespace quillet::storage
