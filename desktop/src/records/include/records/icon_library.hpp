// The icon library's records: an entry (`LibraryEntry`), the frame layout of an imported sheet
// image (`Sheet`), what a save or delete returns (`LibrarySaveResult`), and which installation
// prompt the settings window asks for (`Bundle`). Readers test JSON types and integer widths
// only; ranges and the rules between members are the icon library's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "records/appearance.hpp"

namespace quillet {

// An emoji entry has `emoji` and no `asset_id`; an animated one the reverse. Any combination
// reads: the library's validation sorts them out.
struct LibraryEntry {
  std::string id;  // empty until the library stores the entry
  std::string name;
  std::optional<std::string> asset_id;
  std::optional<std::string> emoji;
  std::uint32_t columns = 0;
  std::vector<std::uint32_t> delays;  // milliseconds per frame, in frame order
  double scale = 1.0;
  double x = 0.0;
  double y = 0.0;
  std::optional<std::string> tint;
  std::uint64_t poster = 0;  // index of the still frame
  std::uint64_t revision = 0;

  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

inline auto json_form(json::Tag<LibraryEntry>) {
  using E = LibraryEntry;
  return json::record<E>("LibraryEntry",
                         json::member("id", &E::id),
                         json::member("name", &E::name),
                         json::member("assetId", &E::asset_id),
                         json::member("emoji", &E::emoji),
                         json::member("columns", &E::columns),
                         json::member("delays", &E::delays),
                         json::member("scale", &E::scale),
                         json::member("x", &E::x),
                         json::member("y", &E::y),
                         json::member("tint", &E::tint),
                         json::member("poster", &E::poster).as<json::Usize>(),
                         json::member("revision", &E::revision));
}

// The frames of one sheet image: `columns` per row, one delay per frame.
struct Sheet {
  std::string asset_id;
  std::uint32_t columns = 0;
  std::vector<std::uint32_t> delays;

  friend bool operator==(const Sheet&, const Sheet&) = default;
};

inline auto json_form(json::Tag<Sheet>) {
  return json::record<Sheet>("Sheet",
                             json::member("assetId", &Sheet::asset_id),
                             json::member("columns", &Sheet::columns),
                             json::member("delays", &Sheet::delays));
}

// Written only: `entry` is none after a delete.
struct LibrarySaveResult {
  std::optional<LibraryEntry> entry;
  Appearance appearance;
};

inline auto json_form(json::Tag<LibrarySaveResult>) {
  return json::record<LibrarySaveResult>("LibrarySaveResult",
                                         json::member("entry", &LibrarySaveResult::entry),
                                         json::member("appearance", &LibrarySaveResult::appearance));
}

// The animation skill's installation prompt; no value means the ordinary one.
enum class Bundle { animation };

constexpr auto json_form(json::Tag<Bundle>) { return json::unit_enum<Bundle>("Bundle", "animation"); }

// The `json` column of `icon_library`; failures end with " at line L column C".
tl::expected<LibraryEntry, std::string> read_library_entry_json(std::string_view text);
// The `entry` argument of `icon_library_save`.
tl::expected<LibraryEntry, std::string> read_library_entry_argument(const json::Arguments& args);
// The `json` column of `icon_sheets`.
tl::expected<Sheet, std::string> read_sheet_json(std::string_view text);
// The optional `bundle` argument of `agent_installation`: absent or null is none.
tl::expected<std::optional<Bundle>, std::string> read_bundle_argument(const json::Arguments& args);

// Appending writers; they cannot fail.
void write_library_entry(std::string& out, const LibraryEntry& entry);
void write_delays_field(std::string& out, const std::vector<std::uint32_t>& delays);
void write_sheet(std::string& out, const Sheet& sheet);
void write_library_save_result(std::string& out, const LibrarySaveResult& result);

// The text stored in the `json` column of `icon_library`.
std::string library_entry_to_json(const LibraryEntry& entry);
// Result bodies: `icon_library_get`, `icon_library_list` (entries in the order given),
// `icon_library_import`, `icon_library_save` and `icon_library_delete`.
std::string write_library_entry_response(const LibraryEntry& entry);
std::string write_library_entry_list(const std::vector<LibraryEntry>& entries);
std::string write_sheet_response(const Sheet& sheet);
std::string write_library_save_result(const LibrarySaveResult& result);

}  // namespace quillet
