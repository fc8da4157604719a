// The application context: identity, the two policies, the updater's settings as the build
// gives them, and the embedded web interface.
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.hpp"
#include "context/build_settings.hpp"
#include "json/write.hpp"

namespace quillet::context {
namespace {

// Checks the assembled context against values written out by hand, so a changed build constant
// shows up as a failed expectation. Most tests call build_app_context with a fixed bridge origin
// and a setting lookup, then compare the resulting record. The policy, version and key tests also
// examine their functions and constants directly. The last two tests take the embedded file table
// and request pages and pictures from it under the production policy, as the bridge's origin would
// see them.
constexpr std::string_view kBridge = "http://127.0.0.1:4100";

// Stands for an environment with nothing set, so the update server and key fall back to the
// build's.
std::optional<std::string> no_settings(const std::string&) { return std::nullopt; }

// Standard Base64 with padding; empty for any other text.
std::string base64_decode(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return {};
  std::string out;
  // Unsigned, so old bits shifted off the top are harmless: at most 12 bits are still waiting to
  // be written at any time.
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding is accepted in the last two positions only; a '=' any earlier makes the whole text
      // invalid.
      if (i + 2 < text.size()) return {};
      continue;
    }
    const std::size_t value = kAlphabet.find(text[i]);
    if (value == std::string_view::npos) return {};
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    // Each character adds six bits and a byte leaves once eight are waiting. For "TWE=" the count
    // goes 6, 12 (writes 'M', leaves 4), 10 (writes 'a', leaves 2), and the last two bits are
    // dropped.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

TEST(AppContext, Identity) {
  // A null asset table is accepted: the context can be built without the web files.
  auto built = build_app_context(nullptr, kBridge, no_settings);
  ASSERT_TRUE(built) << built.error();
  const auto& c = *built;
  EXPECT_EQ(c.framework.product_name, "Quillet");
  EXPECT_EQ(c.framework.version, base::app_version);
  EXPECT_EQ(c.framework.identifier, "app.quillet.desktop");
  EXPECT_EQ(c.package.name, "Quillet");
  EXPECT_EQ(c.package.package_name, "quillet");
  // Written as a literal, unlike the comparison with base::app_version above, so a new version
  // number has to be entered here too.
  EXPECT_EQ(c.package.version, (SemVer{0, 1, 14, "", ""}));
  EXPECT_TRUE(c.package.authors.empty());
  EXPECT_TRUE(c.package.description.empty());
  EXPECT_EQ(c.dev_server_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(c.dist_folder, "../dist");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(c.bundle.external_binaries, std::vector<std::string>{"binaries/quillet-cli"});
  ASSERT_NE(c.framework.authority, nullptr);
  const auto& acl = *c.framework.authority;
  // The three checks vary the command, the window and the origin kind: a grant to one window for
  // one command must not carry over to another command or to a remote page.
  EXPECT_TRUE(acl.check("plugin:app|version", "settings", framework::OriginKind::local));
  EXPECT_FALSE(acl.check("storage_save", "settings", framework::OriginKind::local));
  EXPECT_FALSE(acl.check("update_saved", "main", framework::OriginKind::remote));
}

TEST(AppContext, PoliciesNameTheBridgeAndDifferOnlyInConnectSrc) {
  const std::string production =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "connect-src 'self' blob: http://127.0.0.1:4100 ws://127.0.0.1:4100; object-src 'none'; base-uri 'none'; "
      "frame-src 'none'; form-action 'none'";
  EXPECT_EQ(production_policy(kBridge), production);
  std::string development = production;
  // The leading space separates these sources from the bridge's ws origin, because they are
  // inserted just before the "; object-src" that ends connect-src.
  const std::string dev_sources = " http://127.0.0.1:1420 ws://127.0.0.1:1420";
  development.insert(development.find("; object-src"), dev_sources);
  EXPECT_EQ(development_policy(kBridge), development);

  const auto c = build_app_context(nullptr, kBridge, no_settings);
  ASSERT_TRUE(c);
  // The framework's own policy field must hold the production text; the development text stays in
  // a separate field.
  EXPECT_EQ(c->framework.security_policy, production);
  EXPECT_EQ(c->development_policy, development);
}

TEST(AppContext, UpdaterSettingsComeFromTheBuildUnlessTheSettingsGiveTheirs) {
  const std::string built_server(build::kUpdateServer);
  const std::string built_key(build::kUpdatePublicKey);
  // As long as a real key's base64 but not a minisign key file, so the context has to pass a given
  // key through without checking it.
  const std::string test_key(152, 'K');
  // Each row gives the two settings and the endpoint and key expected from them. Server and key
  // fall back independently, and the last row holds present but empty strings, which must act like
  // settings that are absent.
  const struct {
    const char* what;
    std::optional<std::string> server, key;
    std::string endpoint, pubkey;
  } rows[] = {
      {"no setting", std::nullopt, std::nullopt, built_server, built_key},
      {"both given", "https://localhost:8443", test_key, "https://localhost:8443", test_key},
      {"only the server", "https://localhost:8443", std::nullopt, "https://localhost:8443", built_key},
      {"empty settings", "", "", built_server, built_key},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const SettingLookup setting = [&row](const std::string& name) -> std::optional<std::string> {
      if (name == "QUILLET_UPDATE_SERVER") return row.server;
      if (name == "QUILLET_UPDATE_PUBKEY") return row.key;
      return std::nullopt;
    };
    const auto c = build_app_context(nullptr, kBridge, setting);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(json::to_text(json::Value(c->framework.plugin_config)),
              R"({"updater":{"endpoints":[")" + row.endpoint + R"(/updates/stable.json"],"pubkey":")" + row.pubkey +
                  R"(","requireSignedVersion":true,"windows":{"installMode":"passive"}}})");
  }
}

TEST(AppContext, TheBuildsUpdateKeyIsAMinisignPublicKeyFile) {
  EXPECT_TRUE(build::kUpdateServer.starts_with("https://"));
  // A build that is not a release must point at a loopback update server.
  if (!build::kReleaseBuild) {
    EXPECT_TRUE(build::kUpdateServer.starts_with("https://127.0.0.1"));
  }
  // A minisign public key file: a comment line naming the key id, then the 42-byte key line.
  ASSERT_EQ(build::kUpdatePublicKey.size(), 152u);
  const auto file = base64_decode(build::kUpdatePublicKey);
  // 152 base64 characters without padding give 152 / 4 * 3 = 114 bytes: a 40-byte comment prefix,
  // a 16-digit key id, a newline, 56 characters of key and a final newline.
  ASSERT_EQ(file.size(), 114u);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key: "));
  EXPECT_TRUE(file.ends_with("\n"));
  // The length leaves out the final newline, which the decoder would reject. With the first
  // newline at 56 it is 114 - 56 - 2 = 56 characters, which decode to 42 bytes.
  const auto key = base64_decode(std::string_view(file).substr(newline + 1, file.size() - newline - 2));
  ASSERT_EQ(key.size(), 42u);
  // The first two bytes of a minisign key name its signature algorithm.
  EXPECT_TRUE(key.starts_with("Ed"));
}

TEST(AppContext, SemanticVersions) {
  // SemVer equality compares the build part too, although semantic versioning ignores it when
  // ordering versions.
  EXPECT_EQ(parse_semver("1.2.3-beta.1+build.5"), (SemVer{1, 2, 3, "beta.1", "build.5"}));
  // Covers missing, extra and empty numbers, a leading zero, a letter, a sign, and a "-" or "+"
  // with nothing after it.
  for (const auto* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1..3", "-1.2.3", "1.2.3+"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(AppContext, EmbeddedWebInterfaceAnswersThePage) {
  const auto table = embedded_web_assets();
  ASSERT_NE(table, nullptr);
  // Compares pointers: repeated calls must share one table, not build a new one.
  EXPECT_EQ(table, embedded_web_assets());
  ASSERT_NE(table->find("/index.html"), nullptr);
  const auto c = build_app_context(table, kBridge, no_settings);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->framework.assets, table);
  // The query must not take part in the lookup, since the table's key is plain "/index.html".
  const auto page = framework::serve_asset(*table, "/index.html?window=main", c->framework.security_policy, kBridge);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page->header("Content-Type"), "text/html");
  EXPECT_NE(page->body.find("id=\"app\""), std::string::npos);
  EXPECT_TRUE(page->header("Content-Security-Policy")->starts_with("default-src 'self'; script-src 'self'"));
  // Table bodies are stored Brotli-compressed. Only the index page is served above, so this loop
  // finds a damaged body in any other entry.
  for (const auto& entry : table->entries()) {
    EXPECT_TRUE(framework::brotli_decompress(entry.body)) << entry.key;
  }
}

// The pictures the pages and the island icons name, each once under its hashed key, served as PNG.
TEST(AppContext, EmbeddedWebInterfaceHoldsThePictures) {
  const auto table = embedded_web_assets();
  ASSERT_NE(table, nullptr);
  // A table with one entry is the minimal page, which has no pictures to look for.
  if (table->entries().size() == 1) GTEST_SKIP() << "built without the web interface (no web/node_modules)";
  std::vector<std::string> stems = {"quillet-mark", "detail", "landscape", "portrait"};
  for (const auto* figure : {"blob", "box-cat", "chick", "ink-cat", "music-cat", "penguin", "star-cat", "work-cat"}) {
    for (int frame = 0; frame < 8; ++frame) stems.push_back(std::string(figure) + "_" + std::to_string(frame));
  }
  for (const auto* sheet : {"studio-bag", "studio-book", "studio-cat", "studio-chick", "studio-flame", "studio-ghost",
                            "studio-lavender", "studio-music", "studio-paw", "studio-penguin", "studio-siamese",
                            "studio-sleep", "studio-star", "studio-tabby"}) {
    stems.emplace_back(sheet);
  }
  // 4 single pictures, 8 figures of 8 frames and 14 sheets: 4 + 64 + 14 = 82. Adding to a list
  // means changing this number.
  ASSERT_EQ(stems.size(), 82u);
  const auto c = build_app_context(table, kBridge, no_settings);
  ASSERT_TRUE(c);
  for (const auto& stem : stems) {
    // The stem goes into the pattern unescaped, so it must hold no regex characters. A key such as
    // "/assets/blob_0-Ab3_x-9Z.png" matches, as the eight hash characters may include "-" and "_".
    const std::regex key("/assets/" + stem + "-[A-Za-z0-9_-]{8}\\.png");
    std::vector<std::string> found;
    for (const auto& entry : table->entries()) {
      if (std::regex_match(entry.key, key)) found.push_back(entry.key);
    }
    // None means the picture was left out, two that it was embedded under different hashes.
    // Stopping here also keeps found.front() valid below.
    ASSERT_EQ(found.size(), 1u) << stem;
    const auto picture = framework::serve_asset(*table, found.front(), c->framework.security_policy, kBridge);
    ASSERT_TRUE(picture) << found.front();
    EXPECT_EQ(*picture->header("Content-Type"), "image/png") << found.front();
  }
  for (const auto* script : {"index", "invoke"}) {
    const std::regex key(std::string("/assets/") + script + "-[A-Za-z0-9_-]{8}\\.js");
    bool any = false;
    // Unlike a picture, a script name may match more than one key; one is enough.
    for (const auto& entry : table->entries()) any = any || std::regex_match(entry.key, key);
    EXPECT_TRUE(any) << script;
  }
  // The page's icon is the mark.
  const auto page = framework::serve_asset(*table, "/index.html", c->framework.security_policy, kBridge);
  ASSERT_TRUE(page);
  EXPECT_TRUE(std::regex_search(page->body, std::regex(R"(<link rel="icon" type="image/png" href="/assets/quillet-mark-[A-Za-z0-9_-]{8}\.png">)")))
      << page->body;
}

}  // namespace
}  // namespace quillet::context
