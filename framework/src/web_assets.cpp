// Lookup in the embedded web file table and the answer to one page request.
#include "framework/web_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace framework {

// Answers page requests from a table of brotli-compressed files held in memory. serve_asset
// reduces the target to a decoded path, tries a few keys with WebAssetTable::find, unpacks the
// body it hits and adds the headers, two of them made by page_policy and content_type. The
// constructor fills the table: it sorts the script hashes, and of two entries with the same key
// the first stays reachable, because emplace keeps an existing index entry. The table holds
// storage_ so that memory its entries may refer to lives as long as it does.
WebAssetTable::WebAssetTable(std::vector<WebAsset> entries, std::vector<std::string> script_hashes,
                             PageHashes page_hashes, std::shared_ptr<const void> storage)
    : entries_(std::move(entries)),
      script_hashes_(std::move(script_hashes)),
      page_hashes_(std::move(page_hashes)),
      storage_(std::move(storage)) {
  std::sort(script_hashes_.begin(), script_hashes_.end());
  index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
}

// The pointer leads into entries_, so it must not outlive the table.
const WebAsset* WebAssetTable::find(std::string_view key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

std::span<const std::string> WebAssetTable::page_hashes(std::string_view key) const {
  for (const auto& [page, hashes] : page_hashes_) {
    if (page == key) return hashes;
  }
  return {};
}

const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request target without query and fragment; an absolute-form target loses its
// scheme and authority.
std::string_view target_path(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    // The search starts past the scheme's own two slashes, so that it stops at the one that begins
    // the path; with none the path is empty, and serve_asset answers with the start page.
    const auto authority = target.find("//") + 2;
    const auto slash = target.find('/', authority);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  const auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The extension of the last segment, lower-cased; empty when it has none.
std::string extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lower(name.substr(dot + 1));
}

std::string_view signature_type(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // The size is tested first because substr throws when its start lies past the end.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  // The length is given because the pattern begins with a zero byte: as a plain C string it would
  // be empty, and starts_with would then accept every body.
  if (b.starts_with(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (b.starts_with("wOF2")) return "font/woff2";
  if (b.starts_with("wOFF")) return "font/woff";
  if (b.starts_with(std::string_view("\0asm", 4))) return "application/wasm";
  if (b.starts_with("%PDF-")) return "application/pdf";
  return {};
}

std::string_view extension_type(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" is copied as it stands. Decoded bytes are not
    // looked at again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Returns the whole body or nothing: bytes left over after the end of the stream are refused, and
// so is an empty body, which is no brotli stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> body) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = body.size();
  const std::uint8_t* next_in = body.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that stops early asks for more input: that is damage too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string page_policy(std::string_view policy, const WebAssetTable& table, std::string_view key) {
  std::string extra;
  for (const auto& h : table.script_hashes()) extra.append(" ").append(h);
  for (const auto& h : table.page_hashes(key)) extra.append(" ").append(h);

  std::string out;
  bool found = false;
  std::size_t start = 0;
  // The bound includes the size itself: a policy ending in ';' leaves start there and has one
  // last, empty directive.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const auto directive = policy.substr(start, end - start);
    out.append(directive);
    // For an empty or blank directive find_first_not_of gives npos, and min brings that back to
    // the size so that substr does not throw.
    const auto trimmed = directive.substr(std::min(directive.find_first_not_of(' '), directive.size()));
    // The space after the name keeps script-src-elem from matching. Only the first script-src is
    // extended, as browsers ignore a repeated directive.
    if (!found && (trimmed == "script-src" || trimmed.starts_with("script-src "))) {
      found = true;
      out.append(extra);
    }
    if (end == policy.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  if (!found) {
    if (!out.empty()) out.append("; ");
    out.append("script-src 'self'").append(extra);
  }
  return out;
}

// The bytes decide before the name does. Without a known signature the requested path decides, and
// a path without an extension counts as a page.
std::string content_type(std::string_view body, std::string_view requested_path) {
  if (const auto by_signature = signature_type(body); !by_signature.empty()) return std::string(by_signature);
  const auto ext = extension(requested_path);
  if (ext.empty()) return "text/html";
  return std::string(extension_type(ext));
}

tl::expected<AssetResponse, std::string> serve_asset(const WebAssetTable& table, std::string_view target,
                                                     std::string_view policy, std::string_view origin) {
  std::string_view raw = target_path(target);
  // "/docs/" and "/docs" become the same path, and "/" becomes empty. The cut comes before
  // decoding, so an escaped slash at the end stays in the path.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  const std::string path = percent_decode(raw);

  const WebAsset* asset = nullptr;
  if (path.empty()) {
    asset = table.find("/index.html");
  } else {
    // For "/docs" the keys tried are /docs, /docs.html, /docs/index.html and /index.html, so an
    // unknown path gets the start page if the table has one.
    for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
      asset = table.find(candidate);
      if (asset != nullptr) break;
    }
  }
  if (asset == nullptr) return tl::unexpected("no web file answers " + path);

  auto body = brotli_decompress(asset->body);
  if (!body) return tl::unexpected("web file " + asset->key + " is damaged");

  AssetResponse response;
  // The stored key decides, not the path asked for, so a request that fell back to a page gets the
  // policy too.
  if (asset->key.ends_with(".html")) {
    response.headers.emplace_back("Content-Security-Policy", page_policy(policy, table, asset->key));
  }
  // The body is read here before it is moved into the response below. An empty path has no
  // extension to go by, so the key takes its place.
  response.headers.emplace_back("Content-Type", content_type(*body, path.empty() ? asset->key : path));
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  response.body = std::move(*body);
  return response;
}

}  // namespace framework
