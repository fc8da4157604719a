// The real `quillet` on an X server of the test's own (QUILLET_WEBVIEW=none): what other programs
// copy becomes entries of its clipboard history with their kinds, read back from history.db as
// another program would; a password manager's secret does not; a burst of changes leaves the
// program alive with a history it can still add to; an entry chosen after the clipboard shortcut
// goes back on the clipboard and reaches the window the user was typing in as Ctrl+V.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/eventfd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/key_recorder.hpp"
#include "platform/testing/xvfb.hpp"
#include "storage/test_fixtures.hpp"
#include "support/page_post.hpp"
#include "support/program_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::test_support::on_path;
using platform::test_support::Xvfb;

struct Entry {
  std::int64_t id = 0;
  std::string text;
  std::string kind;
  std::optional<int> width;
  std::optional<int> height;
  int formats = 0;
};

// The history's entries, newest first, read as another program would read the file.
std::vector<Entry> history_entries(const fs::path& database) {
  std::vector<Entry> entries;
  if (!fs::exists(database)) return entries;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return entries;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT text, kind, width, height, (SELECT count(*) FROM formats WHERE entry_id = entries.id) FROM entries "
      "ORDER BY sort_order DESC";
  const char* ids = "SELECT id FROM entries ORDER BY sort_order DESC";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Entry entry;
      entry.text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      entry.kind = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      if (sqlite3_column_type(statement, 2) != SQLITE_NULL) entry.width = sqlite3_column_int(statement, 2);
      if (sqlite3_column_type(statement, 3) != SQLITE_NULL) entry.height = sqlite3_column_int(statement, 3);
      entry.formats = sqlite3_column_int(statement, 4);
      entries.push_back(std::move(entry));
    }
  }
  sqlite3_finalize(statement);
  statement = nullptr;
  if (sqlite3_prepare_v2(db, ids, -1, &statement, nullptr) == SQLITE_OK) {
    for (auto& entry : entries) {
      if (sqlite3_step(statement) != SQLITE_ROW) break;
      entry.id = sqlite3_column_int64(statement, 0);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return entries;
}

// Another program owning CLIPBOARD with fixed targets; it can take the selection again and again.
class Owner {
 public:
  Owner(const std::string& display, std::map<std::string, std::string> targets)
      : display_(XOpenDisplay(display.c_str())), targets_(std::move(targets)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    take();
    thread_ = std::thread([this] { serve(); });
  }
  ~Owner() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
    XCloseDisplay(display_);
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // Takes the selection `times` times in a row, each a change of owner to the server.
  void take(int times = 1) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
  }

 private:
  void serve() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type == SelectionRequest) answer(event.xselectionrequest);
        }
      }
      std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {stop_, POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), 50);
      if ((fds[1].revents & POLLIN) != 0) return;
    }
  }
  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    char* name = XGetAtomName(display_, request.target);
    const std::string target = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    if (target == "TARGETS") {
      std::vector<unsigned long> atoms{XInternAtom(display_, "TARGETS", False)};
      for (const auto& [t, bytes] : targets_) atoms.push_back(XInternAtom(display_, t.c_str(), False));
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    } else if (const auto it = targets_.find(target); it != targets_.end()) {
      XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->second.data()), static_cast<int>(it->second.size()));
    } else {
      reply.property = None;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  Display* display_;
  Window window_ = None;
  Atom clipboard_ = None;
  std::map<std::string, std::string> targets_;
  int stop_ = -1;
  std::mutex mutex_;
  std::thread thread_;
};

// A 2×3 PNG.
std::string png_2x3() {
  return std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x03"
      "\x08\x02\x00\x00\x00\x36\x88\x49\xd6\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0"
      "\xc0\xf0\x1f\x8c\x10\x14\x00\x41\xd3\x05\xfb\x4f\x33\x81\x71\x00\x00\x00\x00\x49\x45\x4e\x44"
      "\xae\x42\x60\x82",
      74);
}

using Recorder = platform::test_support::KeyRecorder;

class X11Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xclip")) GTEST_SKIP() << "Xvfb or xclip is not installed";
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    const fs::path local = folder_.path() / "local";
    data_root_ = local / "Quillet" / "production";
    // Xvfb keeps Ctrl+Alt+F-keys for itself (terminal switching): the user's own bindings.
    fs::create_directories(data_root_);
    std::ofstream(data_root_ / "system-bindings.json")
        << R"({"reveal":"Ctrl+Shift+F9","collect":"Ctrl+Shift+F10","clipboard":"Ctrl+Backquote"})";
    run_ = std::make_unique<quillet::test_support::ProgramRun>(
        QUILLET_BINARY, std::vector<std::string>{},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local.string(),
                                 "HOME=" + folder_.path().string(),
                                 "XDG_CONFIG_HOME=" + (folder_.path() / "config").string(), "QUILLET_WEBVIEW=none",
                                 "DISPLAY=" + server_->name()},
        folder_.path(), folder_.path());
    ASSERT_TRUE(run_->wait_for_output("webview main ", 30s)) << run_->err();
    // The start-up line on standard error may come just after the page addresses.
    const auto deadline = Clock::now() + 10s;
    while (run_->err().find("; desktop facilities: ") == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(run_->err().find("desktop facilities: models, X11 shortcuts, X11 desktop, X11 clipboard, X11 input, X11 windows;"),
              std::string::npos)
        << run_->err();
    // The island's page says it is ready, as it does once loaded: the history then starts.
    main_ = quillet::test_support::page_address(run_->out(), "main");
    const auto ready = quillet::test_support::post_command(main_, "motion_action", R"({"action":{"type":"ready"}})");
    ASSERT_EQ(ready.status, 200) << ready.body;
    // And the system entry starts as the page starts it: the tray, the bindings, the hot keys.
    const auto entry = quillet::test_support::post_command(main_, "system_ready", "{}");
    ASSERT_EQ(entry.status, 200) << entry.body;
  }
  void TearDown() override {
    if (run_) {
      run_->signal(SIGTERM);
      EXPECT_EQ(run_->wait(20s), 0) << run_->err();
    }
  }

  void xclip_copy(const std::string& bytes, const std::string& target = "") {
    std::vector<std::string> arguments{"sh", "-c",
                                       "printf '%s' \"$0\" | xclip -selection clipboard -i" +
                                           (target.empty() ? std::string() : " -t " + target),
                                       bytes};
    ASSERT_EQ(platform::test_support::run_on(server_->name(), arguments), 0);
  }
  // The newest entry once it holds `text`, or the newest there is after the deadline.
  std::optional<Entry> newest_once(const std::string& text) {
    const auto deadline = Clock::now() + 20s;
    std::optional<Entry> newest;
    while (Clock::now() < deadline) {
      const auto entries = history_entries(database());
      if (!entries.empty()) newest = entries.front();
      if (newest && newest->text == text) return newest;
      std::this_thread::sleep_for(50ms);
    }
    return newest;
  }
  fs::path database() const { return data_root_ / "clipboard-history" / "history.db"; }

  // What another program reads from the clipboard.
  std::string xclip_read() {
    const std::string command = "DISPLAY=" + server_->name() + " xclip -selection clipboard -o 2>/dev/null";
    std::string bytes;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, n);
      ::pclose(pipe);
    }
    return bytes;
  }

  std::string status() { return quillet::test_support::post_command(main_, "system_status", "{}").body; }

  quillet::storage::test_support::TempDir folder_;
  quillet::test_support::PageAddress main_;
  std::unique_ptr<Xvfb> server_;
  fs::path data_root_;
  std::unique_ptr<quillet::test_support::ProgramRun> run_;
};

TEST_F(X11Program, CopiesOfOtherProgramsBecomeEntriesOfTheirKindsAndASecretDoesNot) {
  xclip_copy("plain words 文字");
  auto entry = newest_once("plain words 文字");
  ASSERT_TRUE(entry) << run_->err();
  EXPECT_EQ(entry->text, "plain words 文字");
  EXPECT_EQ(entry->kind, "text");

  xclip_copy("<b>bold</b> words", "text/html");
  entry = newest_once("bold words");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "bold words");
  EXPECT_EQ(entry->kind, "rich");

  {
    Owner picture(server_->name(), {{"image/png", png_2x3()}});
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline && (history_entries(database()).front().kind != "image")) {
      std::this_thread::sleep_for(50ms);
    }
  }
  entry = history_entries(database()).front();
  EXPECT_EQ(entry->kind, "image");
  EXPECT_EQ(entry->width, 2);
  EXPECT_EQ(entry->height, 3);

  // A picture offered only as JPEG is decoded into the entry's picture.
  if (on_path("convert")) {
    ASSERT_EQ(platform::test_support::run_on(
                  server_->name(),
                  {"sh", "-c", "convert -size 4x5 xc:red jpg:- | xclip -selection clipboard -t image/jpeg -i"}),
              0);
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline && history_entries(database()).front().width != 4) {
      std::this_thread::sleep_for(50ms);
    }
    entry = history_entries(database()).front();
    EXPECT_EQ(entry->kind, "image");
    EXPECT_EQ(entry->width, 4);
    EXPECT_EQ(entry->height, 5);
  }

  const std::size_t before = history_entries(database()).size();
  {
    Owner manager(server_->name(), {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    xclip_copy("after the secret");
  }
  entry = newest_once("after the secret");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "after the secret");
  const auto entries = history_entries(database());
  EXPECT_EQ(entries.size(), before + 1);
  for (const auto& e : entries) {
    EXPECT_EQ(e.text.find("hunter2"), std::string::npos);
    EXPECT_GT(e.formats, 0) << e.text;
  }
  EXPECT_TRUE(run_->running());
}

TEST_F(X11Program, ABurstOfAThousandChangesLeavesItAliveAndItsHistoryWhole) {
  {
    Owner burst(server_->name(), {{"UTF8_STRING", "burst"}});
    burst.take(1000);
    xclip_copy("after the burst");
  }
  const auto entry = newest_once("after the burst");
  ASSERT_TRUE(entry) << run_->err();
  EXPECT_EQ(entry->text, "after the burst") << run_->err();
  EXPECT_TRUE(run_->running());
  // The same text copied again and again is one entry.
  const auto entries = history_entries(database());
  EXPECT_LE(entries.size(), 2U);
  for (const auto& e : entries) EXPECT_GT(e.formats, 0) << e.text;
}

// The file's own check, as another program would run it.
std::string integrity_of(const fs::path& database) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

TEST_F(X11Program, CopiesWhileTheProgramEndsLeaveItsHistoryWholeAndItsEndClean) {
  xclip_copy("before the end");
  ASSERT_TRUE(newest_once("before the end"));
  {
    Owner owner(server_->name(), {{"UTF8_STRING", "during the end"}});
    std::atomic<bool> done{false};
    std::thread copies([&] {
      while (!done.load()) owner.take(10);
    });
    run_->signal(SIGTERM);
    const auto status = run_->wait(20s);
    done.store(true);
    copies.join();
    EXPECT_EQ(status, 0) << run_->err();
  }
  run_.reset();
  EXPECT_EQ(integrity_of(database()), "ok");
  const auto entries = history_entries(database());
  ASSERT_FALSE(entries.empty());
  for (const auto& e : entries) EXPECT_GT(e.formats, 0) << e.text;
}

TEST_F(X11Program, AShortcutPressedOnTheKeyboardReachesTheProgram) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // Grabbed on the server: the status lists them active.
  const std::string before = status();
  EXPECT_NE(before.find("\"shift+control+F10\""), std::string::npos) << before;
  EXPECT_NE(before.find("\"collections\":0"), std::string::npos) << before;
  ASSERT_EQ(platform::test_support::run_on(server_->name(), {"xdotool", "key", "--delay", "0", "ctrl+shift+F10"}), 0);
  const auto deadline = Clock::now() + 20s;
  std::string after = status();
  while (Clock::now() < deadline && after.find("\"collections\":1") == std::string::npos) {
    std::this_thread::sleep_for(50ms);
    after = status();
  }
  EXPECT_NE(after.find("\"collections\":1"), std::string::npos) << after;
}

TEST_F(X11Program, AnEntryChosenAfterTheShortcutIsPastedIntoTheWindowTheUserWasTypingIn) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  xclip_copy("the older words");
  ASSERT_TRUE(newest_once("the older words"));
  xclip_copy("the newer words");
  ASSERT_TRUE(newest_once("the newer words"));
  std::int64_t older = 0;
  for (const auto& entry : history_entries(database())) {
    if (entry.text == "the older words") older = entry.id;
  }
  ASSERT_NE(older, 0);
  const std::string bindings = status();
  ASSERT_NE(bindings.find("\"control+Backquote\""), std::string::npos) << bindings;

  // The user types in the editor and holds the clipboard shortcut down.
  Recorder editor(server_->name());
  ASSERT_EQ(platform::test_support::run_on(server_->name(), {"xdotool", "keydown", "--delay", "0", "ctrl+grave"}), 0);
  const auto deadline = Clock::now() + 20s;
  while (run_->out().find("webview clipboard ") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto page = quillet::test_support::page_address(run_->out(), "clipboard");
  ASSERT_NE(page.port, 0) << run_->out() << run_->err();
  std::string session;
  while (Clock::now() < deadline) {
    const auto ready = quillet::test_support::post_command(page, "clipboard_ready", "{}");
    ASSERT_EQ(ready.status, 200) << ready.body;
    if (const auto at = ready.body.find("\"session\":"); at != std::string::npos) {
      session = ready.body.substr(at + 10, ready.body.find(',', at) - at - 10);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(session.empty());

  // The entry is chosen while the keys are still down: the paste waits for them.
  auto use = std::async(std::launch::async, [&] {
    return quillet::test_support::post_command(
        page, "clipboard_use", R"({"session":)" + session + R"(,"ids":[)" + std::to_string(older) + R"(],"mode":"paste"})");
  });
  EXPECT_EQ(use.wait_for(500ms), std::future_status::timeout);
  for (const auto& key : editor.keys()) EXPECT_NE(key.sym, XK_v);
  ASSERT_EQ(platform::test_support::run_on(server_->name(), {"xdotool", "keyup", "--delay", "0", "ctrl+grave"}), 0);
  const auto answer = use.get();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"warning":null})");

  // The editor saw the user's Control, never the grabbed grave, then Ctrl+V alone.
  const auto keys = editor.wait_for_v_released();
  ASSERT_GE(keys.size(), 4U);
  for (const auto& key : keys) EXPECT_NE(key.sym, XK_grave);
  const std::vector<Recorder::Key> tail(keys.end() - 4, keys.end());
  EXPECT_TRUE(tail[0].press && tail[0].sym == XK_Control_L);
  EXPECT_TRUE(tail[1].press && tail[1].sym == XK_v && tail[1].control);
  EXPECT_TRUE(!tail[2].press && tail[2].sym == XK_v);
  EXPECT_TRUE(!tail[3].press && tail[3].sym == XK_Control_L);
  EXPECT_EQ(xclip_read(), "the older words");
  EXPECT_TRUE(run_->running());
}

}  // namespace
