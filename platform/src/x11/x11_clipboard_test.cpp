// The clipboard on an X server of the test's own (Xvfb): what xclip copies is read as the
// program's formats after the change notice, a password manager's secret is never asked for,
// what we write is what xclip reads back, and an owner that never answers makes an open fail
// in time instead of hanging.
#include "platform/x11_clipboard.hpp"
#include "platform/choice.hpp"
#include "platform/desktop.hpp"
#include "platform/testing/clipboard_model.hpp"
#include "platform/ui_thread.hpp"

#include <gtest/gtest.h>

#include "platform/testing/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

// POSIX leaves it to the program to declare this; run() builds a child's environment from it.
extern char** environ;

namespace platform {
namespace {

using test_support::Xvfb;
using test_support::on_path;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// The pointers go into the buffers of the caller's strings, so the vector must stay alive and
// unchanged while they are in use. The null at the end is what marks the end of argv and envp for
// posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}


// An exit status lies in 0 to 255, so -1 cannot be mistaken for one. It stands for no pipes, no
// spawn, an end by signal or a missed deadline alike.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs a program on `display` with `input` on its standard input; its output, or status -1 when
// it has not ended by the deadline (it is then ended). xclip's copying side stays behind as the
// owner and ends when the selection goes elsewhere or the server does.
Ran run(std::vector<std::string> arguments, const std::string& display, const std::string& input = "") {
  // The inherited DISPLAY is dropped in the loop below, so the child sees exactly one, the test
  // server's, and never the desktop of whoever runs the tests.
  std::vector<std::string> environment{"DISPLAY=" + display};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) environment.emplace_back(*e);
  }
  int in[2];
  int out[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies that dup2 makes at 0
  // and 1 do not carry the flag and survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The copying side that stays behind must not hold a death test's pipes open.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added, so this comes after the dup2 calls: it drops
  // whatever else was inherited, such as the test's own X connections, and leaves 0, 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t pid = 0;
  const bool spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The write blocks until the child has drained input larger than the pipe holds, which works
  // because xclip reads its whole input when copying. Closing the end afterwards gives it the end
  // of file it waits for.
  if (spawned) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  Ran result;
  const auto deadline = Clock::now() + 10s;
  // The copying side keeps the write end open, so the output ends with the parent's exit.
  while (spawned && Clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so the loop goes on to read its output. Output
    // that arrives between the last read and the exit is picked up after the loop.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    pollfd fd{out[0], POLLIN, 0};
    // Reading while the child runs keeps it from blocking on a full pipe, as a paste of several
    // megabytes would. The 20 ms limit brings the loop back to the exit check when there is no
    // output.
    if (::poll(&fd, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (spawned && result.status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // What is left once the program has ended.
  pollfd fd{out[0], POLLIN, 0};
  // A zero timeout takes what is already in the pipe and does not wait for more, since a copying
  // side left behind may hold the write end open for long.
  while (::poll(&fd, 1, 0) > 0) {
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // At end of file poll keeps reporting the descriptor as ready and read returns 0, so without
    // this break the loop would not end.
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  return result;
}

// How an owner answers one target badly.
struct Fault {
  std::string answer_type;        // the type it answers with, when not the target's
  bool in_pieces = false;         // sends the data in increments (INCR) ...
  // A size unlike the real one lets a test announce 2 GB for four bytes, or 1000 bytes for more
  // than a mebibyte.
  unsigned long announced = 0;    // ... announcing this size (the data's own when 0)
  std::size_t piece = 64 * 1024;  // ... in pieces of this size
  // With 1 the first piece is sent and the second withheld; with 0 the announcement is followed by
  // nothing; a negative value never stalls.
  int stall_after = -1;           // ... and sends nothing more after this many pieces
};

// Another program owning CLIPBOARD with targets of its own, answering requests or not (or some
// targets badly), and remembering every target it was asked for.
class Owner {
 public:
  // Xlib is called here before the thread starts, then by the thread alone, and in the destructor
  // after the join, so one thread at a time uses display_ and no lock is needed for it.
  Owner(const std::string& display, std::map<std::string, std::string> targets, bool answers,
        std::map<std::string, Fault> faults = {})
      : display_(XOpenDisplay(display.c_str())), targets_(std::move(targets)), answers_(answers),
        faults_(std::move(faults)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    // XSync returns once the server has handled the requests so far, so the selection has been
    // claimed by the time the constructor returns.
    XSync(display_, False);
    // The counter starts at 0 and is not readable until the destructor writes 1 to it, which wakes
    // the poll in serve().
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: wake the thread, wait for it, and only then close the descriptor and the
  // display it was using. Closing the connection also destroys the window, and the selection loses
  // its owner if it was still this one.
  ~Owner() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
    XCloseDisplay(display_);
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // Returns a copy made under the lock, because the serving thread may append while the test looks
  // at the list.
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  // Xlib may already have read events from the socket into its own queue, where poll cannot see
  // them. The queue is therefore emptied through XPending before each wait, and the wait needs no
  // timeout because stop_ can end it.
  void serve() {
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // These events come from the requestor's window, on which answer() selects property
        // changes when it starts an incremental transfer. The requestor deletes the property to
        // ask for the next piece.
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) next_piece(event.xproperty);
        if (event.type != SelectionRequest) continue;
        const auto& request = event.xselectionrequest;
        char* name = XGetAtomName(display_, request.target);
        {
          std::lock_guard lock(mutex_);
          // Recorded before the answer and even when none will be given, so a test can show that a
          // silent owner was asked, or that a secret's text was not.
          asked_.emplace_back(name != nullptr ? name : "");
        }
        const std::string target = name != nullptr ? name : "";
        if (name != nullptr) XFree(name);
        if (answers_) answer(request, target);
      }
      std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {stop_, POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), -1);
      if ((fds[1].revents & POLLIN) != 0) return;
    }
  }
  // The data goes into a property on the requestor's window first and the SelectionNotify follows,
  // so the requestor finds the property filled when the event arrives. An incremental answer puts
  // just the INCR announcement there and leaves the data to next_piece().
  void answer(const XSelectionRequestEvent& request, const std::string& target) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    if (target == "TARGETS") {
      // Xlib takes items of format 32 as C longs, also where a long has 64 bits, hence unsigned
      // long and not a 32-bit type.
      std::vector<unsigned long> atoms{XInternAtom(display_, "TARGETS", False)};
      for (const auto& [name, bytes] : targets_) atoms.push_back(XInternAtom(display_, name.c_str(), False));
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    } else if (const auto it = targets_.find(target); it != targets_.end()) {
      const auto fault = faults_.find(target);
      // The type is normally the target itself. A fault may name another, as when image/png is
      // answered as text/plain.
      Atom type = request.target;
      if (fault != faults_.end() && !fault->second.answer_type.empty()) {
        type = XInternAtom(display_, fault->second.answer_type.c_str(), False);
      }
      if (fault != faults_.end() && fault->second.in_pieces) {
        // Selected before the announcement is written: the requestor's deletion of that property
        // starts the transfer, and a deletion before this call would go unseen. Event masks are
        // kept for each client, so the requestor's own is not disturbed.
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        const unsigned long size = fault->second.announced != 0 ? fault->second.announced : it->second.size();
        XChangeProperty(display_, request.requestor, request.property, XInternAtom(display_, "INCR", False), 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        // One transfer is kept at a time; a new incremental request replaces an unfinished one.
        sending_ = Sending{request.requestor, request.property, type, it->second, fault->second, 0, 0};
      } else {
        XChangeProperty(display_, request.requestor, request.property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->second.data()), static_cast<int>(it->second.size()));
      }
    } else {
      // A property of None tells the requestor that the target is refused.
      reply.property = None;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // The requestor took the last piece (or the INCR announcement): the next one, unless stalled.
  void next_piece(const XPropertyEvent& change) {
    // Deletions of other properties, or in other windows, say nothing about the transfer in
    // progress.
    if (!sending_ || change.window != sending_->requestor || change.atom != sending_->property) return;
    auto& s = *sending_;
    // With stall_after 1, deleting the announcement brings piece one; the next deletion finds
    // pieces at 1 and gets no reply, so the reader has to time out.
    if (s.fault.stall_after >= 0 && s.pieces >= s.fault.stall_after) return;
    // Once offset reaches the end the size is 0, and the empty property written then is INCR's end
    // mark. Taken to its end, 1,048,586 bytes in pieces of 262,144 go out as four full pieces, one
    // of 10 bytes and an empty one.
    const std::size_t size = std::min(s.fault.piece, s.bytes.size() - s.offset);
    XChangeProperty(display_, s.requestor, s.property, s.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(s.bytes.data() + s.offset), static_cast<int>(size));
    XFlush(display_);
    s.offset += size;
    ++s.pieces;
    if (size == 0) sending_.reset();
  }

  // Bytes and fault are held as copies, along with how far the transfer has come, so next_piece()
  // needs nothing from the original request event.
  struct Sending {
    Window requestor;
    Atom property;
    Atom type;
    std::string bytes;
    Fault fault;
    std::size_t offset;
    int pieces;
  };

  Display* display_;
  Window window_ = None;
  Atom clipboard_ = None;
  std::map<std::string, std::string> targets_;
  bool answers_;
  std::map<std::string, Fault> faults_;
  // Used by the serving thread alone, in answer() and next_piece(), so it needs no lock.
  std::optional<Sending> sending_;
  int stop_ = -1;
  // Guards asked_, which the serving thread fills and the test reads.
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

// The change notices the backend raises, counted.
class Notices {
 public:
  // The function returned holds a pointer to this object, so the Notices must outlive the
  // clipboard it is given to.
  std::function<void()> handler() {
    return [this] {
      {
        std::lock_guard lock(mutex_);
        ++count_;
      }
      changed_.notify_all();
    };
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // True once more than `seen` notices have come, within the deadline.
  bool wait_past(int seen) {
    std::unique_lock lock(mutex_);
    // The condition looks at the count and not at the wake-up, so a notice that came before the
    // wait began is not lost. Callers must take `seen` before they cause the change.
    return changed_.wait_for(lock, 10s, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Low byte first, then a zero unit of two bytes at the end: "é" (U+00E9) becomes E9 00 00 00.
std::string utf16le(std::string_view utf8) {
  std::string out;
  for (const char16_t u : base::utf8_to_utf16(utf8)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out + std::string(2, '\0');
}

// The offsets in the header are decimal numbers of ten digits, counted in bytes from the start of
// the whole block, so they can be used on it directly.
std::string fragment_of(const std::string& block) {
  auto offset = [&](const std::string& key) {
    const auto at = block.find(key);
    return at == std::string::npos ? std::string::npos : std::stoul(block.substr(at + key.size(), 10));
  };
  const auto start = offset("StartFragment:");
  const auto end = offset("EndFragment:");
  // Checked before substr, so a missing or reversed offset, or one past the end, yields a marker
  // that makes the comparison fail readably.
  if (start == std::string::npos || end == std::string::npos || end < start || end > block.size()) return "<bad block>";
  return block.substr(start, end - start);
}

// An HTML Format block as a Windows program writes it.
std::string html_block(const std::string& fragment) {
  const std::string before = "<html><body><!--StartFragment-->";
  const std::string after = "<!--EndFragment--></body></html>";
  // Each number is padded to ten digits, so the header has the same length whatever the offsets
  // are.
  auto header = [](std::size_t html, std::size_t end, std::size_t start_fragment, std::size_t end_fragment) {
    char text[200];
    std::snprintf(text, sizeof text, "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n",
                  html, end, start_fragment, end_fragment);
    return std::string(text);
  };
  // Measured with zeros, which is possible because of the fixed width: 105 bytes. For
  // "<p>ours</p>" the 32 bytes before the fragment put StartFragment at 137, its 11 bytes put
  // EndFragment at 148, and the 32 after it put EndHTML at 180.
  const std::size_t size = header(0, 0, 0, 0).size();
  return header(size, size + before.size() + fragment.size() + after.size(), size + before.size(),
                size + before.size() + fragment.size()) +
         before + fragment + after;
}

// A set, because the order in which targets are listed does not matter; repeated lines fold into
// one and empty lines are left out.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // find gives npos when the last line has no newline; min turns that into the text's end, so
    // that line is counted too.
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A 1×1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42`\x82",
    67);

// Differs from the 7 that the writing tests use and from the 0 that owner() gives when another
// program holds the clipboard.
constexpr ClipboardOwner kReader = 41;

// One X server serves the whole suite, as starting one is slow, while each test opens a clipboard
// connection of its own. A selection left by an earlier test may still be there, so tests wait for
// a new notice before they read.
class X11ClipboardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without both programs server_ stays null, and SetUp() then skips each test.
    if (on_path("Xvfb") && on_path("xclip")) server_ = new Xvfb();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "Xvfb or xclip is not installed (scripts/bootstrap installs both)";
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    auto opened = open_x11_clipboard(server_->name(), notices_.handler());
    ASSERT_TRUE(opened) << opened.error();
    clipboard_ = std::move(*opened);
  }
  // Closed here, while notices_ is still alive to take a late notice.
  void TearDown() override { clipboard_.reset(); }

  // Copies with xclip and waits for the notice of its ownership.
  void copy(const std::string& bytes, const std::string& target = "") {
    // Both values are taken before xclip runs; a notice that arrives while run() is still waiting
    // would otherwise be missed by wait_past().
    const int seen = notices_.count();
    const auto before = clipboard_->sequence_number();
    std::vector<std::string> arguments{"xclip", "-selection", "clipboard", "-i"};
    if (!target.empty()) arguments.insert(arguments.end(), {"-t", target});
    // A failed ASSERT leaves copy() and not the test that called it, so the test carries on and
    // its own checks fail as well.
    ASSERT_EQ(run(arguments, server_->name(), bytes).status, 0);
    ASSERT_TRUE(notices_.wait_past(seen));
    EXPECT_GT(clipboard_->sequence_number(), before);
  }
  Ran paste(const std::string& target = "") {
    std::vector<std::string> arguments{"xclip", "-selection", "clipboard", "-o"};
    if (!target.empty()) arguments.insert(arguments.end(), {"-t", target});
    return run(arguments, server_->name());
  }
  // The marker tells a clipboard that could not be opened from one that lacks the format, which
  // gives nullopt. The same owner has to open, read and close.
  std::optional<std::string> read(std::string_view format) {
    if (!clipboard_->open(kReader)) return std::string("<not opened>");
    auto bytes = clipboard_->get_data(kReader, format);
    clipboard_->close(kReader);
    return bytes;
  }

  static inline Xvfb* server_ = nullptr;
  Notices notices_;
  // Declared after notices_ and so destroyed before it, because the handler given to the clipboard
  // points into notices_.
  std::unique_ptr<Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, CopiedTextIsReadAsUnicodeTextWithItsZeroUnit) {
  copy("héllo 世界\nsecond line");
  EXPECT_TRUE(clipboard_->is_format_available(kClipboardUnicodeText));
  EXPECT_FALSE(clipboard_->is_format_available("HTML Format"));
  // The newline is expected as it was copied, a bare \n with no \r added.
  EXPECT_EQ(read(kClipboardUnicodeText), utf16le("héllo 世界\nsecond line"));
  EXPECT_EQ(clipboard_->owner(), 0U);
}

TEST_F(X11ClipboardTest, CopiedHtmlPngAndFilesAreReadAsTheirFormats) {
  copy("<b>bold</b> 文字", "text/html");
  EXPECT_TRUE(clipboard_->is_format_available("HTML Format"));
  // A copy made under one target offers no text, and the backend must not derive any from the
  // HTML.
  EXPECT_FALSE(clipboard_->is_format_available(kClipboardUnicodeText));
  const auto html = read("HTML Format");
  ASSERT_TRUE(html);
  EXPECT_TRUE(html->starts_with("Version:0.9\r\n"));
  EXPECT_EQ(fragment_of(*html), "<b>bold</b> 文字");

  copy(kPng, "image/png");
  EXPECT_TRUE(clipboard_->is_format_available("PNG"));
  EXPECT_EQ(read("PNG"), kPng);

  copy("{\\rtf1 plain}", "text/rtf");
  EXPECT_EQ(read("Rich Text Format"), "{\\rtf1 plain}");

  // Four kinds of line in one list: a comment and a web address, which are left out, a path whose
  // %20 becomes a space, and a file URI naming localhost, whose %E4%B8%AD decodes to the UTF-8
  // bytes of 中.
  copy("# a comment\r\nfile:///tmp/a%20b.txt\r\nhttps://example.org/x\r\nfile://localhost/tmp/%E4%B8%AD\r\n",
       "text/uri-list");
  EXPECT_TRUE(clipboard_->is_format_available(kClipboardFileList));
  EXPECT_EQ(read(kClipboardFileList), file_list_block_utf8({"/tmp/a b.txt", "/tmp/中"}));

  // The first line is the action, not a file, and must not turn up in the list.
  copy("copy\nfile:///home/u/n.md", "x-special/gnome-copied-files");
  EXPECT_EQ(read(kClipboardFileList), file_list_block_utf8({"/home/u/n.md"}));
}

TEST_F(X11ClipboardTest, APictureOfferedOnlyInAnotherEncodingIsReadAsPngThroughTheConverter) {
  const int seen = notices_.count();
  Owner jpeg(server_->name(), {{"image/jpeg", "\xFF\xD8 a jpeg"}, {"image/gif", "GIF89a"}}, true);
  ASSERT_TRUE(notices_.wait_past(seen));
  // Without a converter the picture is not one the program can read.
  EXPECT_FALSE(clipboard_->is_format_available("PNG"));
  set_picture_to_png([](std::string_view encoded) -> std::optional<std::string> {
    // Accepts data with JPEG's first two bytes and nothing else, so the read would fail if the GIF
    // were handed over. The two spaces in the expected result are the one after "of" and the one
    // left after those two bytes.
    if (!encoded.starts_with("\xFF\xD8")) return std::nullopt;
    return "png of " + std::string(encoded.substr(2));
  });
  EXPECT_TRUE(clipboard_->is_format_available("PNG"));
  EXPECT_EQ(read("PNG"), "png of  a jpeg");
  // The converter is set through a free function and not on this clipboard, so it is taken out
  // again before other tests run.
  set_picture_to_png({});
  EXPECT_EQ(jpeg.asked().back(), "image/jpeg");
}

TEST_F(X11ClipboardTest, ASecretIsReportedAsExcludedAndItsTextNeverAskedFor) {
  const int seen = notices_.count();
  Owner manager(server_->name(), {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}, true);
  ASSERT_TRUE(notices_.wait_past(seen));
  // Held open across the checks, so that availability and data are judged within one open of the
  // clipboard.
  ASSERT_TRUE(clipboard_->open(kReader));
  EXPECT_TRUE(clipboard_->is_format_available(kX11ExcludedFormat));
  EXPECT_TRUE(clipboard_->is_format_available(kX11PasswordManagerHint));
  EXPECT_EQ(clipboard_->get_data(kReader, kX11PasswordManagerHint), "secret");
  EXPECT_FALSE(clipboard_->is_format_available(kClipboardUnicodeText));
  EXPECT_EQ(clipboard_->get_data(kReader, kClipboardUnicodeText), std::nullopt);
  clipboard_->close(kReader);
  for (const auto& target : manager.asked()) EXPECT_NE(target, "UTF8_STRING");
  // Without this the loop above would also pass if the owner had never been asked for anything.
  EXPECT_FALSE(manager.asked().empty());

  // A hint of another value leaves the text readable.
  const int again = notices_.count();
  // Takes the selection while the first owner is still running, so the hint has to be read afresh
  // and not remembered from before.
  Owner other(server_->name(), {{"UTF8_STRING", "shown"}, {"x-kde-passwordManagerHint", "none"}}, true);
  ASSERT_TRUE(notices_.wait_past(again));
  EXPECT_EQ(read(kClipboardUnicodeText), utf16le("shown"));
}

TEST_F(X11ClipboardTest, OurWriteIsWhatAnotherClientReadsAndKeepsItsSequenceNumber) {
  constexpr ClipboardOwner kWriter = 7;
  const std::string html = "<p>ours</p>";
  const std::string block = html_block(html);
  // Checks the helpers against each other first, so a later mismatch points at the clipboard and
  // not at a wrong header.
  ASSERT_EQ(fragment_of(block), html);
  const int seen = notices_.count();
  ASSERT_TRUE(clipboard_->open(kWriter));
  ASSERT_TRUE(clipboard_->empty(kWriter));
  ASSERT_TRUE(clipboard_->set_data(kWriter, kClipboardUnicodeText, utf16le("ours ✓")));
  ASSERT_TRUE(clipboard_->set_data(kWriter, "HTML Format", block));
  ASSERT_TRUE(clipboard_->set_data(kWriter, kClipboardFileList, file_list_block_utf8({"/tmp/a b", "/tmp/c"})));
  // A format without an X counterpart; it is expected to go out under its own name as the target.
  ASSERT_TRUE(clipboard_->set_data(kWriter, "Quillet.Clipboard.Operation.v1", "op-1"));
  clipboard_->close(kWriter);
  const auto written = clipboard_->sequence_number();
  EXPECT_EQ(clipboard_->owner(), kWriter);

  // The notice of our own ownership comes, and the sequence number stays the write's.
  ASSERT_TRUE(notices_.wait_past(seen));
  // Taking the selection raises a notice like any other change of owner. It must not count as a
  // second change, or a program watching the number would take its own write for someone else's
  // copy.
  EXPECT_EQ(clipboard_->sequence_number(), written);
  EXPECT_EQ(read(kClipboardUnicodeText), utf16le("ours ✓"));

  const auto text = paste();
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "ours ✓");
  EXPECT_EQ(paste("text/plain;charset=utf-8").out, "ours ✓");
  EXPECT_EQ(paste("text/html").out, html);
  // Each URI ends in \r\n here, while the GNOME form below has the action line first, plain \n
  // between lines and none at the end.
  EXPECT_EQ(paste("text/uri-list").out, "file:///tmp/a%20b\r\nfile:///tmp/c\r\n");
  EXPECT_EQ(paste("x-special/gnome-copied-files").out, "copy\nfile:///tmp/a%20b\nfile:///tmp/c");
  EXPECT_EQ(paste("Quillet.Clipboard.Operation.v1").out, "op-1");
  // The whole set is compared, so an extra target fails as well as a missing one.
  EXPECT_EQ(lines_of(paste("TARGETS").out),
            (std::set<std::string>{"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "text/html", "text/uri-list",
                                   "x-special/gnome-copied-files", "Quillet.Clipboard.Operation.v1"}));
  // xclip ends with a status other than 0 when the owner refuses the target.
  EXPECT_NE(paste("image/png").status, 0);
  EXPECT_EQ(clipboard_->sequence_number(), written);

  // Another copy takes it from us.
  copy("theirs");
  EXPECT_EQ(clipboard_->owner(), 0U);
  EXPECT_EQ(read(kClipboardUnicodeText), utf16le("theirs"));
}

TEST_F(X11ClipboardTest, SetContentsOwnsTheSelectionForOtherClients) {
  clipboard_->set_contents({{std::string(kClipboardUnicodeText), utf16le("first")},
                            {std::string(kClipboardUnicodeText), utf16le("later wins")}});
  // Pasted without waiting for a notice, so the selection must be ours as soon as set_contents()
  // returns. Of two entries with the same format the later one counts.
  EXPECT_EQ(paste().out, "later wins");
  EXPECT_EQ(lines_of(paste("TARGETS").out), (std::set<std::string>{"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8"}));
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersFailsTheOpenInTime) {
  const int seen = notices_.count();
  // Claims to have text but answers no request, not even TARGETS.
  auto silent = std::make_unique<Owner>(server_->name(), std::map<std::string, std::string>{{"UTF8_STRING", "x"}}, false);
  ASSERT_TRUE(notices_.wait_past(seen));
  const auto start = Clock::now();
  EXPECT_FALSE(clipboard_->open(kReader));
  const auto took = Clock::now() - start;
  // The lower bound shows that the owner was given time to answer and not written off at once; the
  // upper one shows that the wait ends.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(silent->asked().empty());
  EXPECT_FALSE(clipboard_->is_format_available(kClipboardUnicodeText));

  // The clipboard works again once someone else owns it.
  copy("after");
  EXPECT_EQ(read(kClipboardUnicodeText), utf16le("after"));
  silent.reset();
}

// Another client asking our selection for targets, as a program pasting would.
class Requestor {
 public:
  explicit Requestor(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~Requestor() { XCloseDisplay(display_); }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // MULTIPLE for each target, each into a property of its own: what each property then holds
  // (none for a target refused).
  std::vector<std::optional<std::string>> multiple(const std::vector<std::string>& targets) {
    // MULTIPLE takes a list of target and property pairs, so three targets make six longs, written
    // to PART_0, PART_1 and PART_2.
    std::vector<unsigned long> pairs;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      pairs.push_back(atom(targets[i].c_str()));
      pairs.push_back(atom(("PART_" + std::to_string(i)).c_str()));
    }
    const Atom list = atom("PARTS");
    XChangeProperty(display_, window_, list, atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    std::vector<std::optional<std::string>> out(targets.size());
    if (!convert(atom("MULTIPLE"), list)) return out;
    const auto answered = property(list);
    // The owner must leave the list at its length; the check comes before the bytes are read as
    // longs by index.
    if (!answered || answered->size() != pairs.size() * sizeof(unsigned long)) return out;
    const auto* values = reinterpret_cast<const unsigned long*>(answered->data());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // A refused target has its property replaced by None in the list. With three targets, a
      // refusal of the second shows in values[3].
      if (values[2 * i + 1] != None) out[i] = property(static_cast<Atom>(values[2 * i + 1]));
    }
    return out;
  }
  // TIMESTAMP: the time the owner took the selection, or 0.
  unsigned long timestamp() {
    const Atom into = atom("STAMP");
    if (!convert(atom("TIMESTAMP"), into)) return 0;
    const auto bytes = property(into);
    if (!bytes || bytes->size() != sizeof(unsigned long)) return 0;
    unsigned long time = 0;
    std::memcpy(&time, bytes->data(), sizeof time);
    return time;
  }

 private:
  // Asks and then polls for the SelectionNotify for up to 5 s. A refusal, seen as a property of
  // None, and no answer at all both give false.
  bool convert(Atom target, Atom property) {
    XConvertSelection(display_, atom("CLIPBOARD"), target, property, window_, CurrentTime);
    XFlush(display_);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      XEvent event;
      if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) return event.xselection.property != None;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::optional<std::string> property(Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts units of four bytes, so at most 4 MiB is read, and False leaves the
    // property in place. A type of None means that there is no such property.
    if (XGetWindowProperty(display_, window_, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success || type == None) {
      return std::nullopt;
    }
    // Items of format 32 come back as C longs, so their size in memory is that of a long and not
    // four bytes; formats 8 and 16 take one and two bytes.
    const std::size_t unit = format == 32 ? sizeof(unsigned long) : static_cast<std::size_t>(format / 8);
    std::string bytes(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
    return bytes;
  }

  Display* display_;
  Window window_ = None;
};

// Text of `size` bytes that shows where a piece went missing or came twice.
std::string counted_text(std::size_t size) {
  std::string text;
  // Rising numbers, so no stretch repeats and a lost or doubled piece shifts what follows. The
  // last number is cut to fit: a size of 5 gives "0 1 2".
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
  text.resize(size);
  return text;
}

TEST_F(X11ClipboardTest, LargeDataIsReadAndServedInPiecesWhole) {
  // Over xclip's and our size for one property: both sides send it in increments.
  const std::string large = counted_text(5 * 1024 * 1024 + 17);
  copy(large);
  const auto read_back = read(kClipboardUnicodeText);
  ASSERT_TRUE(read_back);
  // Compared as a bool, so that a failure does not print megabytes of text; the same is done for
  // the paste below.
  EXPECT_EQ(*read_back == utf16le(large), true);

  constexpr ClipboardOwner kWriter = 7;
  const std::string ours = counted_text(3 * 1024 * 1024 + 5);
  clipboard_->set_contents({{std::string(kClipboardUnicodeText), utf16le(ours)}}, kWriter);
  const auto pasted = paste();
  EXPECT_EQ(pasted.status, 0);
  EXPECT_EQ(pasted.out.size(), ours.size());
  EXPECT_EQ(pasted.out == ours, true);
}

TEST_F(X11ClipboardTest, MultipleAndTimestampAreServedForOurWrite) {
  clipboard_->set_contents({{std::string(kClipboardUnicodeText), utf16le("many")},
                            {"HTML Format", html_block("<i>many</i>")}});
  Requestor requestor(server_->name());
  // The refused picture sits between two targets that are served, to show that one refusal neither
  // ends the list nor shifts the results after it.
  const auto parts = requestor.multiple({"UTF8_STRING", "image/png", "text/html"});
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0], "many");
  EXPECT_EQ(parts[1], std::nullopt);
  EXPECT_EQ(parts[2], "<i>many</i>");
  EXPECT_NE(requestor.timestamp(), 0U);
}

TEST_F(X11ClipboardTest, OwnersThatAnswerBadlyAreRefusedInTimeAndTheClipboardWorksAfter) {
  // Its own clipboard, with short waits and a limit of 1 MiB.
  Notices notices;
  auto opened = open_x11_clipboard(server_->name(), notices.handler(),
                                   X11ClipboardWaits{250ms, 400ms, 2s, 1024 * 1024});
  ASSERT_TRUE(opened) << opened.error();
  auto& clipboard = **opened;
  const std::string png = kPng;
  struct Case {
    const char* name;
    std::string target;
    std::string bytes;
    Fault fault;
    std::string format;
  };
  // The first announces 2,147,483,648 bytes for four. The second announces 1000 but passes the
  // limit of 1,048,576 with its fifth piece. The third sends 100,000 of 300,067 bytes and falls
  // silent. The fourth sends a whole picture under the wrong type.
  const Case cases[] = {
      {"announces 2 GB", "UTF8_STRING", "tiny", Fault{"", true, 2UL << 30}, std::string(kClipboardUnicodeText)},
      {"sends more than the limit in pieces", "UTF8_STRING", counted_text(1024 * 1024 + 10),
       Fault{"", true, 1000, 256 * 1024}, std::string(kClipboardUnicodeText)},
      {"stops sending pieces", "image/png", png + std::string(300000, 'x'), Fault{"", true, 0, 100000, 1}, "PNG"},
      {"answers a picture with text", "image/png", png, Fault{"text/plain"}, "PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int seen = notices.count();
    // Lives for one round of the loop, so the next case starts from a new owner and a new notice.
    Owner owner(server_->name(), {{c.target, c.bytes}}, true, {{c.target, c.fault}});
    ASSERT_TRUE(notices.wait_past(seen));
    const auto start = Clock::now();
    // Opening works and the format is listed because the owner answers TARGETS properly; just the
    // data itself is at fault, so the failure has to come from get_data().
    ASSERT_TRUE(clipboard.open(kReader));
    EXPECT_TRUE(clipboard.is_format_available(c.format));
    EXPECT_EQ(clipboard.get_data(kReader, c.format), std::nullopt);
    clipboard.close(kReader);
    // Refused by the waits given above (2 s in all), not the default 10 s nor never: room left
    // for a loaded machine.
    EXPECT_LT(Clock::now() - start, 8s);
    EXPECT_FALSE(owner.asked().empty());
  }
  const int seen = notices.count();
  // Runs xclip directly because copy() waits on the fixture's notices and clipboard, while this
  // test has its own of both.
  ASSERT_EQ(run({"xclip", "-selection", "clipboard", "-i"}, server_->name(), "after").status, 0);
  ASSERT_TRUE(notices.wait_past(seen));
  ASSERT_TRUE(clipboard.open(kReader));
  EXPECT_EQ(clipboard.get_data(kReader, kClipboardUnicodeText), utf16le("after"));
  clipboard.close(kReader);
}

// Uses a server of its own, since stopping the shared one would break the other tests. Xlib's
// default response to a lost connection is to exit the process, so reaching the end of this test
// is itself part of what is checked.
TEST(X11ClipboardServer, AServerGoneAwayLeavesTheClipboardBusyAndTheProcessRunning) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_FALSE(server.name().empty());
  auto opened = open_x11_clipboard(server.name(), {});
  ASSERT_TRUE(opened) << opened.error();
  auto& clipboard = **opened;
  clipboard.set_contents({{std::string(kClipboardUnicodeText), utf16le("kept")}}, 7);
  server.stop();
  const auto deadline = Clock::now() + 10s;
  // The loss may take a moment to be noticed, so an open may still succeed at first; the loop
  // retries until one fails or 10 s are over.
  while (clipboard.open(kReader) && Clock::now() < deadline) {
    clipboard.close(kReader);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(clipboard.open(kReader));
  // Holds even though the text was our own write: with the server gone nothing is offered any
  // more.
  EXPECT_FALSE(clipboard.is_format_available(kClipboardUnicodeText));
  opened->reset();
}

// In a child of the test (a death test's fork): the choice's connections are the process's and
// would outlive the test's server.
[[noreturn]] void choose_and_copy_on(const std::string& display) {
  // The reason goes to stderr, where the death test shows it. _Exit ends the child without running
  // destructors or exit handlers that belong to the test process it was forked from.
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(1);
  };
  ::setenv("DISPLAY", display.c_str(), 1);
  const auto& facilities = choose_facilities();
  // The whole name is compared, so a fallback in any one of the facilities shows up in the
  // message.
  if (facilities.name != "models, X11 shortcuts, X11 desktop, X11 clipboard, X11 input, X11 windows") {
    fail("chose " + facilities.name);
  }
  if (&system_clipboard() == &clipboard_model()) fail("the model stands behind the clipboard");
  UiThread ui;
  if (!ui.start()) fail("no UI thread");
  // Guards heard and on_ui, which the receiver writes while this thread waits for them.
  std::mutex mutex;
  std::condition_variable heard_it;
  int heard = 0;
  bool on_ui = true;
  // The receiver is created on the UI thread through call(), and before xclip runs, so the update
  // cannot come too early to be heard.
  auto receiver = ui.call([&] {
    return system_desktop().create_receiver([&](Broadcast what) {
      if (what != Broadcast::clipboard_update) return;
      std::lock_guard lock(mutex);
      ++heard;
      // Stays false once an update has come on another thread, even if a later one comes on the
      // right one.
      on_ui = on_ui && is_ui_thread();
      heard_it.notify_all();
    });
  });
  // Two failures are told apart from success here: the call gave no result, or it gave an empty
  // receiver.
  if (!receiver || !*receiver) fail("no receiver");
  if (run({"xclip", "-selection", "clipboard", "-i"}, display, "chosen text").status != 0) fail("xclip failed");
  {
    std::unique_lock lock(mutex);
    if (!heard_it.wait_for(lock, 10s, [&] { return heard > 0; })) fail("no clipboard update reached the receiver");
    if (!on_ui) fail("the clipboard update came off the UI thread");
  }
  auto& clipboard = system_clipboard();
  if (!clipboard.open(kReader)) fail("the clipboard did not open");
  const auto text = clipboard.get_data(kReader, kClipboardUnicodeText);
  clipboard.close(kReader);
  if (text != utf16le("chosen text")) fail("the copied text was not read");
  std::fprintf(stderr, "chosen and read\n");
  std::_Exit(0);
}

TEST_F(X11ClipboardTest, TheChoiceTakesTheX11ClipboardWhoseChangesReachReceiversOnTheirUiThread) {
  // The fast style forks and runs the statement directly in the child. The threadsafe style would
  // start the test binary anew, and with it another server in SetUpTestSuite().
  GTEST_FLAG_SET(death_test_style, "fast");
  // Both must hold: exit status 0 and the closing line on stderr, which is printed after the last
  // check has passed.
  EXPECT_EXIT(choose_and_copy_on(server_->name()), testing::ExitedWithCode(0), "chosen and read");
}

}  // namespace
}  // namespace platform
