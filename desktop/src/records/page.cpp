// Readers and writers of the page records; the forms themselves are declared in page.hpp.
#include "records/page.hpp"

namespace quillet {

// Turns page-related JSON into typed records and back, leaving all parsing, checking and
// formatting to the json layer. Argument readers look up one key of a call, and their errors name
// the key and command; value readers take a bare JSON value instead. Failures come back as the
// error text of the expected, so callers must test it before using the record. Writers either
// write into a string the caller owns or return a new one.
tl::expected<Page, std::string> read_page_argument(const json::Arguments& args) { return args.get<Page>("page"); }

tl::expected<Page, std::string> read_page_value(const json::Value& value) { return json::read_value<Page>(value); }

// The overlays travel under the key `live`, which is therefore the name that error texts show, as
// in "invalid args `live` for command ...".
tl::expected<std::vector<Overlay>, std::string> read_overlays_argument(const json::Arguments& args) {
  return args.get<std::vector<Overlay>>("live");
}

tl::expected<Overlay, std::string> read_overlay_value(const json::Value& value) {
  return json::read_value<Overlay>(value);
}

std::string json_value_to_bytes(const json::Value& value) { return json::to_text(value); }

void write_page(std::string& out, const Page& page) { json::write(out, page); }

void write_overlay(std::string& out, const Overlay& overlay) { json::write(out, overlay); }

std::string write_overlays(const std::vector<Overlay>& overlays) { return json::to_json(overlays); }

void write_storage_index(std::string& out, const StorageIndex& index) { json::write(out, index); }

std::string write_page_response(const Page& page) { return json::to_json(page); }

std::string write_page_candidate_list(const PageCandidateList& list) { return json::to_json(list); }

std::string write_agent_document(const AgentDocument& document) { return json::to_json(document); }

std::string write_save_receipt(const SaveReceipt& receipt) { return json::to_json(receipt); }

std::string write_storage_index(const StorageIndex& index) { return json::to_json(index); }

std::string write_storage_snapshot(const StorageSnapshot& snapshot) { return json::to_json(snapshot); }

std::string write_search_results(const SearchResults& results) { return json::to_json(results); }

std::string write_search_target(const SearchTarget& target) { return json::to_json(target); }

std::string write_organization_list(const OrganizationList& list) { return json::to_json(list); }

std::string write_drop_image_info(const DropImageInfo& info) { return json::to_json(info); }

}  // namespace quillet
