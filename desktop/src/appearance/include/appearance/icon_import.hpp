// Imported icons into the notes store: a still icon made safe and stored as an icon asset, and
// the sheet image of an animated icon with its layout. Every operation runs with the storage
// locked by its caller, on the notes database's connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "icons/animation.hpp"
#include "records/appearance.hpp"
#include "records/icon_library.hpp"
#include "storage/open_store.hpp"

namespace quillet::appearance {

inline constexpr std::string_view kBinaryIconRequiredText = "需要二进制图标";
inline constexpr std::string_view kBinaryMaterialRequiredText = "需要二进制素材";
inline constexpr std::string_view kAnimationRequiredText = "请选择动态 WebP 或 GIF";
inline constexpr std::string_view kPosterOutOfRangeText = "素材需要至少两帧，静止帧必须在动画范围内";

// The PNG of `sanitize_svg_icon`, stored as an image asset and listed in `icon_assets`. The
// same picture imported twice gives the same asset and one row of each table.
tl::expected<StoredImage, std::string> import_icon_asset(storage::OpenStore& store, std::string_view bytes);

// The sheet image of `frames` (not empty, one size), stored as an image asset and listed in
// `icon_assets`; no `icon_sheets` row.
tl::expected<Sheet, std::string> build_icon_sheet(storage::OpenStore& store, const std::vector<icons::IconFrame>& frames);

// The settings window's import: the frames of `bytes`, their sheet, and its layout upserted into
// `icon_sheets`. Without a transaction: a stored sheet image stays when the upsert fails.
tl::expected<Sheet, std::string> import_icon_library_entry(storage::OpenStore& store, std::string_view bytes);

// An agent's import: an animated GIF or WebP of at least two frames read from a local file
// (at most one byte over the decoder's limit), its sheet, and a new library entry that does
// not become the appearance's icon. The sheet image stays stored when the entry is refused.
tl::expected<LibraryEntry, std::string> import_icon_for_agent(storage::OpenStore& store, std::string_view path,
                                                               std::string_view name, std::uint64_t poster,
                                                               const base::Clock& clock = base::system_clock());

}  // namespace quillet::appearance
