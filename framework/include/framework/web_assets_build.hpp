// Building a web file table from the files of a built web interface: Brotli bodies, the policy
// hashes of the scripts and of each page's inline scripts and styles. The build's embedding
// tool and the tests use it; the running program only reads tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "framework/web_assets.hpp"

namespace framework {

struct WebSourceFile {
  std::string key;    // "/index.html", "/assets/index-PmJRMBKW.js"
  std::string bytes;  // the file as built
};

struct BuiltWebAssets {
  struct Entry {
    std::string key;
    std::vector<std::uint8_t> body;  // Brotli
  };
  std::vector<Entry> entries;               // ascending by key
  std::vector<std::string> script_hashes;   // ascending
  WebAssetTable::PageHashes page_hashes;    // per ".html" key
};

// One Brotli stream at the given quality (0 to 11).
std::vector<std::uint8_t> brotli_compress(std::string_view bytes, int quality = 11);

// "'sha256-" + base64 of the SHA-256 of `bytes` + "'".
std::string policy_hash(std::string_view bytes);

// The policy hashes of a page's inline scripts (those without src) and inline styles, in page order.
std::vector<std::string> inline_hashes(std::string_view html);

bool is_script_key(std::string_view key);

BuiltWebAssets build_web_assets(std::vector<WebSourceFile> files, int quality = 11);

// Every regular file below `folder`, keyed "/" + its relative path with forward slashes.
tl::expected<std::vector<WebSourceFile>, std::string> read_web_folder(const std::filesystem::path& folder);

// A table that owns its bodies.
std::shared_ptr<const WebAssetTable> make_web_asset_table(BuiltWebAssets built);

}  // namespace framework
