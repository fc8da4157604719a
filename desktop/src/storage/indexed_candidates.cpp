// The page-candidate query over the search index: stored pages in position order merged with
// the open pages' overlays, title hits first.
#include "storage/indexed_candidates.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "storage/columns.hpp"
#include "storage/note_links.hpp"
#include "storage/search.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage::detail {

namespace {

// An overlay as a candidate sees it: the open page's own title, text and file names.
struct LiveCandidate {
  const Overlay* overlay = nullptr;
  std::string lower_title;
  std::string lower_text;
  std::vector<std::string> lower_files;
};

// One candidate row: a stored page, an overlay, or a stored daily page with its overlay.
struct Entry {
  const IndexedPage* page = nullptr;
  const LiveCandidate* live = nullptr;

  const std::string& page_id() const { return page != nullptr ? page->page_id : live->overlay->page_id; }
  // Archived and deleted pages share the group after the daily ones.
  bool after_daily() const { return page != nullptr && (page->archived || page->deleted); }
  std::int64_t position() const { return page != nullptr ? page->position : std::numeric_limits<std::int64_t>::max(); }
  std::string_view lower_title() const { return live != nullptr ? std::string_view(live->lower_title) : page->lower_title(); }
  std::string_view lower_text() const { return live != nullptr ? std::string_view(live->lower_text) : page->lower_text(); }
};

bool before(const Entry& a, const Entry& b) {
  if (a.after_daily() != b.after_daily()) return !a.after_daily();
  if (a.position() != b.position()) return a.position() < b.position();
  return a.page_id() < b.page_id();
}

bool in_files(const Entry& entry, const std::string& keyword) {
  if (entry.live != nullptr) {
    return std::any_of(entry.live->lower_files.begin(), entry.live->lower_files.end(),
                       [&](const std::string& name) { return contains_bytes(name, keyword); });
  }
  const auto& files = entry.page->files();
  return std::any_of(files.begin(), files.end(),
                     [&](const IndexedFile& file) { return contains_bytes(file.lower_name, keyword); });
}

bool holds_all(const Entry& entry, const std::vector<Keyword>& keywords, bool with_files) {
  for (const Keyword& keyword : keywords) {
    if (contains_bytes(entry.lower_title(), keyword.text)) continue;
    if (with_files && in_files(entry, keyword.text)) continue;
    if (!contains_bytes(entry.lower_text(), keyword.text)) return false;
  }
  return true;
}

tl::expected<bool, std::string> stored_or_retired(OpenStore& store, std::string_view page_id) {
  auto select = QUILLET_TRY(store.statements.prepare(
      store.connection,
      "SELECT EXISTS (SELECT 1 FROM pages WHERE page_id = ?1) OR EXISTS (SELECT 1 FROM retired_pages WHERE page_id = ?1)"));
  QUILLET_TRY(select->bind(1, page_id));
  if (!QUILLET_TRY(select->step())) return base::fail(kNoRowsText);
  return select->column_int64(0) != 0;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The lower-cased names of the referenced files an overlay lists; none when a name is one only
// the statement can judge.
tl::expected<std::optional<std::vector<std::string>>, std::string> overlay_file_names(OpenStore& store,
                                                                                     const Overlay& overlay) {
  std::vector<std::string> names;
  for (const std::string& ref_id : overlay.files) {
    if (has_nul(ref_id)) return std::nullopt;
    auto select = QUILLET_TRY(store.statements.prepare(store.connection, "SELECT name FROM file_refs WHERE ref_id = ?1"));
    QUILLET_TRY(select->bind(1, ref_id));
    if (!QUILLET_TRY(select->step())) continue;
    if (select->column_type(0) != sql::ColumnType::text) return std::nullopt;
    auto lower = unicode_lower(select->column_text_view(0));
    if (!lower) return std::nullopt;
    names.push_back(std::move(*lower));
  }
  return names;
}


constexpr std::size_t kCandidateMemo = 1;
// Entries at or above this are overlays of pages not stored; below it, ordinals.
constexpr std::uint32_t kExtra = std::uint32_t(1) << 31;
constexpr std::uint32_t kNoEntry = ~std::uint32_t(0);

// The rows of one candidate query in result order, found as far as a call has needed them; the
// index keeps it until it changes, so a later page of the same query carries on from there.
struct CandidateScan final : ScanMemo {
  const SearchIndex* index = nullptr;
  std::optional<std::string> source;
  std::vector<std::string> given;
  std::string scope;
  std::vector<Overlay> overlays;
  std::vector<LiveCandidate> live;  // views `overlays`
  std::vector<const LiveCandidate*> extras;
  OrdinalSet overlaid;  // stored daily pages with an overlay
  std::unordered_map<std::uint32_t, const LiveCandidate*> overlay_of;
  std::vector<std::uint32_t> entries;  // ordinals, and kExtra + an index into `extras`
  std::uint32_t left_out = kNoEntry;   // the source's entry
  std::vector<Keyword> keywords;
  OrdinalSet may_hold;
  OrdinalSet title_may_hold;
  enum class Phase { titles, rest, done } phase = Phase::titles;
  std::size_t next = 0;
  std::vector<std::uint32_t> rows;  // entries

  bool answers(const CandidateQuery& query) const {
    return source == query.source && given == query.keywords && scope == query.scope && overlays == query.overlays;
  }
  Entry entry(std::uint32_t code) const {
    if (code >= kExtra) return Entry{nullptr, extras[code - kExtra]};
    const LiveCandidate* overlay = overlaid.has(code) ? overlay_of.at(code) : nullptr;
    return Entry{&index->page(code), overlay};
  }
  // The filter speaks for a stored page's own title and text; an overlay's are read.
  bool filtered_out(std::uint32_t code, bool title) const {
    if (code >= kExtra || overlaid.has(code)) return false;
    return !may_hold.has(code) || (title && !title_may_hold.has(code));
  }
  bool is_title_hit(const Entry& entry) const {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const Keyword& k) { return contains_bytes(entry.lower_title(), k.text); });
  }

  // Title hits first: that group is complete before any other row is placed.
  void advance(std::size_t wanted) {
    const bool with_files = !source.has_value();
    if (keywords.empty()) {
      for (; next < entries.size() && rows.size() < wanted; ++next) {
        if (entries[next] != left_out) rows.push_back(entries[next]);
      }
      if (next == entries.size()) phase = Phase::done;
      return;
    }
    if (phase == Phase::titles) {
      for (; next < entries.size() && rows.size() < wanted; ++next) {
        const std::uint32_t code = entries[next];
        if (code == left_out || filtered_out(code, true)) continue;
        const Entry at = entry(code);
        if (is_title_hit(at) && holds_all(at, keywords, with_files)) rows.push_back(code);
      }
      if (next < entries.size()) return;
      phase = Phase::rest;
      next = 0;
    }
    if (phase == Phase::rest) {
      for (; next < entries.size() && rows.size() < wanted; ++next) {
        const std::uint32_t code = entries[next];
        if (code == left_out || filtered_out(code, false)) continue;
        const Entry at = entry(code);
        // A stored title the filter rules out holds no keyword.
        const bool title_checked = code < kExtra && !overlaid.has(code) && !title_may_hold.has(code);
        if (!title_checked && is_title_hit(at)) continue;
        if (holds_all(at, keywords, with_files)) rows.push_back(code);
      }
      if (next == entries.size()) phase = Phase::done;
    }
  }
};

// A scan for `query` with its rows still to be found; none when only the statement can answer.
tl::expected<std::unique_ptr<CandidateScan>, std::string> new_scan(OpenStore& store, const SearchIndex& index,
                                                                   const CandidateQuery& query) {
  const bool agent = !query.source.has_value();
  const bool overlays_count = query.scope == "all" || query.scope == "daily";
  if (query.scope == "deleted" && !index.deleted_pages_regular()) return nullptr;

  auto scan = std::make_unique<CandidateScan>();
  scan->index = &index;
  if (query.source) scan->source = std::string(*query.source);
  scan->given = query.keywords;
  scan->scope = std::string(query.scope);
  scan->overlays = query.overlays;

  // Overlays: a stored daily page takes its overlay; one of a page neither stored nor retired
  // is a daily page after every other.
  scan->live.reserve(scan->overlays.size());
  for (const Overlay& overlay : scan->overlays) {
    // Text with a NUL byte reads differently through the JSON functions.
    if (has_nul(overlay.page_id) || has_nul(overlay.title) || has_nul(overlay.text)) return nullptr;
    if (!overlays_count) continue;
    const IndexedPage* page = index.find(overlay.page_id);
    if (page != nullptr && (page->archived || page->deleted)) continue;
    if (page == nullptr && QUILLET_TRY(stored_or_retired(store, overlay.page_id))) continue;
    auto lower_title = unicode_lower(overlay.title);
    auto lower_text = unicode_lower(overlay.text);
    if (!lower_title || !lower_text) return nullptr;
    LiveCandidate candidate{&overlay, std::move(*lower_title), std::move(*lower_text), {}};
    if (agent) {
      auto names = QUILLET_TRY(overlay_file_names(store, overlay));
      if (!names) return nullptr;
      candidate.lower_files = std::move(*names);
    }
    scan->live.push_back(std::move(candidate));
  }

  const auto& stored = query.scope == "deleted" ? index.deleted_by_position() : index.by_position();
  scan->overlaid = OrdinalSet(index.ordinal_count(), false);
  for (const LiveCandidate& candidate : scan->live) {
    if (const IndexedPage* page = index.find(candidate.overlay->page_id)) {
      scan->overlaid.add(page->ordinal);
      scan->overlay_of.emplace(page->ordinal, &candidate);
    } else {
      scan->extras.push_back(&candidate);
    }
  }
  std::sort(scan->extras.begin(), scan->extras.end(), [](const LiveCandidate* a, const LiveCandidate* b) {
    return before(Entry{nullptr, a}, Entry{nullptr, b});
  });

  // The stored pages of the scope in order, each overlay of a page not stored where it sorts.
  std::vector<std::uint32_t> in_scope;
  in_scope.reserve(stored.size());
  for (const std::uint32_t ordinal : stored) {
    const bool archived = index.is_archived(ordinal);
    if (query.scope == "deleted" || query.scope == "all" || archived == (query.scope == "archived")) {
      in_scope.push_back(ordinal);
    }
  }
  std::vector<std::uint32_t>& entries = scan->entries;
  entries.reserve(in_scope.size() + scan->extras.size());
  auto from = in_scope.begin();
  for (std::uint32_t e = 0; e < scan->extras.size(); ++e) {
    const Entry extra{nullptr, scan->extras[e]};
    auto to = std::partition_point(from, in_scope.end(), [&](std::uint32_t ordinal) {
      return !before(extra, Entry{&index.page(ordinal), nullptr});
    });
    entries.insert(entries.end(), from, to);
    entries.push_back(kExtra + e);
    from = to;
  }
  entries.insert(entries.end(), from, in_scope.end());

  if (query.source) {
    if (const IndexedPage* page = index.find(*query.source)) {
      scan->left_out = page->ordinal;
    } else {
      for (std::uint32_t e = 0; e < scan->extras.size(); ++e) {
        if (scan->extras[e]->overlay->page_id == *query.source) scan->left_out = kExtra + e;
      }
    }
  }
  scan->keywords = keywords_of(query.keywords);
  if (!scan->keywords.empty()) {
    scan->may_hold = index.may_hold_all(scan->keywords);
    scan->title_may_hold = index.title_may_hold_any(scan->keywords);
  }
  return scan;
}

tl::expected<std::optional<PageCandidateList>, std::string> candidates_of(OpenStore& store, SearchIndex& index,
                                                                          const CandidateQuery& query) {
  std::unique_ptr<ScanMemo>& memo = index.memo(kCandidateMemo);
  auto* scan = dynamic_cast<CandidateScan*>(memo.get());
  if (scan == nullptr || !scan->answers(query)) {
    auto fresh = QUILLET_TRY(new_scan(store, index, query));
    if (!fresh) return std::nullopt;
    scan = fresh.get();
    memo = std::move(fresh);
  }
  const std::size_t wanted = std::size_t{query.offset} + query.limit + 1;
  if (scan->phase != CandidateScan::Phase::done && scan->rows.size() < wanted) scan->advance(wanted);
  const auto& rows = scan->rows;
  const bool agent = !query.source.has_value();

  PageCandidateList list;
  const std::size_t end = std::min(rows.size(), std::size_t{query.offset} + query.limit);
  list.more = rows.size() > std::size_t{query.offset} + query.limit;
  if (list.more) list.next_offset = query.offset + query.limit;
  for (std::size_t i = query.offset; i < end; ++i) {
    const Entry entry = scan->entry(rows[i]);
    PageCandidate item;
    item.page_id = entry.page_id();
    item.state = entry.page == nullptr ? "daily" : entry.page->deleted ? "deleted" : entry.page->archived ? "archived" : "daily";
    std::string stored_text;
    if (entry.live != nullptr) {
      item.title = entry.live->overlay->title;
      item.revision = entry.live->overlay->revision;
    } else {
      std::tie(item.title, stored_text) = QUILLET_TRY(stored_title_and_text(store, entry.page->page_id));
      item.revision = entry.page->revision;
    }
    const std::string_view text = entry.live != nullptr ? std::string_view(entry.live->overlay->text) : stored_text;
    item.summary = agent ? std::string(base::utf8_cut_chars(text, kAgentSummaryChars))
                         : summarize_lowered_text(text, entry.lower_text(), query.keywords);
    list.items.push_back(std::move(item));
  }
  return list;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> candidate_keywords(std::string_view query, std::string_view scope,
                                                                      std::uint32_t offset, std::uint32_t limit) {
  if (query.size() > kMaxQueryBytes) return base::fail(kInvalidPageQueryText);
  auto keywords = split_keywords(query);
  const bool scope_known = scope == "all" || scope == "daily" || scope == "archived" || scope == "deleted";
  if (!keywords || keywords->size() > kMaxKeywords || offset > kMaxSearchOffset || !scope_known || limit < 1 ||
      limit > kMaxCandidateLimit) {
    return base::fail(kInvalidPageQueryText);
  }
  return std::move(*keywords);
}

std::vector<Overlay> distinct_overlays(const std::vector<Overlay>& live) {
  std::vector<Overlay> distinct;
  std::set<std::string_view> seen;
  for (const Overlay& overlay : live) {
    if (seen.insert(overlay.page_id).second) distinct.push_back(overlay);
  }
  return distinct;
}

tl::expected<std::optional<PageCandidateList>, std::string> indexed_candidates(OpenStore& store,
                                                                               const CandidateQuery& query) {
  // Inside a transaction the index could take in changes that are then rolled back.
  if (store.connection.in_transaction()) return std::nullopt;
  SearchIndex* index = search_index_for(store.connection);
  if (index == nullptr || !QUILLET_TRY(index->sync(store.connection))) return std::nullopt;
  return candidates_of(store, *index, query);
}

}  // namespace quillet::storage::detail
