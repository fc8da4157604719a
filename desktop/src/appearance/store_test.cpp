// The stored appearance: defaults, fallbacks with their warnings and log line, the revision
// column, the icon read, and the save with its checks, asset reference and write failure.
#include "appearance/store.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_store.hpp"
#include "appearance/validation.hpp"

namespace quillet::appearance {
namespace {

using test_support::Store;

// Runs the read, fallback, icon and save paths against a real store in a temporary data root. Rows
// that a save would refuse go straight into the table through put_row, and the operations then run
// under the storage lock through Store::run. Most cases check both the answer and the table,
// because a fallback may change what the caller gets but not what is stored. Saves follow one
// another within a test, so each must carry the revision the previous one left.
std::string stored_json(Appearance a) {
  std::string json;
  write_appearance(json, a);
  return json;
}

// Skips validation and the revision check, so it can store broken JSON or revision -1. REPLACE
// lets one test write the row repeatedly. A failed assertion leaves only this helper, not the test
// that called it.
void put_row(Store& s, std::int64_t revision, const std::string& json) {
  auto insert = s.db().prepare("INSERT OR REPLACE INTO appearance(id,revision,json) VALUES(1,?1,?2)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, revision));
  ASSERT_TRUE(insert->bind(2, json));
  ASSERT_TRUE(insert->run());
}

// A missing row is the normal first start and not a fallback, so no warning is set and no log file
// appears.
TEST(AppearanceStore, EmptyDatabaseAnswersTheDefaultWithoutLog) {
  Store s;
  const auto loaded = s.run([](storage::OpenStore& store) { return load_appearance(store); });
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, default_appearance());
  EXPECT_FALSE(s.log(kFallbackLogName));
}

TEST(AppearanceStore, UnusableRowFallsBackKeepsTheRowAndCanBeSavedOver) {
  // Three ways to be unusable: text that is not JSON, an object with nothing but its version, and
  // a complete record whose opacity 0.5 lies below the lower bound 0.82.
  for (const std::string& json : {std::string("not json"), std::string("{\"version\":1}"),
                                 [] {
                                   Appearance a = default_appearance();
                                   a.opacity = 0.5;
                                   return stored_json(a);
                                 }()}) {
    // A new store for each text, so that a log file from the previous pass cannot satisfy the
    // check.
    Store s;
    put_row(s, 4, json);
    const auto loaded = s.run([](storage::OpenStore& store) { return load_appearance(store); });
    ASSERT_TRUE(loaded) << loaded.error();
    Appearance expected = default_appearance();
    expected.revision = 4;
    expected.warning = std::string(kAppearanceFallbackWarning);
    EXPECT_EQ(*loaded, expected) << json;
    EXPECT_EQ(s.log(kFallbackLogName), std::string(kFallbackLogLine));
    EXPECT_EQ(kFallbackLogLine.size(), 71u);
    // The load must not write the default back over the stored text.
    EXPECT_EQ(s.value("SELECT json FROM appearance"), json);

    // The copy still carries revision 4 and the fallback warning; the save accepts the 4, stores 5
    // and drops the warning.
    Appearance next = *loaded;
    next.material = "glass";
    const auto saved = s.run([&](storage::OpenStore& store) { return save_appearance(store, next); });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, 5u);
    EXPECT_EQ(saved->warning, std::nullopt);
    EXPECT_EQ(s.value("SELECT revision FROM appearance"), "5");
  }
}

TEST(AppearanceStore, RevisionComesFromTheColumn) {
  Store s;
  Appearance a = default_appearance();
  a.revision = 3;
  // The JSON says 3 and the column says 7, so the answer shows which of the two counts.
  put_row(s, 7, stored_json(a));
  auto loaded = s.run([](storage::OpenStore& store) { return read_appearance_row(store); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->revision, 7u);

  put_row(s, -1, stored_json(a));
  loaded = s.run([](storage::OpenStore& store) { return load_appearance(store); });
  EXPECT_EQ(loaded.error(), kInvalidRevisionText);
  // The save fails in its own read of the row, before revisions are compared, which is why the
  // error is not the stale one.
  const auto saved = s.run([&](storage::OpenStore& store) { return save_appearance(store, a); });
  EXPECT_EQ(saved.error(), kInvalidRevisionText);
}

TEST(AppearanceStore, UnreadableIconFallsBackToTheNoteIcon) {
  Store s;
  const std::string asset = s.add_icon_asset("icon bytes");
  Appearance a = default_appearance();
  a.icon = Icon{IconKind::asset, asset};
  put_row(s, 2, stored_json(a));
  // The asset stays listed in icon_assets while its file is gone, so the listing check passes and
  // reading the bytes fails.
  std::filesystem::remove(s.root() / "assets" / asset);
  auto loaded = s.run([](storage::OpenStore& store) { return load_appearance(store); });
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->icon, (Icon{IconKind::builtin, "note"}));
  EXPECT_EQ(loaded->warning, std::string(kIconFallbackWarning));
  EXPECT_EQ(loaded->revision, 2u);
  EXPECT_EQ(s.log(kFallbackLogName), std::string(kFallbackLogLine));
  // The row still names the missing asset; only the answer has the built-in icon.
  EXPECT_EQ(s.value("SELECT json FROM appearance"), stored_json(a));

  // A library icon whose entry is gone.
  a.icon = Icon{IconKind::library, std::string(64, 'c')};
  // 64 times "c" has the form of an entry id, so the record itself is valid and only the lookup of
  // the entry fails. A malformed id would give the appearance warning instead.
  put_row(s, 2, stored_json(a));
  loaded = s.run([](storage::OpenStore& store) { return load_appearance(store); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->icon, (Icon{IconKind::builtin, "note"}));
  EXPECT_EQ(loaded->warning, std::string(kIconFallbackWarning));
}

TEST(AppearanceStore, IconReadChecksFormListingAndSize) {
  Store s;
  const std::string unlisted = s.add_asset("not an icon");
  // The limit is inclusive: 4,194,304 bytes can be read, one byte more is refused.
  const std::string at_limit = s.add_icon_asset(std::string(kMaxIconBytes, 'x'));
  const std::string over = s.add_icon_asset(std::string(kMaxIconBytes + 1, 'y'));
  const auto read = [&](std::string id) {
    return s.run([&](storage::OpenStore& store) { return read_icon_asset(store, id); });
  };
  // The length of 64 is right, but the capital letter breaks the id form, so this fails before any
  // query.
  EXPECT_EQ(read("A" + std::string(63, 'a')).error(), kInvalidIconIdText);
  EXPECT_EQ(read(unlisted).error(), kNotImportedIconText);
  EXPECT_EQ(read(at_limit)->size(), kMaxIconBytes);
  EXPECT_EQ(read(over).error(), kIconTooLargeText);
  // A failed read is a failed storage operation.
  EXPECT_TRUE(s.log("storage-error.txt"));
}

TEST(AppearanceStore, SaveChecksRevisionAndIconAndKeepsTheAssetReference) {
  Store s;
  Appearance a = default_appearance();
  // Without a row the stored revision is 0, so a caller that brings 1 is stale.
  a.revision = 1;
  EXPECT_EQ(s.run([&](storage::OpenStore& store) { return save_appearance(store, a); }).error(), kStaleSaveText);
  a.revision = 0;
  a.opacity = 0.5;
  EXPECT_EQ(s.run([&](storage::OpenStore& store) { return save_appearance(store, a); }).error(),
            kInvalidAppearanceText);
  a.opacity = 0.9;
  // The asset exists but has no icon_assets row, and the save passes on the icon read's error
  // unchanged.
  a.icon = Icon{IconKind::asset, s.add_asset("plain asset")};
  EXPECT_EQ(s.run([&](storage::OpenStore& store) { return save_appearance(store, a); }).error(),
            kNotImportedIconText);

  const std::string asset = s.add_icon_asset("icon");
  // Marked as an orphan first, so that the NULL checked below can only come from the save.
  s.exec("UPDATE assets SET orphan_since=5 WHERE asset_id='" + asset + "'");
  a.icon = Icon{IconKind::asset, asset};
  a.warning = "from the page";
  auto saved = s.run([&](storage::OpenStore& store) { return save_appearance(store, a); });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->revision, 1u);
  EXPECT_EQ(saved->warning, std::nullopt);
  // group_concat would join several ids with commas, so equality also proves there is exactly one
  // reference.
  EXPECT_EQ(s.value("SELECT group_concat(asset_id) FROM appearance_asset_refs"), asset);
  EXPECT_EQ(s.value("SELECT orphan_since FROM assets WHERE asset_id='" + asset + "'"), "NULL");
  EXPECT_EQ(s.value("SELECT json FROM appearance"), stored_json(*saved));

  // Starts from the saved record because its revision 1 is the one now stored. The change to a
  // built-in icon must remove the reference.
  Appearance builtin = *saved;
  builtin.icon = Icon{IconKind::builtin, "moon"};
  saved = s.run([&](storage::OpenStore& store) { return save_appearance(store, builtin); });
  ASSERT_TRUE(saved);
  EXPECT_EQ(s.value("SELECT count(*) FROM appearance_asset_refs"), "0");

  // The two saves above brought the row to revision 2. The failing one has already run its upsert
  // for 3 when the switch stops it, so finding 2 afterwards shows that the write was undone.
  s.set_write_failure(true);
  Appearance failing = *saved;
  failing.material = "liquid";
  EXPECT_EQ(s.run([&](storage::OpenStore& store) { return save_appearance(store, failing); }).error(),
            kInjectedWriteFailureText);
  EXPECT_EQ(s.value("SELECT revision FROM appearance"), "2");
  EXPECT_EQ(s.value("SELECT json FROM appearance"), stored_json(*saved));
}

TEST(AppearanceStore, SaveNeverStoresARevisionTheReadWouldRefuse) {
  Store s;
  Appearance a = default_appearance();
  // A record at the limit is itself valid and matches the stored revision, so only the save's
  // upper bound stops it. One more would be 9,007,199,254,740,991, which validation refuses on the
  // next read.
  a.revision = kMaxRevision;
  put_row(s, static_cast<std::int64_t>(kMaxRevision), stored_json(a));
  EXPECT_EQ(s.run([&](storage::OpenStore& store) { return save_appearance(store, a); }).error(),
            kInvalidAppearanceText);
  EXPECT_EQ(s.value("SELECT revision FROM appearance"), std::to_string(kMaxRevision));
}

}  // namespace
}  // namespace quillet::appearance
