// The update road of the running quillet.exe under Wine, as update_e2e.sh starts it: the program
// a user downloads, with QUILLET_WEBVIEW=none and the test's HTTPS server and minisign key as
// its update settings. This program stands in for its pages: it reads the page addresses the
// program prints, opens the settings window from the main one, and calls the settings window's
// update commands over the bridge, as a page does. Each refusal leaves nothing written and
// nothing started; the good road's install has both windows save, starts the installer and ends
// the program. The server serves the manifest of the road named in the road file.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.hpp"
#include "platform/files.hpp"
#include "updates/operations.hpp"
#include "updates/updater.hpp"

namespace quillet {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path env_path(const char* name) { return platform::path_from_utf8(env(name)); }

#define NEEDS_PROGRAM() \
  if (env("QUILLET_TEST_UPDATE_OUT").empty()) GTEST_SKIP() << "run through update_e2e.sh, which starts the program"

// A window as its page knows it: the bridge's host and the window's token.
struct Page {
  std::string host, port, token;
};

std::optional<Page> page_of(std::string_view address) {
  const auto authority = address.find("//");
  const auto fragment = address.find("#token=");
  if (authority == std::string_view::npos || fragment == std::string_view::npos) return std::nullopt;
  const auto path = address.find('/', authority + 2);
  Page page;
  page.host = std::string(address.substr(authority + 2, path - authority - 2));
  page.port = page.host.substr(page.host.find(':') + 1);
  page.token = std::string(address.substr(fragment + 7));
  return page;
}

// The address the program printed for the window `label` ("webview <label> <address>").
std::optional<Page> printed_page(const std::string& label, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const std::string prefix = "webview " + label + " ";
  for (;;) {
    std::ifstream out(env_path("QUILLET_TEST_UPDATE_OUT"), std::ios::binary);
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with(prefix)) return page_of(std::string_view(line).substr(prefix.size()));
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

struct Answer {
  int status = 0;  // 0: the connection ended without an answer
  std::string body;
};

// One command of the window, over POST as a page's bridge sends it.
Answer call(const Page& page, const std::string& command, const std::string& arguments = "{}") {
  try {
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(150));
    stream.connect(resolver.resolve("127.0.0.1", page.port));
    http::request<http::string_body> request{http::verb::post, "/ipc/" + command, 11};
    request.set(http::field::host, page.host);
    request.set(http::field::origin, "http://" + page.host);
    request.set("X-Quillet-Window-Token", page.token);
    request.set(http::field::content_type, "application/json");
    request.body() = arguments;
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return {static_cast<int>(response.result_int()), response.body()};
  } catch (const std::exception&) {
    return {};
  }
}

struct State {
  std::string phase, version, error;
  std::uint64_t bytes = 0, downloaded = 0;
};

State state_of(const Answer& answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  State s;
  const auto value = json::parse(answer.body);
  if (!value || !value->is_object()) return s;
  if (const auto* v = value->find("phase"); v && v->is_string()) s.phase = v->as_string();
  if (const auto* v = value->find("version"); v && v->is_string()) s.version = v->as_string();
  if (const auto* v = value->find("error"); v && v->is_string()) s.error = v->as_string();
  if (const auto* v = value->find("bytes"); v && v->is_u64()) s.bytes = v->as_u64();
  if (const auto* v = value->find("downloaded"); v && v->is_u64()) s.downloaded = v->as_u64();
  return s;
}

// The program's two windows: the main one it opened at start, the settings one opened from it.
struct Windows {
  Page main, settings;
};

std::optional<Windows> open_windows() {
  const auto main = printed_page("main", std::chrono::seconds(30));
  if (!main) return std::nullopt;
  // A settings window opened by an earlier run of this test has printed its address already.
  if (auto settings = printed_page("settings", std::chrono::seconds(0))) return Windows{*main, *settings};
  if (call(*main, "settings_open", R"({"section":"about","pageId":null})").status != 200) return std::nullopt;
  const auto settings = printed_page("settings", std::chrono::seconds(30));
  if (!settings) return std::nullopt;
  return Windows{*main, *settings};
}

void take_road(const char* road) {
  std::ofstream(env_path("QUILLET_TEST_UPDATE_ROAD"), std::ios::binary | std::ios::trunc) << road;
}

// Every file the program wrote under its installers' folder.
std::vector<fs::path> installer_files() {
  std::vector<fs::path> files;
  std::error_code error;
  const fs::path root = env_path("QUILLET_TEST_UPDATE_DATA") / "updates";
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  return files;
}

// A page's events socket: listens to the events named, answers each "update-prepare" with a
// receipt of its window, and keeps what it heard.
class Listener {
 public:
  Listener(Page page, std::vector<std::string> events) : page_(std::move(page)) {
    ws_.next_layer().connect(*tcp::resolver(io_).resolve("127.0.0.1", page_.port).begin());
    ws_.set_option(websocket::stream_base::decorator(
        [host = page_.host](websocket::request_type& request) { request.set(http::field::origin, "http://" + host); }));
    ws_.handshake(page_.host, "/events");
    ws_.text(true);
    ws_.write(asio::buffer(R"({"token":")" + page_.token + R"("})"));
    int id = 1;
    for (const auto& event : events) {
      ws_.write(asio::buffer(R"({"listen":{"event":")" + event + R"(","id":)" + std::to_string(id++) +
                             R"(,"target":{"kind":"Any"}}})"));
    }
    // A call behind the listens: once it is answered, they are in place.
    ws_.write(asio::buffer(std::string("{\"call\":1,\"command\":\"update_status\"}\n{}")));
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      if (ws_.got_binary()) break;
    }
    reader_ = std::thread([this] { read(); });
  }
  ~Listener() { finish(false); }
  // Waits for the program to close the socket as it ends, or closes it.
  void finish(bool until_the_program_ends) {
    if (!reader_.joinable()) return;
    if (!until_the_program_ends) {
      beast::error_code ignored;
      ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }
    reader_.join();
  }
  // {event, payload as JSON text} in the order heard.
  std::vector<std::pair<std::string, std::string>> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  std::vector<Answer> receipts() {
    std::lock_guard lock(mutex_);
    return receipts_;
  }

 private:
  void read() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code error;
      ws_.read(buffer, error);
      if (error) return;
      const auto message = json::parse(beast::buffers_to_string(buffer.data()));
      if (!message || !message->is_object()) continue;
      const auto* event = message->find("event");
      const auto* payload = message->find("payload");
      if (!event || !event->is_string() || !payload) continue;
      const std::string text = json::to_text(*payload);
      {
        std::lock_guard lock(mutex_);
        heard_.emplace_back(event->as_string(), text);
      }
      if (event->as_string() == "update-prepare") {
        Answer receipt = call(page_, "update_saved", R"({"id":)" + text + R"(,"saved":true})");
        std::lock_guard lock(mutex_);
        receipts_.push_back(std::move(receipt));
      }
    }
  }

  Page page_;
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> heard_;
  std::vector<Answer> receipts_;
};

TEST(UpdateRoad, RefusalsLeaveNothingWrittenAndNothingStarted) {
  NEEDS_PROGRAM();
  const auto windows = open_windows();
  ASSERT_TRUE(windows) << "the program printed no main or settings page";
  const auto& settings = windows->settings;
  // The refusals at the check come first: a check that fails keeps what the slot held before.
  const struct {
    const char* road;
    const char* what;
    const char* phase;  // after the check, then (when "available") after the download
    std::string_view error;
  } rows[] = {
      {"other-host", "a package on another host", "error", updates::kPackageUrlText},
      {"over-limit", "a size over the limit", "error", updates::kPackageSizeText},
      {"wrong-signature", "a signature of other bytes", "available", updates::kDownloadFailedText},
      {"other-version", "a valid signature of another version", "available", updates::kDownloadFailedText},
      {"other-key", "a signature by another key", "available", updates::kDownloadFailedText},
      {"longer", "more bytes than announced", "available", updates::kDownloadFailedText},
      {"redirect", "a redirect to another host", "available", updates::kDownloadFailedText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    take_road(row.road);
    const State checked = state_of(call(settings, "update_check"));
    if (std::string_view(row.phase) == "error") {
      EXPECT_EQ(checked.phase, "error");
      EXPECT_EQ(checked.error, row.error);
      const Answer download = call(settings, "update_download");
      EXPECT_EQ(download.status, 400);
      EXPECT_EQ(download.body, updates::kCheckFirstText);
    } else {
      ASSERT_EQ(checked.phase, "available") << checked.error;
      EXPECT_EQ(checked.version, "0.1.15");
      const State downloaded = state_of(call(settings, "update_download"));
      EXPECT_EQ(downloaded.phase, "available");
      EXPECT_EQ(downloaded.error, row.error);
    }
    const Answer install = call(settings, "update_install");
    EXPECT_EQ(install.status, 400);
    EXPECT_EQ(install.body, updates::kDownloadFirstText);
    EXPECT_TRUE(installer_files().empty());
  }
  // Only the settings window may work the update.
  const Answer from_main = call(windows->main, "update_check");
  EXPECT_EQ(from_main.status, 400);
  EXPECT_EQ(from_main.body, "Command update_check not allowed by ACL");
}

TEST(UpdateRoad, TheProgramOffersDownloadsVerifiesAndStartsThePassiveInstaller) {
  NEEDS_PROGRAM();
  const auto windows = open_windows();
  ASSERT_TRUE(windows) << "the program printed no main or settings page";
  take_road("good");
  const State checked = state_of(call(windows->settings, "update_check"));
  ASSERT_EQ(checked.phase, "available") << checked.error;
  EXPECT_EQ(checked.version, "0.1.15");
  const auto package = platform::read_file(env_path("QUILLET_TEST_UPDATE_PACKAGE"));
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(checked.bytes, package->size());

  const State downloaded = state_of(call(windows->settings, "update_download"));
  ASSERT_EQ(downloaded.phase, "ready") << downloaded.error;
  EXPECT_EQ(downloaded.downloaded, package->size());
  EXPECT_TRUE(installer_files().empty()) << "the package stays in memory until the install";

  // Both windows are asked to save and answer; then the installer starts and the program ends,
  // so the install's own call gets no result: the connection ends, or the bridge says so as the
  // program ends.
  Listener main(windows->main, {"update-prepare", "update-ended"});
  Listener settings(windows->settings, {"update-prepare", "update-ended", "update-state"});
  const Answer install = call(windows->settings, "update_install");
  const bool ended = install.status == 0 ||
                     (install.status == 400 && install.body == "Command update_install ended without an answer");
  EXPECT_TRUE(ended) << install.status << " " << install.body;
  main.finish(ended);
  settings.finish(ended);
  const auto main_heard = main.heard();
  const auto settings_heard = settings.heard();
  const auto main_receipts = main.receipts();
  const auto settings_receipts = settings.receipts();

  ASSERT_EQ(main_receipts.size(), 1u);
  EXPECT_EQ(main_receipts[0].status, 200) << main_receipts[0].body;
  ASSERT_EQ(settings_receipts.size(), 1u);
  EXPECT_EQ(settings_receipts[0].status, 200) << settings_receipts[0].body;
  std::vector<std::string> phases;
  for (const auto& [event, payload] : settings_heard) {
    EXPECT_NE(event, "update-ended") << "the install failed";
    if (event != "update-state") continue;
    const auto state = json::parse(payload);
    if (const auto* phase = state ? state->find("phase") : nullptr; phase && phase->is_string()) {
      phases.push_back(phase->as_string());
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "installing"}));
  for (const auto& [event, payload] : main_heard) EXPECT_NE(event, "update-ended") << "the install failed";

  // What was started is the verified package, under the program's own name for it.
  const auto written = installer_files();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].filename(), fs::path(std::string(updates::kInstallerFileName)));
  EXPECT_EQ(platform::read_file(written[0]).value_or(""), *package);
}

}  // namespace
}  // namespace quillet
