// Readers and writers of the clipboard history's records.
#include "records/clipboard.hpp"

#include "json/write.hpp"

namespace quillet {

// Wraps the object so that the general reader applies. Both limit and count must be present; other
// keys are passed over.
tl::expected<clipboard_history::Settings, std::string> read_clipboard_settings_map(const json::Object& object) {
  return json::read_value<clipboard_history::Settings>(json::Value(object));
}

// The array form is positional, limit first and then count, and takes exactly two elements.
tl::expected<clipboard_history::Settings, std::string> read_clipboard_settings_seq(const json::Array& array) {
  return json::read_value<clipboard_history::Settings>(json::Value(array));
}

// Has three outcomes: an error, settings, or an empty optional when the key is missing or null.
// Callers must check for the error before looking at the optional.
tl::expected<std::optional<clipboard_history::Settings>, std::string> read_confirmed_argument(
    const json::Arguments& args) {
  return args.get<std::optional<clipboard_history::Settings>>("confirmed");
}

tl::expected<clipboard_history::Mode, std::string> read_clipboard_mode_value(const json::Value& value) {
  return json::read_value<clipboard_history::Mode>(value);
}

// Unlike `confirmed`, this argument is required, so a missing key is an error.
tl::expected<clipboard_history::Mode, std::string> read_clipboard_mode_argument(const json::Arguments& args) {
  return args.get<clipboard_history::Mode>("mode");
}

// Writes the size as a pair, `[640,480]`, instead of an object with names. Width comes first and
// nothing in the text says so, so readers rely on that order. No size gives null, which keeps the
// key present in the entry.
void HistoryEntry::DimensionsCodec::write(std::string& out, const std::optional<Dimensions>& dimensions) {
  if (!dimensions) {
    out.append("null");
    return;
  }
  out.push_back('[');
  json::write_u64(out, dimensions->width);
  out.push_back(',');
  json::write_u64(out, dimensions->height);
  out.push_back(']');
}

void write_settings_record(std::string& out, const clipboard_history::Settings& settings) {
  json::write(out, settings);
}

void write_history_entry(std::string& out, const HistoryEntry& entry) { json::write(out, entry); }

// Gives the bare field without an entry around it, through the same codec.
void write_dimensions_field(std::string& out, const std::optional<HistoryEntry::Dimensions>& dimensions) {
  HistoryEntry::DimensionsCodec::write(out, dimensions);
}

std::string write_clipboard_settings_response(const clipboard_history::Settings& settings) {
  return json::to_json(settings);
}

std::string write_clipboard_configure_result(const ClipboardConfigureResult& result) { return json::to_json(result); }

std::string write_history_list(const HistoryList& list) { return json::to_json(list); }

std::string write_history_entry_detail(const HistoryEntryDetail& detail) { return json::to_json(detail); }

std::string write_clipboard_use_result(const ClipboardUseResult& result) { return json::to_json(result); }

std::string string_list_to_json(const std::vector<std::string>& files) { return json::to_json(files); }

// Reads what string_list_to_json writes. An empty list is stored as `[]`; empty text is an error,
// not an empty list.
tl::expected<std::vector<std::string>, std::string> read_string_list_json(std::string_view text) {
  return json::read_text<std::vector<std::string>>(text);
}

}  // namespace quillet
