// The settings row: defaults, the fallback with its warning (row kept), the storable bounds of
// a save, and the stored form.
#include "storage/settings_row.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "storage/page_test_support.hpp"

namespace quillet::storage {
namespace {

using test_support::NotesRoot;

// Drives the settings row through the same OpenStore overloads for loading and saving, each time
// on a fresh NotesRoot, and looks at the stored text with plain SQL beside them. Raw inserts
// produce rows that a checked save would refuse, which is how the fallback is reached. Comparing
// the row or the whole dump before and after shows that a refused save and a failed read change
// nothing.
tl::expected<LoadedSettings, std::string> load(NotesRoot& notes) {
  return notes.storage().run([](OpenStore& store) { return load_settings(store); });
}

tl::expected<void, std::string> save(NotesRoot& notes, const Settings& settings) {
  return notes.storage().run([&](OpenStore& store) { return save_settings(store, settings); });
}

// The literals are checked beside default_settings() because comparing with that function alone
// would still pass if a default changed.
TEST(SettingsRow, FreshDatabaseAnswersTheDefaults) {
  NotesRoot notes;
  auto loaded = load(notes);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->warning, std::nullopt);
  const Settings& s = loaded->settings;
  EXPECT_EQ(s, default_settings());
  EXPECT_EQ(s.material, "black");
  EXPECT_EQ(s.current_page, "0");
  EXPECT_EQ(s.window.width, 440);
  EXPECT_EQ(s.window.height, 480);
  EXPECT_EQ(s.window.x, 80);
  EXPECT_EQ(s.window.y, 80);
  EXPECT_EQ(s.window.edge, "top");
  EXPECT_EQ(s.window.side_y, 160);
  EXPECT_FALSE(s.window.floating);
  EXPECT_EQ(s.window.dock, std::nullopt);
}

// Each case starts from a row that is already stored, so a refusal can be told from a write by the
// row's text.
TEST(SettingsRow, SaveRefusesWhatTheStoreMayNotHold) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    // A plain function pointer is enough since the lambdas capture nothing; kInf is constexpr, so
    // they may read its value without a capture.
    void (*change)(Settings&);
    bool stored;
  };
  // Values sit in pairs around the limits: width 320 is stored and 319 refused, x = 100'000 is
  // stored and 100'000.5 refused. The docked side position has the same limit on the negative
  // side, where -100'000 still passes.
  const Case cases[] = {
      {"width 319", [](Settings& s) { s.window.width = 319; }, false},
      {"height 4097", [](Settings& s) { s.window.height = 4097; }, false},
      {"smallest size", [](Settings& s) { s.window.width = 320; s.window.height = 280; }, true},
      {"x at the bound", [](Settings& s) { s.window.x = 100'000; }, true},
      {"x beyond the bound", [](Settings& s) { s.window.x = 100'000.5; }, false},
      {"x infinite", [](Settings& s) { s.window.x = kInf; }, false},
      {"y below the bound", [](Settings& s) { s.window.y = -100'001; }, false},
      {"side y beyond the bound", [](Settings& s) { s.window.side_y = 200'000; }, false},
      {"dock side y at the bound", [](Settings& s) { s.window.dock = DockMemory{"m", json::Edge::left, -100'000}; },
       true},
      {"dock side y beyond", [](Settings& s) { s.window.dock = DockMemory{"m", json::Edge::left, 100'000.25}; },
       false},
      {"empty current page", [](Settings& s) { s.current_page = ""; }, false},
      {"65-character current page", [](Settings& s) { s.current_page = std::string(65, 'p'); }, false},
      {"material Black", [](Settings& s) { s.material = "Black"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NotesRoot notes;
    Settings previous = default_settings();
    // The cases below start from the default "black", so a refused save that wrote after all would
    // replace "liquid" and show up in the row.
    previous.material = "liquid";
    ASSERT_TRUE(save(notes, previous));
    const std::string row = notes.value("SELECT json FROM settings");

    Settings settings = default_settings();
    c.change(settings);
    auto saved = save(notes, settings);
    if (c.stored) {
      ASSERT_TRUE(saved) << saved.error();
      // Equality of the whole record also proves that the value at the limit survives the trip
      // through JSON.
      EXPECT_EQ(load(notes)->settings, settings);
    } else {
      EXPECT_EQ(saved.error(), kInvalidSettingsText);
      EXPECT_EQ(notes.value("SELECT json FROM settings"), row);
    }
  }
}

// Two saves in a row exercise both halves of the upsert: the first inserts, the second replaces
// the JSON.
TEST(SettingsRow, SaveWritesTheCompactRecordIntoRowOne) {
  NotesRoot notes;
  Settings settings = default_settings();
  settings.theme = json::Theme::dark;
  settings.current_page = "p-1";
  settings.window.dock = DockMemory{"M1", json::Edge::right, 12.5};
  ASSERT_TRUE(save(notes, settings));
  settings.collect_shortcut = "Ctrl+Shift+C";
  ASSERT_TRUE(save(notes, settings));
  // "1 1" means one row, with id 1; a second inserted row would make the count 2.
  EXPECT_EQ(notes.value("SELECT count(*) || ' ' || min(id) FROM settings"), "1 1");
  // The exact text pins key order, the absence of spaces and the number form: whole doubles keep a
  // decimal, as in 80.0, and 12.5 stays as it is.
  EXPECT_EQ(notes.value("SELECT json FROM settings"),
            R"({"theme":"dark","material":"black","revealShortcut":"Ctrl+Alt+F9","collectShortcut":"Ctrl+Shift+C",)"
            R"("currentPage":"p-1","window":{"monitor":"","edge":"top","floating":false,"x":80.0,"y":80.0,)"
            R"("width":440.0,"height":480.0,"sideY":160.0,"dock":{"monitor":"M1","edge":"right","sideY":12.5}}})");
  EXPECT_EQ(load(notes)->settings, settings);
}

// The rows are inserted directly, since save_settings would refuse the invalid records.
TEST(SettingsRow, UnreadableRowsFallBackAndStayAsTheyAre) {
  struct Case {
    const char* what;
    const char* insert;
    bool warning;
  };
  // The cases fail at different stages: the blob at the column type, the cut-off JSON and the
  // number for material while reading, "pink" and x = 200000 as values that may not be stored. The
  // last row is accepted: its unknown key is ignored and the missing window takes its defaults, so
  // no warning appears.
  const Case cases[] = {
      {"not JSON", "INSERT INTO settings VALUES (1, '{\"theme\":')", true},
      {"wrong member type", "INSERT INTO settings VALUES (1, '{\"material\":5}')", true},
      {"invalid record", "INSERT INTO settings VALUES (1, '{\"material\":\"pink\"}')", true},
      {"position beyond the bound", "INSERT INTO settings VALUES (1, '{\"window\":{\"x\":200000}}')", true},
      {"blob", "INSERT INTO settings VALUES (1, x'7b7d')", true},
      {"no window, unknown keys", "INSERT INTO settings VALUES (1, '{\"material\":\"glass\",\"future\":1}')", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NotesRoot notes;
    notes.exec(c.insert);
    // The dump is taken after the insert and compared after the load, so a load that repaired or
    // deleted the row would fail the test.
    const std::string before = notes.dump();
    auto loaded = load(notes);
    ASSERT_TRUE(loaded) << loaded.error();
    if (c.warning) {
      EXPECT_EQ(loaded->warning, std::string(kSettingsFallbackWarning));
      EXPECT_EQ(loaded->settings, default_settings());
    } else {
      EXPECT_EQ(loaded->warning, std::nullopt);
      EXPECT_EQ(loaded->settings.material, "glass");
      EXPECT_EQ(loaded->settings.window, default_window_memory());
    }
    EXPECT_EQ(notes.dump(), before);
  }
}

// An empty current page is refused by save_settings, as the table of cases above shows, which
// makes it a good probe for the unchecked path.
TEST(SettingsRow, TransactionWriteSkipsTheCheck) {
  NotesRoot notes;
  Settings settings = default_settings();
  settings.current_page = "";
  // The return type is spelled out because the lambda returns both an unexpected and an expected.
  // An early return destroys the transaction and so rolls it back.
  auto written = notes.storage().run([&](OpenStore& store) -> tl::expected<void, std::string> {
    auto transaction = sql::Transaction::begin_immediate(store.connection);
    if (!transaction) return tl::make_unexpected(transaction.error());
    if (auto saved = save_settings_in_transaction(store.connection, settings); !saved) return saved;
    return transaction->commit();
  });
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(notes.value("SELECT json FROM settings").find(R"("currentPage":"")"), std::string::npos);
  // Read back, such a row is not storable: defaults and the warning.
  EXPECT_EQ(load(notes)->warning, std::string(kSettingsFallbackWarning));
}

}  // namespace
}  // namespace quillet::storage
