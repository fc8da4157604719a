// The web-link rule, the copied-text candidate, the opener and the origin check.
#include "links/web_link.hpp"

#include <cstdint>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "storage/unicode_case.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::links {
namespace {

// Decides which text counts as a web link and which URLs belong to the application. check_web_link
// first refuses characters that parse_url would trim, drop or reinterpret, then demands a literal
// http or https prefix, and only then parses. copied_link_candidate just prepares text and leaves
// the judging to check_web_link.
bool has_refused_character(std::string_view text) {
  // Must come first: the decoding below trusts lead bytes and reads the following bytes without a
  // bounds check.
  if (!base::is_valid_utf8(text)) return true;
  for (std::size_t i = 0; i < text.size();) {
    // Valid UTF-8: the lead byte gives the length.
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    i += length;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '\\' || storage::is_unicode_white_space(c)) return true;
  }
  return false;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

tl::expected<Url, std::string> check_web_link(std::string_view text) {
  const auto refuse = [] { return base::fail(kInvalidWebLinkText); };
  if (text.size() > kMaxWebLinkBytes || has_refused_character(text) || text.empty()) return refuse();
  // parse_url alone would accept "https:a.com", as it does not need the slashes of a special
  // scheme.
  if (!starts_with_ascii_nocase(text, "http://") && !starts_with_ascii_nocase(text, "https://")) return refuse();
  auto url = parse_url(text);
  if (!url || !url->host || url->host->empty() || !url->username.empty() || !url->password.empty()) return refuse();
  return std::move(*url);
}

std::string copied_link_candidate(std::string_view text) {
  const std::string_view trimmed = storage::trim_unicode_white_space(text);
  // "www." is ASCII, so four bytes that match it are whole characters.
  if (starts_with_ascii_nocase(trimmed, "www.")) return "https://" + std::string(trimmed);
  return std::string(trimmed);
}

tl::expected<void, std::string> open_in_browser(platform::Shell& shell, const std::string& url) {
  if (!shell.open_url(url)) return base::fail(kBrowserFailedText);
  return {};
}

// Compares parsed parts, not text, so path, query and fragment play no role. Text that fails to
// parse on either side gives false, and so does https, even with the same host and port.
bool is_app_origin(std::string_view url, std::string_view app_origin) {
  const auto sender = parse_url(url);
  const auto own = parse_url(app_origin);
  if (!sender || !own || sender->scheme != "http" || own->scheme != "http") return false;
  return sender->host && own->host && *sender->host == *own->host && sender->port == own->port;
}

}  // namespace quillet::links
