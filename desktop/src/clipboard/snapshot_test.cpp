// The reader thread's clipboard access on the model: snapshots in capture order with the
// marker, retries against another program holding the clipboard, and writes checked back.
#include "clipboard/snapshot.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/testing/utf16.hpp"
#include "platform/testing/clipboard_model.hpp"

using platform::ClipboardItem;

namespace quillet::clipboard_history {
namespace {

// Differs from the owners 1 and 5, which stand for other programs in the tests below.
constexpr platform::ClipboardOwner kReader = 77;

// Sleeping only adds to slept and moves the manual clock, so a timed hold on the clipboard can
// expire without real waiting. The lambda captures this, so a fixture must stay where it was
// built.
struct SnapshotFixture {
  platform::ClipboardModel clipboard;
  base::ManualClock clock;
  std::chrono::milliseconds slept{0};
  Station station{clipboard, kReader, [this](std::chrono::milliseconds d) {
                    slept += d;
                    clock.advance(d);
                  }};
};

using test_support::utf16z;

TEST(ClipboardSnapshot, ListsPresentFormatsInCaptureOrderWithTheMarker) {
  SnapshotFixture f;
  // Deliberately out of capture order, with the marker in the middle and one format that is not
  // captured.
  f.clipboard.set_contents({{"PNG", "p"},
                            {"CF_LOCALE", std::string("\x09\x04\0\0", 4)},
                            {std::string(kMarkerFormat), "op"},
                            {"CF_TEXT", std::string("a\0", 2)},
                            {"CF_UNICODETEXT", utf16z("a")},
                            {"Other", "x"}});
  auto snapshot = read_clipboard_snapshot(f.station, f.clipboard.sequence_number()).value();
  ASSERT_TRUE(snapshot);
  std::vector<std::string> names;
  for (const auto& format : snapshot->formats) names.push_back(format.name);
  // "Other" is dropped and the marker goes to its own field, so neither appears among the names.
  EXPECT_EQ(names, (std::vector<std::string>{"CF_UNICODETEXT", "CF_TEXT", "CF_LOCALE", "PNG"}));
  EXPECT_EQ(snapshot->marker, "op");

  f.clipboard.set_contents({{"Other", "x"}});
  // Content without a captured format is a success with an empty optional, not an error.
  EXPECT_EQ(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()).value(), std::nullopt);
  // A number one behind the current one already fails the comparison before the first open.
  EXPECT_EQ(read_clipboard_snapshot(f.station, f.clipboard.sequence_number() - 1).error(), "剪贴板已变化");
}

TEST(ClipboardSnapshot, ContentMarkedSecretIsNeverRead) {
  SnapshotFixture f;
  // This text is capturable on its own, so an empty result below must come from the mark beside
  // it.
  const ClipboardItem text{"CF_UNICODETEXT", utf16z("hunter2")};
  const std::vector<std::vector<ClipboardItem>> secret = {
      {text, {"ExcludeClipboardContentFromMonitorProcessing", "x"}},
      {text, {"Clipboard Viewer Ignore", "x"}},
      {text, {"CanIncludeInClipboardHistory", std::string(4, '\0')}},
      {text, {"x-kde-passwordManagerHint", "secret"}},
  };
  for (const auto& items : secret) {
    f.clipboard.set_contents(items);
    EXPECT_EQ(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()).value(), std::nullopt)
        << items[1].format;
  }
  // The same format with a nonzero first byte permits history, which shows that its value decides
  // and not its presence.
  f.clipboard.set_contents({text, {"CanIncludeInClipboardHistory", std::string("\x01\0\0\0", 4)}});
  EXPECT_TRUE(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()).value());
}

TEST(ClipboardSnapshot, ReadLimits) {
  SnapshotFixture f;
  // 2 MiB of text with its terminator fits; one byte more does not.
  f.clipboard.set_contents({{"CF_UNICODETEXT", std::string(k2MiB - 2, 'a') + std::string(2, '\0')}});
  // Looks only at whether the read failed; the optional inside is not examined.
  EXPECT_TRUE(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()));
  f.clipboard.set_contents({{"CF_UNICODETEXT", std::string(k2MiB - 2, 'a') + std::string(3, '\0')}});
  EXPECT_EQ(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()).error(), "剪贴板格式为空或超出资源上限");
  // Each block is accepted by itself; the third raises the sum to 90 MiB and triggers the total
  // limit.
  const std::string thirty(30 * 1024 * 1024, 'x');
  f.clipboard.set_contents({{"HTML Format", thirty}, {"Rich Text Format", thirty}, {"PNG", thirty}});
  EXPECT_EQ(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()).error(), "剪贴板内容超过 64 MiB");
}

TEST(ClipboardSnapshot, RetriesWhileAnotherProgramHoldsTheClipboard) {
  SnapshotFixture f;
  f.clipboard.set_contents({{"CF_TEXT", std::string("a\0", 2)}});
  const auto now = [&] { return f.clock.steady_now(); };
  // The hold ends at 250 ms on the manual clock. Attempts fall at 0, 20, 60, 140 and 300 ms, so
  // the first four find the clipboard held and the fifth gets it.
  f.clipboard.hold_by_other(now, f.clock.steady_now() + std::chrono::milliseconds(250));
  EXPECT_TRUE(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()));
  EXPECT_EQ(f.slept, std::chrono::milliseconds(300));  // the fifth attempt, after 20 + 40 + 80 + 160 ms

  f.slept = {};
  f.clipboard.hold_by_other(now, f.clock.steady_now() + std::chrono::seconds(1));
  EXPECT_EQ(read_clipboard_snapshot(f.station, f.clipboard.sequence_number()).error(), "剪贴板正被占用");
  // Still 300 ms although the hold lasts a second: no wait follows the last attempt.
  EXPECT_EQ(f.slept, std::chrono::milliseconds(300));
}

TEST(ClipboardWrite, WritesFormatsThenTheMarkerAndAnswersTheSequence) {
  SnapshotFixture f;
  const FormatList formats = {{"CF_UNICODETEXT", utf16z("hi")}, {"HTML Format", "<b>hi</b>"}};
  // The empty guard has neither a cancel token nor a generation, so both cancellation checks are
  // skipped.
  const auto sequence = write_clipboard_formats(f.station, formats, "operation-0123456789abcd", {}).value();
  // The number is taken after the write has been checked back, so it already covers the change the
  // write itself made.
  EXPECT_EQ(sequence, f.clipboard.sequence_number());
  EXPECT_EQ(f.clipboard.formats(), (std::vector<std::string>{"CF_UNICODETEXT", "HTML Format", std::string(kMarkerFormat)}));
  EXPECT_EQ(f.clipboard.owner(), kReader);
  // Closed again: another program can open it.
  EXPECT_TRUE(f.clipboard.open(1));
}

TEST(ClipboardWrite, Refusals) {
  SnapshotFixture f;
  const FormatList formats = {{"CF_UNICODETEXT", utf16z("hi")}};
  // 65 characters exceed kMarkerLimit, and the error comes before anything is opened.
  EXPECT_EQ(write_clipboard_formats(f.station, formats, std::string(65, 'x'), {}).error(), "剪贴板操作标识无效");

  // Runs when the writing open closes, so owner 5 replaces the content just before the check
  // reopens the clipboard.
  f.clipboard.after_next_close([&] { f.clipboard.set_contents({{"CF_TEXT", std::string("x\0", 2)}}, 5); });
  EXPECT_EQ(write_clipboard_formats(f.station, formats, "op", {}).error(), "剪贴板已被其他应用替换；未关联本次输出");

  // With one format in the list, the second set_data is the marker. The text was already accepted,
  // and the empty format list below shows that it was cleared again.
  f.clipboard.refuse_set_data_at(2);
  EXPECT_EQ(write_clipboard_formats(f.station, formats, "op", {}).error(), "剪贴板未完整写入，请重试");
  EXPECT_TRUE(f.clipboard.formats().empty());

  // The token alone cancels; the null generation pointer leaves that comparison out.
  SessionGuard cancelled{std::make_shared<std::atomic<bool>>(true), 0, nullptr};
  EXPECT_EQ(write_clipboard_formats(f.station, formats, "op", cancelled).error(), "剪贴板操作已取消");
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(2);
  // The reverse case: no token, but the guard was made for generation 1 while the current one is
  // 2.
  EXPECT_EQ(write_clipboard_formats(f.station, formats, "op", {nullptr, 1, generation}).error(), "剪贴板操作已取消");

  // Refused registrations stop the write in the loop over the blocks, before the clipboard is
  // opened.
  f.clipboard.refuse_registrations(true);
  EXPECT_EQ(write_clipboard_formats(f.station, {{"PNG", "p"}}, "op", {}).error(), "无法注册剪贴板格式");
}

}  // namespace
}  // namespace quillet::clipboard_history
