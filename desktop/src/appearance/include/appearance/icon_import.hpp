// Imported icons into the notes store: a still icon made safe and stored as an icon asset, and
// the sheet image of an animated icon with its layout. Every operation runs with the storage
// locked by its caller, on the notes database's connection.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "records/appearance.hpp"
#include "storage/open_store.hpp"

namespace quillet::appearance {

inline constexpr std::string_view kBinaryIconRequiredText = "需要二进制图标";

// The PNG of `sanitize_svg_icon`, stored as an image asset and listed in `icon_assets`. The
// same picture imported twice gives the same asset and one row of each table.
tl::expected<StoredImage, std::string> import_icon_asset(storage::OpenStore& store, std::string_view bytes);

}  // namespace quillet::appearance
