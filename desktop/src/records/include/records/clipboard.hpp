// The clipboard history's JSON forms: its settings record (read from the `confirmed` argument of
// `clipboard_configure`), the paste `Mode` of `clipboard_use`, the written-only results of the
// history commands, and the file-list text of the `files` column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace quillet {

namespace clipboard_history {

// Lenient: keys it does not declare are skipped. Its texts call it "Settings".
struct Settings {
  std::uint32_t limit = 0;  // the largest number of entries kept
  std::uint32_t count = 0;  // entries stored when the record was made
};

inline auto json_form(json::Tag<Settings>) {
  return json::record<Settings>("Settings", json::member("limit", &Settings::limit),
                                json::member("count", &Settings::count))
      .lenient();
}

// How `clipboard_use` uses the chosen entries: paste them, paste them as plain text, or only
// put them on the clipboard.
enum class Mode { paste, plain, copy };

constexpr auto json_form(json::Tag<Mode>) { return json::unit_enum<Mode>("Mode", "paste", "plain", "copy"); }

}  // namespace clipboard_history

struct ClipboardConfigureResult {
  clipboard_history::Settings settings;
  bool saved = false;
  std::uint32_t remove_count = 0;  // entries the new limit removes or would remove
};

inline auto json_form(json::Tag<ClipboardConfigureResult>) {
  return json::record<ClipboardConfigureResult>("ClipboardConfigureResult",
                                                json::member("settings", &ClipboardConfigureResult::settings),
                                                json::member("saved", &ClipboardConfigureResult::saved),
                                                json::member("removeCount", &ClipboardConfigureResult::remove_count));
}

struct HistoryEntry {
  // Width and height of an image entry, written as [width, height].
  struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Dimensions&, const Dimensions&) = default;
  };
  // Written only; null when the entry has no stored size.
  struct DimensionsCodec {
    static void write(std::string& out, const std::optional<Dimensions>& dimensions);
  };

  std::int64_t id = 0;
  std::string text;  // the first 240 characters
  std::string kind;  // "text", "rich", "image" or "files"
  std::vector<std::string> files;
  bool available = true;
  std::optional<Dimensions> dimensions;
  std::int64_t copied_at = 0;             // Unix milliseconds
  std::optional<std::int64_t> used_at;    // Unix milliseconds; none when never used
  std::int64_t order = 0;                 // larger is newer
};

inline auto json_form(json::Tag<HistoryEntry>) {
  return json::record<HistoryEntry>(
      "HistoryEntry", json::member("id", &HistoryEntry::id), json::member("text", &HistoryEntry::text),
      json::member("kind", &HistoryEntry::kind), json::member("files", &HistoryEntry::files),
      json::member("available", &HistoryEntry::available),
      json::member("dimensions", &HistoryEntry::dimensions).as<HistoryEntry::DimensionsCodec>(),
      json::member("copiedAt", &HistoryEntry::copied_at), json::member("usedAt", &HistoryEntry::used_at),
      json::member("order", &HistoryEntry::order));
}

struct HistoryList {
  std::vector<HistoryEntry> entries;  // highest `order` first
  std::uint32_t limit = 0;
  std::uint32_t count = 0;  // entries in the whole history, not the number listed
};

inline auto json_form(json::Tag<HistoryList>) {
  return json::record<HistoryList>("HistoryList", json::member("entries", &HistoryList::entries),
                                   json::member("limit", &HistoryList::limit),
                                   json::member("count", &HistoryList::count));
}

struct HistoryEntryDetail {
  std::string text;
  std::vector<std::string> files;
  bool available = true;
};

inline auto json_form(json::Tag<HistoryEntryDetail>) {
  return json::record<HistoryEntryDetail>("HistoryEntryDetail", json::member("text", &HistoryEntryDetail::text),
                                          json::member("files", &HistoryEntryDetail::files),
                                          json::member("available", &HistoryEntryDetail::available));
}

struct ClipboardUseResult {
  std::optional<std::string> warning;  // written as null when there is no notice
};

inline auto json_form(json::Tag<ClipboardUseResult>) {
  return json::record<ClipboardUseResult>("ClipboardUseResult", json::member("warning", &ClipboardUseResult::warning));
}

// Settings from a parsed object or array (an argument value: no position in the texts).
tl::expected<clipboard_history::Settings, std::string> read_clipboard_settings_map(const json::Object& object);
tl::expected<clipboard_history::Settings, std::string> read_clipboard_settings_seq(const json::Array& array);
// The optional argument `confirmed` of `clipboard_configure`: absent or null is none.
tl::expected<std::optional<clipboard_history::Settings>, std::string> read_confirmed_argument(
    const json::Arguments& args);
// A `Mode` from a parsed value, and the argument `mode` of `clipboard_use`.
tl::expected<clipboard_history::Mode, std::string> read_clipboard_mode_value(const json::Value& value);
tl::expected<clipboard_history::Mode, std::string> read_clipboard_mode_argument(const json::Arguments& args);

// Appending writers.
void write_settings_record(std::string& out, const clipboard_history::Settings& settings);
void write_history_entry(std::string& out, const HistoryEntry& entry);
void write_dimensions_field(std::string& out, const std::optional<HistoryEntry::Dimensions>& dimensions);

// Result bodies of `clipboard_settings`, `clipboard_configure`, `clipboard_history_list` and
// `clipboard_list`, `clipboard_detail`, `clipboard_use`.
std::string write_clipboard_settings_response(const clipboard_history::Settings& settings);
std::string write_clipboard_configure_result(const ClipboardConfigureResult& result);
std::string write_history_list(const HistoryList& list);
std::string write_history_entry_detail(const HistoryEntryDetail& detail);
std::string write_clipboard_use_result(const ClipboardUseResult& result);

// The `files` column: one compact array of strings ("[]" for none), and its reader, whose
// failures end with " at line L column C".
std::string string_list_to_json(const std::vector<std::string>& files);
tl::expected<std::vector<std::string>, std::string> read_string_list_json(std::string_view text);

}  // namespace quillet
