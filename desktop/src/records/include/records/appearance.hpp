// The look of every window (`Appearance`) with its island icon (`Icon`), and the two small
// results beside it: the island's material status and a stored image asset. Readers test JSON
// types and integer widths only; which values are valid is the appearance service's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "json/shared_enums.hpp"

namespace quillet {

enum class IconKind { builtin, animated, emoji, asset, library };

constexpr auto json_form(json::Tag<IconKind>) {
  return json::unit_enum<IconKind>("IconKind", "builtin", "animated", "emoji", "asset", "library");
}

// The island icon: which kind of icon, and its name, emoji or id.
struct Icon {
  IconKind kind = IconKind::builtin;
  std::string value;

  friend bool operator==(const Icon&, const Icon&) = default;
};

inline auto json_form(json::Tag<Icon>) {
  return json::adjacent<Icon>("Icon", "kind", "value", &Icon::kind, &Icon::value);
}

struct Appearance {
  std::uint32_t version = 0;
  std::uint64_t revision = 0;
  json::Theme theme = json::Theme::system;
  std::string material;  // a free name here: only the service restricts it
  double opacity = 0.0;
  Icon icon;
  std::string icon_motion;
  std::optional<std::string> icon_color;
  std::uint32_t icon_size = 24;
  std::string font_family;
  std::uint32_t font_size = 14;
  double compact_width = 248.0;
  double compact_height = 32.0;
  double side_length = 80.0;
  bool animations = true;
  double animation_speed = 1.0;
  double icon_speed = 1.0;
  // Set by the service when it had to replace what it read; never written when absent.
  std::optional<std::string> warning;

  friend bool operator==(const Appearance&, const Appearance&) = default;
};

inline auto json_form(json::Tag<Appearance>) {
  using A = Appearance;
  return json::record<A>("Appearance",
                         json::member("version", &A::version),
                         json::member("revision", &A::revision),
                         json::member("theme", &A::theme),
                         json::member("material", &A::material),
                         json::member("opacity", &A::opacity),
                         json::member("icon", &A::icon),
                         json::member("iconMotion", &A::icon_motion),
                         json::member("iconColor", &A::icon_color).or_default(),
                         json::member("iconSize", &A::icon_size).or_default(std::uint32_t{24}),
                         json::member("fontFamily", &A::font_family).or_default(),
                         json::member("fontSize", &A::font_size).or_default(std::uint32_t{14}),
                         json::member("compactWidth", &A::compact_width).or_default(248.0),
                         json::member("compactHeight", &A::compact_height).or_default(32.0),
                         json::member("sideLength", &A::side_length).or_default(80.0),
                         json::member("animations", &A::animations).or_default(true),
                         json::member("animationSpeed", &A::animation_speed).or_default(1.0),
                         json::member("iconSpeed", &A::icon_speed).or_default(1.0),
                         json::member("warning", &A::warning).or_default().omit_when_absent());
}

// Result of `appearance_material_status`; written only.
struct MaterialStatus {
  json::MaterialKind effective_material = json::MaterialKind::black;
  json::MaterialKind requested_material = json::MaterialKind::black;
  std::optional<std::string> fallback;  // why the drawn material differs from the requested one
};

inline auto json_form(json::Tag<MaterialStatus>) {
  using M = MaterialStatus;
  return json::record<M>("MaterialStatus",
                         json::member("effectiveMaterial", &M::effective_material),
                         json::member("requestedMaterial", &M::requested_material),
                         json::member("fallback", &M::fallback));
}

// Result of `icon_import` and `image_import`; written only.
struct StoredImage {
  std::string asset_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline auto json_form(json::Tag<StoredImage>) {
  using S = StoredImage;
  return json::record<S>("StoredImage",
                         json::member("assetId", &S::asset_id),
                         json::member("width", &S::width),
                         json::member("height", &S::height));
}

// The `json` column of the appearance row.
tl::expected<Appearance, std::string> read_appearance_json(std::string_view text);
tl::expected<Appearance, std::string> read_appearance_value(const json::Value& value);
// The `appearance` argument of `appearance_set`.
tl::expected<Appearance, std::string> read_appearance_argument(const json::Arguments& args);
tl::expected<Icon, std::string> read_icon_json(std::string_view text);
tl::expected<Icon, std::string> read_icon_value(const json::Value& value);

// Writers append compact JSON to `out` and cannot fail.
void write_appearance(std::string& out, const Appearance& appearance);
void write_icon(std::string& out, const Icon& icon);
void write_material_status(std::string& out, const MaterialStatus& status);
void write_stored_image(std::string& out, const StoredImage& image);

// Whole result bodies of `appearance_get`/`appearance_set`, `appearance_material_status` and
// `icon_import`/`image_import`.
std::string write_appearance_response(const Appearance& appearance);
std::string write_material_status(const MaterialStatus& status);
std::string write_asset_info_response(const StoredImage& image);

}  // namespace quillet
