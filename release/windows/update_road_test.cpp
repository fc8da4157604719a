// The update road of the Windows program under Wine, against the HTTPS server of update_e2e.sh
// (its authority trusted in the prefix's own root store, the test's minisign key given as the
// updater's key setting): the settings window's update commands check, download and install a
// signed installer, which runs with --passive. Each refusal leaves nothing written and nothing
// started. Each case asks for its own manifest: https://localhost:<port>/<case>/updates/stable.json.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "json/codec.hpp"
#include "main/router_harness.hpp"
#include "platform/files.hpp"
#include "updates/operations.hpp"
#include "updates/updater.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using framework::Response;
using test_support::RouterHarness;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

#define NEEDS_SERVER() \
  if (env("QUILLET_TEST_UPDATE_PORT").empty()) GTEST_SKIP() << "run through update_e2e.sh, which starts the server"

json::Object updater_settings(std::string_view road) {
  json::Array endpoints;
  endpoints.emplace_back("https://localhost:" + env("QUILLET_TEST_UPDATE_PORT") + "/" + std::string(road) +
                         "/updates/stable.json");
  return json::Object{{"updater", json::Object{{"endpoints", std::move(endpoints)},
                                               {"pubkey", env("QUILLET_TEST_UPDATE_PUBKEY")},
                                               {"windows", json::Object{{"installMode", "passive"}}}}}};
}

struct State {
  std::string phase, version, error;
  std::uint64_t bytes = 0, downloaded = 0;
};

State state_of(const Response& answer) {
  EXPECT_EQ(answer.kind, Response::Kind::json) << answer.text;
  State s;
  const auto value = json::parse(answer.text);
  if (!value || !value->is_object()) return s;
  if (const auto* v = value->find("phase"); v && v->is_string()) s.phase = v->as_string();
  if (const auto* v = value->find("version"); v && v->is_string()) s.version = v->as_string();
  if (const auto* v = value->find("error"); v && v->is_string()) s.error = v->as_string();
  if (const auto* v = value->find("bytes"); v && v->is_u64()) s.bytes = v->as_u64();
  if (const auto* v = value->find("downloaded"); v && v->is_u64()) s.downloaded = v->as_u64();
  return s;
}

// One run of the program's update side on one road, with the installer's start and the end of
// the program counted; the installer still starts for real.
struct Road {
  explicit Road(std::string_view road)
      : harness(new RouterHarness(nullptr, base::system_clock(), updater_settings(road))),
        installer_root(platform::path_from_utf8(env("QUILLET_TEST_UPDATE_WORK")) / std::string(road)) {
    auto& services = harness->updates().services();
    services.installer_root = installer_root;
    services.start_installer = [this, start = services.start_installer](const fs::path& program,
                                                                        const std::vector<std::string>& arguments) {
      started_with = arguments;
      ++starts;
      return start(program, arguments);
    };
    services.end_process = [this](const framework::AppHandle&, int code) {
      end_code = code;
      ended = true;
    };
  }
  ~Road() {
    // Once the installer runs the real program has ended; this one leaves its update side as
    // that program left it, holding the gate.
    if (!ended) delete harness;
  }
  Response call(std::string_view name) { return harness->invoke("settings", name); }
  bool nothing_written() const {
    std::error_code error;
    return !fs::exists(installer_root, error) || fs::is_empty(installer_root, error);
  }

  RouterHarness* harness;
  fs::path installer_root;
  std::atomic<int> starts{0};
  std::vector<std::string> started_with;
  std::atomic<bool> ended{false};
  std::atomic<int> end_code{-1};
};

TEST(UpdateRoad, RefusalsLeaveNothingWrittenAndNothingStarted) {
  NEEDS_SERVER();
  const struct {
    const char* road;
    const char* what;
    const char* phase;  // after the check, then (when "available") after the download
    std::string_view error;
  } rows[] = {
      {"wrong-signature", "a signature of other bytes", "available", updates::kDownloadFailedText},
      {"other-version", "a valid signature of another version", "available", updates::kDownloadFailedText},
      {"other-key", "a signature by another key", "available", updates::kDownloadFailedText},
      {"other-host", "a package on another host", "error", updates::kPackageUrlText},
      {"over-limit", "a size over the limit", "error", updates::kPackageSizeText},
      {"longer", "more bytes than announced", "available", updates::kDownloadFailedText},
      {"redirect", "a redirect to another host", "available", updates::kDownloadFailedText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Road road(row.road);
    const State checked = state_of(road.call("update_check"));
    if (std::string_view(row.phase) == "error") {
      EXPECT_EQ(checked.phase, "error");
      EXPECT_EQ(checked.error, row.error);
      EXPECT_EQ(road.call("update_download").text, updates::kCheckFirstText);
    } else {
      ASSERT_EQ(checked.phase, "available") << checked.error;
      EXPECT_EQ(checked.version, "0.1.15");
      const State downloaded = state_of(road.call("update_download"));
      EXPECT_EQ(downloaded.phase, "available");
      EXPECT_EQ(downloaded.error, row.error);
    }
    EXPECT_EQ(road.call("update_install").text, updates::kDownloadFirstText);
    EXPECT_TRUE(road.nothing_written());
    EXPECT_EQ(road.starts.load(), 0);
    EXPECT_FALSE(road.ended.load());
  }
}

TEST(UpdateRoad, TheProgramOffersDownloadsVerifiesAndStartsThePassiveInstaller) {
  NEEDS_SERVER();
  Road road("good");
  const State checked = state_of(road.call("update_check"));
  ASSERT_EQ(checked.phase, "available") << checked.error;
  EXPECT_EQ(checked.version, "0.1.15");
  const auto package = platform::read_file(platform::path_from_utf8(env("QUILLET_TEST_UPDATE_PACKAGE")));
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(checked.bytes, package->size());

  const State downloaded = state_of(road.call("update_download"));
  ASSERT_EQ(downloaded.phase, "ready") << downloaded.error;
  EXPECT_EQ(downloaded.downloaded, package->size());

  // No window is open, so nothing owes a save: the install goes straight to the installer and
  // then ends the program, answering nothing.
  auto answer = road.harness->start_direct("settings", "update_install");
  for (int i = 0; i < 600 && !road.ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(road.ended) << (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answer.get().text
                                                                                                   : "no answer");
  EXPECT_EQ(road.end_code.load(), 0);
  EXPECT_EQ(road.starts.load(), 1);
  EXPECT_EQ(road.started_with, std::vector<std::string>{"--passive"});
  // What was started is the verified package, under the program's own name for it.
  std::vector<fs::path> written;
  for (const auto& folder : fs::directory_iterator(road.installer_root)) {
    for (const auto& file : fs::directory_iterator(folder.path())) written.push_back(file.path());
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].filename(), fs::path(std::string(updates::kInstallerFileName)));
  EXPECT_EQ(platform::read_file(written[0]).value_or(""), *package);
}

}  // namespace
}  // namespace quillet
