// Note links between pages and the page-candidate query they share with the agent: candidate
// target pages (stored pages merged with the main window's unsaved overlays), the metadata of
// linked pages, and the creation of a link's empty target page together with the source page's
// save, with the check that tells whether such a creation already took effect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "records/page.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

inline constexpr std::string_view kInvalidPageQueryText = "Invalid query or pagination";

inline constexpr std::uint32_t kNoteLinkCandidatesPerCall = 50;
inline constexpr std::uint32_t kMaxCandidateLimit = 100;

struct NoteLinkMeta {
  std::string page_id;
  std::string title;
  std::string state;
  std::uint64_t revision = 0;

  friend bool operator==(const NoteLinkMeta&, const NoteLinkMeta&) = default;
};

inline auto json_form(json::Tag<NoteLinkMeta>) {
  return json::record<NoteLinkMeta>("NoteLinkMeta",
                                    json::member("pageId", &NoteLinkMeta::page_id),
                                    json::member("title", &NoteLinkMeta::title),
                                    json::member("state", &NoteLinkMeta::state),
                                    json::member("revision", &NoteLinkMeta::revision));
}

// Candidate pages for `scope` ("all", "daily", "archived" or "deleted"): stored pages, a daily
// one taking its overlay's title, text and revision, then overlays of pages not stored (and not
// retired) after them. With `source` (note links) that page is left out, keywords match title
// or text, and summaries are cut around the match; without it (the agent) keywords also match
// file names and summaries are the first 160 characters. Title hits first, then daily pages,
// then by position and id; `limit` (1 to 100) items from `offset`.
tl::expected<PageCandidateList, std::string> query_page_candidates(OpenStore& store, std::string_view query,
                                                                   std::string_view scope, std::uint32_t offset,
                                                                   std::uint32_t limit,
                                                                   const std::vector<Overlay>& live,
                                                                   std::optional<std::string_view> source);

// `note_link_query`: the candidates for a link from `source`, 50 a call, daily pages only or
// with `archived` archived ones too; never deleted pages. Answered from the search index (the
// picker asks on every keystroke).
tl::expected<PageCandidateList, std::string> note_link_query(OpenStore& store, std::string_view source,
                                                             std::string_view query, bool archived,
                                                             std::uint32_t offset, const std::vector<Overlay>& live);

// `note_link_query` as the plain candidate statement (no index), which the index must agree with.
tl::expected<PageCandidateList, std::string> note_link_query_reference(OpenStore& store, std::string_view source,
                                                                       std::string_view query, bool archived,
                                                                       std::uint32_t offset,
                                                                       const std::vector<Overlay>& live);

// `note_link_metadata`: one entry per stored page among `ids`, in any state, in no set order.
tl::expected<std::vector<NoteLinkMeta>, std::string> note_link_metadata(OpenStore& store,
                                                                        const std::vector<std::string>& ids);

// Whether the tree holds a "noteLink" node with these attributes, at any depth.
bool has_note_link(const json::Value& document, std::string_view target, std::string_view block);

// Whether the creation of this link already took effect: the source page is stored exactly so
// (revision, daily, title, document), the target page exists and the document holds the link.
tl::expected<bool, std::string> confirm_note_link(OpenStore& store, const Page& page, std::string_view target,
                                                  std::string_view block);

// Creates the link's empty target page and saves `page` (at base + 1) in one transaction;
// nothing is written when the creation already took effect.
tl::expected<void, std::string> create_note_link_target(OpenStore& store, const Page& page, std::string_view target,
                                                        std::string_view block, std::uint64_t base,
                                                        base::Clock& clock = base::system_clock());

}  // namespace quillet::storage
