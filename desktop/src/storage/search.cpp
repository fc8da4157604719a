// Page search over the search index, the same search as one statement, summaries and the
// check of a picked result.
#include "storage/search.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "storage/columns.hpp"
#include "storage/files.hpp"
#include "storage/reads.hpp"
#include "storage/search_index.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage {

namespace {

// When a match lies deeper than this many characters into the text, the excerpt starts this many
// before it, so the reader sees some context ahead of the keyword.
constexpr std::size_t kSummaryLeadChars = 28;
// The ellipses are added on top of this, so a summary cut at both ends is 152 characters long.
constexpr std::size_t kExcerptChars = 150;
constexpr std::string_view kEllipsis = "\u2026";

// The code point starting at `text[at]` of valid UTF-8, and its length in bytes.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  // The step through unsigned char matters where plain char is signed: byte 0xE3 would otherwise
  // widen to 0xFFFFFFE3 and fail every range test below.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  const char32_t lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // These range tests hold only at the start of a character. A continuation byte (0x80 to 0xBF)
  // would pass as a two-byte lead, so the caller checks validity first and steps by `length`. For
  // example, E3 80 80 takes the three-byte branch and gives 0x3000.
  if (lead < 0xE0) {
    length = 2;
    return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  if (lead < 0xF0) {
    length = 3;
    return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  }
  length = 4;
  return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

using detail::Keyword;
constexpr auto contains = detail::contains_bytes;

// False for an empty keyword list, so callers treat a blank query as its own case. The comparison
// is by bytes: both sides must already be lower-cased.
bool contains_any(std::string_view text, const std::vector<std::string>& keywords) {
  return std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return contains(text, k); });
}

// The limits shared by both ways of searching. The byte length is tested before splitting, so an
// overlong query is never lower-cased; the keyword count is known only afterwards. An empty list
// is a valid result and means a blank query.
tl::expected<std::vector<std::string>, std::string> check_query(std::string_view query, std::uint32_t offset) {
  if (query.size() > kMaxQueryBytes || offset > kMaxSearchOffset) return base::fail(kQueryTooLongText);
  auto keywords = QUILLET_TRY(split_keywords(query));
  if (keywords.size() > kMaxKeywords) return base::fail(kTooManyKeywordsText);
  return keywords;
}

// A keyword query asks for one row beyond a full call, which lets finish tell whether more exist
// without counting all the hits.
std::size_t row_limit(const std::vector<std::string>& keywords) {
  return keywords.empty() ? kBlankQueryRows : kSearchResultsPerCall + 1;
}

// 51 rows read make `more`; the 51st is not an item.
SearchResults finish(std::vector<SearchHit> rows) {
  SearchResults results;
  results.more = rows.size() > kSearchResultsPerCall;
  if (results.more) rows.resize(kSearchResultsPerCall);
  results.items = std::move(rows);
  return results;
}

// ---- over the index ----

// `title_checked`: the title is known to hold none of the keywords.
bool matches_all(const detail::IndexedPage& page, const std::vector<Keyword>& keywords, bool title_checked) {
  // Each keyword may be found in a different place, one in the title and another in a file name,
  // but a single keyword found nowhere rejects the page. The page text is searched only when the
  // title and file names lack the keyword.
  for (const Keyword& keyword : keywords) {
    if (!title_checked && contains(page.lower_title(), keyword.text)) continue;
    const auto& files = page.files();
    const bool in_file = std::any_of(files.begin(), files.end(), [&](const detail::IndexedFile& file) {
      return contains(file.lower_name, keyword.text);
    });
    if (!in_file && !contains(page.lower_text(), keyword.text)) return false;
  }
  return true;
}

// The memo slot of the index that holds the SearchScan. The index empties its slots when its
// content changes, which matters because a scan stores ordinals that mean nothing in other
// content.
constexpr std::size_t kSearchMemo = 0;

// The hits of one query in result order, found as far as a call has needed them; the index
// keeps it until it changes, so a later page of the same query carries on where this stopped.
struct SearchScan final : detail::ScanMemo {
  // The keywords in query order, kept to recognise a repeated query. `keywords` below holds the
  // same texts sorted longest first, so it can't serve for that comparison.
  std::vector<std::string> given;
  bool archived = false;
  std::vector<Keyword> keywords;
  // Both sets come from the filter and are only a first sieve: a page outside them is skipped
  // unread, while a page inside still has to be checked against its real text. They stay unset for
  // a blank query, which doesn't consult them.
  detail::OrdinalSet may_hold;
  detail::OrdinalSet title_may_hold;
  enum class Phase { titles, rest, done } phase = Phase::titles;
  // Position in the index order where the next call resumes. Both keyword phases walk the whole
  // order, so it goes back to 0 between them.
  std::size_t next = 0;
  std::vector<std::uint32_t> rows;

  // Title hits first, each group newest first: the title group is complete before any other
  // page is placed. Pages are read only where the filter lets them by.
  void advance(const detail::SearchIndex& index, std::size_t wanted) {
    // `wanted` is the total number of rows counted from the first hit, not how many to add.
    const std::vector<std::uint32_t>& order = index.ordered();
    const auto in_scope = [&](std::uint32_t ordinal) { return archived || !index.is_archived(ordinal); };
    if (keywords.empty()) {
      for (; next < order.size() && rows.size() < wanted; ++next) {
        if (in_scope(order[next])) rows.push_back(order[next]);
      }
      if (next == order.size()) phase = Phase::done;
      return;
    }
    if (phase == Phase::titles) {
      for (; next < order.size() && rows.size() < wanted; ++next) {
        const std::uint32_t ordinal = order[next];
        // The cheap set lookups come first, so most of the work of fetching and searching a page
        // is spent on likely title hits.
        if (!may_hold.has(ordinal) || !title_may_hold.has(ordinal) || !in_scope(ordinal)) continue;
        const detail::IndexedPage& page = index.page(ordinal);
        // One keyword in the title puts the page in this group, but the others may be in its text
        // or files, so all of them are still checked.
        if (contains_any(page.lower_title(), given) && matches_all(page, keywords, false)) rows.push_back(ordinal);
      }
      // Stopping short of the end means enough rows were found. The phase stays as it is, and a
      // later call goes on from `next`.
      if (next < order.size()) return;
      phase = Phase::rest;
      next = 0;
    }
    if (phase == Phase::rest) {
      for (; next < order.size() && rows.size() < wanted; ++next) {
        const std::uint32_t ordinal = order[next];
        if (!may_hold.has(ordinal) || !in_scope(ordinal)) continue;
        const detail::IndexedPage& page = index.page(ordinal);
        // Title hits were placed, or ruled out, by the first group.
        if (title_may_hold.has(ordinal) && contains_any(page.lower_title(), given)) continue;
        // The title is known to hold no keyword here, either from the filter or from the check
        // above, so matches_all can skip it.
        if (matches_all(page, keywords, true)) rows.push_back(ordinal);
      }
      // Once done, a call that wants more rows than exist no longer triggers another walk.
      if (next == order.size()) phase = Phase::done;
    }
  }
};

// The summary source: the text when it holds a keyword (or there are none), else the first
// file name holding one, else the title holding one, else the text.
tl::expected<SearchHit, std::string> hit_of(OpenStore& store, const detail::IndexedPage& page,
                                            const std::vector<std::string>& keywords) {
  // The index is searched in lower case, so the title and text to show, with their own capitals,
  // are read from the database.
  auto [title, text] = QUILLET_TRY(stored_title_and_text(store, page.page_id));
  SearchHit hit{page.page_id, std::move(title), {}, page.revision, page.archived ? "archived" : "daily"};
  if (!keywords.empty() && !contains_any(page.lower_text(), keywords)) {
    for (const detail::IndexedFile& file : page.files()) {
      if (contains_any(file.lower_name, keywords)) {
        hit.summary = summarize_lowered_text(file.name, file.lower_name, keywords);
        return hit;
      }
    }
    if (contains_any(page.lower_title(), keywords)) {
      hit.summary = summarize_lowered_text(hit.title, page.lower_title(), keywords);
      return hit;
    }
  }
  hit.summary = summarize_lowered_text(text, page.lower_text(), keywords);
  return hit;
}

tl::expected<SearchResults, std::string> search_index(OpenStore& store, detail::SearchIndex& index,
                                                      const std::vector<std::string>& given, bool archived,
                                                      std::uint32_t offset) {
  std::unique_ptr<detail::ScanMemo>& memo = index.memo(kSearchMemo);
  // An empty slot gives a null pointer here too, so a first query and a changed one are both
  // handled by building a fresh scan.
  auto* scan = dynamic_cast<SearchScan*>(memo.get());
  // The offset is deliberately no part of this comparison: the next page of the same query must
  // find the same scan.
  if (scan == nullptr || scan->given != given || scan->archived != archived) {
    auto fresh = std::make_unique<SearchScan>();
    fresh->given = given;
    fresh->archived = archived;
    fresh->keywords = detail::keywords_of(given);
    if (!given.empty()) {
      fresh->may_hold = index.may_hold_all(fresh->keywords);
      fresh->title_may_hold = index.title_may_hold_any(fresh->keywords);
    }
    scan = fresh.get();
    memo = std::move(fresh);
  }
  // With 50 results per call, a keyword query at offset 50 wants 50 + 51 = 101 rows. Rows 50 to
  // 100 become 51 hits, and finish drops the last one and sets `more`.
  const std::size_t wanted = offset + row_limit(given);
  if (scan->phase != SearchScan::Phase::done && scan->rows.size() < wanted) scan->advance(index, wanted);

  std::vector<SearchHit> hits;
  // The scan may hold more rows than wanted after an earlier call with a larger offset, hence the
  // upper bound. An offset past the last row gives an empty result.
  for (std::size_t i = offset; i < std::min(scan->rows.size(), wanted); ++i) {
    hits.push_back(QUILLET_TRY(hit_of(store, index.page(scan->rows[i]), given)));
  }
  return finish(std::move(hits));
}

// ---- as one statement ----

// The filter and order of the search; keywords are the parameters ?1 to ?N.
std::string search_statement(std::size_t keywords, bool archived, std::size_t limit, std::uint32_t offset) {
  // Each keyword adds one AND group that accepts the title, the text or an attached file name.
  // Numbered parameters let a keyword appear several times in the statement while being bound
  // once.
  std::string sql = "SELECT page_id, title, search_text, revision, state FROM pages WHERE ";
  sql += archived ? "state IN ('daily', 'archived')" : "state = 'daily'";
  std::string title_hit;
  for (std::size_t i = 1; i <= keywords; ++i) {
    const std::string k = "?" + std::to_string(i);
    sql += " AND (instr(unicode_lower(title), " + k + ") > 0 OR instr(unicode_lower(search_text), " + k +
           ") > 0 OR EXISTS (SELECT 1 FROM page_file_refs AS r JOIN file_refs AS f ON f.ref_id = r.ref_id"
           " WHERE r.page_id = pages.page_id AND instr(unicode_lower(f.name), " +
           k + ") > 0))";
    // Collects the OR of the title tests. It evaluates to 1 or 0, so sorting it in descending
    // order puts title hits first, as the titles phase of SearchScan does.
    title_hit += (i == 1 ? "" : " OR ") + std::string("instr(unicode_lower(title), ") + k + ") > 0";
  }
  sql += " ORDER BY ";
  // Without keywords the parentheses would be empty, which is not valid SQL.
  if (keywords > 0) sql += "(" + title_hit + ") DESC, ";
  // The page id settles ties in time and state, so that successive offsets cut the same sequence.
  sql += "modified_at DESC, CASE state WHEN 'daily' THEN 0 ELSE 1 END, page_id";
  // Both numbers are bounded before they get here.
  sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
  return sql;
}

// The summary source chosen as in hit_of, lower-casing here; file names only when needed.
tl::expected<std::string, std::string> reference_summary(OpenStore& store, std::string_view page_id,
                                                         std::string_view title, std::string_view text,
                                                         const std::vector<std::string>& keywords) {
  const std::string lower_text = QUILLET_TRY(unicode_lower(text));
  if (keywords.empty() || contains_any(lower_text, keywords)) return summarize_lowered_text(text, lower_text, keywords);
  const auto files = QUILLET_TRY(list_page_file_refs(store, page_id));
  for (const auto& [ref_id, name] : files) {
    const std::string lower_name = QUILLET_TRY(unicode_lower(name));
    if (contains_any(lower_name, keywords)) return summarize_lowered_text(name, lower_name, keywords);
  }
  const std::string lower_title = QUILLET_TRY(unicode_lower(title));
  if (contains_any(lower_title, keywords)) return summarize_lowered_text(title, lower_title, keywords);
  return summarize_lowered_text(text, lower_text, keywords);
}

}  // namespace

// An unknown page id is an error here, not an empty text.
tl::expected<std::string, std::string> stored_search_text(OpenStore& store, std::string_view page_id) {
  auto select = QUILLET_TRY(store.statements.prepare(store.connection, "SELECT search_text FROM pages WHERE page_id = ?1"));
  QUILLET_TRY(select->bind(1, page_id));
  if (!QUILLET_TRY(select->step())) return base::fail(kNoRowsText);
  return column_as<std::string>(*select, 0, "search_text");
}

// One statement reads both columns, so the title and text belong to the same state of the row.
tl::expected<std::pair<std::string, std::string>, std::string> stored_title_and_text(OpenStore& store,
                                                                                    std::string_view page_id) {
  auto select =
      QUILLET_TRY(store.statements.prepare(store.connection, "SELECT title, search_text FROM pages WHERE page_id = ?1"));
  QUILLET_TRY(select->bind(1, page_id));
  if (!QUILLET_TRY(select->step())) return base::fail(kNoRowsText);
  auto [title, text] = QUILLET_TRY(read_row<std::string, std::string>(*select, {"title", "search_text"}));
  return std::pair{std::move(title), std::move(text)};
}

// Succeeds even when no build could be started: the build is only a head start, and the first
// search reads the index itself if none is ready.
tl::expected<void, std::string> start_search_index_build(OpenStore& store) {
  if (detail::SearchIndex* index = detail::search_index_for(store.connection)) {
    (void)index->start_background_build(store.connection);
  }
  return {};
}

// These are the code points with the Unicode White_Space property. The zero-width space U+200B is
// not one of them, so it stays part of a keyword.
bool is_query_white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

tl::expected<std::vector<std::string>, std::string> split_keywords(std::string_view query) {
  // unicode_lower's own text for input that is not UTF-8.
  if (!base::is_valid_utf8(query)) {
    auto lowered = unicode_lower(query);
    return base::fail(lowered ? std::string("query is not valid UTF-8") : std::move(lowered.error()));
  }
  std::vector<std::string> keywords;
  std::size_t start = 0;
  std::size_t at = 0;
  const auto take = [&](std::size_t end) -> tl::expected<void, std::string> {
    // An empty run adds nothing, so leading, trailing and doubled spaces are harmless: " Foo  bar"
    // gives "foo" and "bar". Repeated words are kept as separate keywords.
    if (end > start) keywords.push_back(QUILLET_TRY(unicode_lower(query.substr(start, end - start))));
    return {};
  };
  while (at < query.size()) {
    std::size_t length = 1;
    const char32_t c = decode_at(query, at, length);
    if (is_query_white_space(c)) {
      QUILLET_TRY(take(at));
      // Skips the whole separator, which can be up to three bytes long.
      start = at + length;
    }
    at += length;
  }
  // The last keyword has no white space after it to trigger the call in the loop.
  QUILLET_TRY(take(query.size()));
  return keywords;
}

std::string summarize_lowered_text(std::string_view source, std::string_view lowered,
                                   const std::vector<std::string>& keywords) {
  std::size_t first = std::string_view::npos;
  // npos is the largest size_t, so a keyword that isn't found never wins the minimum, and `first`
  // stays npos only if none is found.
  for (const std::string& keyword : keywords) first = std::min(first, lowered.find(keyword));
  const std::size_t match_byte = first == std::string_view::npos ? 0 : first;
  // Counted in the lower-cased text, applied to the source as it is.
  const std::size_t before = base::utf8_count(lowered.substr(0, match_byte));
  // A character count is carried over because lower-casing can change byte lengths: the Kelvin
  // sign takes three bytes and its lower-case k one. With 40 characters before the match the
  // excerpt starts at character 12; with 20 it starts at 0.
  const std::size_t start = before > kSummaryLeadChars ? before - kSummaryLeadChars : 0;
  // The byte size of the first `start` characters is the offset at which the excerpt begins, so
  // the cut falls between characters.
  const std::string_view rest = source.substr(base::utf8_cut_chars(source, start).size());
  const std::string_view excerpt = base::utf8_cut_chars(rest, kExcerptChars);

  std::string summary;
  if (start >= 1) summary += kEllipsis;
  summary += excerpt;
  if (excerpt.size() < rest.size()) summary += kEllipsis;
  return summary;
}

std::string summarize_search_text(std::string_view source, const std::vector<std::string>& keywords) {
  // `lowered` must stay a named local, since the view passed below points into its string.
  auto lowered = unicode_lower(source);
  // Text that is not UTF-8 has no lower-cased form; it is cut as it is.
  return summarize_lowered_text(source, lowered ? std::string_view(*lowered) : source, keywords);
}

tl::expected<SearchResults, std::string> search_notes(OpenStore& store, std::string_view query, bool archived,
                                                      std::uint32_t offset) {
  const std::vector<std::string> keywords = QUILLET_TRY(check_query(query, offset));
  // Inside a transaction the index could take in changes that are then rolled back.
  if (store.connection.in_transaction()) return search_notes_reference(store, query, archived, offset);
  detail::SearchIndex* index = detail::search_index_for(store.connection);
  if (index == nullptr) return search_notes_reference(store, query, archived, offset);
  // A false result means the index was read but holds pages it can't represent faithfully, so the
  // statement answers instead. An error from sync is returned to the caller and does not fall
  // back.
  if (!QUILLET_TRY(index->sync(store.connection))) return search_notes_reference(store, query, archived, offset);
  return search_index(store, *index, keywords, archived, offset);
}

tl::expected<SearchResults, std::string> search_notes_reference(OpenStore& store, std::string_view query,
                                                                bool archived, std::uint32_t offset) {
  const std::vector<std::string> keywords = QUILLET_TRY(check_query(query, offset));

  struct Row {
    std::string page_id, title, text, state;
    std::uint64_t revision = 0;
  };
  // All rows are collected before any summary is made, so the search statement is closed before
  // reference_summary runs queries of its own.
  std::vector<Row> rows;
  {
    auto select =
        QUILLET_TRY(store.connection.prepare(search_statement(keywords.size(), archived, row_limit(keywords), offset)));
    // SQL parameters are numbered from 1, the vector from 0.
    for (std::size_t i = 0; i < keywords.size(); ++i) QUILLET_TRY(select.bind(static_cast<int>(i + 1), keywords[i]));
    while (QUILLET_TRY(select.step())) {
      auto [page_id, title, text, revision, state] =
          QUILLET_TRY(read_row<std::string, std::string, std::string, std::uint64_t, std::string>(
              select, {"page_id", "title", "search_text", "revision", "state"}));
      rows.push_back(Row{std::move(page_id), std::move(title), std::move(text), std::move(state), revision});
    }
  }

  std::vector<SearchHit> hits;
  for (Row& row : rows) {
    std::string summary = QUILLET_TRY(reference_summary(store, row.page_id, row.title, row.text, keywords));
    hits.push_back(SearchHit{std::move(row.page_id), std::move(row.title), std::move(summary), row.revision,
                             std::move(row.state)});
  }
  return finish(std::move(hits));
}

tl::expected<SearchTarget, std::string> resolve_search_target(OpenStore& store, std::string_view page_id,
                                                              std::string_view state, std::uint64_t revision) {
  if (state != "daily" && state != "archived") return base::fail(kInvalidSearchTargetText);
  Page page = QUILLET_TRY(load_page_with_state(store, page_id, state));
  // The revision given must still be the stored one; a page edited since the search is refused
  // rather than opened with content that differs from the hit.
  if (page.revision != revision) return base::fail(kSearchPageChangedText);
  auto files = QUILLET_TRY(list_page_file_refs(store, page_id));
  return SearchTarget{std::move(page), std::move(files)};
}

}  // namespace quillet::storage
