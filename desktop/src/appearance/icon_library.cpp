// The icon library's entries: validation, loading and listing, and the save and delete with the
// appearance row they may rewrite in the same transaction.
#include "appearance/icon_library.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "appearance/store.hpp"
#include "appearance/validation.hpp"
#include "base/sha256.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "image/data_root_files.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::appearance {
namespace {

// Counted in characters, not bytes, so 64 Chinese characters fit although they take 192 bytes in
// UTF-8.
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxFrames = 120;
constexpr std::uint32_t kMinDelay = 20;
constexpr std::uint32_t kMaxDelay = 30'000;
// Limits the whole loop as well as each frame: 120 frames of 250 add up to exactly 30,000 and
// pass, while 15,000 and 15,001 do not.
constexpr std::uint64_t kMaxTotalDelay = 30'000;
constexpr std::uint32_t kEmojiDelay = 100;

// Read and raised in one step for every new entry id; starts at 0 with the process.
std::atomic<std::uint64_t> library_id_sequence{0};

// Trimming serves only to find names that are blank. The length is taken from the name as given,
// so surrounding white space counts towards the 64.
bool is_valid_name(std::string_view name) {
  return !storage::trim_unicode_white_space(name).empty() && base::utf8_count(name) <= kMaxNameChars &&
         has_no_control_character(name);
}

// Takes an empty list as valid; is_valid_library_entry refuses that case before it calls this.
bool is_valid_delays(const std::vector<std::uint32_t>& delays) {
  if (!std::all_of(delays.begin(), delays.end(), [](std::uint32_t d) { return d >= kMinDelay && d <= kMaxDelay; })) {
    return false;
  }
  return std::accumulate(delays.begin(), delays.end(), std::uint64_t{0}) <= kMaxTotalDelay;
}

// Decides whether deleting the entry must reset the icon. A match on the emoji or the asset is
// enough, so an icon set directly to a heart counts as using a library entry with the same heart.
bool uses_entry(const Icon& icon, const LibraryEntry& entry) {
  switch (icon.kind) {
    case IconKind::library:
      return icon.value == entry.id;
    case IconKind::emoji:
      return entry.emoji && icon.value == *entry.emoji;
    case IconKind::asset:
      return entry.asset_id && icon.value == *entry.asset_id;
    case IconKind::builtin:
    case IconKind::animated:
      return false;
  }
  return false;
}

// The appearance as the library change leaves it: `icon`, the next revision, no warning.
Appearance with_icon(Appearance appearance, Icon icon) {
  appearance.icon = std::move(icon);
  appearance.revision += 1;
  appearance.warning = std::nullopt;
  return appearance;
}

// A new entry or changed sheet fields must match the stored sheet of the asset.
tl::expected<void, std::string> check_sheet(storage::OpenStore& store, const LibraryEntry& entry) {
  // A failed query and a missing row are not told apart: both are reported as a missing sheet.
  auto text = query_icon_sheet_json(store.connection, *entry.asset_id);
  if (!text) return base::fail(kSheetMissingText);
  const auto sheet = QUILLET_TRY(read_sheet_json(*text));
  if (sheet.columns != entry.columns || sheet.delays != entry.delays) return base::fail(kSheetChangedText);
  return {};
}

// The id is the SHA-256 of "time:sequence:json". The sequence number keeps two equal entries apart
// when they are saved in the same millisecond.
std::string new_entry_id(const LibraryEntry& given, const base::Clock& clock) {
  // A clock set before 1970 gives a negative time, which is taken as 0.
  const std::int64_t now = std::max<std::int64_t>(0, clock.unix_millis());
  const std::uint64_t n = library_id_sequence.fetch_add(1);
  return base::sha256_hex(std::to_string(now) + ":" + std::to_string(n) + ":" + library_entry_to_json(given));
}

}  // namespace

bool is_valid_icon_color(std::string_view text) { return text == "auto" || is_hex_color(text); }

// The rule for entries both on their way in and as read back from the store. An empty id is
// allowed because it marks an entry that has not been saved yet.
bool is_valid_library_entry(const LibraryEntry& e) {
  if (!e.id.empty() && !is_library_entry_id(e.id)) return false;
  if (!is_valid_name(e.name)) return false;
  // Written so that NaN fails each test.
  if (!(e.scale >= 0.25 && e.scale <= 3.0) || !(std::fabs(e.x) <= 0.75) || !(std::fabs(e.y) <= 0.75)) return false;
  if (e.columns < 1 || e.columns > 8) return false;
  // The poster is an index into the delays, so with three delays it may be 0, 1 or 2.
  if (e.delays.empty() || e.delays.size() > kMaxFrames || e.poster >= e.delays.size()) return false;
  if (!is_valid_delays(e.delays)) return false;
  if (e.tint && !is_valid_icon_color(*e.tint)) return false;
  // An entry shows either an asset or an emoji, never both. An emoji is a single still frame, so
  // its delays, columns and tint have one permitted form: {100}, 1 and none.
  if (!e.asset_id) {
    if (!e.emoji || !is_emoji_value(*e.emoji)) return false;
    return e.delays.size() == 1 && e.delays[0] == kEmojiDelay && e.columns == 1 && !e.tint;
  }
  return !e.emoji && image::is_asset_id(*e.asset_id);
}

// A row that parses must still pass the entry rule, so callers get only valid entries. Database
// errors up to and including the step are reported as an entry that is gone.
tl::expected<LibraryEntry, std::string> load_icon_library_entry(storage::OpenStore& store, std::string_view id) {
  auto select = store.connection.prepare("SELECT json FROM icon_library WHERE id=?1");
  if (!select || !select->bind(1, id)) return base::fail(kEntryGoneText);
  const auto row = select->step();
  if (!row || !*row || select->column_type(0) != storage::sql::ColumnType::text) return base::fail(kEntryGoneText);
  auto entry = QUILLET_TRY(read_library_entry_json(select->column_text_view(0)));
  if (!is_valid_library_entry(entry)) return base::fail(kEntryUnreadableText);
  return entry;
}

// Fails as a whole when one entry can't be loaded. Rowid order keeps an updated entry in its
// place, since the upsert changes the row without giving it a new rowid.
tl::expected<std::vector<LibraryEntry>, std::string> list_icon_library(storage::OpenStore& store) {
  // The ids are gathered first so that the listing statement is finished before each entry is
  // loaded with a statement of its own.
  std::vector<std::string> ids;
  {
    auto select = QUILLET_TRY(store.connection.prepare("SELECT id FROM icon_library ORDER BY rowid"));
    while (QUILLET_TRY(select.step())) ids.push_back(select.column_text(0));
  }
  std::vector<LibraryEntry> entries;
  entries.reserve(ids.size());
  for (const auto& id : ids) entries.push_back(QUILLET_TRY(load_icon_library_entry(store, id)));
  return entries;
}

tl::expected<std::string, std::string> query_icon_sheet_json(storage::sql::Connection& connection,
                                                             std::string_view asset_id) {
  auto select = QUILLET_TRY(connection.prepare("SELECT json FROM icon_sheets WHERE asset_id=?1"));
  QUILLET_TRY(select.bind(1, asset_id));
  if (!QUILLET_TRY(select.step())) return base::fail("Query returned no rows");
  return select.column_text(0);
}

// Looks only at the fields that describe the picture. A new name, tint, scale or poster leaves the
// sheet the same.
bool is_same_icon_sheet(const LibraryEntry& stored, const LibraryEntry& given) {
  return stored.asset_id == given.asset_id && stored.columns == given.columns && stored.delays == given.delays;
}

// `select` does two jobs: when set, the entry becomes the app's icon, and its value must be the
// appearance revision the caller last saw. The checks come first and the writes share one
// transaction.
tl::expected<LibrarySaveResult, std::string> save_icon_library_entry(storage::OpenStore& store, LibraryEntry entry,
                                                                     std::optional<std::uint64_t> select,
                                                                     const base::Clock& clock) {
  if (!is_valid_library_entry(entry)) return base::fail(kInvalidEntryText);
  // Read even without `select`, because the result hands the current appearance back in either
  // case.
  const auto appearance = QUILLET_TRY(read_appearance_row(store));
  if (select && *select != appearance.revision) return base::fail(kStaleAppearanceText);
  const bool created = entry.id.empty();
  std::optional<LibraryEntry> stored;
  if (!created) {
    stored = QUILLET_TRY(load_icon_library_entry(store, entry.id));
    // The caller must have edited the latest revision; otherwise its save would overwrite a change
    // it has not seen.
    if (stored->revision != entry.revision) return base::fail(kStaleEntryText);
  } else {
    // Only a new entry is counted, so a full library can still be edited. The count loads every
    // entry, which means one unreadable row blocks additions.
    const auto entries = QUILLET_TRY(list_icon_library(store));
    if (entries.size() >= kMaxLibraryEntries) return base::fail(kLibraryFullText);
  }
  if (entry.asset_id) {
    // The value is dropped: the call is here to fail when the asset is not a readable imported
    // icon.
    QUILLET_TRY(read_icon_asset(store, *entry.asset_id));
    // `created` has to be tested first, because `stored` is empty for a new entry. An entry whose
    // sheet fields are unchanged may be selected without a sheet row.
    if (select && (created || !is_same_icon_sheet(*stored, entry))) QUILLET_TRY(check_sheet(store, entry));
  }
  // The id is made from the entry as given, before the name is trimmed and the revision set;
  // moving this line down would change what is hashed.
  if (created) entry.id = new_entry_id(entry, clock);
  entry.name = std::string(storage::trim_unicode_white_space(entry.name));
  entry.revision = created ? 1 : stored->revision + 1;

  // The entry and the appearance must change together. Each return before the commit leaves both
  // rows as they were.
  auto transaction = QUILLET_TRY(storage::sql::Transaction::begin_immediate(store.connection));
  auto upsert = QUILLET_TRY(store.connection.prepare(
      "INSERT INTO icon_library(id,asset_id,json) VALUES(?1,?2,?3) "
      "ON CONFLICT(id) DO UPDATE SET asset_id=excluded.asset_id,json=excluded.json"));
  QUILLET_TRY(upsert.bind(1, entry.id));
  if (entry.asset_id) {
    QUILLET_TRY(upsert.bind(2, *entry.asset_id));
  } else {
    QUILLET_TRY(upsert.bind_null(2));
  }
  QUILLET_TRY(upsert.bind(3, library_entry_to_json(entry)));
  QUILLET_TRY(upsert.run());
  LibrarySaveResult result{entry, appearance};
  if (select) {
    result.appearance = with_icon(appearance, Icon{IconKind::library, entry.id});
    QUILLET_TRY(write_appearance_row(store.connection, result.appearance));
  }
  // Placed after the writes and before the commit, so a test that sets it sees the transaction
  // undone rather than never begun.
  if (store.injected_write_failure) return base::fail(kInjectedWriteFailureText);
  QUILLET_TRY(transaction.commit());
  return result;
}

// `revision` is the appearance's, not the entry's: the deletion may change the icon, so the caller
// must know the current appearance. A missing entry is reported before a stale revision.
tl::expected<LibrarySaveResult, std::string> delete_icon_library_entry(storage::OpenStore& store, std::string_view id,
                                                                       std::uint64_t revision) {
  const auto entry = QUILLET_TRY(load_icon_library_entry(store, id));
  const auto appearance = QUILLET_TRY(read_appearance_row(store));
  if (revision != appearance.revision) return base::fail(kStaleAppearanceText);
  const bool in_use = uses_entry(appearance.icon, entry);

  auto transaction = QUILLET_TRY(storage::sql::Transaction::begin_immediate(store.connection));
  auto remove = QUILLET_TRY(store.connection.prepare("DELETE FROM icon_library WHERE id=?1"));
  QUILLET_TRY(remove.bind(1, id));
  QUILLET_TRY(remove.run());
  // No entry is left to return, so the field stays empty. The appearance keeps its revision unless
  // the icon was in use.
  LibrarySaveResult result{std::nullopt, appearance};
  if (in_use) {
    // The icon would otherwise point to an entry that no longer exists, so it falls back to the
    // default builtin one.
    result.appearance = with_icon(appearance, Icon{IconKind::builtin, std::string(kDefaultIconName)});
    QUILLET_TRY(write_appearance_row(store.connection, result.appearance));
  }
  if (store.injected_write_failure) return base::fail(kInjectedWriteFailureText);
  QUILLET_TRY(transaction.commit());
  return result;
}

}  // namespace quillet::appearance
