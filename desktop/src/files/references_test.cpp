// The storage steps of file references and the shell work of file actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/references.hpp"
#include "image/fixtures.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::files {
namespace {

namespace fs = std::filesystem;

class References : public ::testing::Test {
 protected:
  std::string ref(const std::string& name) {
    const fs::path path = notes.root() / name;
    std::ofstream(path) << name;
    return notes.add_file_ref(path.string());
  }
  template <class F>
  auto run(F f) {
    return notes.storage().run(f);
  }
  storage::testing::NotesRoot notes;
};

TEST_F(References, InfosAndUsablePathsFollowTheIdsAndTheFiles) {
  const auto a = ref("a.txt");
  const auto b = ref("b.txt");
  fs::remove(notes.root() / "b.txt");
  const std::vector<std::string> ids = {a, b, a};
  auto infos = run([&](storage::OpenStore& s) { return load_file_ref_infos(s, ids, true); });
  ASSERT_TRUE(infos) << infos.error();
  ASSERT_EQ(infos->size(), 3U);
  EXPECT_TRUE((*infos)[0].available);
  EXPECT_FALSE((*infos)[1].available);
  EXPECT_EQ((*infos)[0], (*infos)[2]);

  auto usable = run([&](storage::OpenStore& s) { return collect_usable_file_paths(s, ids, true); });
  ASSERT_TRUE(usable) << usable.error();
  EXPECT_EQ(usable->paths.size(), 2U);
  EXPECT_EQ(usable->skipped, 1U);
  EXPECT_EQ(skipped_note(1), "1 个文件不可用，已跳过");
  EXPECT_EQ(skipped_note(0), "");

  // Other windows see only references a saved page holds.
  auto other = run([&](storage::OpenStore& s) { return load_file_ref_infos(s, ids, false); });
  EXPECT_EQ(other.error(), kRefNotInPageText);
  const std::vector<std::string> bad = {a, "XYZ"};
  EXPECT_EQ(run([&](storage::OpenStore& s) { return load_file_ref_infos(s, bad, true); }).error(), "无效文件引用");
}

TEST_F(References, ExportedCopiesAreReused) {
  const auto id = notes.add_asset(image::fixtures::png_of(image::fixtures::pattern(2, 2, image::ColorType::rgb8)));
  auto first = run([&](storage::OpenStore& s) { return export_image_asset_copy(s, id); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first).filename(), id + ".png");
  EXPECT_EQ(run([&](storage::OpenStore& s) { return export_image_asset_copy(s, id); }).value(), *first);
}

TEST(DragImage, FollowsTheDisplayScale) {
  struct Case {
    std::uint32_t dpi;
    platform::DragImage image;
  };
  for (const Case& c : {Case{0, {148, 42, 12, -13, "3 个文件"}}, Case{96, {148, 42, 12, -13, "3 个文件"}},
                        Case{120, {185, 52, 15, -16, "3 个文件"}}, Case{144, {222, 63, 18, -19, "3 个文件"}},
                        Case{192, {296, 84, 24, -26, "3 个文件"}}}) {
    EXPECT_EQ(drag_image_for(c.dpi, 3), c.image) << c.dpi;
  }
}

TEST(FilePayload, ActsOnTheFirstOrAllPathsAndMapsFailures) {
  platform::ShellModel shell;
  const std::vector<std::string> two = {"/a", "/b"};
  ASSERT_TRUE(run_file_payload_action(shell, "main", 96, two, "open"));
  ASSERT_TRUE(run_file_payload_action(shell, "main", 96, two, "reveal"));
  ASSERT_TRUE(run_file_payload_action(shell, "main", 96, two, "copy"));
  ASSERT_TRUE(run_file_payload_action(shell, "main", 144, two, "drag"));
  const auto requests = shell.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].paths, std::vector<std::string>{"/a"});
  EXPECT_EQ(requests[1].paths, std::vector<std::string>{"/a"});
  EXPECT_EQ(requests[2].paths, two);
  EXPECT_EQ(requests[3].image, drag_image_for(144, 2));

  shell.forget_item("/b");
  EXPECT_EQ(run_file_payload_action(shell, "main", 96, two, "open").error(), kItemMissingText);
  EXPECT_EQ(shell.requests().size(), 4U);  // nothing reached the shell

  const std::vector<std::string> one = {"/a"};
  shell.fail_open(true);
  EXPECT_EQ(run_file_payload_action(shell, "main", 96, one, "open").error(), kOpenFailedText);
  shell.fail_reveal(true);
  EXPECT_EQ(run_file_payload_action(shell, "main", 96, one, "reveal").error(), kRevealFailedText);
  shell.set_copy_status(platform::CopyStatus::clipboard_held);
  EXPECT_EQ(run_file_payload_action(shell, "main", 96, one, "copy").error(), kCopyHeldText);
  shell.set_copy_status(platform::CopyStatus::flush_failed);
  EXPECT_EQ(run_file_payload_action(shell, "main", 96, one, "copy").error(), kCopyFlushFailedText);
  shell.set_drag_status(platform::DragStatus::failed);
  EXPECT_EQ(run_file_payload_action(shell, "main", 96, one, "drag").error(), kDragFailedText);
}

}  // namespace
}  // namespace quillet::files
