// HTTPS GET for the updater: only https, certificates and host names always verified, no
// redirects followed, and both time-outs measured on a base::Clock so that tests drive them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/clock.hpp"

namespace platform {

struct HttpsRequest {
  std::string url;
  // Trusted roots instead of the system's (tests pass their own certificate authority).
  std::optional<std::filesystem::path> ca_file;
  // The whole request, and the longest stretch without a received byte.
  std::chrono::milliseconds total_timeout{20'000};
  std::chrono::milliseconds read_timeout{120'000};
  base::Clock* clock = nullptr;  // the system clock when absent
};

struct HttpsResponse {
  long status = 0;
  std::string body;  // empty when a chunk handler took the body
};

// A URL taken apart as the transfer would read it: dot segments removed, scheme and host
// lower-cased. `url` is the whole URL written back from those parts.
struct UrlParts {
  std::string url;
  std::string scheme;
  std::string host;
  std::string path;
};
tl::expected<UrlParts, std::string> parse_url(std::string_view url);

// Answers false to stop the transfer, which then fails.
using ChunkHandler = std::function<bool(std::string_view chunk)>;

// Fetches `request.url`. With `on_chunk` every received piece of the body goes to it instead of
// into the response. Fails with a text that says why (connection, certificate, time-out,
// stopped by the handler); an HTTP status is not a failure here.
tl::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request, const ChunkHandler& on_chunk = {});

}  // namespace platform
