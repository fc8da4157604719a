// A URL parser after the WHATWG URL Standard, for absolute URLs without a base: the special
// schemes (http, https, ws, wss, ftp; file is not taken) with their hosts (domains through
// UTS #46 processing, IPv4 in all its number forms, IPv6) and default ports, dot segments and
// the percent-encode sets; other schemes with an opaque host or an opaque path. The
// serialization is the Standard's href.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

namespace quillet::links {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized: domain, dotted IPv4, "[v6]" or opaque
  std::optional<std::uint16_t> port;  // absent when none was given or it was the default
  std::string path;  // serialized: "/a/b", or the opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;
};

// The parsed URL; failure is the Standard's "failure" (no reason is kept).
tl::expected<Url, std::monostate> parse_url(std::string_view input);

}  // namespace quillet::links
