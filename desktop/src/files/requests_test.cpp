// The dialog's answers, the clipboard file list and the paste against the platform models.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/requests.hpp"
#include "platform/testing/clipboard_model.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::files {
namespace {

namespace fs = std::filesystem;
using platform::FileDialogStatus;

// The scripted shell plays one dialog outcome per call. Every failed step must come back as its
// own text, while a dialog closed without a choice is a success with no paths.
TEST(PickLocalFiles, AnswersTheChosenPathsOrTheStepThatFailed) {
  platform::ShellModel shell;
  shell.script_dialog({FileDialogStatus::chosen, {"/a", "/b"}});
  // The answer has two layers: the outer one carries an error text, the inner one is empty after a
  // cancel. Both must hold before the double dereference below.
  auto two = pick_local_files(shell, "main", false);
  ASSERT_TRUE(two && *two);
  EXPECT_EQ(**two, (std::vector<std::string>{"/a", "/b"}));
  // The last argument asks for a single file, so false has to reach the dialog as multi_select
  // true, and true as false.
  EXPECT_TRUE(shell.requests().back().multi_select);

  EXPECT_EQ(pick_local_files(shell, "main", true).value(), std::nullopt);  // nothing scripted: cancelled
  EXPECT_FALSE(shell.requests().back().multi_select);

  struct Case {
    platform::FileDialogOutcome outcome;
    std::string_view text;
  };
  // A list of 65 paths and an empty list share the count text, and one item without a path refuses
  // the whole choice although "/a" beside it is good.
  const std::vector<Case> cases = {
      {{FileDialogStatus::create_failed, {}}, kDialogCreateText},
      {{FileDialogStatus::options_failed, {}}, kDialogOptionsText},
      {{FileDialogStatus::show_failed, {}}, kDialogShowText},
      {{FileDialogStatus::results_failed, {}}, kDialogResultsText},
      {{FileDialogStatus::item_failed, {}}, kDialogResultsText},
      {{FileDialogStatus::chosen, std::vector<std::optional<std::string>>(65, "/a")}, kDialogCountText},
      {{FileDialogStatus::chosen, {}}, kDialogCountText},
      {{FileDialogStatus::chosen, {"/a", std::nullopt}}, kDialogNotFileText},
  };
  for (const auto& c : cases) {
    shell.script_dialog(c.outcome);
    EXPECT_EQ(pick_local_files(shell, "main", false).error(), c.text);
  }
}

TEST(FileListNames, ReadsEveryNameAndRefusesBrokenOnes) {
  const auto two = split_file_list(platform::file_list_block_utf8({"/a/b.txt", "/文件.png"}));
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(file_list_name(two[1]), "/文件.png");
  EXPECT_EQ(file_list_name(u""), std::nullopt);
  // A lone high surrogate has no UTF-8 form, so the name is refused instead of being altered.
  EXPECT_EQ(file_list_name(std::u16string(1, u'\xD800')), std::nullopt);
  // The longest accepted name has 32,767 UTF-16 units; one more is refused.
  EXPECT_EQ(file_list_name(std::u16string(32'768, u'a')), std::nullopt);
  EXPECT_TRUE(file_list_name(std::u16string(32'767, u'a')));
}

TEST(ReadClipboardFiles, PinsTheSequenceAndAlwaysCloses) {
  platform::ClipboardModel clipboard;
  // Text without a file list is no error: the read succeeds with an empty inner value.
  clipboard.set_contents({{"CF_UNICODETEXT", "t"}});
  EXPECT_EQ(read_clipboard_files(clipboard, clipboard.sequence_number()).value(), std::nullopt);

  clipboard.set_contents({{"CF_HDROP", platform::file_list_block_utf8({"/x"})}});
  // This number belongs to the contents with "/x". Setting "/y" later moves the clipboard on, so
  // reading with the old number must fail rather than answer "/y".
  const auto pinned = clipboard.sequence_number();
  EXPECT_EQ(**read_clipboard_files(clipboard, pinned), std::vector<std::string>{"/x"});
  // Opening works only if the read let go of the clipboard, after a success here and after a
  // refusal below. The test closes it again, or its next read would find it busy.
  EXPECT_TRUE(clipboard.open(2)) << "closed again";
  clipboard.close(2);

  clipboard.set_contents({{"CF_HDROP", platform::file_list_block_utf8({"/y"})}});
  EXPECT_EQ(read_clipboard_files(clipboard, pinned).error(), kClipboardChangedText);
  EXPECT_TRUE(clipboard.open(2)) << "closed again";
  clipboard.close(2);

  ASSERT_TRUE(clipboard.open(2));
  EXPECT_EQ(read_clipboard_files(clipboard, clipboard.sequence_number()).error(), kClipboardBusyText);
  clipboard.close(2);

  clipboard.set_contents({{"CF_HDROP", platform::file_list_block_utf8(std::vector<std::string>(65, "/z"))}});
  EXPECT_EQ(read_clipboard_files(clipboard, clipboard.sequence_number()).error(), kPathCountText);
}

TEST(PasteFiles, TakesTheListOfTheClipboardAsItWas) {
  storage::test_support::NotesRoot notes;
  const fs::path doc = notes.root() / "a.txt";
  std::ofstream(doc) << "a";
  platform::ClipboardModel clipboard;
  clipboard.set_contents({{"CF_HDROP", platform::file_list_block_utf8({doc.string()})}});
  auto pasted = paste_files_blocking(notes.storage(), clipboard, clipboard.sequence_number());
  ASSERT_TRUE(pasted && *pasted) << pasted.error();
  EXPECT_EQ((*pasted)->files.size(), 1U);

  // The contents are unchanged, but 0 is not their sequence number, so the paste is refused.
  EXPECT_EQ(paste_files_blocking(notes.storage(), clipboard, 0).error(), kClipboardChangedText);

  auto lab = storage::Storage::lab_substitute();
  // Holding the clipboard makes the order visible: a paste that opened it first would answer with
  // the busy text.
  ASSERT_TRUE(clipboard.open(2));
  // An unavailable storage answers before the clipboard is opened.
  EXPECT_EQ(paste_files_blocking(lab, clipboard, clipboard.sequence_number()).error(), storage::kLabStorageText);
}

}  // namespace
}  // namespace quillet::files
