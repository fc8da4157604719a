// HTTPS GET over WinHTTP. The transfer runs on a thread of its own in WinHTTP's blocking form;
// the caller's thread watches both time limits on the request's base::Clock and closes the
// request handle, which ends any call in progress, when one runs out. A test's certificate
// authority (ca_file) is checked here against the server's chain and host name, after the
// handshake and before any byte of the answer is read.
#include "platform/https.hpp"

#include <wincrypt.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/os_error.hpp"
#include "base/try.hpp"

namespace platform {
namespace {

using std::chrono::milliseconds;

// Converts UTF-8 to UTF-16 in two calls, the first asking for the size and the second filling the
// string. The length is passed explicitly, so no terminator is counted. Empty text returns early
// because the system call rejects a length of zero; a failed conversion gives an empty string.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Touches ASCII letters alone and ignores the locale, so bytes of UTF-8 sequences pass through
// unchanged.
void lower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// RFC 3986's removal of "." and ".." segments.
std::string remove_dot_segments(std::string_view input) {
  // Whole segments move from the front of the input to the output, and ".." takes the last one
  // back. "/a/../b/./c" goes: output "/a", then empty, then "/b", then "/b/c".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Two of the three characters go: the second slash stays as the start of the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto cut = output.rfind('/');
      // With no segment left to take back the output just stays empty, so ".." cannot climb above
      // the root: "/../x" gives "/x".
      output.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 because a leading slash belongs to the segment being moved. The
      // length is therefore at least 1 and the loop always advances.
      const auto next = input.find('/', 1);
      const std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// A scheme starts with a letter; digits, "+", "-" and "." may only follow.
bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// What WinHTTP says of a failed call, in words a person reads.
std::string winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "TLS failure: the server's certificate is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "TLS failure: the server's certificate does not name this host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "TLS failure: the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "TLS failure: the server's certificate was revoked";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS failure: the secure channel could not be made";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve the host name";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset";
    case ERROR_WINHTTP_TIMEOUT:
      return "no data received in time";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not HTTP";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    default:
      return "HTTPS transfer failed (error " + std::to_string(code) + ")";
  }
}

struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }
};

// The certificates of a PEM file, as a store of trusted roots.
tl::expected<HCERTSTORE, std::string> read_roots(const std::filesystem::path& file) {
  // Blocks that do not decode are skipped, and the file is refused only when no certificate at all
  // could be added. On success the caller owns the store and must close it; here Transfer does.
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail("cannot read the certificate file");
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (store == nullptr) return base::fail("cannot read the certificate file");
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  std::size_t at = 0;
  int added = 0;
  while ((at = pem.find(begin, at)) != std::string::npos) {
    const auto stop = pem.find(end, at);
    // A last block without its end marker ends the search, and the certificates before it still
    // count.
    if (stop == std::string::npos) break;
    // The block keeps both marker lines, because CRYPT_STRING_BASE64HEADER expects them around the
    // data.
    const std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    // With no output buffer this call only reports the decoded size; the second call below writes
    // the bytes.
    if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                               &size, nullptr, nullptr)) {
      std::string der(size, '\0');
      if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                 reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
          ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr)) {
        ++added;
      }
    }
    at = stop + end.size();
  }
  if (added == 0) {
    ::CertCloseStore(store, 0);
    return base::fail("cannot read the certificate file");
  }
  return store;
}

// The server's chain must end in one of `roots` and name `host`. The chain is built with the
// roots as extra certificates; its root must then be one of them, the only fault allowed being
// that the system does not trust that root itself.
tl::expected<void, std::string> verify_against(HINTERNET request, HCERTSTORE roots, const std::wstring& host) {
  const CERT_CONTEXT* server = nullptr;
  DWORD size = sizeof server;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr) {
    return base::fail(winhttp_text(ERROR_WINHTTP_SECURE_FAILURE));
  }
  // Failure is the starting value: only the one branch that passes every check replaces it with
  // success, so a step that cannot be carried out refuses the server.
  tl::expected<void, std::string> result = base::fail(winhttp_text(ERROR_WINHTTP_SECURE_INVALID_CA));
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  if (::CertGetCertificateChain(nullptr, server, nullptr, roots, &parameters, 0, nullptr, &chain)) {
    // Only the untrusted-root bit is cleared. A chain that is also out of date has 0x21 here,
    // which leaves 0x1, and it is refused.
    const DWORD faults = chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
    // The elements run from the server's certificate to the root, so the last one is the candidate
    // root.
    const CERT_CONTEXT* root =
        simple != nullptr && simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1]->pCertContext : nullptr;
    // CERT_FIND_EXISTING looks for this exact certificate, not merely one with the same name. The
    // context it returns is a reference of our own, released below.
    const CERT_CONTEXT* ours =
        root != nullptr ? ::CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr)
                        : nullptr;
    if (faults == 0 && ours != nullptr) {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      // The policy would otherwise report the private root as unknown; the lookup in the caller's
      // store has already settled that question. The host name is still compared.
      ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      // A true return only says that the policy could be evaluated. The verdict is in
      // status.dwError.
      if (::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        if (status.dwError == 0) {
          result = {};
        } else if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
          result = base::fail(winhttp_text(ERROR_WINHTTP_SECURE_CERT_CN_INVALID));
        } else if (status.dwError == static_cast<DWORD>(CERT_E_EXPIRED)) {
          result = base::fail(winhttp_text(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID));
        }
      }
    }
    if (ours != nullptr) ::CertFreeCertificateContext(ours);
    ::CertFreeCertificateChain(chain);
  }
  ::CertFreeCertificateContext(server);
  return result;
}

// What the transfer thread and the watching thread share. A transfer that outlives its time
// limit is left to end on its own (Wine does not end a blocking call when its handle closes):
// it then holds the only reference and touches nothing of the caller's.
struct Transfer {
  // Guards the three flags, last_data and failure. The response is written by the transfer thread
  // and read by the caller only after the join, so it needs no lock for that.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // Set by the watching thread when a limit runs out. From then on the transfer thread must not
  // use the clock or the handler.
  bool abandoned = false;
  bool stopped = false;
  // Set once before the thread starts and then at each piece of the body. The read limit thus also
  // covers connecting, the handshake and the wait for the headers, none of which restart it.
  base::Clock::SteadyTime last_data;
  std::optional<std::string> failure;
  HttpsResponse response;
  // Members are destroyed in reverse order, so the request closes before the connection and the
  // connection before the session it came from.
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  std::wstring host;
  HCERTSTORE roots = nullptr;
  ~Transfer() {
    if (roots != nullptr) ::CertCloseStore(roots, 0);
  }
};

// The thread owns the shared pointer that t refers to, which keeps the Transfer alive after a
// detach. The clock and the handler are the caller's, so they are used only under the lock and
// after the check of abandoned.
void run_transfer(const std::shared_ptr<Transfer>& t, base::Clock* clock, const ChunkHandler* on_chunk) {
  const auto finish = [&](std::optional<std::string> text) {
    std::lock_guard lock(t->mutex);
    // The first failure stays: when the watcher has closed the request, the error of the
    // interrupted call must not replace its time-limit text.
    if (text && !t->failure) t->failure = std::move(text);
    t->done = true;
    t->changed.notify_all();
  };
  const HINTERNET handle = t->request.handle;
  if (!::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return finish(winhttp_text(::GetLastError()));
  }
  // The certificate is known only once the send has made the connection, and it must be checked
  // before WinHttpReceiveResponse takes in the answer.
  if (t->roots != nullptr) {
    if (auto trusted = verify_against(handle, t->roots, t->host); !trusted) return finish(trusted.error());
  }
  if (!::WinHttpReceiveResponse(handle, nullptr)) return finish(winhttp_text(::GetLastError()));
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return finish(winhttp_text(::GetLastError()));
  }
  t->response.status = static_cast<long>(status);
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD got = 0;
    if (!::WinHttpReadData(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return finish(winhttp_text(::GetLastError()));
    }
    // A successful read of zero bytes is the end of the body.
    if (got == 0) return finish(std::nullopt);
    // Held while the handler runs, so the watcher cannot abandon the transfer and let the handler
    // be destroyed in the middle of a call. A slow handler therefore also delays the check of the
    // time limits.
    std::lock_guard lock(t->mutex);
    // The caller's clock and handler are gone once the transfer is abandoned.
    if (t->abandoned) return;
    t->last_data = clock->steady_now();
    const std::string_view chunk(buffer.data(), got);
    // With a handler the pieces go to it alone and the response's body stays empty.
    if (*on_chunk) {
      if (!(*on_chunk)(chunk)) {
        t->stopped = true;
        t->done = true;
        t->changed.notify_all();
        return;
      }
    } else {
      t->response.body.append(chunk);
    }
  }
}

}  // namespace

tl::expected<UrlParts, std::string> parse_url(std::string_view url) {
  const auto invalid = [] { return base::fail("invalid URL"); };
  for (const char c : url) {
    // Refuses spaces, control characters and DEL. The cast keeps bytes from 0x80 up, which may be
    // negative as char, from being taken for control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return invalid();
  }
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return invalid();
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(url[i], i == 0)) return invalid();
  }
  std::string scheme(url.substr(0, colon));
  lower(scheme);
  std::string_view rest = url.substr(colon + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string userinfo;
  // The last "@" ends the user information: in "a@b@host" the host is "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host_part = authority;
  std::string_view port;
  // Colons inside the brackets belong to the IPv6 address, so a port is looked for only after "]".
  // The brackets stay in the host.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid();
    host_part = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return invalid();
      port = authority.substr(close + 2);
    }
  } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host_part = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host_part.empty()) return invalid();
  for (const char c : port) {
    if (c < '0' || c > '9') return invalid();
  }
  // The length is tested first so that std::stoul, which sees only digits here, cannot go out of
  // range and throw. An empty port, as in "host:", is accepted and its colon dropped from the
  // whole.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return invalid();
  std::string host(host_part);
  lower(host);

  // Dot segments are removed only before the query or fragment, whose own dots and slashes mean
  // nothing to the path.
  const auto query_at = rest.find_first_of("?#");
  std::string path = remove_dot_segments(rest.substr(0, query_at));
  if (path.empty()) path = "/";
  const std::string_view tail = query_at == std::string_view::npos ? std::string_view() : rest.substr(query_at);

  std::string whole = scheme + "://" + userinfo + host;
  if (!port.empty()) whole.append(":").append(port);
  whole.append(path).append(tail);
  return UrlParts{std::move(whole), std::move(scheme), std::move(host), std::move(path)};
}

tl::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request, const ChunkHandler& on_chunk) {
  base::Clock& clock = request.clock ? *request.clock : base::system_clock();
  const auto parts = QUILLET_TRY(parse_url(request.url));
  // Nothing but https: the caller has checked where the URL points.
  if (parts.scheme != "https") return base::fail("only https is allowed");
  // WinHTTP gets the normalised URL, so it works from the same text as the scheme check above.
  const std::wstring wide_url = wide(parts.url);
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof components;
  // A length of -1 with a null pointer asks for a pointer into wide_url instead of a copy. The
  // parts are not terminated there and must be copied out while wide_url lives.
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &components)) {
    return base::fail("invalid URL");
  }
  const std::wstring host(components.lpszHostName, components.dwHostNameLength);
  // The fragment stays with the caller.
  std::wstring target(components.lpszUrlPath, components.dwUrlPathLength);
  // This part holds query and fragment together: "?x=1#top" adds "?x=1" to the target.
  std::wstring extra(components.lpszExtraInfo, components.dwExtraInfoLength);
  target += extra.substr(0, extra.find(L'#'));

  auto t = std::make_shared<Transfer>();
  t->host = host;
  if (request.ca_file) t->roots = QUILLET_TRY(read_roots(*request.ca_file));
  t->session.handle = ::WinHttpOpen(L"Quillet", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (t->session.handle == nullptr) return base::fail("HTTPS client unavailable");
  // Nothing is sent yet: this only records host and port. The connection is made by
  // WinHttpSendRequest on the transfer thread, where the limits are watched.
  t->connection.handle = ::WinHttpConnect(t->session.handle, host.c_str(), components.nPort, 0);
  if (t->connection.handle == nullptr) return base::fail(winhttp_text(::GetLastError()));
  const HINTERNET handle = ::WinHttpOpenRequest(t->connection.handle, L"GET", target.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (handle == nullptr) return base::fail(winhttp_text(::GetLastError()));
  t->request.handle = handle;
  // No redirect is followed: a 3xx is an answer like any other, for the caller to refuse.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
  if (t->roots != nullptr) {
    // The system's roots do not know the caller's authority: the chain is checked against it
    // instead, and every other check of the handshake stays on.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }

  t->last_data = clock.steady_now();
  // The thread gets its own copy of the shared pointer but bare pointers to the clock and handler.
  // This function therefore returns only after joining the thread or marking the transfer
  // abandoned.
  std::thread transfer(run_transfer, t, &clock, &on_chunk);

  // A manual clock only moves through advance(): wake the watch then, so deadlines are seen.
  const std::uint64_t subscription = clock.subscribe([&t] {
    // The lock prevents a lost wake-up: without it the clock could move after the watch had read
    // the time but before it began to wait.
    std::lock_guard lock(t->mutex);
    t->changed.notify_all();
  });
  const auto start = clock.steady_now();
  bool finished = false;
  {
    std::unique_lock lock(t->mutex);
    while (!t->done) {
      const auto now = clock.steady_now();
      // A limit that is reached exactly has run out. When both have, the total limit names the
      // failure.
      if (now - start >= request.total_timeout || now - t->last_data >= request.read_timeout) {
        t->failure = now - start >= request.total_timeout ? "request timed out" : "no data received in time";
        t->abandoned = true;
        break;
      }
      milliseconds wait{1000};
      if (!clock.is_manual()) {
        const auto left = std::min(request.total_timeout - (now - start), request.read_timeout - (now - t->last_data));
        // The cast drops fractions, so 1 ms is added to wake after the limit and not just before
        // it: 250.4 ms left waits 251 ms, and 30 s left waits the full 1000 ms.
        wait = std::clamp(std::chrono::duration_cast<milliseconds>(left) + milliseconds(1), milliseconds(1), wait);
      }
      t->changed.wait_for(lock, wait);
    }
    finished = t->done;
  }
  // The callback refers to the local t, so it must be gone before this function returns on either
  // path.
  clock.unsubscribe(subscription);
  if (!finished) {
    std::string text = *t->failure;
    // Ends the call in progress where the system can; the thread keeps what it needs.
    ::WinHttpCloseHandle(t->request.handle);
    // Cleared so that ~Transfer does not close the same handle a second time.
    t->request.handle = nullptr;
    // A join could block for as long as the call in progress does, well past the limit that was
    // just enforced.
    transfer.detach();
    return tl::unexpected(std::move(text));
  }
  // Once joined, the thread can no longer write, so the fields below are read without the lock.
  transfer.join();
  if (t->failure) return tl::unexpected(std::move(*t->failure));
  if (t->stopped) return base::fail("transfer stopped");
  // Every HTTP status ends up here as a success, 404 and 500 included; the caller has to look at
  // it.
  return std::move(t->response);
}

}  // namespace platform
