// Page records and the lists and receipts the storage commands return about pages. Only `Page`
// and `Overlay` are read (strictly, from command arguments); the others are command results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "records/settings.hpp"

namespace quillet {

// One page with its whole content. It has no member for where the page is kept (daily, archived or
// deleted), so records that need this carry a `state` of their own beside it. Adding a member here
// also changes what the page commands accept, because the same form serves reading and writing.
struct Page {
  std::string page_id;
  // Held in 32 bits, so a reader can deliver at most 4294967295; the revision below has 64.
  std::uint32_t schema_version = 0;
  std::uint64_t revision = 0;
  std::string title;
  json::Value document;  // any JSON value, null included; the storage judges the tree

  // Compares every member, the document tree by the equality of `json::Value`. Two pages with the
  // same content but revisions 4 and 5 are unequal, so this does not answer whether the content
  // alone changed.
  friend bool operator==(const Page&, const Page&) = default;
};

// An open, possibly unsaved page the main window sends along with page queries.
struct Overlay {
  std::string page_id;
  std::string title;
  std::string text;
  // Says which revision the open text belongs to; `text` itself may already differ from what is
  // stored under that number.
  std::uint64_t revision = 0;
  std::vector<std::string> files;

  friend bool operator==(const Overlay&, const Overlay&) = default;
};

// A page offered in a list without its document. Unlike `PageSummary` it carries revision and
// state.
struct PageCandidate {
  std::string page_id;
  std::string title;
  std::string summary;
  std::uint64_t revision = 0;
  std::string state;
};

struct PageCandidateList {
  std::vector<PageCandidate> items;
  bool more = false;
  // Nothing in the type ties this to `more`: whoever fills a list sets both. Being optional, it
  // keeps "no next offset" apart from offset 0.
  std::optional<std::uint32_t> next_offset;
};

// A full page with its place beside it. Only the `page` part fits the page readers: they are
// strict, so the whole object with its `state` and `from` keys would be refused as a page.
struct AgentDocument {
  Page page;
  std::string state;
  std::optional<std::string> from;
};

// Answers a save without repeating the content; `request_id` lets the caller match the receipt to
// its request when several are under way.
struct SaveReceipt {
  std::string request_id;
  std::string page_id;
  std::uint64_t revision = 0;
};

struct PageSummary {
  std::string page_id;
  std::string title;
  std::string summary;

  // Needed by `StorageIndex`: its defaulted comparison compares the vectors element by element and
  // would be deleted without this one.
  friend bool operator==(const PageSummary&, const PageSummary&) = default;
};

// The light view of the storage: summaries in place of documents. `OrganizationOutcome` embeds it
// to show the state after a change, so a new key here also appears in that result.
struct StorageIndex {
  std::vector<PageSummary> pages;
  Settings settings;
  std::optional<std::string> warning;

  // Order counts: the same summaries in another sequence make the indexes unequal. `Settings` must
  // stay comparable too, or this operator is deleted.
  friend bool operator==(const StorageIndex&, const StorageIndex&) = default;
};

// The counterpart of `StorageIndex` with full pages, documents included, so its size grows with
// the content and not just with the number of pages.
struct StorageSnapshot {
  std::vector<Page> pages;
  Settings settings;
  std::optional<std::string> warning;
};

// Has the same members as `PageCandidate` but a form of its own, so a key added to one does not
// reach the other. Id, state and revision are also what `search_window::action::Navigate` carries
// to open a page.
struct SearchHit {
  std::string page_id;
  std::string title;
  std::string summary;
  std::uint64_t revision = 0;
  std::string state;
};

struct SearchResults {
  std::vector<SearchHit> items;
  // A flag alone, with no offset to continue from as `PageCandidateList` has.
  bool more = false;
};

struct SearchTarget {
  Page page;
  // The map keeps one name per id and iterates in ascending id order, whatever the order of
  // insertion.
  std::map<std::string, std::string> files;  // file id -> file name
};

// A row of the organization list. Its id and revision are the ones a `change::Move` asks for; the
// row has no `state`, so the list's reader must know which list it requested.
struct OrganizationItem {
  std::string page_id;
  std::string title;
  std::string summary;
  std::uint64_t revision = 0;
  // Signed and optional: 0 is a date like any other, and only an empty value means there is none.
  std::optional<std::int64_t> date;
  std::optional<std::string> from;
  std::optional<std::string> thumbnail;
};

struct OrganizationList {
  std::vector<OrganizationItem> items;
  bool more = false;
};

struct DropImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string mime;
};

// Ties each JSON key to a member by pointer, so renaming or reordering the struct's fields leaves
// the JSON unchanged, while changing a quoted key breaks whoever sends or receives it. With no
// `.lenient()` the form is strict: an undeclared key makes reading fail.
inline auto json_form(json::Tag<Page>) {
  return json::record<Page>("Page",
                            json::member("pageId", &Page::page_id),
                            json::member("schemaVersion", &Page::schema_version),
                            json::member("revision", &Page::revision),
                            json::member("title", &Page::title),
                            json::member("document", &Page::document));
}

// Strict like `Page`: a window that sends an extra key gets its overlay refused, so a new key has
// to be declared here before it is sent.
inline auto json_form(json::Tag<Overlay>) {
  return json::record<Overlay>("Overlay",
                               json::member("pageId", &Overlay::page_id),
                               json::member("title", &Overlay::title),
                               json::member("text", &Overlay::text),
                               json::member("revision", &Overlay::revision),
                               json::member("files", &Overlay::files));
}

inline auto json_form(json::Tag<PageCandidate>) {
  return json::record<PageCandidate>("PageCandidate",
                                     json::member("pageId", &PageCandidate::page_id),
                                     json::member("title", &PageCandidate::title),
                                     json::member("summary", &PageCandidate::summary),
                                     json::member("revision", &PageCandidate::revision),
                                     json::member("state", &PageCandidate::state));
}

inline auto json_form(json::Tag<PageCandidateList>) {
  return json::record<PageCandidateList>("PageCandidateList",
                                         json::member("items", &PageCandidateList::items),
                                         json::member("more", &PageCandidateList::more),
                                         json::member("nextOffset", &PageCandidateList::next_offset));
}

// `page` nests the form of `Page` as an object under its own key, so its keys do not mix with
// `state` and `from`.
inline auto json_form(json::Tag<AgentDocument>) {
  return json::record<AgentDocument>("AgentDocument",
                                     json::member("page", &AgentDocument::page),
                                     json::member("state", &AgentDocument::state),
                                     json::member("from", &AgentDocument::from));
}

inline auto json_form(json::Tag<SaveReceipt>) {
  return json::record<SaveReceipt>("SaveReceipt",
                                   json::member("requestId", &SaveReceipt::request_id),
                                   json::member("pageId", &SaveReceipt::page_id),
                                   json::member("revision", &SaveReceipt::revision));
}

inline auto json_form(json::Tag<PageSummary>) {
  return json::record<PageSummary>("PageSummary",
                                   json::member("pageId", &PageSummary::page_id),
                                   json::member("title", &PageSummary::title),
                                   json::member("summary", &PageSummary::summary));
}

// Builds on the forms of `PageSummary` and `Settings`. These functions return `auto`, so a nested
// form must be defined before anything uses it, not just declared.
inline auto json_form(json::Tag<StorageIndex>) {
  return json::record<StorageIndex>("StorageIndex",
                                    json::member("pages", &StorageIndex::pages),
                                    json::member("settings", &StorageIndex::settings),
                                    json::member("warning", &StorageIndex::warning));
}

inline auto json_form(json::Tag<StorageSnapshot>) {
  return json::record<StorageSnapshot>("StorageSnapshot",
                                       json::member("pages", &StorageSnapshot::pages),
                                       json::member("settings", &StorageSnapshot::settings),
                                       json::member("warning", &StorageSnapshot::warning));
}

inline auto json_form(json::Tag<SearchHit>) {
  return json::record<SearchHit>("SearchHit",
                                 json::member("pageId", &SearchHit::page_id),
                                 json::member("title", &SearchHit::title),
                                 json::member("summary", &SearchHit::summary),
                                 json::member("revision", &SearchHit::revision),
                                 json::member("state", &SearchHit::state));
}

inline auto json_form(json::Tag<SearchResults>) {
  return json::record<SearchResults>("SearchResults",
                                     json::member("items", &SearchResults::items),
                                     json::member("more", &SearchResults::more));
}

inline auto json_form(json::Tag<SearchTarget>) {
  return json::record<SearchTarget>("SearchTarget",
                                    json::member("page", &SearchTarget::page),
                                    json::member("files", &SearchTarget::files));
}

inline auto json_form(json::Tag<OrganizationItem>) {
  return json::record<OrganizationItem>("OrganizationItem",
                                        json::member("pageId", &OrganizationItem::page_id),
                                        json::member("title", &OrganizationItem::title),
                                        json::member("summary", &OrganizationItem::summary),
                                        json::member("revision", &OrganizationItem::revision),
                                        json::member("date", &OrganizationItem::date),
                                        json::member("from", &OrganizationItem::from),
                                        json::member("thumbnail", &OrganizationItem::thumbnail));
}

inline auto json_form(json::Tag<OrganizationList>) {
  return json::record<OrganizationList>("OrganizationList",
                                        json::member("items", &OrganizationList::items),
                                        json::member("more", &OrganizationList::more));
}

inline auto json_form(json::Tag<DropImageInfo>) {
  return json::record<DropImageInfo>("DropImageInfo",
                                     json::member("width", &DropImageInfo::width),
                                     json::member("height", &DropImageInfo::height),
                                     json::member("mime", &DropImageInfo::mime));
}

// Readers of command arguments: the key `page` (storage_save, note_link_confirm,
// note_link_create, agent_validate) and the key `live` (note_link_query, agent_query).
tl::expected<Page, std::string> read_page_argument(const json::Arguments& args);
// Takes the page's own value, already looked up by the caller, where the reader above starts from
// the whole argument set.
tl::expected<Page, std::string> read_page_value(const json::Value& value);
// Success with an empty vector means no overlays and differs from the error case, so test the
// result before using its value.
tl::expected<std::vector<Overlay>, std::string> read_overlays_argument(const json::Arguments& args);
tl::expected<Overlay, std::string> read_overlay_value(const json::Value& value);

// The stored form of a document: compact, object members in ascending byte order of their keys.
std::string json_value_to_bytes(const json::Value& value);

// Appending writers, for records that hold these.
void write_page(std::string& out, const Page& page);
// Adds one object to the end of `out` and keeps what is there; a caller writing several places the
// commas and brackets itself.
void write_overlay(std::string& out, const Overlay& overlay);
// The overlays as one JSON array, as the storage's page query takes them.
std::string write_overlays(const std::vector<Overlay>& overlays);
// Overloaded by argument count: this one appends to a larger text, the one taking only the index
// returns a text of its own.
void write_storage_index(std::string& out, const StorageIndex& index);

// Result bodies of the storage commands.
std::string write_page_response(const Page& page);
std::string write_page_candidate_list(const PageCandidateList& list);
std::string write_agent_document(const AgentDocument& document);
std::string write_save_receipt(const SaveReceipt& receipt);
std::string write_storage_index(const StorageIndex& index);
std::string write_storage_snapshot(const StorageSnapshot& snapshot);
std::string write_search_results(const SearchResults& results);
std::string write_search_target(const SearchTarget& target);
std::string write_organization_list(const OrganizationList& list);
std::string write_drop_image_info(const DropImageInfo& info);

}  // namespace quillet
