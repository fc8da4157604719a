// The icon library: the entry rule, listing and loading, and the save and delete with the
// appearance they change in the same transaction.
#include "appearance/icon_library.hpp"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appearance/store.hpp"
#include "appearance/validation.hpp"
#include "base/sha256.hpp"
#include "test_store.hpp"

namespace quillet::appearance {
namespace {

using test_support::Store;

// The smallest valid emoji entry: one column and one frame of 100, as the rule demands. The empty
// id makes a save create it.
LibraryEntry emoji_entry(std::string name = "Heart") {
  LibraryEntry e;
  e.name = std::move(name);
  e.emoji = "\u2764\uFE0F";
  e.columns = 1;
  e.delays = {100};
  return e;
}

// Repeats text, not bytes: 64 copies of a three-byte character make 192 bytes but count as 64
// characters.
std::string repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Three frames in two columns, so frames and columns can't be mixed up unnoticed. The asset id is
// up to the caller; saving needs one that is in the store.
LibraryEntry image_entry(std::string asset) {
  LibraryEntry e;
  e.name = "Cat";
  e.asset_id = std::move(asset);
  e.columns = 2;
  e.delays = {100, 120, 140};
  return e;
}

// Each case starts from a valid entry and applies one change, so a wrong verdict points to the
// rule for that field.
TEST(LibraryEntryRule, RefusesWhatTheRuleRefuses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Change = std::function<void(LibraryEntry&)>;
  // The numeric cases come in pairs around a limit, such as 0.25 and 0.2499 for the scale. NaN
  // needs its own cases because each comparison with it is false, which would let it through a
  // test written as "refuse if below or above".
  const struct {
    const char* what;
    Change change;
    bool valid;
  } cases[] = {
      {"legacy-emoji id", [](LibraryEntry& e) { e.id = "legacy-emoji"; }, true},
      {"LEGACY-EMOJI id", [](LibraryEntry& e) { e.id = "LEGACY-EMOJI"; }, false},
      {"64-digit id", [](LibraryEntry& e) { e.id = std::string(64, 'f'); }, true},
      {"upper-case digit", [](LibraryEntry& e) { e.id = "F" + std::string(63, 'f'); }, false},
      {"63-digit id", [](LibraryEntry& e) { e.id = std::string(63, 'f'); }, false},
      {"64 Chinese characters", [](LibraryEntry& e) { e.name = repeat("猫", 64); }, true},
      {"65 Chinese characters", [](LibraryEntry& e) { e.name = repeat("猫", 65); }, false},
      {"spaces only", [](LibraryEntry& e) { e.name = " \u3000 "; }, false},
      {"tab in the name", [](LibraryEntry& e) { e.name = "a\tb"; }, false},
      {"U+0085 in the name", [](LibraryEntry& e) { e.name = "a\u0085b"; }, false},
      {"scale 0.25", [](LibraryEntry& e) { e.scale = 0.25; }, true},
      {"scale 3", [](LibraryEntry& e) { e.scale = 3.0; }, true},
      {"scale 0.2499", [](LibraryEntry& e) { e.scale = 0.2499; }, false},
      {"scale NaN", [=](LibraryEntry& e) { e.scale = nan; }, false},
      {"x -0.75", [](LibraryEntry& e) { e.x = -0.75; }, true},
      {"x 0.7501", [](LibraryEntry& e) { e.x = 0.7501; }, false},
      {"y NaN", [=](LibraryEntry& e) { e.y = nan; }, false},
      {"emoji with delays [100, 100]", [](LibraryEntry& e) { e.delays = {100, 100}; }, false},
      {"emoji with 2 columns", [](LibraryEntry& e) { e.columns = 2; }, false},
      {"emoji with a tint", [](LibraryEntry& e) { e.tint = "#ABCdef"; }, false},
      {"emoji and asset", [](LibraryEntry& e) { e.asset_id = std::string(64, 'a'); }, false},
      {"neither emoji nor asset", [](LibraryEntry& e) { e.emoji.reset(); }, false},
      {"not an emoji", [](LibraryEntry& e) { e.emoji = "ab"; }, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case so that no change carries over to the next.
    LibraryEntry e = emoji_entry();
    c.change(e);
    EXPECT_EQ(is_valid_library_entry(e), c.valid) << c.what;
  }

  // The delay cases break one limit at a time: 121 delays of 20 add up to only 2,420, so the frame
  // count alone refuses them, and 15,000 with 15,001 fails on the sum alone.
  const struct {
    const char* what;
    Change change;
    bool valid;
  } image_cases[] = {
      {"120 delays of 250", [](LibraryEntry& e) { e.delays.assign(120, 250); }, true},
      {"121 delays", [](LibraryEntry& e) { e.delays.assign(121, 20); }, false},
      {"sum 30001", [](LibraryEntry& e) { e.delays = {15000, 15001}; }, false},
      {"delay 19", [](LibraryEntry& e) { e.delays = {19}; }, false},
      {"poster = frames", [](LibraryEntry& e) { e.poster = e.delays.size(); }, false},
      {"9 columns", [](LibraryEntry& e) { e.columns = 9; }, false},
      {"tint auto", [](LibraryEntry& e) { e.tint = "auto"; }, true},
      {"tint #ABCdef", [](LibraryEntry& e) { e.tint = "#ABCdef"; }, true},
      {"tint AUTO", [](LibraryEntry& e) { e.tint = "AUTO"; }, false},
      {"tint #abc", [](LibraryEntry& e) { e.tint = "#abc"; }, false},
      {"tint #abcdeg", [](LibraryEntry& e) { e.tint = "#abcdeg"; }, false},
      {"upper-case asset", [](LibraryEntry& e) { e.asset_id = std::string(64, 'A'); }, false},
  };
  for (const auto& c : image_cases) {
    // 64 lower-case hex digits have the form of an asset id. Nothing is looked up here, so no such
    // asset has to exist.
    LibraryEntry e = image_entry(std::string(64, 'a'));
    c.change(e);
    EXPECT_EQ(is_valid_library_entry(e), c.valid) << c.what;
  }
}

// Wraps the library calls so that each test reads as a row of saves and removes on one store.
class Library : public ::testing::Test {
 protected:
  // Passes the store's clock, which lets a test work out the id of a new entry.
  tl::expected<LibrarySaveResult, std::string> save(LibraryEntry e, std::optional<std::uint64_t> select) {
    return s.run([&](storage::OpenStore& store) { return save_icon_library_entry(store, e, select, s.clock()); });
  }
  tl::expected<LibrarySaveResult, std::string> remove(const std::string& id, std::uint64_t revision) {
    return s.run([&](storage::OpenStore& store) { return delete_icon_library_entry(store, id, revision); });
  }
  tl::expected<std::vector<LibraryEntry>, std::string> list() {
    return s.run([](storage::OpenStore& store) { return list_icon_library(store); });
  }
  std::uint64_t appearance_revision() {
    return s.run([](storage::OpenStore& store) { return read_appearance_row(store); })->revision;
  }
  // Writes the layout row directly, without an import, so a test can decide whether a sheet exists
  // and what it says. The JSON sits between single quotes in the SQL, so it must not contain one.
  std::string add_sheet(const LibraryEntry& e) {
    Sheet sheet{*e.asset_id, e.columns, e.delays};
    std::string json;
    write_sheet(json, sheet);
    s.exec("INSERT INTO icon_sheets(asset_id,json) VALUES('" + *e.asset_id + "','" + json + "')");
    return json;
  }

  Store s;
};

TEST_F(Library, NewEntryGetsItsIdTrimmedNameAndBecomesTheIcon) {
  LibraryEntry e = emoji_entry(" 猫 ");
  // The first part of the hashed text. The match below works only if the save reads the same time
  // from the clock.
  const std::string hashed = std::to_string(s.clock().unix_millis()) + ":";
  // A store whose appearance was never saved is at revision 0, so 0 is the right value to select
  // with.
  const auto saved = save(e, 0);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->entry);
  EXPECT_EQ(saved->entry->name, "猫");
  EXPECT_EQ(saved->entry->revision, 1u);
  EXPECT_TRUE(is_library_entry_id(saved->entry->id));
  // SHA-256 of "now:n:json" for one of the first sequence numbers of this process.
  bool matched = false;
  for (int n = 0; n < 64 && !matched; ++n) {
    // Hashes `e` as it was given, with the spaces in its name and no id, because the save makes
    // the id before it trims.
    matched = base::sha256_hex(hashed + std::to_string(n) + ":" + library_entry_to_json(e)) == saved->entry->id;
  }
  EXPECT_TRUE(matched);
  EXPECT_EQ(saved->appearance.icon, (Icon{IconKind::library, saved->entry->id}));
  EXPECT_EQ(saved->appearance.revision, 1u);
  EXPECT_EQ(appearance_revision(), 1u);
  // An icon that points to a library entry adds no reference row of its own.
  EXPECT_EQ(s.value("SELECT count(*) FROM appearance_asset_refs"), "0");
  // The same entry again with the stale revision: nothing written.
  EXPECT_EQ(save(e, 0).error(), kStaleAppearanceText);
  EXPECT_EQ(list()->size(), 1u);
  // Without select the appearance stays.
  const auto added = save(emoji_entry("Two"), std::nullopt);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->appearance.revision, 1u);
  EXPECT_NE(added->entry->id, saved->entry->id);
}

TEST_F(Library, UpdatesCheckBothRevisionsAndKeepTheirPlace) {
  const auto first = save(emoji_entry("A"), std::nullopt);
  const auto second = save(emoji_entry("B"), std::nullopt);
  ASSERT_TRUE(first && second);
  LibraryEntry update = *first->entry;
  update.scale = 2;
  // Passes both checks: the appearance is still at 0 since neither save selected anything, and the
  // entry is at 1. Both go up by one.
  const auto updated = save(update, 0);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->entry->revision, 2u);
  EXPECT_EQ(updated->appearance.revision, 1u);
  // The appearance is checked before the entry. With 0 the old appearance revision is reported;
  // with 1 that check passes and the entry's old revision comes to light.
  EXPECT_EQ(save(update, 0).error(), kStaleAppearanceText);
  EXPECT_EQ(save(update, 1).error(), kStaleEntryText);
  const auto listed = list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The first entry is still in front after its update, since the upsert kept its rowid.
  EXPECT_EQ((*listed)[0], *updated->entry);
  EXPECT_EQ((*listed)[1], *second->entry);

  // A well-formed id that is not in the library. An id makes the save an update, so it fails
  // instead of creating an entry under an id of the caller's choice.
  LibraryEntry made_up = emoji_entry();
  made_up.id = std::string(64, 'e');
  made_up.revision = 1;
  EXPECT_EQ(save(made_up, 1).error(), kEntryGoneText);
}

TEST_F(Library, HoldsSixtyEntriesButStillUpdatesThem) {
  std::optional<LibraryEntry> last;
  for (int i = 0; i < 60; ++i) last = save(emoji_entry("e" + std::to_string(i)), std::nullopt)->entry;
  EXPECT_EQ(save(emoji_entry("one more"), std::nullopt).error(), kLibraryFullText);
  // The saved entry carries its id and revision, so this is an update and skips the count that has
  // just refused a new one.
  last->name = "renamed";
  EXPECT_TRUE(save(*last, 0));
}

TEST_F(Library, ImageEntriesNeedTheirSheetOnlyWhenSelectedAndChanged) {
  const std::string asset = s.add_icon_asset("sheet png");
  LibraryEntry e = image_entry(asset);
  // The entry is new and selected, so its sheet is required. The refusals here write nothing,
  // which is why 0 stays the right revision up to the save that succeeds.
  EXPECT_EQ(save(e, 0).error(), kSheetMissingText);
  add_sheet(image_entry(asset));
  // Two delays against the three in the stored sheet.
  e.delays = {100, 120};
  EXPECT_EQ(save(e, 0).error(), kSheetChangedText);
  e = image_entry(asset);
  const auto saved = save(e, 0);
  ASSERT_TRUE(saved) << saved.error();

  // A seeded entry (id = asset id, no sheet row) can be renamed and selected.
  const std::string seeded_asset = s.add_icon_asset("seeded");
  LibraryEntry seeded = image_entry(seeded_asset);
  seeded.id = seeded_asset;
  seeded.columns = 1;
  seeded.delays = {100};
  seeded.revision = 1;
  // Inserted directly because a save would give a new entry a hashed id, not its asset's id.
  s.exec("INSERT INTO icon_library(id,asset_id,json) VALUES('" + seeded_asset + "','" + seeded_asset + "','" +
         library_entry_to_json(seeded) + "')");
  // Name and tint are not sheet fields, so the missing sheet row is never looked for. The revision
  // passed below is 1 because the earlier save selected its entry.
  seeded.name = "原有图标 renamed";
  seeded.tint = "auto";
  EXPECT_TRUE(save(seeded, 1));
  // The asset must be a readable imported icon.
  EXPECT_EQ(save(image_entry(s.add_asset("plain")), std::nullopt).error(), kNotImportedIconText);
}

TEST_F(Library, DeleteResetsTheIconOnlyWhenInUse) {
  // Selecting the first entry moves the appearance to revision 1; the second save leaves it there.
  // That is why 0 is stale below and 1 is accepted.
  const auto used = save(emoji_entry("used"), 0);
  const auto unused = save(emoji_entry("unused"), std::nullopt);
  ASSERT_TRUE(used && unused);
  EXPECT_EQ(remove(unused->entry->id, 0).error(), kStaleAppearanceText);
  auto removed = remove(unused->entry->id, 1);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->entry, std::nullopt);
  // Removing an entry that is not in use leaves the appearance as it was, its revision included,
  // so 1 is valid once more for the next removal.
  EXPECT_EQ(removed->appearance, used->appearance);
  removed = remove(used->entry->id, 1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->appearance.icon, (Icon{IconKind::builtin, "note"}));
  EXPECT_EQ(removed->appearance.revision, 2u);
  EXPECT_EQ(list()->size(), 0u);
  // Revision 2 is the current one, so what fails is the entry itself.
  EXPECT_EQ(remove(used->entry->id, 2).error(), kEntryGoneText);
}

TEST_F(Library, AnEmojiIconUsesTheEntryWithThatEmoji) {
  const auto entry = save(emoji_entry(), std::nullopt);
  Appearance a = default_appearance();
  // The icon holds the emoji, not the entry's id, and still counts as using the entry.
  a.icon = Icon{IconKind::emoji, *entry->entry->emoji};
  ASSERT_TRUE(s.run([&](storage::OpenStore& store) { return save_appearance(store, a); }));
  // Saving the appearance took it to revision 1.
  const auto removed = remove(entry->entry->id, 1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->appearance.icon, (Icon{IconKind::builtin, "note"}));
}

TEST_F(Library, WriteFailureChangesNeitherLibraryNorAppearance) {
  const auto kept = save(emoji_entry("kept"), 0);
  ASSERT_TRUE(kept);
  s.set_write_failure(true);
  // Both calls pass the current revision, so they get past the checks and fail only after their
  // writes, inside the open transaction.
  EXPECT_EQ(save(emoji_entry("new"), 1).error(), kInjectedWriteFailureText);
  EXPECT_EQ(remove(kept->entry->id, 1).error(), kInjectedWriteFailureText);
  s.set_write_failure(false);
  // The new entry is absent and the kept one is still there, so both transactions were undone.
  EXPECT_EQ(list()->size(), 1u);
  EXPECT_EQ(appearance_revision(), 1u);
}

TEST_F(Library, AnUnreadableStoredEntryFailsItsLoadAndTheList) {
  ASSERT_TRUE(save(emoji_entry(), std::nullopt));
  LibraryEntry bad = emoji_entry();
  bad.id = std::string(64, 'b');
  // Above the limit of 3. The row is inserted directly because a save would refuse such an entry.
  bad.scale = 9;
  s.exec("INSERT INTO icon_library(id,asset_id,json) VALUES('" + bad.id + "',NULL,'" + library_entry_to_json(bad) +
         "')");
  // The entry saved first is fine, but a list gives no partial result.
  EXPECT_EQ(list().error(), kEntryUnreadableText);
  EXPECT_EQ(s.run([&](storage::OpenStore& store) { return load_icon_library_entry(store, bad.id); }).error(),
            kEntryUnreadableText);
  // A new entry counts the library, so it fails too.
  EXPECT_EQ(save(emoji_entry(), std::nullopt).error(), kEntryUnreadableText);
}

}  // namespace
}  // namespace quillet::appearance
