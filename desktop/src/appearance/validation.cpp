// The appearance rules.
#include "appearance/validation.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "emoji/emoji.hpp"
#include "image/data_root_files.hpp"

namespace quillet::appearance {
namespace {

// Decides whether an appearance record may be used, through range, list and text checks that stop
// at the first failure and give no reason. is_valid_appearance tests the plain fields and leaves
// the icon to is_valid_icon, where the kind selects the rule for the value. Text must pass the
// UTF-8 check before it is decoded, since the decoder does no checks of its own. The record from
// default_appearance lies within all these rules, so it can be saved as it stands.
constexpr std::size_t kMaxEmojiBytes = 128;
constexpr std::size_t kMaxFontFamilyBytes = 128;

// Both ends are allowed, and NaN and the infinities are refused.
bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

bool is_valid_icon(const Icon& icon) {
  switch (icon.kind) {
    case IconKind::builtin:
      return listed(kBuiltinIconNames, icon.value);
    case IconKind::animated:
      return listed(kAnimatedIconNames, icon.value);
    case IconKind::emoji:
      return is_emoji_value(icon.value);
    case IconKind::asset:
      return image::is_asset_id(icon.value);
    case IconKind::library:
      return is_library_entry_id(icon.value);
  }
  // Reached only when the kind holds a value outside the enumerators.
  return false;
}

// Decodes one code point of valid UTF-8 at `i` and moves past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The shift leaves the payload bits of the lead byte: for length 2 the mask is 0x1F. The bytes
  // C2 85 give 2, then (2 << 6) | 5 = 0x85.
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return point;
}

}  // namespace

bool is_library_entry_id(std::string_view text) { return text == kLegacyEmojiId || image::is_asset_id(text); }

bool is_emoji_value(std::string_view text) { return text.size() <= kMaxEmojiBytes && emoji::is_emoji(text); }

bool is_hex_color(std::string_view text) {
  // The length comes first, so an empty text is refused before text[0] is read.
  return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), is_hex);
}

bool has_no_control_character(std::string_view text) {
  // Must precede the loop: next_code_point reads as many bytes as the lead byte announces, which
  // could run past the end of a truncated text.
  if (!base::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t point = next_code_point(text, i);
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
  }
  return true;
}

bool is_valid_appearance(const Appearance& a) {
  if (a.version != 1) return false;
  // The limit itself passes, so a row that has reached it can still be read although it can no
  // longer be saved over.
  if (a.revision > kMaxRevision) return false;
  if (a.material != "black" && a.material != "glass" && a.material != "liquid") return false;
  if (!within(a.opacity, 0.82, 1.0)) return false;
  if (a.icon_color && !is_hex_color(*a.icon_color)) return false;
  if (a.icon_size < 16 || a.icon_size > 32) return false;
  // The limit counts bytes, so 42 characters of three bytes fit and 43 do not. An empty name is
  // valid.
  if (a.font_family.size() > kMaxFontFamilyBytes || !has_no_control_character(a.font_family)) return false;
  if (a.font_size < 12 || a.font_size > 22) return false;
  if (!within(a.compact_width, 200, 400)) return false;
  if (!within(a.compact_height, 20, 48)) return false;
  if (!within(a.side_length, 64, 160)) return false;
  if (!within(a.animation_speed, 0.5, 2)) return false;
  if (!within(a.icon_speed, 0.5, 2)) return false;
  if (a.icon_motion != "none" && a.icon_motion != "float" && a.icon_motion != "wiggle" && a.icon_motion != "breathe") {
    return false;
  }
  return is_valid_icon(a.icon);
}

Appearance default_appearance() {
  Appearance a;
  a.version = 1;
  // The revision a first save has to bring, as an absent row is read as this record.
  a.revision = 0;
  a.theme = json::Theme::dark;
  a.material = "black";
  a.opacity = 0.9;
  a.icon = Icon{IconKind::builtin, std::string(kDefaultIconName)};
  a.icon_motion = "none";
  a.icon_color = std::nullopt;
  a.icon_size = 24;
  a.font_family.clear();
  a.font_size = 14;
  a.compact_width = 248;
  a.compact_height = 32;
  a.side_length = 80;
  a.animations = true;
  a.animation_speed = 1;
  a.icon_speed = 1;
  a.warning = std::nullopt;
  return a;
}

}  // namespace quillet::appearance
