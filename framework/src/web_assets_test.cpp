// Answering page requests from the web file table: lookup and fallbacks, percent escapes,
// content types, the page's policy, and the table builder's hashes and bodies.
#include "framework/web_assets.hpp"

#include <gtest/gtest.h>

#include "framework/web_assets_build.hpp"

namespace framework {
namespace {

// Runs page requests against small tables made by the real builder, so that hashing, compression,
// lookup and decoding are tested together. Most request tests share sample_table and go through
// serve, which supplies one fixed policy and origin; the failure test calls serve_asset itself
// because it expects errors. The later tests call percent_decode, inline_hashes and
// build_web_assets directly. Expected digests are written out as text in places, so the hash code
// is not checked against its own output alone.
constexpr std::string_view kOrigin = "http://127.0.0.1:4100";
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Of the three pages only the index page has an inline script, and two of the assets are script
// files; the policy tests count on both.
std::shared_ptr<const WebAssetTable> sample_table() {
  return make_web_asset_table(build_web_assets({
      {"/index.html", "<!doctype html><html><head><script>alert(1)</script></head><body></body></html>"},
      {"/about.html", "about page"},
      {"/docs/index.html", "docs page"},
      {"/assets/index-PmJRMBKW.js", "console.log(1)"},
      {"/assets/chick_4-AbCd_123.js", "chick"},
      {"/assets/index-Xyz12345.css", "p{}"},
      {"/assets/quillet-mark-Q1w2e3r4.png", kPng},
      {"/assets/mark-signature.bin", kPng},
      {"/assets/data-a1b2c3d4.json", "{}"},
  }));
}

AssetResponse serve(const WebAssetTable& table, std::string_view target) {
  auto answer = serve_asset(table, target, kPolicy, kOrigin);
  // The message is put together on failure alone, which is when error() may be read. The empty
  // response then lets the test run on.
  EXPECT_TRUE(answer) << target << ": " << answer.error();
  return answer ? std::move(*answer) : AssetResponse{};
}

TEST(WebAssets, EveryPathAnswersWithAFile) {
  const auto table = sample_table();
  const std::string page = "<!doctype html><html><head><script>alert(1)</script></head><body></body></html>";
  // Escapes are decoded before the lookup, so an escaped slash separates folders like a plain one.
  // "/assets/" matches no key of its own, nor /assets.html or /assets/index.html, so the start
  // page answers.
  const struct {
    std::string_view target;
    std::string body;
  } cases[] = {
      {"/", page},
      {"", page},
      {"/index.html", page},
      {"/index.html?window=settings&section=appearance", page},
      {"/index.html#token=abc", page},
      {"/nothing/here", page},
      {"/assets/", page},
      {"/assets/missing-00000000.js", page},
      {"/about", "about page"},
      {"/about/", "about page"},
      {"/docs", "docs page"},
      {"/docs/", "docs page"},
      {"/assets/index-PmJRMBKW.js", "console.log(1)"},
      {"/assets/index-PmJRMBKW.js?v=2", "console.log(1)"},
      {"/assets/chick%5F4-AbCd_123.js", "chick"},
      {"/assets/chick%5f4-AbCd%5F123.js", "chick"},
      {"/assets%2Fchick_4-AbCd_123.js", "chick"},
  };
  for (const auto& c : cases) EXPECT_EQ(serve(*table, c.target).body, c.body) << c.target;
}

TEST(WebAssets, ScriptAnswersWithItsTypeAndNoPolicy) {
  const auto table = sample_table();
  const auto script = serve(*table, "/assets/index-PmJRMBKW.js");
  ASSERT_NE(script.header("Content-Type"), nullptr);
  EXPECT_EQ(*script.header("Content-Type"), "text/javascript");
  EXPECT_EQ(script.header("Content-Security-Policy"), nullptr);
  ASSERT_NE(script.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*script.header("Access-Control-Allow-Origin"), kOrigin);
}

TEST(WebAssets, ContentTypeBySignatureThenByRequestedPath) {
  const auto table = sample_table();
  // The .bin file holds PNG bytes under an extension the type list lacks, so its image/png can
  // come from the signature alone.
  const struct {
    std::string_view target;
    std::string_view type;
  } cases[] = {
      {"/", "text/html"},
      {"/index.html?window=main", "text/html"},
      {"/somewhere", "text/html"},
      {"/assets/index-Xyz12345.css", "text/css"},
      {"/assets/quillet-mark-Q1w2e3r4.png", "image/png"},
      {"/assets/mark-signature.bin", "image/png"},
      {"/assets/data-a1b2c3d4.json", "application/json"},
      // A missing file answers with the page, typed by the path that was asked for.
      {"/assets/missing-00000000.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    const auto answer = serve(*table, c.target);
    ASSERT_NE(answer.header("Content-Type"), nullptr) << c.target;
    EXPECT_EQ(*answer.header("Content-Type"), c.type) << c.target;
  }
}

TEST(WebAssets, PagePolicyListsSelfThenEveryScriptHashAscending) {
  const auto table = sample_table();
  const auto page = serve(*table, "/index.html?window=main");
  ASSERT_NE(page.header("Content-Security-Policy"), nullptr);
  const auto& scripts = table->script_hashes();
  // An ASSERT, because scripts[0] and scripts[1] are read below. These two belong to the .js
  // files; the third hash in the header is that of the index page's inline script.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(std::is_sorted(scripts.begin(), scripts.end()));
  EXPECT_EQ(*page.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' " + scripts[0] + " " + scripts[1] +
                " 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='; style-src 'self' 'unsafe-inline'; "
                "object-src 'none'");
  // The written-out digest ties the list to a fixed value; comparing the header with the table
  // alone would pass with the same wrong hash in both.
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='"),
            scripts.end());
  // Only pages carry the policy; the fallback to the page carries it too.
  EXPECT_NE(serve(*table, "/nothing").header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(serve(*table, "/assets/index-Xyz12345.css").header("Content-Security-Policy"), nullptr);
}

TEST(WebAssets, PolicyWithoutScriptSrcGetsOne) {
  const auto table = sample_table();
  // The about page has no inline script, so just the two file hashes follow 'self' in the
  // directive that page_policy appends.
  const auto policy = page_policy("default-src 'self'", *table, "/about.html");
  EXPECT_EQ(policy, "default-src 'self'; script-src 'self' " + table->script_hashes()[0] + " " +
                        table->script_hashes()[1]);
}

TEST(WebAssets, FailsWithoutPageOrWithDamagedBody) {
  // This table lacks /index.html, the last key serve_asset tries, so "/" fails while the one
  // stored file still answers.
  const auto no_page = make_web_asset_table(build_web_assets({{"/assets/a-00000000.js", "x"}}));
  EXPECT_FALSE(serve_asset(*no_page, "/", kPolicy, kOrigin));
  EXPECT_TRUE(serve_asset(*no_page, "/assets/a-00000000.js", kPolicy, kOrigin));

  // Static because the table below only views these bytes and is given no storage to keep them
  // alive.
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const WebAssetTable damaged({{"/index.html", garbage}}, {});
  EXPECT_FALSE(serve_asset(damaged, "/", kPolicy, kOrigin));
  // A stream cut short is damage as well.
  const auto whole = brotli_compress(std::string(10000, 'x') + "tail");
  // Half a stream leaves the decoder asking for more input; decoding the whole one below shows
  // that the cut is what fails.
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  EXPECT_FALSE(brotli_decompress(cut));
  EXPECT_EQ(brotli_decompress(whole), std::string(10000, 'x') + "tail");
}

TEST(WebAssets, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%5Fb"), "a_b");
  EXPECT_EQ(percent_decode("a%5fb"), "a_b");
  EXPECT_EQ(percent_decode("%E4%BE%BF"), "便");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // The bad escape costs one character, not three: '%' is copied, the scan goes on with "zz" and
  // still decodes %41.
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
}

TEST(WebAssetsBuild, HashesInlineScriptsAndStylesButNotScriptFiles) {
  // Five tags look alike and two count: the first script has src, the second sits in a comment,
  // and the last has a longer name. The upper-case script gives the same hash as the lower-case
  // one on the sample page, since only its text is hashed.
  const auto hashes = inline_hashes(
      "<!doctype html><html><head><script type=\"module\" crossorigin src=\"/assets/index.js\"></script>"
      "<!-- <script>ignored()</script> --><SCRIPT>alert(1)</SCRIPT><style media=\"all\">p{}</style>"
      "<scripts>no</scripts></head></html>");
  EXPECT_EQ(hashes, (std::vector<std::string>{"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='",
                                              "'sha256-gG2yISYereRMiG2lMXrbiUgi0Ubw9p7QCeWcroOvy9Y='"}));
  EXPECT_EQ(policy_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(WebAssetsBuild, KeysAreSortedAndBodiesRoundTrip) {
  // Given as b.js, a.css and index.html, the files come back in key order, so entry 1 is b.js.
  const auto built = build_web_assets({{"/b.js", "bee"}, {"/a.css", "a{}"}, {"/index.html", "<p>"}});
  ASSERT_EQ(built.entries.size(), 3u);
  EXPECT_EQ(built.entries[0].key, "/a.css");
  EXPECT_EQ(built.entries[2].key, "/index.html");
  EXPECT_EQ(brotli_decompress(built.entries[1].body), "bee");
  EXPECT_EQ(built.script_hashes.size(), 1u);
  // The page is listed although it has no inline script or style; its hash list is just empty.
  ASSERT_EQ(built.page_hashes.size(), 1u);
  EXPECT_TRUE(built.page_hashes[0].second.empty());
}

}  // namespace
}  // namespace framework
