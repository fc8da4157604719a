// Readers and writers of the icon-library records; the forms are declared in icon_library.hpp.
#include "records/icon_library.hpp"

namespace quillet {

// Reads an entry from JSON text, while the next reader takes it from a command's `entry` argument;
// both use the one form declared for LibraryEntry.
tl::expected<LibraryEntry, std::string> read_library_entry_json(std::string_view text) {
  return json::read_text<LibraryEntry>(text);
}

tl::expected<LibraryEntry, std::string> read_library_entry_argument(const json::Arguments& args) {
  return args.get<LibraryEntry>("entry");
}

tl::expected<Sheet, std::string> read_sheet_json(std::string_view text) { return json::read_text<Sheet>(text); }

// The bundle may be left out or null, which gives an empty optional and not an error, so callers
// must check both layers.
tl::expected<std::optional<Bundle>, std::string> read_bundle_argument(const json::Arguments& args) {
  return args.get<std::optional<Bundle>>("bundle");
}

void write_library_entry(std::string& out, const LibraryEntry& entry) { json::write(out, entry); }

// Writes the bare array of numbers without the record around it.
void write_delays_field(std::string& out, const std::vector<std::uint32_t>& delays) { json::write(out, delays); }

void write_sheet(std::string& out, const Sheet& sheet) { json::write(out, sheet); }

void write_library_save_result(std::string& out, const LibrarySaveResult& result) { json::write(out, result); }

// Produces the same text as write_library_entry_response, so a change to the entry's form reaches
// both callers.
std::string library_entry_to_json(const LibraryEntry& entry) { return json::to_json(entry); }

std::string write_library_entry_response(const LibraryEntry& entry) { return json::to_json(entry); }

std::string write_library_entry_list(const std::vector<LibraryEntry>& entries) { return json::to_json(entries); }

std::string write_sheet_response(const Sheet& sheet) { return json::to_json(sheet); }

// Returns a new string; the overload above writes into one the caller owns.
std::string write_library_save_result(const LibrarySaveResult& result) { return json::to_json(result); }

}  // namespace quillet
