// Icon imports over the asset store: the picture work is the icons module's, this file stores
// what it made and registers it as an icon asset.
#include "appearance/icon_import.hpp"

#include "appearance/icon_library.hpp"
#include "base/try.hpp"
#include "icons/sheet.hpp"
#include "icons/still_icon.hpp"
#include "image/image.hpp"
#include "platform/descriptor.hpp"
#include "platform/files.hpp"
#include "storage/assets.hpp"
#include "storage/files.hpp"

namespace quillet::appearance {
namespace {

// Outside any transaction: an asset stored before a failure here stays stored.
tl::expected<void, std::string> register_icon_asset(storage::OpenStore& store, std::string_view asset_id) {
  // OR IGNORE lets the same picture be imported again: an id that is already registered leaves its
  // row alone and is no error.
  auto insert = QUILLET_TRY(store.connection.prepare("INSERT OR IGNORE INTO icon_assets(asset_id) VALUES(?1)"));
  QUILLET_TRY(insert.bind(1, asset_id));
  return insert.run();
}

// At most `limit` bytes of the file at `path`.
tl::expected<std::string, std::string> read_bounded(const std::string& path, std::size_t limit) {
  const platform::Descriptor file = QUILLET_TRY(platform::open_for_reading(path));
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  // One read may give fewer bytes than asked for, so the loop goes on until the limit is reached
  // or a read returns 0, the end of the file.
  while (filled < limit) {
    auto read = platform::read_some(file.get(), bytes.data() + filled, limit - filled);
    if (!read) return base::fail(std::move(read.error().text));
    if (*read == 0) break;
    filled += *read;
  }
  // The buffer was made `limit` bytes long, so a shorter file needs its zero tail cut off.
  bytes.resize(filled);
  return bytes;
}

// Keeps one layout row for each asset id: importing the same sheet again replaces its JSON instead
// of adding a row.
tl::expected<void, std::string> upsert_sheet(storage::OpenStore& store, const Sheet& sheet) {
  std::string json;
  write_sheet(json, sheet);
  auto upsert = QUILLET_TRY(store.connection.prepare(
      "INSERT INTO icon_sheets(asset_id,json) VALUES(?1,?2) ON CONFLICT(asset_id) DO UPDATE SET json=excluded.json"));
  QUILLET_TRY(upsert.bind(1, sheet.asset_id));
  QUILLET_TRY(upsert.bind(2, json));
  return upsert.run();
}

}  // namespace

// The SVG becomes a PNG before the store is touched, so a refused drawing leaves no asset behind.
// The PNG is what gets stored, never the SVG text.
tl::expected<StoredImage, std::string> import_icon_asset(storage::OpenStore& store, std::string_view bytes) {
  const std::string png = QUILLET_TRY(icons::sanitize_svg_icon(bytes));
  StoredImage stored = QUILLET_TRY(storage::store_image_asset(store, png));
  QUILLET_TRY(register_icon_asset(store, stored.asset_id));
  return stored;
}

// Shared by both animation imports. It stores and registers the picture but writes no icon_sheets
// row; a caller that wants the layout kept must do that itself, as import_icon_library_entry does.
tl::expected<Sheet, std::string> build_icon_sheet(storage::OpenStore& store,
                                                  const std::vector<icons::IconFrame>& frames) {
  icons::SheetImage image = QUILLET_TRY(icons::make_icon_sheet(frames));
  const StoredImage stored = QUILLET_TRY(storage::store_image_asset(store, image.png));
  QUILLET_TRY(register_icon_asset(store, stored.asset_id));
  return Sheet{stored.asset_id, image.columns, std::move(image.delays)};
}

// Despite its name this adds nothing to icon_library: it stores the sheet picture and its layout
// row, and the returned Sheet carries what an entry needs to refer to them.
tl::expected<Sheet, std::string> import_icon_library_entry(storage::OpenStore& store, std::string_view bytes) {
  const auto frames = QUILLET_TRY(icons::decode_icon_animation(bytes));
  Sheet sheet = QUILLET_TRY(build_icon_sheet(store, frames));
  QUILLET_TRY(upsert_sheet(store, sheet));
  return sheet;
}

tl::expected<LibraryEntry, std::string> import_icon_for_agent(storage::OpenStore& store, std::string_view path,
                                                               std::string_view name, std::uint64_t poster,
                                                               const base::Clock& clock) {
  const std::string canonical = QUILLET_TRY(storage::validate_local_file(path));
  // The extra byte tells a file at the limit from a larger one: the larger one arrives one byte
  // over and the decoder refuses it as too large, instead of seeing a cut-off animation.
  const std::string bytes = QUILLET_TRY(read_bounded(canonical, icons::kMaxAnimationBytes + 1));
  // The format comes from the bytes, so the file's extension has no say.
  const auto format = image::sniff_format(bytes);
  if (format != image::Format::gif && format != image::Format::webp) return base::fail(kAnimationRequiredText);
  const auto frames = QUILLET_TRY(icons::decode_icon_animation(bytes));
  // The poster is a frame index from 0: two frames allow 0 and 1. A single frame is refused with
  // the same text.
  if (frames.size() < 2 || poster >= frames.size()) return base::fail(kPosterOutOfRangeText);
  const Sheet sheet = QUILLET_TRY(build_icon_sheet(store, frames));

  LibraryEntry entry;
  entry.name = std::string(name);
  entry.asset_id = sheet.asset_id;
  entry.columns = sheet.columns;
  entry.delays = sheet.delays;
  entry.poster = poster;
  // Without a selection the save leaves the appearance as it is and does not look for an
  // icon_sheets row, which this path never writes. If the save fails, for example on a full
  // library, the sheet asset stays stored.
  LibrarySaveResult saved = QUILLET_TRY(save_icon_library_entry(store, std::move(entry), std::nullopt, clock));
  if (!saved.entry) return base::fail(kEntryGoneText);
  return std::move(*saved.entry);
}

}  // namespace quillet::appearance
