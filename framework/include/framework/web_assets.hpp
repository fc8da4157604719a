// The embedded web files: a read-only table from path key ("/index.html",
// "/assets/index-PmJRMBKW.js") to a Brotli-compressed body, with the policy hashes of the stored
// scripts, and the rules that answer one page request from it (lookup with fallbacks, content
// type, the page's security policy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

namespace framework {

struct WebAsset {
  std::string key;                     // "/" + the path inside the built web interface
  std::span<const std::uint8_t> body;  // one Brotli stream
};

class WebAssetTable {
 public:
  using PageHashes = std::vector<std::pair<std::string, std::vector<std::string>>>;

  WebAssetTable() = default;
  // `script_hashes` are "'sha256-…'" source expressions; they are kept in ascending order.
  // `storage` keeps the bodies alive when they do not live in static memory.
  WebAssetTable(std::vector<WebAsset> entries, std::vector<std::string> script_hashes, PageHashes page_hashes = {},
                std::shared_ptr<const void> storage = nullptr);
  // The index refers into the entries, so a table is moved or shared, never copied.
  WebAssetTable(const WebAssetTable&) = delete;
  WebAssetTable& operator=(const WebAssetTable&) = delete;
  WebAssetTable(WebAssetTable&&) noexcept = default;
  WebAssetTable& operator=(WebAssetTable&&) noexcept = default;

  const WebAsset* find(std::string_view key) const;
  const std::vector<WebAsset>& entries() const { return entries_; }
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // The hashes of the inline scripts and styles of one page; empty for other keys.
  std::span<const std::string> page_hashes(std::string_view key) const;

 private:
  std::vector<WebAsset> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string> script_hashes_;
  PageHashes page_hashes_;
  std::shared_ptr<const void> storage_;
};

// One answer to a page request.
struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;

  const std::string* header(std::string_view name) const;
};

// "%5F" → "_"; an escape that is not two hex digits stays as written.
std::string percent_decode(std::string_view text);

// The body of one Brotli stream; nothing when it is damaged or does not end.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> body);

// The page's policy: `policy` with the table's script hashes and the page's own hashes added to
// script-src after its own sources ('self' stays first).
std::string page_policy(std::string_view policy, const WebAssetTable& table, std::string_view key);

// The type of a body: by its signature when it has a known one, else by the extension of the
// requested path; a path without an extension is a page.
std::string content_type(std::string_view body, std::string_view requested_path);

// Answers the request target (path, query and fragment as the request carried it). Every path
// answers with a file: a missing key falls back to key + ".html", key + "/index.html" and at
// last "/index.html". The page gets the "Content-Security-Policy" header built from `policy`;
// every answer gets "Access-Control-Allow-Origin" = `origin`. Fails when no file answers or a
// body does not decompress.
tl::expected<AssetResponse, std::string> serve_asset(const WebAssetTable& table, std::string_view target,
                                                     std::string_view policy, std::string_view origin);

}  // namespace framework
