// The storage steps of file references and the shell work of file actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "files/drag_image.hpp"
#include "files/references.hpp"
#include "platform/gdi.hpp"
#include "platform/shell.hpp"
#include "platform/testing/gdi_model.hpp"
#include "image/fixtures.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::files {
namespace {

namespace fs = std::filesystem;

class References : public ::testing::Test {
 protected:
  // Writes a file that contains its own name and registers it. The stream is closed before the
  // registration looks at the file.
  std::string ref(const std::string& name) {
    const fs::path path = notes.root() / name;
    std::ofstream(path) << name;
    return notes.add_file_ref(path.string());
  }
  // Runs a step on the open store and passes its result through, so each test can call the storage
  // functions directly.
  template <class F>
  auto run(F f) {
    return notes.storage().run(f);
  }
  storage::test_support::NotesRoot notes;
};

TEST_F(References, InfosAndUsablePathsFollowTheIdsAndTheFiles) {
  const auto a = ref("a.txt");
  const auto b = ref("b.txt");
  // Deleted only after it was registered: the reference still exists, but its file is gone.
  fs::remove(notes.root() / "b.txt");
  // The repeated id shows that the result follows the list of ids and does not merge duplicates.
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
  // No page was saved with these references, so the first id already fails for a window other than
  // the main one.
  EXPECT_EQ(other.error(), kRefNotInPageText);
  // The good id stands first, so the error shows that one bad id discards the infos gathered
  // before it.
  const std::vector<std::string> bad = {a, "XYZ"};
  EXPECT_EQ(run([&](storage::OpenStore& s) { return load_file_ref_infos(s, bad, true); }).error(), "无效文件引用");
}

TEST_F(References, ExportedCopiesAreReused) {
  const auto id = notes.add_asset(image::fixtures::png_of(image::fixtures::pattern(2, 2, image::ColorType::rgb8)));
  auto first = run([&](storage::OpenStore& s) { return export_image_asset_copy(s, id); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first).filename(), id + ".png");
  // The second export has to give the very path of the first, not a new copy beside it.
  EXPECT_EQ(run([&](storage::OpenStore& s) { return export_image_asset_copy(s, id); }).value(), *first);
}

TEST(DragImage, FollowsTheDisplayScale) {
  struct Case {
    std::uint32_t dpi;
    DragImageLayout layout;
  };
  // Sizes scale by dpi / 96 and lose their fraction towards zero. At 120 dpi, 148 * 1.25 = 185, 42
  // * 1.25 = 52.5 becomes 52, 12 * 1.25 = 15 and -13 * 1.25 = -16.25 becomes -16. A dpi of 0
  // counts as 96.
  for (const Case& c : {Case{0, {148, 42, 12, -13, "3 个文件"}}, Case{96, {148, 42, 12, -13, "3 个文件"}},
                        Case{120, {185, 52, 15, -16, "3 个文件"}}, Case{144, {222, 63, 18, -19, "3 个文件"}},
                        Case{192, {296, 84, 24, -26, "3 个文件"}}}) {
    EXPECT_EQ(drag_image_layout(c.dpi, 3), c.layout) << c.dpi;
  }
}

TEST(DragImage, IsAnOpaqueDarkLabelWithItsTextCentred) {
  // The model is one object shared by the tests, so it is reset before use; otherwise bitmaps left
  // by another test would enter the counts below.
  auto& gdi = platform::gdi_model();
  gdi.reset();
  const auto image = build_drag_image(gdi, 144, 3);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::tie(image->width, image->height, image->offset, image->color_key),
            std::make_tuple(222, 63, 18, 0xFFFFFFFFu));
  const auto drawn = gdi.bitmap(image->bitmap);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(drawn->text.size(), 1U);
  // The text box covers the whole 222 x 63 picture and the flags centre the text inside it. The
  // font height of -19 is the one the layout gives for 144 dpi.
  EXPECT_EQ(drawn->text[0],
            (platform::TextRun{"3 个文件", 0, 0, 222, 63,
                               platform::kTextCenter | platform::kTextVerticalCenter | platform::kTextSingleLine,
                               0xF5F5F5, true, {-19, 500, "Microsoft YaHei UI"}}));
  // Every pixel opaque (the text too), the text's ink in the middle of the picture.
  std::int32_t left = 222, right = -1, top = 63, bottom = -1;
  for (std::int32_t y = 0; y < 63; ++y) {
    for (std::int32_t x = 0; x < 222; ++x) {
      const std::uint32_t pixel = drawn->pixels[static_cast<std::size_t>(y * 222 + x)];
      ASSERT_EQ(pixel >> 24, 0xFFu) << x << "," << y;
      // Whatever is not background must have exactly the text colour, so a blended shade at the
      // edge of a letter would fail too.
      if (pixel == kDragImageBackground) continue;
      ASSERT_EQ(pixel, 0xFFF5F5F5u) << x << "," << y;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // The bounds start inverted, left at 222 and right at -1, so a picture without any ink is caught
  // here before the sums below are taken.
  ASSERT_GE(right, left);
  // The sum left + right + 1 is twice the centre of the ink, so a difference of 2 lets the text
  // sit one pixel off. Ink from 80 to 141 gives 222, which is centred exactly.
  EXPECT_LE(std::abs(left + right + 1 - 222), 2) << left << ".." << right;
  EXPECT_LE(std::abs(top + bottom + 1 - 63), 2) << top << ".." << bottom;
  // Rows 0 to 18 would be 19 rows, hence the + 1. The ink is as tall as the font height at 144
  // dpi.
  EXPECT_EQ(bottom - top + 1, 19);
  // Only the bitmap is left, for the drag to take.
  EXPECT_EQ(std::make_tuple(gdi.live_bitmaps(), gdi.live_dcs(), gdi.live_fonts()), std::make_tuple(1U, 0U, 0U));

  // A step that fails leaves nothing behind.
  gdi.reset();
  // The failure hits the creation of the bitmap, so the counts show whether the objects made
  // around it are released on the way out.
  gdi.fail(platform::GdiCall::create_dib_section);
  EXPECT_FALSE(build_drag_image(gdi, 96, 1));
  EXPECT_EQ(std::make_tuple(gdi.live_bitmaps(), gdi.live_dcs(), gdi.live_fonts()), std::make_tuple(0U, 0U, 0U));
  gdi.reset();
}

TEST(FilePayload, ADragCarriesItsPictureOrGoesOnWithoutOne) {
  // The action draws through the system GDI and not through a parameter, so the pictures and the
  // bitmap count are looked up in the shared model.
  auto& gdi = platform::gdi_model();
  gdi.reset();
  platform::ShellModel shell;
  const std::vector<std::string> two = {"/a", "/b"};
  ASSERT_TRUE(run_file_payload_action(shell, "main", 120, two, "drag"));
  // The settings add up over the three drags: the first has its picture, the second has it refused
  // by the shell, and the third finds no helper. All three must succeed.
  shell.refuse_drag_image(true);
  ASSERT_TRUE(run_file_payload_action(shell, "main", 120, two, "drag"));
  shell.fail_drag_image_helper(true);
  ASSERT_TRUE(run_file_payload_action(shell, "main", 120, two, "drag"));
  const auto requests = shell.requests();
  ASSERT_EQ(requests.size(), 3U);
  ASSERT_TRUE(requests[0].image_pixels);
  // At 120 dpi the width is 148 * 1.25 = 185, and the label counts the two dragged paths.
  EXPECT_EQ(requests[0].image_pixels->width, 185);
  EXPECT_EQ(requests[0].image_pixels->text.at(0).text, "2 个文件");
  EXPECT_FALSE(requests[1].image);
  EXPECT_FALSE(requests[2].image);
  EXPECT_EQ(requests[2].paths, two);
  // The shell let every picture go when its drag ended.
  EXPECT_EQ(gdi.live_bitmaps(), 0U);
  gdi.reset();
}

// Two paths tell the actions apart: "open" and "reveal" pass on only the first, "copy" and "drag"
// pass on both.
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
  ASSERT_TRUE(requests[3].image);
  // 148 * 1.5 = 222, so the dpi given to the action reaches the picture.
  EXPECT_EQ(requests[3].image->width, 222);

  // "open" would use only /a, yet the missing /b is enough to refuse it.
  shell.forget_item("/b");
  EXPECT_EQ(run_file_payload_action(shell, "main", 96, two, "open").error(), kItemMissingText);
  EXPECT_EQ(shell.requests().size(), 4U);  // nothing reached the shell

  // /a still exists, so the errors below come from the shell's own answers and not from the check
  // for missing items. Each setting concerns one action, so the earlier ones can stay on.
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
