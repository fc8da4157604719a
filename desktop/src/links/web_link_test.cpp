// The web-link rule, the copied candidate, the opener and the origin check.
#include <gtest/gtest.h>

#include "links/web_link.hpp"

namespace quillet::links {
namespace {

// Pins down which texts pass as web links, how copied text is completed, what reaches the shell
// and what counts as the application's own origin. Accepted links are compared in their serialized
// form, so these tests also depend on parse_url's normalization.
TEST(CheckWebLink, AcceptsWholeHttpLinksInTheParsersForm) {
  EXPECT_EQ(check_web_link("HTTPS://Example.COM").value().href(), "https://example.com/");
  EXPECT_EQ(check_web_link("http://b\u00fccher.de/a/../b").value().href(), "http://xn--bcher-kva.de/b");
  // The host keeps its brackets, and the port is not part of it.
  EXPECT_EQ(check_web_link("http://[::1]:8080/x").value().host, "[::1]");
}

TEST(CheckWebLink, RefusesEverythingElse) {
  // The prefix is 13 bytes, so this link has 8205 and is too long; the last check below uses
  // exactly 8192.
  const std::string long_link = "http://a.com/" + std::string(8192, 'a');
  for (const std::string& text :
       {std::string(""), std::string(" http://a.com"), std::string("http://a.com/ x"), std::string("http://a.com\n"),
        std::string("http://a.com/\u3000"), std::string("http://a.com/\u00a0"), std::string("http://a.com/\x7f"),
        std::string("http://a.com/\xc2\x85"), std::string("http://a.com\\x"), std::string("www.a.com"),
        std::string("ftp://a.com"), std::string("javascript:alert(1)"), std::string("https:a.com"),
        std::string("http://user@a.com"), std::string("http://user:pw@a.com"), std::string("http://:pw@a.com"),
        std::string("http://"), std::string("http://a b"), std::string("http://[::1"), long_link}) {
    EXPECT_EQ(check_web_link(text).error(), kInvalidWebLinkText) << text;
  }
  // Exactly 8192 bytes in all is still accepted.
  EXPECT_TRUE(check_web_link("http://a.com/" + std::string(8192 - 13, 'a')));
}

TEST(CopiedLinkCandidate, TrimsAndCompletesWww) {
  EXPECT_EQ(copied_link_candidate("\n  http://a.com \u3000"), "http://a.com");
  // Only the scheme is added; the case is left for the parser to lower, as the next check shows.
  EXPECT_EQ(copied_link_candidate(" WwW.Example.com"), "https://WwW.Example.com");
  EXPECT_EQ(check_web_link(copied_link_candidate("WWW.Example.COM")).value().href(), "https://www.example.com/");
  // Four characters long, but the third is no "w", so no scheme is added.
  EXPECT_EQ(copied_link_candidate("ww.a"), "ww.a");
}

TEST(OpenInBrowser, HandsTheLinkOverAsOneArgument) {
  platform::ShellModel shell;
  EXPECT_TRUE(open_in_browser(shell, "https://a.com/?q=1;rm -rf"));
  // Space and semicolon stay inside a single element and split nothing.
  EXPECT_EQ(shell.requests().back().paths, std::vector<std::string>{"https://a.com/?q=1;rm -rf"});
  shell.fail_url(true);
  EXPECT_EQ(open_in_browser(shell, "https://a.com/").error(), kBrowserFailedText);
}

TEST(AppOrigin, OnlyTheApplicationsOwnHttpOrigin) {
  constexpr std::string_view app = "http://127.0.0.1:4100";
  EXPECT_TRUE(is_app_origin("http://127.0.0.1:4100/index.html?x#token=1", app));
  EXPECT_TRUE(is_app_origin("http://127.0.0.1:4100", app));
  // Each differs from the origin in scheme, port or host, or does not parse. The one without a
  // port stands for port 80, not 4100.
  for (const char* other : {"https://127.0.0.1:4100/", "http://127.0.0.1:4101/", "http://localhost:4100/",
                            "http://127.0.0.1/", "file:///index.html", "not a url"}) {
    EXPECT_FALSE(is_app_origin(other, app)) << other;
  }
}

}  // namespace
}  // namespace quillet::links
