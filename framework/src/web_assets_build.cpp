// Compressing and hashing the files of a built web interface into a web file table.
#include "framework/web_assets_build.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/crypto.hpp"
#include "base/sha256.hpp"

namespace framework {

// Prepares the files of a web folder for the in-memory table: read_web_folder loads them,
// build_web_assets sorts, hashes and compresses them, and make_web_asset_table wraps the result in
// a WebAssetTable. Hashes are taken from the uncompressed bytes, because a browser checks what it
// has decoded. Whole script files go into one list; inline scripts and styles, found by the small
// HTML scanner in inline_hashes, go into a list per page. brotli_compress limits the quality to 0
// through 11 and returns an empty vector on failure, which brotli_decompress later rejects.
std::vector<std::uint8_t> brotli_compress(std::string_view bytes, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(std::clamp(quality, 0, 11), BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                        out.data()) == BROTLI_TRUE;
  if (!ok) return {};
  out.resize(size);
  return out;
}

// The single quotes belong to the value, since a policy lists a hash as a quoted source. One
// changed byte, even a space, gives a hash that no longer matches.
std::string policy_hash(std::string_view bytes) {
  const auto digest = base::sha256(bytes);
  return "'sha256-" + base::base64_encode(digest) + "'";
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive search for an ASCII needle.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    // Only the text is lower-cased, so the needle must be given in lower case.
    for (std::size_t j = 0; j < needle.size() && same; ++j) same = lower(hay[i + j]) == needle[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

bool name_ends(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>'; }

// Whether the attribute text of a start tag names a src attribute.
bool has_src(std::string_view attributes) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && name_ends(attributes[i])) ++i;
    const std::size_t start = i;
    while (i < attributes.size() && !name_ends(attributes[i]) && attributes[i] != '=') ++i;
    std::string name;
    for (std::size_t k = start; k < i; ++k) name.push_back(lower(attributes[k]));
    if (name == "src") return true;
    // The value is stepped over, with its quotes if it has them, so that src inside another
    // attribute's value, as in title="a src b", is not taken for a name.
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i];
        const auto close = attributes.find(quote, i + 1);
        i = close == std::string_view::npos ? attributes.size() : close + 1;
      } else {
        while (i < attributes.size() && !name_ends(attributes[i])) ++i;
      }
    }
    if (i == start) ++i;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < html.size()) {
    const auto open = html.find('<', at);
    if (open == std::string_view::npos) break;
    // Markup inside a comment does not run, so it gets no hash; an unclosed comment takes in the
    // rest of the page.
    if (html.substr(open, 4) == "<!--") {
      const auto end = html.find("-->", open + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::string_view tag;
    // Only a hit at open itself counts, and the byte after the name must end it: in "<scripts"
    // that byte is 's', so the tag is passed over.
    if (find_ci(html, "<script", open) == open && open + 7 < html.size() && name_ends(html[open + 7])) {
      tag = "script";
    } else if (find_ci(html, "<style", open) == open && open + 6 < html.size() && name_ends(html[open + 6])) {
      tag = "style";
    }
    if (tag.empty()) {
      at = open + 1;
      continue;
    }
    const auto attributes_start = open + 1 + tag.size();
    const auto close = html.find('>', attributes_start);
    if (close == std::string_view::npos) break;
    const auto attributes = html.substr(attributes_start, close - attributes_start);
    const std::string end_tag = "</" + std::string(tag);
    const auto end = find_ci(html, end_tag, close + 1);
    const auto content_end = end == std::string_view::npos ? html.size() : end;
    // A script with src runs the file it names and not its own text, so that text needs no hash.
    if (tag == "style" || !has_src(attributes)) {
      out.push_back(policy_hash(html.substr(close + 1, content_end - close - 1)));
    }
    // The scan goes on at the end tag, so a '<' within the script or style is not read as markup.
    at = content_end;
  }
  return out;
}

bool is_script_key(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

namespace {

// Pictures and fonts are compressed already: the highest qualities only cost build time.
int quality_for(std::string_view key, int quality) {
  // The limit lowers but never raises: a PNG asked for at 11 is compressed at 5, one asked for at
  // 3 stays at 3.
  for (const std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".woff", ".woff2"}) {
    if (key.ends_with(ext)) return std::min(quality, 5);
  }
  return quality;
}

}  // namespace

BuiltWebAssets build_web_assets(std::vector<WebSourceFile> files, int quality) {
  // Sorting makes the order of the entries independent of the order in which the folder was
  // listed.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  BuiltWebAssets built;
  for (auto& file : files) {
    if (is_script_key(file.key)) built.script_hashes.push_back(policy_hash(file.bytes));
    if (file.key.ends_with(".html")) built.page_hashes.emplace_back(file.key, inline_hashes(file.bytes));
    built.entries.push_back({file.key, brotli_compress(file.bytes, quality_for(file.key, quality))});
  }
  std::sort(built.script_hashes.begin(), built.script_hashes.end());
  return built;
}

tl::expected<std::vector<WebSourceFile>, std::string> read_web_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<WebSourceFile> out;
  std::filesystem::recursive_directory_iterator it(folder, ec);
  if (ec) return tl::unexpected("cannot read " + folder.string() + ": " + ec.message());
  for (const auto& item : it) {
    if (!item.is_regular_file(ec)) continue;
    std::ifstream in(item.path(), std::ios::binary);
    if (!in) return tl::unexpected("cannot read " + item.path().string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // For folder web and file web/assets/a.js the key is "/assets/a.js"; generic_string gives
    // forward slashes on Windows too, as the lookup needs.
    out.push_back({"/" + item.path().lexically_relative(folder).generic_string(), std::move(bytes)});
  }
  return out;
}

std::shared_ptr<const WebAssetTable> make_web_asset_table(BuiltWebAssets built) {
  // The entries move to the heap first because each WebAsset body is a view of the bytes there.
  // The table shares ownership of this vector, and moving the pointer does not move the vector, so
  // the views hold until the table is gone.
  auto storage = std::make_shared<std::vector<BuiltWebAssets::Entry>>(std::move(built.entries));
  std::vector<WebAsset> entries;
  entries.reserve(storage->size());
  for (const auto& e : *storage) entries.push_back({e.key, e.body});
  return std::make_shared<const WebAssetTable>(std::move(entries), std::move(built.script_hashes),
                                               std::move(built.page_hashes), std::move(storage));
}

}  // namespace framework
