// Readers and writers of the appearance and icon records.
#include "records/appearance.hpp"

namespace quillet {

tl::expected<Appearance, std::string> read_appearance_json(std::string_view text) {
  return json::read_text<Appearance>(text);
}

tl::expected<Appearance, std::string> read_appearance_value(const json::Value& value) {
  return json::read_value<Appearance>(value);
}

// The record is looked up under the fixed key `appearance`, and a failure is prefixed with the
// argument and command names held in `args`.
tl::expected<Appearance, std::string> read_appearance_argument(const json::Arguments& args) {
  return args.get<Appearance>("appearance");
}

tl::expected<Icon, std::string> read_icon_json(std::string_view text) { return json::read_text<Icon>(text); }

tl::expected<Icon, std::string> read_icon_value(const json::Value& value) { return json::read_value<Icon>(value); }

// Writes into the caller's string, whereas write_appearance_response returns the same JSON as a
// new string.
void write_appearance(std::string& out, const Appearance& appearance) { json::write(out, appearance); }

void write_icon(std::string& out, const Icon& icon) { json::write(out, icon); }

void write_material_status(std::string& out, const MaterialStatus& status) { json::write(out, status); }

void write_stored_image(std::string& out, const StoredImage& image) { json::write(out, image); }

std::string write_appearance_response(const Appearance& appearance) { return json::to_json(appearance); }

// Overload of the two-argument writer above; both must give identical text.
std::string write_material_status(const MaterialStatus& status) { return json::to_json(status); }

std::string write_asset_info_response(const StoredImage& image) { return json::to_json(image); }

}  // namespace quillet
