// The file commands through the whole command path, with the shell and the clipboard of the
// platform models.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <string>

#include "files/collect.hpp"
#include "files/file_request.hpp"
#include "files/references.hpp"
#include "files/requests.hpp"
#include "image/fixtures.hpp"
#include "image/intake_gate.hpp"
#include "main/router_harness.hpp"
#include "main/window_opener.hpp"
#include "platform/clipboard.hpp"
#include "platform/shell.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using framework::Response;
using platform::FileDialogStatus;
using test_support::RouterHarness;

// The tests send commands through a RouterHarness and compare the answer texts, while a ShellModel
// installed as the system shell plays scripted dialogs and records what it was asked to do. The
// clipboard and the image intake gate are reached through global functions, so a test sets the
// clipboard contents itself before it reads them. To see whether a command waits at the gate, a
// test takes the permit, starts the command, and gives the permit back before it waits for the
// answer. The last test goes past the commands and delivers web messages to a window, then gathers
// the events that answer them.
class FilesCommands : public ::testing::Test {
 protected:
  FilesCommands() { platform::set_system_shell(shell); }
  // The body runs before the members are destroyed, so the model is already uninstalled while the
  // harness is torn down.
  ~FilesCommands() override { platform::set_system_shell(nullptr); }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = h.notes().root() / "in" / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it closes at the end of this statement, so the bytes are on disk
    // before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string png(const std::string& name) {
    // The size matters to the choose test: 400 by 300 comes back as a node of 288 by 216, both
    // sides times 0.72.
    return file(name, image::fixtures::png_of(image::fixtures::pattern(400, 300, image::ColorType::rgb8)));
  }
  static bool answered_within(std::future<Response>& answer, std::chrono::milliseconds limit) {
    // wait_for leaves the future usable, so the answer can still be fetched later. Where a test
    // expects false, the whole limit is spent waiting.
    return answer.wait_for(limit) == std::future_status::ready;
  }

  // Shared with the platform, so a test can script dialogs and read the recorded requests after
  // the model was installed.
  std::shared_ptr<platform::ShellModel> shell = std::make_shared<platform::ShellModel>();
  RouterHarness h;
};

TEST_F(FilesCommands, ChooseTakesThePickedFilesAndCancelTakesNothing) {
  const auto picture = png("a.png");
  // The scripted answer has to be in place before the command runs, because the dialog is asked
  // inside it.
  shell->script_dialog({FileDialogStatus::chosen, {picture}});
  const Response chosen = h.invoke("main", "files_choose", R"({"referenceOnly":false})");
  ASSERT_EQ(chosen.kind, Response::Kind::json) << chosen.text;
  EXPECT_TRUE(chosen.text.starts_with(R"({"nodes":[{"attrs":{"alt":"a.png","assetId":")")) << chosen.text;
  EXPECT_NE(chosen.text.find(R"("height":216.0,"src":null,"width":288},"type":"image"}],"files":[]})"),
            std::string::npos)
      << chosen.text;

  // With references only, the single pick becomes a file reference.
  shell->script_dialog({FileDialogStatus::chosen, {picture}});
  const Response referenced = h.invoke("main", "files_choose", R"({"referenceOnly":true})");
  EXPECT_NE(referenced.text.find(R"("type":"file")"), std::string::npos) << referenced.text;
  EXPECT_FALSE(shell->requests().back().multi_select);

  // A cancel answers null without waiting for a busy gate.
  std::optional<base::Semaphore::Permit> busy;
  // The permit is moved into an optional so that reset() can give it back at a chosen moment
  // instead of at the end of the scope.
  if (auto held = image::try_enter_image_intake()) busy.emplace(std::move(*held));
  ASSERT_TRUE(busy);
  // Both scripted picks are used up, so this dialog counts as cancelled. files_choose returns
  // before it reaches the gate; if it waited there, this call would hang on the permit held above.
  EXPECT_EQ(h.invoke("main", "files_choose", R"({"referenceOnly":false})").text, "null");
  // The refusal of 65 picks comes out of the dialog step itself, so it too is answered while the
  // gate is held.
  shell->script_dialog({FileDialogStatus::chosen, std::vector<std::optional<std::string>>(65, picture)});
  EXPECT_EQ(h.invoke("main", "files_choose", R"({"referenceOnly":false})").text, files::kDialogCountText);
  busy.reset();

  EXPECT_EQ(h.invoke_direct("settings", "files_choose", R"({"referenceOnly":false})").text,
            "Only the main window may mutate the sample");
}

TEST_F(FilesCommands, PasteWaitsForTheGateAndRefusesAClipboardThatChangedMeanwhile) {
  auto& clipboard = platform::system_clipboard();
  const auto doc = file("doc.txt", "d");
  clipboard.set_contents({{"CF_HDROP", platform::file_list_block_utf8({doc})}});
  const Response pasted = h.invoke("main", "files_paste");
  EXPECT_NE(pasted.text.find(R"("name":"doc.txt")"), std::string::npos) << pasted.text;

  std::optional<base::Semaphore::Permit> busy;
  if (auto held = image::try_enter_image_intake()) busy.emplace(std::move(*held));
  ASSERT_TRUE(busy);
  auto waiting = h.start_direct("main", "files_paste");
  // The wait also gives the command time to note the clipboard's sequence number before the
  // contents change below. Changed earlier, the clipboard would be pasted as the new state instead
  // of refused.
  EXPECT_FALSE(answered_within(waiting, std::chrono::milliseconds(100)));
  clipboard.set_contents({{"CF_HDROP", platform::file_list_block_utf8({doc, doc})}});
  // The permit must go back before the wait for the answer, since the command cannot go on without
  // it. Its job then compares the old sequence number with the changed clipboard.
  busy.reset();
  EXPECT_EQ(RouterHarness::wait(waiting).text, files::kClipboardChangedText);

  // Text without a file list is no error for a paste: the answer is null.
  clipboard.set_contents({{"CF_UNICODETEXT", "t"}});
  EXPECT_EQ(h.invoke("main", "files_paste").text, "null");
}

TEST_F(FilesCommands, DropImageIsJudgedWithoutBeingStored) {
  const std::string bytes = image::fixtures::png_of(image::fixtures::pattern(5, 3, image::ColorType::rgb8));
  const Response info = h.invoke("main", "validate_drop_image", framework::Bytes(bytes.begin(), bytes.end()));
  EXPECT_EQ(info.text, R"({"width":5,"height":3,"mime":"image/png"})");
  // The image is only inspected for its size and type, so no asset row may appear.
  EXPECT_EQ(h.notes().value("SELECT COUNT(*) FROM assets"), "0");
  // A text body leaves raw_body() null, which is answered before the gate is tried.
  EXPECT_EQ(h.invoke("main", "validate_drop_image", std::string("{}")).text, files::kDropImageBinaryText);
  std::optional<base::Semaphore::Permit> busy;
  if (auto held = image::try_enter_image_intake()) busy.emplace(std::move(*held));
  // This command tries the gate instead of waiting for it, so a plain invoke returns at once with
  // the busy text although the permit is still held.
  EXPECT_EQ(h.invoke("main", "validate_drop_image", framework::Bytes(bytes.begin(), bytes.end())).text,
            image::kIntakeBusyText);
}

TEST_F(FilesCommands, InfoAndActionsFromTheWindowsThatMayAsk) {
  const auto a = h.notes().add_file_ref(file("a.txt", "a"));
  const auto b = h.notes().add_file_ref(file("b.txt", "b"));
  // The file goes after its reference was made, so the reference stays on record and is reported
  // as unavailable.
  fs::remove(h.notes().root() / "in" / "b.txt");

  const Response info = h.invoke("main", "files_info", R"({"ids":[")" + a + R"(",")" + b + R"("]})");
  // The path as JSON writes it: the system's separator, a backslash escaped.
  const std::string separator = fs::path::preferred_separator == '\\' ? "\\\\" : "/";
  // The closing bracket in the expected text ties the match to the last entry: b was asked for
  // second and is listed second.
  EXPECT_NE(info.text.find(separator + "in" + separator + "b.txt\",\"available\":false}]"), std::string::npos)
      << info.text;
  EXPECT_NE(info.text.find(R"("available":false})"), std::string::npos) << info.text;
  EXPECT_EQ(h.invoke("main", "files_info", R"({"ids":[]})").text, "[]");
  std::string many = R"({"ids":[)";
  // The same id 65 times is enough, because the limit is checked on the length of the list, not on
  // distinct ids, and before the storage is asked.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "\"" + a + "\"";
  EXPECT_EQ(h.invoke("main", "files_info", many + "]}").text, files::kTooManyRefsText);
  // Only a call from the main window passes main_window as true; from another window, a reference
  // that is in no page is refused.
  EXPECT_EQ(h.invoke("search", "files_info", R"({"ids":[")" + a + R"("]})").text, files::kRefNotInPageText);
  EXPECT_EQ(h.invoke_direct("preview", "files_info", R"({"ids":[]})").text, "此窗口无页面管理权限");

  // One usable path is enough for the action: a goes to the shell, b is counted as skipped, and
  // the count of 1 comes back as the note.
  const Response copied = h.invoke("main", "files_action", R"({"ids":[")" + a + R"(",")" + b + R"("],"action":"copy"})");
  EXPECT_EQ(copied.text, R"("1 个文件不可用，已跳过")");
  EXPECT_EQ(shell->requests().back().verb, "copy");
  EXPECT_EQ(h.invoke("main", "files_action", R"({"ids":[")" + b + R"("],"action":"open"})").text,
            files::kNoUsableFileText);
  // The first case fails on the empty list, the second on the capital letter of the action;
  // neither gets as far as looking up an id.
  for (const char* bad : {R"({"ids":[],"action":"open"})", R"({"ids":["x"],"action":"Open"})"}) {
    EXPECT_EQ(h.invoke("main", "files_action", bad).text, files::kBadFileActionText) << bad;
  }
  // Every update permit taken above must be back, after the refused calls as well as after the
  // successful ones.
  EXPECT_EQ(h.updates().gate().readers(), 0U);
}

TEST_F(FilesCommands, ImageDragDragsTheExportedCopy) {
  const auto id = h.notes().add_asset(image::fixtures::png_of(image::fixtures::pattern(2, 2, image::ColorType::rgb8)));
  EXPECT_EQ(h.invoke("main", "image_drag", R"({"id":")" + id + R"("})").text, "null");
  const auto drag = shell->requests().back();
  EXPECT_EQ(drag.verb, "drag");
  ASSERT_EQ(drag.paths.size(), 1U);
  EXPECT_EQ(fs::path(drag.paths[0]).filename(), id + ".png");
  ASSERT_TRUE(drag.image_pixels);
  // The drag image carries the number of dragged files, here the one exported copy.
  EXPECT_EQ(drag.image_pixels->text.at(0).text, "1 个文件");
  EXPECT_EQ(h.invoke_direct("settings", "image_drag", R"({"id":")" + id + R"("})").text,
            "Only the main window may mutate the sample");
}

TEST_F(FilesCommands, CollectAnswersTextAtOnceAndStoresImagesBehindTheGate) {
  auto& clipboard = platform::system_clipboard();
  // The length is given because the literal contains zero bytes: h and i as two-byte units, then a
  // two-byte terminator, make 6.
  clipboard.set_contents({{"CF_UNICODETEXT", std::string("h\0i\0\0\0", 6)}});
  // Read after the contents were set, because setting them changes the number the command
  // compares.
  const std::string seq = std::to_string(clipboard.sequence_number());
  EXPECT_EQ(h.invoke("main", "collect_snapshot", R"({"sequence":)" + seq + "}").text,
            R"({"text":"hi","html":"","images":[]})");
  EXPECT_EQ(h.invoke("main", "collect_snapshot", R"({"sequence":0})").text, files::kCollectChangedText);

  const std::string png = image::fixtures::png_of(image::fixtures::pattern(3, 2, image::ColorType::rgb8));
  clipboard.set_contents({{"PNG", png}});
  std::optional<base::Semaphore::Permit> busy;
  if (auto held = image::try_enter_image_intake()) busy.emplace(std::move(*held));
  auto waiting =
      h.start_direct("main", "collect_snapshot", R"({"sequence":)" + std::to_string(clipboard.sequence_number()) + "}");
  // The images have been asked for by sequence number, but storing them needs the permit, so no
  // answer may come yet.
  EXPECT_FALSE(answered_within(waiting, std::chrono::milliseconds(100)));
  busy.reset();
  const Response stored = RouterHarness::wait(waiting);
  EXPECT_TRUE(stored.text.starts_with(R"({"text":"","html":"","images":[{"assetId":")")) << stored.text;
  EXPECT_NE(stored.text.find(R"("width":3,"height":2}]})"), std::string::npos) << stored.text;
}

TEST_F(FilesCommands, DroppedFilesAreAnsweredWithOneFileInputEach) {
  std::mutex mutex;
  std::vector<std::string> payloads;
  h.app().listen_any("file-input", [&](const framework::EventMessage& message) {
    // Events may arrive on another thread than the test's, so the list is touched only under the
    // mutex.
    std::lock_guard lock(mutex);
    payloads.push_back(message.payload);
  });
  framework::WindowConfig config;
  config.label = "main";
  config.web_messages = true;
  const auto main = h.app().create_window(std::move(config));
  ASSERT_TRUE(main);
  ASSERT_TRUE(h.app().run_on_main_thread([app = h.app(), main = *main] { register_webview_event_handler(app, main); }));
  const std::string id_a(36, 'a');
  const std::string id_b(36, 'b');
  const auto doc = file("dropped.txt", "d");
  const std::string origin = std::string(test_support::kAppOrigin) + "/index.html";
  const auto ask = [&](const std::string& id, std::vector<std::optional<std::string>> objects, std::string source) {
    framework::WebMessage message{R"({"kind":"quillet-files","request":")" + id + R"("})", std::move(source),
                                  std::move(objects)};
    // The message is delivered on the main thread. A failed ASSERT in here leaves only the lambda,
    // not the test.
    ASSERT_TRUE(h.app().run_on_main_thread([main = *main, message] { EXPECT_TRUE(main.deliver_web_message(message)); }));
  };
  ask(id_a, {doc}, origin);
  // Without any file object the request carries an error instead of paths, and file_request_task
  // answers it without entering the gate.
  ask(id_b, {}, origin);
  // This one comes from a foreign origin and is expected to add no payload.
  ask(std::string(36, 'c'), {doc}, "http://elsewhere.example/");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock lives in its own block so that it is released before the yield and the listener
      // can add its payload.
      std::lock_guard lock(mutex);
      if (payloads.size() >= 2) break;
    }
    std::this_thread::yield();
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(payloads.size(), 2U);
  // The requests run as separate tasks and may finish in either order. Each payload begins with
  // its request id, so sorting puts the one of a first.
  std::sort(payloads.begin(), payloads.end());
  EXPECT_TRUE(payloads[0].starts_with(R"({"request":")" + id_a + R"(","result":{"Ok":{"files":[{"available":true,"name":"dropped.txt")"))
      << payloads[0];
  EXPECT_EQ(payloads[1], R"({"request":")" + id_b + R"(","result":{"Err":")" + std::string(files::kNoLocalFilesText) + R"("}})");
}

}  // namespace
}  // namespace quillet
