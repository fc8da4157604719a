// The updater's pieces on their own: minisign verification against keys and signatures made in
// the test and by the minisign tool, the program's rules on announced URLs and sizes, and the
// settings an updater is built from.
#include "updates/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"
#include "updates/minisign.hpp"
#include "updates/testing/signing.hpp"

namespace quillet::updates {
namespace {

using test_support::SigningKey;

// The key and the version 0.1.15 stay fixed while each refused row departs from a good signature
// in one respect, so a failure points at a single rule.
TEST(Minisign, AcceptsOnlyTheExactBytesSignedByTheKeyForTheAnnouncedVersion) {
  const SigningKey key;
  const SigningKey other;
  const auto public_key = minisign::read_public_key_setting(key.public_key_setting());
  ASSERT_TRUE(public_key) << public_key.error();
  ASSERT_EQ(key.public_key_setting().size(), 152u);
  const std::string package = "installer bytes";
  const std::string comment = "timestamp:1700000000\tfile:quillet-0.1.15\tversion:0.1.15";

  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    bool good;
  };
  std::string tampered_comment = key.sign(package, comment);
  // Both texts are 14 characters long, so only the last digit of the comment changes. The package
  // bytes still match their signature; it is the signed comment that no longer does.
  tampered_comment.replace(tampered_comment.find("version:0.1.15"), 14, "version:0.1.16");
  // The row "another version" names 0.1.150, which begins with 0.1.15, so a match on the start of
  // the text alone would accept it.
  const Case cases[] = {
      {"prehashed", key.sign(package, comment), package, true},
      {"pure", key.sign(package, comment, false), package, true},
      {"one byte more", key.sign(package, comment), package + "x", false},
      {"one byte changed", key.sign(package, comment), "Installer bytes", false},
      {"another key", other.sign(package, comment), package, false},
      {"version not named", key.sign(package, "timestamp:1700000000"), package, false},
      {"another version", key.sign(package, "version:0.1.150"), package, false},
      {"comment changed after signing", tampered_comment, package, false},
  };
  for (const auto& c : cases) {
    const auto signature = minisign::read_signature(c.signature);
    // All the signatures must be readable, so that a refusal comes from verify and not from the
    // parser.
    ASSERT_TRUE(signature) << c.name;
    EXPECT_EQ(minisign::verify(*public_key, *signature, c.message, "0.1.15"), c.good) << c.name;
  }
}

TEST(Minisign, UnreadableKeysAndSignaturesAreRefused) {
  const SigningKey key;
  // Empty text, text that is not base64, a file with one line only, and a file whose second line
  // decodes to just six bytes.
  for (const std::string& bad : {std::string(""), std::string("not base64!"), test_support::base64("one line only\n"),
                                test_support::base64("untrusted comment: x\n" + test_support::base64("Ed1234") + "\n")}) {
    EXPECT_FALSE(minisign::read_public_key_setting(bad)) << bad;
  }
  const std::string good = key.sign("x", "version:1.0.0");
  // The unchanged text must be readable first; otherwise the refusal of its first half would prove
  // nothing.
  EXPECT_TRUE(minisign::read_signature(good));
  EXPECT_FALSE(minisign::read_signature(good.substr(0, good.size() / 2)));
  std::string other_algorithm = good;
  const auto line = other_algorithm.find('\n') + 1;
  other_algorithm.replace(line, 4, test_support::base64("Xx").substr(0, 4));
  EXPECT_FALSE(minisign::read_signature(other_algorithm));
}

// Files made by Debian's minisign itself verify, so a release maker can sign with it.
TEST(Minisign, FilesOfTheMinisignToolVerify) {
  const std::filesystem::path tool = "/usr/bin/minisign";
  if (!platform::is_executable_file(tool)) GTEST_SKIP() << "minisign is not installed (scripts/bootstrap installs it)";
  ::test_support::TempFolder folder("quillet-minisign");
  // A tool that cannot be started and one that exits with another code than 0 both give false.
  const auto run = [&](const std::vector<std::string>& arguments) {
    platform::SpawnOptions options;
    options.null_stdio = true;
    const auto child = platform::spawn_process(tool, arguments, options);
    return child && platform::wait_process(*child) == 0;
  };
  const auto pub = folder.path() / "key.pub";
  const auto sec = folder.path() / "key.sec";
  const auto package = folder.path() / "package";
  ASSERT_TRUE(platform::write_file_atomic(package, "installer bytes"));
  // -W makes a key without a password, so the tool does not stop to ask for one.
  ASSERT_TRUE(run({"-G", "-W", "-p", pub.string(), "-s", sec.string()}));
  // -t sets the trusted comment, the part that is signed and in which verify looks for the
  // version. The signature lands beside the package as package.minisig.
  ASSERT_TRUE(run({"-S", "-s", sec.string(), "-m", package.string(), "-t", "timestamp:1\tversion:0.1.15"}));

  // The setting is the base64 of the whole key file, while read_signature takes the text of the
  // signature file as it stands. That is why only the key is encoded here.
  const auto key = minisign::read_public_key_setting(test_support::base64(*platform::read_file(pub)));
  ASSERT_TRUE(key) << key.error();
  const auto signature = minisign::read_signature(*platform::read_file(folder.path() / "package.minisig"));
  ASSERT_TRUE(signature) << signature.error();
  // The tool's files cover the prehashed form; the pure form is covered by the keys made in the
  // test.
  EXPECT_TRUE(signature->prehashed);
  EXPECT_TRUE(minisign::verify(*key, *signature, "installer bytes", "0.1.15"));
  EXPECT_FALSE(minisign::verify(*key, *signature, "installer bytez", "0.1.15"));
  EXPECT_FALSE(minisign::verify(*key, *signature, "installer bytes", "0.1.16"));
}

// Upper case in the host, a port and a query do not matter. "/releases" without the slash after it
// is refused, and so is "/releases/../secret", although its text begins with the right folder.
TEST(UpdaterRules, PackageUrlsMustBeHttpsOnTheUpdateHostUnderReleases) {
  struct Case {
    const char* url;
    bool good;
  };
  const Case cases[] = {
      {"https://updates.example/releases/quillet-0.1.15", true},
      {"https://UPDATES.example:8443/releases/q?x=1", true},
      {"http://updates.example/releases/q", false},
      {"https://other.example/releases/q", false},
      {"https://updates.example/release/q", false},
      {"https://updates.example/releases", false},
      {"https://updates.example/releases/../secret", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_package_url(c.url, "updates.example"), c.good) << c.url;
}

// 536870912 is 512 * 1024 * 1024, the largest size accepted; one byte more is refused. 1024.0 and
// 1e3 are whole in value but not written as integers, so they are refused too.
TEST(UpdaterRules, SizeMustBeAnUnsignedIntegerUpTo512MiB) {
  struct Case {
    const char* manifest;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {R"({"size":1})", 1},
      {R"({"size":536870912})", 536870912},
      {R"({"size":536870913})", std::nullopt},
      {R"({"size":0})", std::nullopt},
      {R"({"size":-5})", std::nullopt},
      {R"({"size":1024.0})", std::nullopt},
      {R"({"size":1e3})", std::nullopt},
      {R"({"size":"1024"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto manifest = json::parse(c.manifest);
    ASSERT_TRUE(manifest) << c.manifest;
    // The optionals are compared whole, so a refused size cannot pass for a size of 0.
    EXPECT_EQ(announced_size(*manifest), c.size) << c.manifest;
  }
}

// The first call is the good case. The next two change only the scheme or only the key, so each
// refusal has one cause; the last configuration has no updater settings at all.
TEST(UpdaterRules, UnusableSettingsBuildNoUpdater) {
  const SigningKey key;
  const auto settings = [&](std::string endpoint, std::string pubkey) {
    return json::Object{{"updater", json::Object{{"endpoints", json::Array{json::Value(std::move(endpoint))}},
                                                 {"pubkey", std::move(pubkey)}}}};
  };
  // Default services are enough, because make_updater only copies the CA file and the clock out of
  // them.
  const UpdateServices services;
  EXPECT_TRUE(make_updater(settings("https://127.0.0.1:9/updates/stable.json", key.public_key_setting()), services));
  EXPECT_FALSE(make_updater(settings("http://127.0.0.1:9/updates/stable.json", key.public_key_setting()), services));
  EXPECT_FALSE(make_updater(settings("https://127.0.0.1:9/updates/stable.json", "AAAA"), services));
  EXPECT_FALSE(make_updater(json::Object{}, services));
}

}  // namespace
}  // namespace quillet::updates
