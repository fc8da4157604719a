// HTTPS GET over libcurl's multi interface, so that the time-outs are checked against a
// base::Clock between polls: a manual clock that moves wakes the poll at once.
#include "platform/https.hpp"
#include "base/try.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Both entry points call this before touching libcurl. call_once makes a second thread arriving
// during the first call wait until the global set-up has finished.
void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared between https_get, which owns it, and on_write, which reaches it through
// CURLOPT_WRITEDATA. on_chunk and clock are borrowed and are set before the transfer starts.
struct Transfer {
  const ChunkHandler* on_chunk = nullptr;
  base::Clock* clock = nullptr;
  std::string body;
  // Moves forward with each delivery to on_write; read_timeout counts from here, while
  // total_timeout counts from the fixed start.
  base::Clock::SteadyTime last_data;
  bool stopped = false;
};

// Runs inside curl_multi_perform. libcurl takes a return value other than the length as a failure
// and aborts the transfer.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->last_data = t->clock->steady_now();
  if (*t->on_chunk) {
    if (!(*t->on_chunk)(std::string_view(data, length))) {
      // Lets https_get answer "transfer stopped" instead of libcurl's text for a write error.
      t->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->body.append(data, length);
  }
  return length;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the text, so it is copied and then given back with curl_free. A part the URL
// lacks becomes nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

void lower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

tl::expected<UrlParts, std::string> parse_url(std::string_view url) {
  initialise_curl();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return base::fail("invalid URL");
  }
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto path = url_part(u.get(), CURLUPART_PATH);
  if (!scheme || !host || !path) return base::fail("invalid URL");
  lower(*scheme);
  lower(*host);
  (void)curl_url_set(u.get(), CURLUPART_SCHEME, scheme->c_str(), CURLU_NON_SUPPORT_SCHEME);
  (void)curl_url_set(u.get(), CURLUPART_HOST, host->c_str(), 0);
  // Read back only after the lowercased parts are set, so the whole URL agrees with the separate
  // ones.
  auto whole = url_part(u.get(), CURLUPART_URL);
  if (!whole) return base::fail("invalid URL");
  return UrlParts{std::move(*whole), std::move(*scheme), std::move(*host), std::move(*path)};
}

tl::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request, const ChunkHandler& on_chunk) {
  initialise_curl();
  base::Clock& clock = request.clock ? *request.clock : base::system_clock();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return base::fail("HTTPS client unavailable");

  Transfer transfer;
  transfer.on_chunk = &on_chunk;
  transfer.clock = &clock;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Nothing but https, and no redirect: the caller has checked where the URL points.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  char error_text[CURL_ERROR_SIZE] = {};
  // libcurl writes here while the transfer runs. The buffer starts empty, so the end of the
  // function can tell whether a detailed message came.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return base::fail("HTTPS client unavailable");

  // A manual clock only moves through advance(): wake the poll then, so deadlines are seen.
  CURLM* m = multi.get();
  const std::uint64_t subscription = clock.subscribe([m] { (void)curl_multi_wakeup(m); });
  // Declared after the multi handle and so destroyed before it: the subscription ends before the
  // handle its callback wakes is cleaned up.
  struct Unsubscribe {
    base::Clock& clock;
    std::uint64_t id;
    ~Unsubscribe() { clock.unsubscribe(id); }
  } unsubscribe{clock, subscription};

  const auto start = clock.steady_now();
  transfer.last_data = start;
  std::optional<std::string> failure;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      failure = "HTTPS transfer failed";
      break;
    }
    // Nothing running means finished, well or badly; the outcome is in the message queue, not in
    // perform's return value.
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    const auto now = clock.steady_now();
    // Tested before the read time-out, so this text wins when both have expired.
    if (now - start >= request.total_timeout) {
      failure = "request timed out";
      break;
    }
    if (now - transfer.last_data >= request.read_timeout) {
      failure = "no data received in time";
      break;
    }
    milliseconds wait{1000};
    if (!clock.is_manual()) {
      const auto left = std::min(request.total_timeout - (now - start), request.read_timeout - (now - transfer.last_data));
      // The cast drops fractions, so one millisecond is added to avoid waking just short of the
      // deadline: 0.4 ms left waits 1 ms, and 5 s left is capped at 1000 ms.
      wait = std::clamp(duration_cast<milliseconds>(left) + milliseconds(1), milliseconds(1), wait);
    }
    if (curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
      failure = "HTTPS transfer failed";
      break;
    }
  }
  curl_multi_remove_handle(m, e);
  // Comes before the result check, because leaving the loop early keeps result at CURLE_OK.
  if (failure) return tl::unexpected(std::move(*failure));
  if (transfer.stopped) return base::fail("transfer stopped");
  if (result != CURLE_OK) {
    return base::fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
  }
  // A status such as 404 still counts as a completed transfer and lands here. With a chunk handler
  // the body stays empty.
  HttpsResponse response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace platform
