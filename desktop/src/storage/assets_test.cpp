/*
 * Checks image storage from the plain store and read calls up to the import and read commands
 * built on them. The storage tests call into an open store through `run` and compare the answer
 * with the assets table and the files under the notes root; several damage a row or a file in
 * between to see which check notices. The command tests drive coroutines to completion with
 * `finish`, passing in a guard that either admits or refuses. One intake place is shared by the
 * whole process, so a test that takes it must give it back before the next import.
 */
#include "storage/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/sha256.hpp"
#include "image/asset_files.hpp"
#include "image/data_root_files.hpp"
#include "image/encode_png.hpp"
#include "image/image.hpp"
#include "platform/files.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::storage {
namespace {

namespace fs = std::filesystem;
using test_support::NotesRoot;
using test_support::run;

// The pixels depend on the position alone, so equal dimensions give equal bytes and therefore the
// same asset id. The cast wraps at 256: byte 9 is 279, stored as 23.
std::string striped_png(std::uint32_t width, std::uint32_t height) {
  auto image = *image::allocate_image(width, height, image::ColorType::rgb8);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels.data()[i] = static_cast<std::uint8_t>(i * 31);
  return *image::encode_png(image);
}

void overwrite(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the new content is in the file
  // before the next read.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(StoreImageAsset, SameBytesGiveOneFileOneRowOneId) {
  NotesRoot notes;
  const std::string png = striped_png(100, 50);
  const auto first = run(notes, [&](OpenStore& store) { return store_image_asset(store, png); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->asset_id, base::sha256_hex(png));
  EXPECT_EQ(first->width, 100u);
  EXPECT_EQ(first->height, 50u);
  // A mark is put on the row so that the second store can be seen to leave it alone; rewriting the
  // row would lose the 5.
  notes.exec("UPDATE assets SET orphan_since = 5");
  const auto second = run(notes, [&](OpenStore& store) { return store_image_asset(store, png); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->asset_id, first->asset_id);
  EXPECT_EQ(notes.value("SELECT count(*) FROM assets"), "1");
  EXPECT_EQ(notes.value("SELECT mime || ' ' || bytes || ' ' || orphan_since FROM assets"),
            "image/png " + std::to_string(png.size()) + " 5");
  // Counting directory entries also shows that neither a temporary file nor the thumbnail ends up
  // beside the asset.
  EXPECT_EQ(std::distance(fs::directory_iterator(notes.root() / "assets"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(image::thumbnail_path(notes.root(), first->asset_id)));
}

TEST(StoreImageAsset, RepairsADamagedAssetFile) {
  NotesRoot notes;
  const std::string png = striped_png(20, 20);
  const auto stored = run(notes, [&](OpenStore& store) { return store_image_asset(store, png); });
  ASSERT_TRUE(stored);
  const fs::path file = image::asset_file_path(notes.root(), stored->asset_id);
  // The replacement has the same length as the image, so comparing sizes cannot find the damage
  // and the content itself has to be checked.
  overwrite(file, std::string(png.size(), 'x'));
  EXPECT_EQ(run(notes, [&](OpenStore& store) { return read_asset_bytes(store, stored->asset_id); }).error(),
            image::kAssetMismatchText);
  // Storing the same bytes again restores the file although the row already exists and its insert
  // does nothing.
  ASSERT_TRUE(run(notes, [&](OpenStore& store) { return store_image_asset(store, png); }));
  EXPECT_EQ(run(notes, [&](OpenStore& store) { return read_asset_bytes(store, stored->asset_id); }), png);
}

// The format check fails before the file and row steps, so both the table and the folder stay
// empty.
TEST(StoreImageAsset, RefusedImagesLeaveNoTrace) {
  NotesRoot notes;
  const auto refused = run(notes, [](OpenStore& store) { return store_image_asset(store, "plain text"); });
  EXPECT_EQ(refused.error(), "无法识别图片格式");
  EXPECT_EQ(notes.value("SELECT count(*) FROM assets"), "0");
  EXPECT_TRUE(fs::is_empty(notes.root() / "assets"));
}

TEST(ReadAssetBytes, ChecksIdAndRowBeforeTheFile) {
  NotesRoot notes;
  const std::string id = notes.add_asset(striped_png(4, 4));
  std::string upper = id;
  // Ids are lowercase hex, so a capital letter is refused as malformed and not looked up. Dropping
  // one character, below, fails in the same way, while 64 valid characters without a row get the
  // "missing" text.
  upper[0] = 'A';
  const auto read = [&](const std::string& asset_id) {
    auto bytes = run(notes, [&](OpenStore& store) { return read_asset_bytes(store, asset_id); });
    return bytes ? std::string("ok") : bytes.error();
  };
  EXPECT_EQ(read(id), "ok");
  EXPECT_EQ(read(upper), "无效图片标识");
  EXPECT_EQ(read(id.substr(1)), "无效图片标识");
  EXPECT_EQ(read(std::string(64, 'a')), kAssetMissingText);
  // This is 8 MiB plus one byte, and it also disagrees with the small file on disk; the answer is
  // damage, not absence.
  notes.exec("UPDATE assets SET bytes = 8388609");
  EXPECT_EQ(read(id), "图片资产损坏");
  // A size stored as text is treated as if there were no row.
  notes.exec("UPDATE assets SET bytes = 'many'");
  EXPECT_EQ(read(id), kAssetMissingText);
}

TEST(ReadAssetThumbnail, VerifiesTheAssetEvenWhenCached) {
  NotesRoot notes;
  const std::string png = striped_png(300, 100);
  const auto stored = run(notes, [&](OpenStore& store) { return store_image_asset(store, png); });
  ASSERT_TRUE(stored);
  const auto thumbnail = run(notes, [&](OpenStore& store) { return read_asset_thumbnail(store, stored->asset_id); });
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(*thumbnail, platform::read_file(image::thumbnail_path(notes.root(), stored->asset_id)));
  // Only the original is damaged and the cached thumbnail stays intact, so the errors below can
  // come from nothing but verifying the original.
  overwrite(image::asset_file_path(notes.root(), stored->asset_id), std::string(png.size(), 'x'));
  EXPECT_EQ(run(notes, [&](OpenStore& store) { return read_asset_thumbnail(store, stored->asset_id); }).error(),
            image::kAssetMismatchText);
  EXPECT_EQ(run(notes, [&](OpenStore& store) { return read_display_image(store, stored->asset_id, 900); }).error(),
            image::kAssetMismatchText);
}

TEST(ReadImageInScope, ShowsEachScopeOnlyItsPages) {
  NotesRoot notes;
  // Different widths give different bytes, so the two images get separate ids.
  const auto store_png = [&](std::uint32_t width) {
    const std::string png = striped_png(width, 10);
    return run(notes, [&](OpenStore& store) { return store_image_asset(store, png); })->asset_id;
  };
  const std::string daily = store_png(10);
  const std::string deleted = store_png(11);
  ASSERT_TRUE(notes.save(test_support::make_page("pd", 1, "", test_support::doc({test_support::image_node(daily)}))));
  ASSERT_TRUE(notes.save(test_support::make_page("px", 1, "", test_support::doc({test_support::image_node(deleted)}))));
  // Changing the state in place keeps the page's reference to its image, so the same reference now
  // counts for the trash and no longer for search.
  notes.exec("UPDATE pages SET state = 'deleted', deleted_from = 'daily' WHERE page_id = 'px'");
  const auto read = [&](ImageScope scope, const std::string& id, std::optional<std::uint32_t> width) {
    auto png = run(notes, [&](OpenStore& store) { return read_image_in_scope(store, scope, id, width); });
    return png ? std::string("ok") : png.error();
  };
  EXPECT_EQ(read(ImageScope::every_page, deleted, std::nullopt), "ok");
  EXPECT_EQ(read(ImageScope::searchable_pages, daily, 2000), "ok");
  EXPECT_EQ(read(ImageScope::searchable_pages, deleted, std::nullopt), "此图片不在可搜索便笺中");
  EXPECT_EQ(read(ImageScope::archived_or_deleted_pages, deleted, 100), "ok");
  EXPECT_EQ(read(ImageScope::archived_or_deleted_pages, daily, std::nullopt), "此图片不在归档或最近删除中");
  // The copies are filed under a stepped width and not the requested one: 2000 was stored under
  // 2048 and 100 under 1024.
  EXPECT_TRUE(fs::exists(image::display_copy_path(notes.root(), 2048, daily)));
  EXPECT_TRUE(fs::exists(image::display_copy_path(notes.root(), 1024, deleted)));
}

// Runs one command body to its answer on a fresh io_context, with a blocking pool of one thread.
template <class T>
T finish(asio::thread_pool& /*pool*/, asio::awaitable<T> body) {
  // The body runs on the calling thread, apart from what it hands to the pool through its
  // executor. run() returns once no work is left, which includes the spawned coroutine, so the
  // answer is set by then.
  asio::io_context io;
  std::optional<T> answer;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr error, T value) {
    // An exception from the body is thrown again out of io.run() and reaches the test; the value
    // passed with it carries no answer.
    if (error) std::rethrow_exception(error);
    answer = std::move(value);
  });
  io.run();
  return std::move(*answer);
}

// The guard's success value carries no data; what matters to the commands under test is whether
// the guard answers with a value or an error.
struct Held {};

auto open_guard() {
  // The lambda captures nothing, so its coroutine holds no reference to anything that dies when
  // this function returns.
  return []() -> asio::awaitable<tl::expected<Held, std::string>> { co_return Held{}; };
}

auto installing_guard() {
  return []() -> asio::awaitable<tl::expected<Held, std::string>> {
    co_return tl::expected<Held, std::string>(tl::unexpect, "正在安装更新，请稍候。");
  };
}

TEST(ImportCommands, CheckTheRequestThenTheGateThenTheGuard) {
  NotesRoot notes;
  asio::thread_pool pool(1);
  const std::string png = striped_png(30, 20);
  // The guard is a generic parameter because each factory returns its own lambda type.
  const auto import = [&](bool binary, std::string body, auto guard) {
    auto answer = finish(pool, image_import(notes.storage(), pool.get_executor(), binary, std::move(body), guard));
    return answer ? std::string("ok") : answer.error();
  };
  EXPECT_EQ(import(false, "{}", open_guard()), kBinaryImageRequiredText);
  // The body is one byte over 8 MiB and all zeros, which is no image either. Getting the size text
  // shows that the length is checked before the format.
  EXPECT_EQ(import(true, std::string(8'388'609, '\0'), open_guard()), "每张图片须在 8 MiB 以内");
  {
    // While this is held, a valid image with an open guard is still refused as busy. The braces
    // release the place; otherwise the imports below would get the same answer.
    auto held = image::try_enter_image_intake();
    ASSERT_TRUE(held);
    EXPECT_EQ(import(true, png, open_guard()), image::kIntakeBusyText);
  }
  EXPECT_EQ(import(true, png, installing_guard()), "正在安装更新，请稍候。");
  EXPECT_EQ(import(true, "not an image", open_guard()), "无法识别图片格式");
  EXPECT_EQ(notes.value("SELECT count(*) FROM assets"), "0");
  // The place is free again after the refusal by the guard and after the unreadable image, so
  // failing paths give it back too.
  EXPECT_EQ(image::image_intake_gate().available(), 1u);

  const auto stored = finish(pool, image_import(notes.storage(), pool.get_executor(), true, png, open_guard()));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->width, 30u);
  // Importing the same bytes through the other command answers with the id alone, and it matches
  // the first because the id comes from the content.
  const auto id = finish(pool, storage_import(notes.storage(), pool.get_executor(), true, png, open_guard()));
  EXPECT_EQ(id, stored->asset_id);
  EXPECT_EQ(image::image_intake_gate().available(), 1u);

  EXPECT_EQ(finish(pool, storage_asset(notes.storage(), pool.get_executor(), *id, open_guard())), png);
  // Reading is guarded as well: an asset that was just returned is refused while the guard says
  // no.
  EXPECT_EQ(finish(pool, storage_asset(notes.storage(), pool.get_executor(), *id, installing_guard())).error(),
            "正在安装更新，请稍候。");
  // Without a width the command answers with the thumbnail, byte for byte the file on disk.
  const auto thumbnail = finish(pool, storage_thumbnail(notes.storage(), pool.get_executor(), ImageScope::every_page,
                                                        *id, std::nullopt, open_guard()));
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(thumbnail, platform::read_file(image::thumbnail_path(notes.root(), *id)));
}

}  // namespace
}  // namespace quillet::storage
