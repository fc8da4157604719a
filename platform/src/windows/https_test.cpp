// WinHTTP against a local TLS server (testing/https_server.py, started by
// testing/https_wine_test.sh): the answer, a redirect answered and not followed, a handler that
// stops, trust from the caller's authority only, the host name, and both time limits on a
// manual clock. URL parsing needs no server.
#include "platform/https.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Empty when the variable is not set, which NEEDS_SERVER takes as the sign to skip.
std::string server_port() {
  const char* port = std::getenv("QUILLET_TEST_HTTPS_PORT");
  return port ? port : "";
}

// The authority comes from the environment, so a request trusts the test server unless the test
// resets ca_file. The host can be changed to reach the server under another name.
HttpsRequest request_for(std::string_view path, std::string_view host = "localhost") {
  HttpsRequest request;
  request.url = "https://" + std::string(host) + ":" + server_port() + std::string(path);
  if (const char* ca = std::getenv("QUILLET_TEST_HTTPS_CA")) request.ca_file = std::filesystem::path(ca);
  return request;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper.
#define NEEDS_SERVER() \
  if (server_port().empty()) GTEST_SKIP() << "run through https_wine_test.sh, which starts the TLS server"

TEST(WinHttp, UrlsAreTakenApartAsTheTransferReadsThem) {
  const struct {
    const char* url;
    const char* whole;
    const char* host;
    const char* path;
  } rows[] = {
      {"HTTPS://Updates.Example.COM/releases/../releases/./q.exe", "https://updates.example.com/releases/q.exe",
       "updates.example.com", "/releases/q.exe"},
      {"https://127.0.0.1:8443/a/b/../../c?x=1#top", "https://127.0.0.1:8443/c?x=1#top", "127.0.0.1", "/c"},
      {"https://host", "https://host/", "host", "/"},
      {"https://[::1]:9/x", "https://[::1]:9/x", "[::1]", "/x"},
  };
  for (const auto& row : rows) {
    const auto parts = parse_url(row.url);
    ASSERT_TRUE(parts) << row.url;
    EXPECT_EQ(parts->url, row.whole);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, row.host);
    EXPECT_EQ(parts->path, row.path);
  }
  // In turn: nothing at all, no "://", no host, letters as a port, a space, a scheme that starts
  // with a digit, and a port above 65535.
  for (const char* bad : {"", "updates.example.com/x", "https://", "https://host:port/", "https://a b/", "1https://x/",
                          "https://host:99999/"}) {
    EXPECT_EQ(parse_url(bad), tl::unexpected(std::string("invalid URL"))) << bad;
  }
}

TEST(WinHttp, AnswersAndRedirectsAsTheServerSentThem) {
  NEEDS_SERVER();
  const auto ok = https_get(request_for("/ok"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"version":"9.9.9"})");

  const auto moved = https_get(request_for("/moved"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 302) << "a redirect is the caller's to refuse, never followed";

  std::size_t seen = 0;
  const auto capped = https_get(request_for("/big"), [&seen](std::string_view chunk) {
    // The count is at most 4096 before the last piece, and one read brings at most 65536 bytes, so
    // seen ends at 69632 or less, far below the 1 MiB tested for.
    seen += chunk.size();
    return seen <= 4096;
  });
  EXPECT_EQ(capped, tl::unexpected(std::string("transfer stopped")));
  EXPECT_LT(seen, std::size_t{1} << 20);

  HttpsRequest plain = request_for("/ok");
  // The scheme is refused before any handle is opened, so the server never sees this request.
  plain.url = "http://localhost:" + server_port() + "/ok";
  EXPECT_EQ(https_get(plain), tl::unexpected(std::string("only https is allowed")));
}

TEST(WinHttp, TrustsOnlyTheCallersAuthorityForItsHost) {
  NEEDS_SERVER();
  HttpsRequest system_roots = request_for("/ok");
  // Without a file the system's own roots decide, and they are expected not to know the test's
  // authority.
  system_roots.ca_file.reset();
  const auto untrusted = https_get(system_roots);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("TLS failure")) << untrusted.error();

  // Windows names the cause; Wine's secure channel refuses the handshake itself.
  const auto wrong_host = https_get(request_for("/ok", "127.0.0.1"));
  ASSERT_FALSE(wrong_host);
  EXPECT_TRUE(wrong_host.error() == "TLS failure: the server's certificate does not name this host" ||
              wrong_host.error() == "TLS failure: the secure channel could not be made")
      << wrong_host.error();
}

TEST(WinHttp, TimeLimitsRunOnTheRequestsClock) {
  NEEDS_SERVER();
  // The limit under test is 5 s and the other 60 s, so the text of the failure shows which of the
  // two ended the wait.
  for (const bool total : {false, true}) {
    base::ManualClock clock;
    HttpsRequest request = request_for("/stall");
    request.clock = &clock;
    request.total_timeout = total ? 5s : 60s;
    request.read_timeout = total ? 60s : 5s;
    // https_get blocks its caller, so it runs on another thread while this one moves the clock.
    // The future is declared after the clock and the request, and its destructor waits for the
    // task, so both outlive the call.
    auto result = std::async(std::launch::async, [&] { return https_get(request); });
    // The headers come at once, then nothing: only the clock's moves end the wait, whenever
    // the transfer began.
    for (int step = 0; step < 2000 && result.wait_for(10ms) != std::future_status::ready; ++step) clock.advance(1s);
    // A zero wait only asks for the state: the loop may also have ended by using up its 2000 steps
    // of 10 ms, about 20 s of real time.
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get(), tl::unexpected(std::string(total ? "request timed out" : "no data received in time")));
  }
}

}  // namespace
}  // namespace platform
