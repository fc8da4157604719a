// The URL parser: preprocessing, scheme, authority, host, port, path, query and fragment.
#include "links/url.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/utf8.hpp"
#include "links/idna.hpp"

namespace quillet::links {
namespace {

using Failure = tl::unexpected<std::monostate>;
// Turns raw text into a Url, or into a bare failure that carries no reason. parse_url trims the
// text, reads the scheme, cuts off fragment and query, then splits the authority into userinfo,
// host and port before the path. Hosts go through parse_host, which picks the IPv6, opaque or
// domain route; a domain that ends in a number is handed on to the IPv4 parser. Pieces are stored
// already normalized and percent-encoded, so Url::href only joins them. The later steps work on
// views into parse_url's local input, and what lands in the Url is an owned string.
Failure failure() { return tl::unexpected(std::monostate{}); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked is_hex first; other characters give a meaningless number.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// This table also decides which schemes are special, through is_special_scheme. Adding a scheme
// here therefore changes how its slashes, backslashes, host, query and empty path are parsed, not
// just its port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value(); }

// The percent-encode sets, over bytes: every byte above 0x7E is in all of them.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// The shared test comes first, so c0 adds nothing to it and the other sets list only their
// printable extras. "%" is in none of the sets.
bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  const auto any = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::c0: return false;
    case EncodeSet::fragment: return any(" \"<>`");
    case EncodeSet::query: return any(" \"#<>");
    case EncodeSet::special_query: return any(" \"#<>'");
    case EncodeSet::path: return any(" \"#<>?`{}");
    case EncodeSet::userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Because "%" passes through, an escape already in the input is kept and not encoded twice: in a
// path, "a b%20c" becomes "a%20b%20c". The text is appended to `out`, and bytes outside ASCII are
// escaped one by one.
void percent_encode(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

// A "%" without two hex digits after it stays as it is, so decoding cannot fail: "%41%4" gives
// "A%4". The result may be invalid UTF-8, which parse_host repairs with utf8_lossy.
std::string percent_decode(std::string_view input) {
  std::string out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

bool is_forbidden_host_byte(unsigned char b) {
  // The explicit length of 17 is needed because the list starts with a NUL, which would otherwise
  // end the string at once.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(b)) != std::string_view::npos;
}

bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// ---- IPv4 ----

// One part of an IPv4 address in decimal, octal ("0" first) or hex ("0x" first).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part is no number, which is how "1..2" gets refused in parse_ipv4.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" has nothing left after its prefix and counts as zero. A lone "0" never gets here
  // empty, since the octal branch needs two characters.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    // Anything past 2^32 is refused anyway; saturate instead of wrapping.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t(1) << 40);
  }
  return value;
}

// The result has at least one part, even for an empty host, so callers may use back() unchecked. A
// trailing dot gives an empty last part. The parts are views into `host` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether parse_host treats a domain as IPv4, from the last label alone and ignoring one
// trailing dot.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

tl::expected<std::string, std::monostate> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure();
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return failure();
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return failure();
  }
  // With n parts the last has 5 - n bytes to fill: below 2^32 for one part, below 2^8 for four.
  // The saturated value 2^40 from ipv4_number is over each of these limits. `numbers` is not empty
  // here, because split_dots gives at least one part.
  if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size())))) return failure();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 ----

tl::expected<std::string, std::monostate> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // The index of the piece just after "::", or empty when no "::" was seen. A second "::" is
  // refused because its length would be ambiguous.
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  // Reads past the end give NUL, which is no digit, colon or dot, so the checks below can look
  // ahead without testing the length.
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return failure();
    i += 2;
    // The "::" itself takes one piece, left at zero, so "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return failure();
    if (at(i) == ':') {
      if (compress) return failure();
      ++i;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && i < input.size() && is_hex(at(i))) {
      value = value * 16 + hex_value(at(i));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return failure();
      // The digits just read belong to a dotted IPv4 tail, so go back and read them again as
      // decimal.
      i -= length;
      // The tail fills two pieces, so it may start at piece 6 at the latest.
      if (piece > 6) return failure();
      std::size_t numbers_seen = 0;
      while (i < input.size()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return failure();
          }
        }
        if (!is_digit(at(i))) return failure();
        while (is_digit(at(i))) {
          const std::uint32_t digit = at(i) - '0';
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return failure();
          } else {
            ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return failure();
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon must be followed by something, so "1:" fails. In "1::" the second colon is
      // still there for the next round.
      if (i >= input.size()) return failure();
    } else if (i < input.size()) {
      return failure();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces written after "::" to the end, last one first, leaving zeros in the gap.
    // For "::1", compress is 1 and piece is 2, so one swap takes the 1 from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }
  // The longest run of two or more zero pieces (the first of equal runs) becomes "::".
  std::optional<std::size_t> best;
  // Starting at 1 with a strict comparison means a lone zero piece is not shortened, and that the
  // first of equal runs wins.
  std::size_t best_length = 1;
  for (std::size_t k = 0; k < 8;) {
    std::size_t end = k;
    while (end < 8 && address[end] == 0) ++end;
    if (end - k > best_length) {
      best = k;
      best_length = end - k;
    }
    k = end == k ? k + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t k = 0; k < 8; ++k) {
    if (ignore0 && address[k] == 0) continue;
    ignore0 = false;
    if (best && *best == k) {
      // A nonzero piece before the run has already written one colon, so only a second is added;
      // at index 0 both are needed.
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece_text;
    std::uint16_t v = address[k];
    // The loop body runs at least once so that a zero piece prints as "0".
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece_text;
    if (k != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- domains ----

tl::expected<std::string, std::monostate> domain_to_ascii(const std::string& domain) {
  const bool plain_ascii = std::all_of(domain.begin(), domain.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  std::string lowered(domain);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  const bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
  if (plain_ascii && !punycode) return lowered;
  auto out = uts46_to_ascii(domain);
  if (!out || out->empty()) return failure();
  return std::move(*out);
}

// Only special schemes get decoding, lowering, domain mapping and IPv4. For other schemes the host
// keeps its case and is just checked and escaped.
tl::expected<std::string, std::monostate> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // This also refuses a lone "[", so the substr below has at least two characters to cut.
    if (input.back() != ']') return failure();
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (const char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return failure();
    }
    std::string out;
    percent_encode(out, input, EncodeSet::c0);
    return out;
  }
  // Decoding comes before the domain mapping and the forbidden-byte check, so an escaped delimiter
  // is seen for what it is: "a%2Fb" becomes "a/b" and is refused.
  const std::string domain = base::utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return failure();
  for (const char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return failure();
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- paths ----

bool is_single_dot(std::string_view s) {
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  return l == "." || l == "%2e";
}

bool is_double_dot(std::string_view s) {
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Resolves dot segments while splitting, so the result holds none: "/a/../b" gives "/b". The
// result starts with "/", and empty input gives "/" as well.
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  std::size_t i = 0;
  // The path state begins after the authority's "/" (or "\" when special), if any.
  if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) i = 1;
  while (true) {
    std::size_t end = i;
    while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
    const std::string_view segment = input.substr(i, end - i);
    const bool last = end >= input.size();
    if (is_double_dot(segment)) {
      // Going up from the root stays at the root: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment to keep the trailing slash: "/a/b/.."
      // gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      percent_encode(encoded, segment, EncodeSet::path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without a host, a path starting with "//" would be read back as an authority. "foo:/.//bar"
    // has the path "//bar" and needs the "/." to survive another parse.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

tl::expected<Url, std::monostate> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and every tab and newline.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  Url url;
  std::size_t i = 0;
  // There is no base URL, so text without a scheme, such as "/path", is refused.
  if (input.empty() || !is_alpha(input[0])) return failure();
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                              input[i] == '.')) {
    url.scheme.push_back(lower(input[i]));
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return failure();
  ++i;
  if (url.scheme == "file") return failure();
  const bool special = url.special();
  std::string_view rest = std::string_view(input).substr(i);

  // The fragment and the query come off the end first; neither can hold the other's mark
  // before it ("#" ends the query).
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string fragment;
    percent_encode(fragment, rest.substr(hash + 1), EncodeSet::fragment);
    url.fragment = std::move(fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query_text;
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    // Only a view is kept for now; encoding waits for the end, because the set depends on whether
    // the scheme is special.
    query_text = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special) {
    // Special authority slashes: any number of them, either kind.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (authority.empty()) return failure();
      // The first colon ends the user name and later ones go into the password, escaped. With no
      // colon, substr up to npos takes the whole text.
      const auto colon = userinfo.find(':');
      percent_encode(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
      if (colon != std::string_view::npos) percent_encode(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
    }
    // The port's ":" is the first one outside brackets.
    std::size_t colon = std::string_view::npos;
    // Colons inside "[...]" belong to an IPv6 address and must not start the port.
    bool brackets = false;
    for (std::size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') brackets = true;
      if (authority[k] == ']') brackets = false;
      if (authority[k] == ':' && !brackets) {
        colon = k;
        break;
      }
    }
    const std::string_view host_text = authority.substr(0, colon);
    // An empty host is allowed only for a non-special scheme, and only when neither a port mark
    // nor userinfo comes with it.
    if (host_text.empty()) {
      if (special) return failure();
      if (colon != std::string_view::npos || !url.username.empty() || !url.password.empty()) return failure();
      url.host = std::string();
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return failure();
      url.host = std::move(*host);
    }
    if (colon != std::string_view::npos) {
      const std::string_view digits = authority.substr(colon + 1);
      if (!std::all_of(digits.begin(), digits.end(), is_digit)) return failure();
      // A colon with nothing after it is accepted and means no port.
      if (!digits.empty()) {
        std::uint32_t port = 0;
        for (const char c : digits) {
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Checked after each digit, so a long run of digits cannot overflow; leading zeros are
          // harmless.
          if (port > 65535) return failure();
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
      }
    }
    if (special || !rest.empty()) url.path = parse_path(rest, special);
  } else if (!rest.empty() && rest.front() == '/') {
    url.path = parse_path(rest, special);
  } else {
    // An opaque path.
    percent_encode(url.path, rest, EncodeSet::c0);
  }

  if (query_text) {
    std::string query;
    percent_encode(query, *query_text, special ? EncodeSet::special_query : EncodeSet::query);
    url.query = std::move(query);
  }
  return url;
}

}  // namespace quillet::links
