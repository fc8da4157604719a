// Readers and writers of the organization records; the forms are declared in organization.hpp.
#include "records/organization.hpp"

namespace quillet {

// The command's name comes from `args`, not from here, so `organization_apply` and
// `organization_request` share this reader and each is named in its own errors.
tl::expected<Change, std::string> read_change_argument(const json::Arguments& args) {
  return args.get<Change>("change");
}

// For an outcome that is already a separate value; its errors carry no command or key.
tl::expected<organizer::Outcome, std::string> read_organizer_outcome_value(const json::Value& value) {
  return json::read_value<organizer::Outcome>(value);
}

tl::expected<organizer::Outcome, std::string> read_organizer_outcome_argument(const json::Arguments& args) {
  return args.get<organizer::Outcome>("outcome");
}

// This and the other writers taking `out` append to it, so a caller can build a larger text piece
// by piece but must clear a reused string first.
void write_change(std::string& out, const Change& change) { json::write(out, change); }

void write_organizer_outcome(std::string& out, const organizer::Outcome& outcome) { json::write(out, outcome); }

void write_page_state(std::string& out, const PageState& page) { json::write(out, page); }

void write_organization_outcome(std::string& out, const OrganizationOutcome& outcome) { json::write(out, outcome); }

void write_organization_request(std::string& out, const OrganizationRequest& request) { json::write(out, request); }

// Overloads the appending writer of the same name: without an `out` argument the JSON is returned
// as a new string.
std::string write_organizer_outcome(const organizer::Outcome& outcome) { return json::to_json(outcome); }

std::string write_organization_outcome(const OrganizationOutcome& outcome) { return json::to_json(outcome); }

std::string write_organization_request(const OrganizationRequest& request) { return json::to_json(request); }

}  // namespace quillet
