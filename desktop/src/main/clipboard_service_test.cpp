// The capture pipeline through the clipboard model: another program copies, the reader thread
// reads, builds and stores, and the history and its state show the entry; the program's own
// writes, a full queue and shutdown.
#include "main/clipboard_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/store.hpp"
#include "clipboard/testing/utf16.hpp"
#include "image/fixtures.hpp"
#include "main/host.hpp"
#include "main/router_harness.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/input.hpp"
#include "platform/testing/clipboard_model.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/input_model.hpp"

// A namespace of its own keeps the clipboard names this file takes in from the files built with it.
namespace quillet::clipboard_service_test {
namespace {

using namespace clipboard_history;
using clipboard_history::test_support::utf16z;
using quillet::test_support::RouterHarness;

// Drives capture, use and shutdown of the clipboard history against models of the clipboard,
// desktop and input. The base fixture starts the service with a sleep that only advances a manual
// clock; a copy sets the model's contents, sends the notice and waits until the reader is idle.
// The derived fixture adds an open window session with a paste target and sends uses through the
// router. Tests that need work to stay pending hold the history lock themselves and send their
// notices without that wait.
std::string png(std::uint32_t width, std::uint32_t height) {
  auto picture = image::allocate_image(width, height, image::ColorType::rgb8).value();
  std::memset(picture.pixels.data(), 0x40, picture.pixels.size());
  return image::fixtures::png_of(picture);
}

struct ServiceFixture {
  ServiceFixture() {
    // The service has to be managed before the start below, which looks it up in the app. The
    // clipboard model outlives a single test, so it is cleared as well.
    h.app().manage(service);
    platform::clipboard_model().clear();
    ReaderPorts ports;
    // The reader's pauses move the manual clock instead of taking real time. The port holds this,
    // so the reader must not outlive the fixture.
    ports.sleep = [this](std::chrono::milliseconds d) { clock.advance(d); };
    EXPECT_TRUE(start_clipboard_service(h.app(), std::move(ports)));
  }
  ~ServiceFixture() {
    // The reader ends with the service's queue, before the harness goes.
    service->end_reader();
  }

  void copy(std::vector<platform::ClipboardItem> items) {
    platform::system_clipboard().set_contents(std::move(items));
    notice();
  }
  void notice() {
    handle_clipboard_update(h.app());
    // A failed ASSERT leaves only this helper; the test goes on, but is marked as failed.
    ASSERT_TRUE(shared().wait_idle(clock, std::chrono::seconds(2)));
  }
  Shared& shared() { return *service->shared(); }
  // Reads the store itself, so the tests check what was committed and not just what the shared
  // state reports.
  HistoryList list(std::uint32_t count = 20) {
    auto listed = h.notes().storage().run([&](storage::OpenStore& store) -> tl::expected<HistoryList, std::string> {
      auto* db = QUILLET_TRY(open_clipboard_history(store));
      return list_history_entries(*db, "", count);
    });
    // The message is evaluated only when the check fails, so error() is not called on a good
    // result. The caller then gets an empty list.
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : HistoryList{};
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    // A picture has no text, so its entry reads "image:" with nothing after the colon.
    for (const auto& entry : list().entries) out.push_back(entry.kind + ":" + entry.text);
    return out;
  }

  base::ManualClock clock;
  // Members are built in the order they are declared: the harness takes the clock, so the clock
  // has to stand above it.
  RouterHarness h{nullptr, clock};
  std::shared_ptr<Service> service = std::make_shared<Service>();
};

TEST(ClipboardCapture, EachCopyBecomesOneEntryInOrder) {
  ServiceFixture f;
  f.copy({{"CF_UNICODETEXT", utf16z("first")}});
  f.copy({{"CF_UNICODETEXT", utf16z("second")}});
  f.copy({{"PNG", png(40, 20)}});
  f.copy({{"CF_UNICODETEXT", utf16z("third")}});
  // The same text again moves its entry to the top and still counts as recorded.
  f.copy({{"CF_UNICODETEXT", utf16z("first")}});
  // Newest first: the repeated "first" has moved from the bottom to the top, and the others keep
  // their order.
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"text:first", "text:third", "image:", "text:second"}));
  const auto image = f.list().entries[2];
  ASSERT_TRUE(image.dimensions);
  EXPECT_EQ(image.dimensions->width, 40u);
  const auto state = f.shared().copy_state();
  // Counts copies, not entries: five were recorded, though the list holds four.
  EXPECT_EQ(state.recorded, 5u);
  EXPECT_EQ(state.skipped, 0u);
  EXPECT_FALSE(state.error);
}

TEST(ClipboardCapture, ClipboardsWithoutACaptureFormatAreSkipped) {
  ServiceFixture f;
  f.copy({});
  f.copy({{"Other", "x"}});
  EXPECT_TRUE(f.texts().empty());
  // An empty clipboard and one with only an unknown format each count as one skip, and neither is
  // an error.
  EXPECT_EQ(f.shared().copy_state().skipped, 2u);
  EXPECT_FALSE(f.shared().copy_state().error);
}

TEST(ClipboardCapture, ThousandRapidCopiesAreEachStoredOnce) {
  ServiceFixture f;
  for (int i = 0; i < 1000; ++i) {
    // The manual clock does not move by itself; one millisecond per copy keeps two copies from
    // carrying the same time.
    f.clock.advance(std::chrono::milliseconds(1));
    f.copy({{"CF_UNICODETEXT", utf16z("copy " + std::to_string(i))}});
  }
  const auto state = f.shared().copy_state();
  EXPECT_EQ(state.recorded, 1000u);
  EXPECT_EQ(state.skipped, 0u);
  // The history keeps its limit of the newest.
  const auto listed = f.list(1000);
  EXPECT_EQ(listed.count, kDefaultHistoryLimit);
  ASSERT_EQ(listed.entries.size(), kDefaultHistoryLimit);
  for (std::size_t i = 0; i < listed.entries.size(); ++i) {
    // Newest first without a gap: index 0 is "copy 999" and index 3 is "copy 996". A lost or
    // doubled copy would shift each text after it.
    EXPECT_EQ(listed.entries[i].text, "copy " + std::to_string(999 - i));
  }
}

// Another program's window with its focused field, where the user was typing.
PasteTarget editor_target() {
  auto& desktop = platform::desktop_model();
  platform::DesktopWindow editor;
  editor.id = 0xE0;
  editor.process = 0xE1;
  editor.thread = 0xE2;
  desktop.put_window(editor);
  // The window, its thread's input info and the foreground all have to be in place before the
  // target is captured from the two models.
  platform::input_model().set_thread_info(editor.thread, {editor.id, 0, {}});
  desktop.set_foreground(editor.id);
  // value() throws when no target could be captured, which fails the test here and not later at
  // the paste.
  auto target = capture_paste_target(desktop, platform::input_model()).value();
  // The keystrokes reach 0xE0 only if the paste brings the editor forward again.
  desktop.set_foreground(0);  // the clipboard window has it now
  return target;
}

TEST(ClipboardCapture, AUseWritesTheClipboardAndPastesIntoTheTarget) {
  ServiceFixture f;
  UseRequest use;
  use.formats = {{"CF_UNICODETEXT", utf16z("pasted")}};
  use.target = editor_target();
  use.generation = f.shared().generation->load();
  // Taken before the request is moved into the queue; afterwards use no longer holds the reply.
  auto reply = use.reply->get_future();
  // The input model keeps the keys of earlier tests, so the tests count from here instead of from
  // zero.
  const auto before = platform::input_model().sent().size();
  ASSERT_TRUE(send_reader_request(*f.service, std::move(use)));
  // Blocks until the reader has answered, so the clipboard and the keys can be checked right after
  // it.
  ASSERT_TRUE(reply.get());
  EXPECT_EQ(platform::clipboard_model().data("CF_UNICODETEXT"), utf16z("pasted"));
  const auto sent = platform::input_model().sent();
  // One paste is four key events, Control and V each down and up; index before + 1 is V going
  // down, sent to the editor's window.
  ASSERT_EQ(sent.size(), before + 4);
  EXPECT_EQ(sent[before + 1], (platform::SentKey{{platform::kKeyV, false}, 0xE0}));
}

TEST(ClipboardCapture, TheProgramsOwnWriteIsNotCapturedAgain) {
  ServiceFixture f;
  UseRequest use;
  use.formats = {{"CF_UNICODETEXT", utf16z("from history")}};
  // The request only writes the clipboard; the marker and the skip below do not depend on a paste.
  use.paste = false;
  use.target = editor_target();
  use.generation = f.shared().generation->load();
  auto reply = use.reply->get_future();
  ASSERT_TRUE(send_reader_request(*f.service, std::move(use)));
  ASSERT_TRUE(reply.get());
  // The write leaves the marker format beside the text. The notice that follows is then skipped,
  // which is the one skip counted below.
  EXPECT_TRUE(platform::system_clipboard().is_format_available(kMarkerFormat));
  f.notice();
  EXPECT_TRUE(f.texts().empty());
  EXPECT_EQ(f.shared().copy_state().skipped, 1u);
  // Another program writing the same marker bytes later is a copy like any other.
  const auto marker = platform::clipboard_model().data(kMarkerFormat).value();
  f.copy({{"CF_UNICODETEXT", utf16z("from history")}, {std::string(kMarkerFormat), marker}});
  EXPECT_EQ(f.texts(), std::vector<std::string>{"text:from history"});
}

TEST(ClipboardCapture, ACancelledUseLeavesTheClipboardAlone) {
  ServiceFixture f;
  f.copy({{"CF_UNICODETEXT", utf16z("kept")}});
  const auto sequence = platform::system_clipboard().sequence_number();
  UseRequest use;
  use.formats = {{"CF_UNICODETEXT", utf16z("other")}};
  // Set before the request is sent, so the reader finds it cancelled however soon it takes it.
  use.cancel_token->store(true);
  auto reply = use.reply->get_future();
  ASSERT_TRUE(send_reader_request(*f.service, std::move(use)));
  EXPECT_EQ(reply.get(), base::fail(kUseCancelledText));
  // The sequence number moves with a change of the contents, so this would also notice a rewrite
  // of the same text.
  EXPECT_EQ(platform::system_clipboard().sequence_number(), sequence);
}

TEST(ClipboardCapture, AFullQueueLosesACaptureAndSaysSoButTheLastCopyIsRead) {
  ServiceFixture f;
  // A writer holding the history lock keeps the reader in its first store.
  auto writer = f.shared().history_lock.try_acquire();
  ASSERT_TRUE(writer);
  // The reader has read "held" by the time it waits at the lock, so replacing the clipboard
  // further down does not change this capture.
  platform::system_clipboard().set_contents({{"CF_UNICODETEXT", utf16z("held")}});
  handle_clipboard_update(f.h.app());
  while (f.shared().history_lock.waiting() == 0) std::this_thread::yield();
  // The reader has already taken the first capture off the queue, so exactly kReaderQueueRoom more
  // fit and the next one is refused.
  for (std::size_t i = 0; i < kReaderQueueRoom; ++i) {
    ASSERT_TRUE(send_reader_request(*f.service, CaptureRequest{false, 0, 0, 0}));
  }
  EXPECT_EQ(send_reader_request(*f.service, CaptureRequest{}), base::fail(kQueueFullText));
  // Taken after the refused direct request, so the one skip expected below can come only from the
  // notice.
  const auto skipped = f.shared().copy_state().skipped;
  // What the user copies while the queue is full is still read once the queue drains.
  platform::system_clipboard().set_contents({{"CF_UNICODETEXT", utf16z("last copy")}});
  handle_clipboard_update(f.h.app());
  // Checked while the reader is still held at the lock: a notice that finds no room counts its
  // skip and sets the error at once.
  EXPECT_EQ(f.shared().copy_state().skipped, skipped + 1);
  EXPECT_EQ(f.shared().copy_state().error, std::string(kCaptureBusyText));
  writer.reset();
  ASSERT_TRUE(f.shared().wait_idle(f.clock, std::chrono::seconds(2)));
  // The many filler requests leave no entries of their own, just the held copy and the last one.
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"text:last copy", "text:held"}));
}

std::optional<std::string> history_log(const ServiceFixture& f) {
  std::ifstream in(f.h.app().state<Host>()->data_root / "logs" / "clipboard-history.txt", std::ios::binary);
  // A missing file gives nullopt, which differs from an empty file; tests use it to show that no
  // note was written.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ClipboardShutdown, WorkLeftAfterTwoSecondsIsCancelledNotStoredAndNotedOnce) {
  ServiceFixture f;
  auto writer = f.shared().history_lock.try_acquire();
  ASSERT_TRUE(writer);
  // The first copy waits at the store, the second in the reader's queue behind it.
  platform::system_clipboard().set_contents({{"CF_UNICODETEXT", utf16z("stored")}});
  handle_clipboard_update(f.h.app());
  while (f.shared().history_lock.waiting() == 0) std::this_thread::yield();
  platform::system_clipboard().set_contents({{"CF_UNICODETEXT", utf16z("late")}});
  handle_clipboard_update(f.h.app());
  std::promise<void> shut;
  auto done = shut.get_future();
  // The shutdown runs on the runtime, because this thread still has to move the clock and release
  // the lock for it to finish.
  asio::co_spawn(f.h.runtime().executor(), shutdown_clipboard_service(f.h.app()),
                 [&shut](std::exception_ptr) { shut.set_value(); });
  // New notices are refused at once; the queued ones get their 2 s, then the shutdown waits
  // for the running store.
  while (f.service->accepting()) std::this_thread::yield();
  EXPECT_EQ(send_reader_request(*f.service, CaptureRequest{}), base::fail(kServiceEndingText));
  while (f.shared().history_lock.waiting() < 2) f.clock.advance(std::chrono::milliseconds(100));
  // The two waiters are now the first store and the shutdown, so its 2 s, at least twenty steps of
  // 100 ms, have passed. Both copies still count as pending.
  EXPECT_EQ(f.shared().pending.load(), 2u);
  // The store has waited longer and gets the lock first. It settles its request before giving the
  // lock up, so the shutdown finds only the second copy left to cancel.
  writer.reset();
  done.wait();
  // The shutdown can be done while the reader still has the cancelled request to take off its
  // queue.
  ASSERT_TRUE(f.shared().wait_idle(f.clock, std::chrono::seconds(2)));
  const auto state = f.shared().copy_state();
  EXPECT_EQ(state.recorded, 1u);
  EXPECT_EQ(state.cancelled, 1u);
  EXPECT_EQ(f.texts(), std::vector<std::string>{"text:stored"});
  EXPECT_EQ(history_log(f), "Shutdown cancelled pending clipboard work; committed history retained.\n");

  // A second shutdown with nothing left returns at once and notes nothing more; the shortcut
  // and the captures come back only when both are released.
  std::promise<void> again;
  auto second = again.get_future();
  asio::co_spawn(f.h.runtime().executor(), shutdown_clipboard_service(f.h.app()),
                 [&again](std::exception_ptr) { again.set_value(); });
  second.wait();
  EXPECT_EQ(history_log(f), "Shutdown cancelled pending clipboard work; committed history retained.\n");
  // Two shutdowns took two holds, so this first release leaves one and the service goes on
  // refusing.
  release_clipboard_hold(f.h.app());
  EXPECT_FALSE(f.service->accepting());
  release_clipboard_hold(f.h.app());
  EXPECT_TRUE(f.service->accepting());
  release_clipboard_hold(f.h.app());  // one release too many keeps it accepting
  // The count stops at 0 rather than going below it, so a later shutdown again needs just one
  // release.
  EXPECT_EQ(f.service->holds(), 0u);
  EXPECT_TRUE(f.service->accepting());
}

TEST(ClipboardShutdown, NothingPendingReturnsWithoutWaitingOrANote) {
  ServiceFixture f;
  f.copy({{"CF_UNICODETEXT", utf16z("kept")}});
  std::promise<void> shut;
  auto done = shut.get_future();
  asio::co_spawn(f.h.runtime().executor(), shutdown_clipboard_service(f.h.app()),
                 [&shut](std::exception_ptr) { shut.set_value(); });
  // A shutdown that waited out its 2 s would hang here, since nothing advances the clock.
  done.wait();  // the manual clock never moved
  EXPECT_EQ(f.shared().copy_state().cancelled, 0u);
  EXPECT_FALSE(history_log(f));
  // A second start of a running service answers success and starts nothing.
  EXPECT_TRUE(start_clipboard_service(f.h.app()));
}

struct UseFixture : ServiceFixture {
  UseFixture() {
    // The harness may already manage a window state; the fixture's own is added only when there is
    // none.
    if (!h.app().try_state<window::ClipboardWindow>()) h.app().manage(clipboard_window);
    // Points the member at the state the app holds, so the tests and the commands work on the same
    // object.
    clipboard_window = h.app().state<window::ClipboardWindow>();
    // The paste target is set for session 7, so that session has to be open first.
    clipboard_window->open({7, true});
    clipboard_window->set_paste_target(7, editor_target());
  }
  // Searches the newest 20 entries and returns 0 when none has the text.
  std::int64_t id_of(std::string_view text) {
    for (const auto& entry : list().entries) {
      if (entry.text == text) return entry.id;
    }
    return 0;
  }
  // The ids go in as raw JSON, so a test can send an empty list or a repeated id as easily as a
  // valid one.
  framework::Response use(std::string ids, std::string_view mode = "paste", std::uint64_t session = 7) {
    return h.invoke("clipboard", "clipboard_use",
                    R"({"session":)" + std::to_string(session) + R"(,"ids":)" + ids + R"(,"mode":")" +
                        std::string(mode) + R"("})");
  }
  std::shared_ptr<window::ClipboardWindow> clipboard_window = std::make_shared<window::ClipboardWindow>();
};

TEST(ClipboardUse, AnOlderEntryGoesBackOnTheClipboardIsPastedAndMarkedUsed) {
  UseFixture f;
  // "one" ends up oldest and "three" is on the clipboard, so finding "one" there later shows that
  // the use wrote it.
  for (const char* text : {"one", "two", "three"}) f.copy({{"CF_UNICODETEXT", utf16z(text)}});
  const auto before = platform::input_model().sent().size();
  const auto answer = f.use("[" + std::to_string(f.id_of("one")) + "]");
  EXPECT_EQ(answer.text, R"({"warning":null})");
  EXPECT_EQ(platform::clipboard_model().data("CF_UNICODETEXT"), utf16z("one"));
  const auto sent = platform::input_model().sent();
  ASSERT_EQ(sent.size(), before + 4);
  // The last of the four events is Control going up, so the key is not left pressed in the target.
  EXPECT_EQ(sent.back(), (platform::SentKey{{platform::kKeyControl, true}, 0xE0}));
  // The use's own write is not captured again; the entry carries its use.
  f.notice();
  const auto entries = f.list().entries;
  ASSERT_EQ(entries.size(), 3u);
  const auto used = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.text == "one"; });
  EXPECT_TRUE(used->used_at);
  EXPECT_FALSE(f.clipboard_window->using_entries());
}

TEST(ClipboardUse, CopyModeWritesWithoutKeystrokesOrMarking) {
  UseFixture f;
  f.copy({{"CF_UNICODETEXT", utf16z("copied")}, {"CF_UNICODETEXT", utf16z("copied")}});
  const auto before = platform::input_model().sent().size();
  EXPECT_EQ(f.use("[" + std::to_string(f.id_of("copied")) + "]", "copy").text, R"({"warning":null})");
  EXPECT_EQ(platform::input_model().sent().size(), before);
  // used_at stays empty after a copy, while the paste in the test above sets it.
  EXPECT_FALSE(f.list().entries[0].used_at);
}

TEST(ClipboardUse, RefusalsLeaveTheClipboardAsItWas) {
  UseFixture f;
  f.copy({{"CF_UNICODETEXT", utf16z("kept")}});
  const auto id = std::to_string(f.id_of("kept"));
  const auto sequence = platform::system_clipboard().sequence_number();
  // The refusals in turn: no ids, the same id twice, session 8 while 7 is open, and the main
  // window as the caller.
  EXPECT_EQ(f.use("[]").text, "所选历史无效");
  EXPECT_EQ(f.use("[" + id + "," + id + "]").text, "所选历史无效");
  EXPECT_EQ(f.use("[" + id + "]", "paste", 8).text, std::string(window::kClosedSessionText));
  EXPECT_EQ(f.h.invoke_direct("main", "clipboard_use", R"({"session":7,"ids":[1],"mode":"paste"})").text,
            "此窗口无剪贴板取用权限");
  EXPECT_EQ(platform::system_clipboard().sequence_number(), sequence);
  // A refusal must not leave the window marked as using entries either.
  EXPECT_FALSE(f.clipboard_window->using_entries());
}

}  // namespace
}  // namespace quillet::clipboard_service_test
