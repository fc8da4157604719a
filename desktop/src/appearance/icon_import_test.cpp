// Icon imports into a real notes store: the still icon and the animated sheet with their rows,
// and the agent's import from a file with its own refusals.
#include "appearance/icon_import.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "appearance/icon_library.hpp"
#include "icons/animation.hpp"
#include "icons/svg_sanitizer.hpp"
#include "image/fixtures.hpp"
#include "test_store.hpp"

namespace quillet::appearance {
namespace {

namespace fixtures = image::fixtures;
using test_support::Store;

// Gives each test its own store and writes the input files under that store's root.
class IconImport : public ::testing::Test {
 protected:
  // Binary mode matters: text mode could change newline bytes inside the picture data on Windows.
  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = store_.root() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The count comes back as text, so the tests compare it with strings such as "1".
  std::string count(std::string_view table) { return store_.value("SELECT count(*) FROM " + std::string(table)); }

  Store store_;
};

TEST_F(IconImport, StillIconIsStoredOnceAndNothingOfAHostileOne) {
  const std::string still =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  const auto first = store_.run([&](storage::OpenStore& s) { return import_icon_asset(s, still); });
  ASSERT_TRUE(first) << first.error();
  const auto again = store_.run([&](storage::OpenStore& s) { return import_icon_asset(s, still); });
  ASSERT_TRUE(again) << again.error();
  // The same SVG gives the same asset id again, so the second import finds both of its rows
  // present and the counts stay at 1.
  EXPECT_EQ(again->asset_id, first->asset_id);
  EXPECT_EQ(count("assets"), "1");
  EXPECT_EQ(count("icon_assets"), "1");
  EXPECT_EQ(store_.value("SELECT mime FROM assets"), "image/png");

  const auto hostile = store_.run([&](storage::OpenStore& s) {
    return import_icon_asset(s, R"(<svg xmlns="http://www.w3.org/2000/svg"><image href="/etc/passwd"/></svg>)");
  });
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), icons::kSvgElementText);
  // Still the one asset from the first import: the sanitizer refused the drawing before anything
  // was stored.
  EXPECT_EQ(count("assets"), "1");
}

TEST_F(IconImport, SheetImportUpsertsOneLayoutRow) {
  // Three frames with a GIF delay of 5. GIF counts in hundredths of a second, so each becomes 50
  // milliseconds in the sheet.
  const std::string gif = fixtures::solid_gif(16, 16, 3, 5);
  const auto first = store_.run([&](storage::OpenStore& s) { return import_icon_library_entry(s, gif); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->columns, 3u);
  EXPECT_EQ(first->delays, (std::vector<std::uint32_t>{50, 50, 50}));
  const auto again = store_.run([&](storage::OpenStore& s) { return import_icon_library_entry(s, gif); });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  // The second import went through the ON CONFLICT branch, which rewrites the row in place.
  EXPECT_EQ(count("icon_sheets"), "1");
  EXPECT_EQ(count("icon_assets"), "1");
  // Compares the whole text, so a change of key order or spacing in write_sheet shows up here.
  EXPECT_EQ(store_.value("SELECT json FROM icon_sheets"),
            R"({"assetId":")" + first->asset_id + R"(","columns":3,"delays":[50,50,50]})");
}

TEST_F(IconImport, AgentImportTakesAnimationsWithAPosterInside) {
  const std::string two = file("two.gif", fixtures::solid_gif(8, 8, 2, 10));
  auto import = [&](const std::string& path, std::uint64_t poster) {
    return store_.run([&](storage::OpenStore& s) { return import_icon_for_agent(s, path, "Cat", poster); });
  };
  // Poster 1 is the last frame of two, the highest index that is allowed.
  const auto saved = import(two, 1);
  ASSERT_TRUE(saved) << saved.error();
  // A new entry's id is a SHA-256 in hex, hence 64 characters.
  EXPECT_EQ(saved->id.size(), 64u);
  EXPECT_EQ(saved->name, "Cat");
  EXPECT_EQ(saved->poster, 1u);
  EXPECT_EQ(saved->delays.size(), 2u);
  EXPECT_EQ(count("icon_library"), "1");
  // The agent's import keeps the layout in the library entry alone, and with no selection it
  // writes no appearance row either.
  EXPECT_EQ(count("icon_sheets"), "0");
  EXPECT_EQ(count("appearance"), "0");

  // The cases differ in which check stops them: the poster and the still WebP fail on the frame
  // count, PNG and SVG on the sniffed format. The big GIF is a good one with zeros appended, so
  // its size alone gets it refused.
  const struct {
    const char* what;
    std::string path;
    std::uint64_t poster;
    std::string_view error;
  } cases[] = {
      {"poster at the frame count", two, 2, kPosterOutOfRangeText},
#ifndef _WIN32
      // The Windows build has no WebP codec (Wine's WIC has none), nor a WebP fixture.
      {"still WebP", file("still.webp", fixtures::webp_of(fixtures::pattern(4, 4, image::ColorType::rgb8), true)), 0,
       kPosterOutOfRangeText},
#endif
      {"PNG", file("a.png", fixtures::png_of(fixtures::pattern(4, 4, image::ColorType::rgb8))), 0,
       kAnimationRequiredText},
      {"SVG", file("a.svg", "<svg/>"), 0, kAnimationRequiredText},
      {"9 MB GIF", file("big.gif", fixtures::solid_gif(2, 2, 2, 10) + std::string(9'000'000, '\0')), 0,
       icons::kAnimationTooLargeText},
  };
  for (const auto& c : cases) {
    const auto refused = import(c.path, c.poster);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what;
  }
  // A folder is a path that exists but is no file. The test asks only for a refusal, not for a
  // certain text.
  const auto folder = import(store_.root().string(), 0);
  EXPECT_FALSE(folder);
  // One entry from the first import; none of the refused ones added another.
  EXPECT_EQ(count("icon_library"), "1");
}

TEST_F(IconImport, AFullLibraryKeepsTheSheetButNotTheEntry) {
  // Sixty entries fill the library. They are emoji entries, so they add no icon assets to the
  // count checked below.
  for (int i = 0; i < 60; ++i) {
    LibraryEntry entry;
    entry.name = "E" + std::to_string(i);
    entry.emoji = "\u2764\uFE0F";
    entry.columns = 1;
    entry.delays = {100};
    ASSERT_TRUE(store_.run([&](storage::OpenStore& s) { return save_icon_library_entry(s, entry, std::nullopt); }));
  }
  const std::string path = file("two.gif", fixtures::solid_gif(8, 8, 2, 10));
  const auto refused = store_.run([&](storage::OpenStore& s) { return import_icon_for_agent(s, path, "Cat", 0); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLibraryFullText);
  // The sheet was stored and registered before the save found the library full, and no transaction
  // spans the two steps.
  EXPECT_EQ(count("icon_assets"), "1");
  EXPECT_EQ(count("icon_library"), "60");
}

}  // namespace
}  // namespace quillet::appearance
