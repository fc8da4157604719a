// The private named pipe: name checks, instances with an access list for our user alone, the
// first-instance rule, the client's open, the non-waiting transfers on overlapped handles and
// the peer's process identity.
#include "platform/local_socket.hpp"

#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "base/os_error.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "base/try.hpp"
#include "overlapped_call.hpp"
#include "pipe_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view pipe_prefix = "\\\\.\\pipe\\Quillet-";
// The longest pipe name the system takes, prefix included.
constexpr std::size_t max_pipe_name = 256;

bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle as_native(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? invalid_handle : reinterpret_cast<NativeHandle>(handle);
}

IoError io_error_of(DWORD code) {
  // A pipe whose other end went away with our bytes unread.
  const bool reset = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
  return IoError{false, reset, base::os_error_text(static_cast<int>(code))};
}

using windows::CallEnd;
using windows::finish_call;
using windows::OverlappedCall;

tl::unexpected<std::string> os_error(DWORD code) { return tl::unexpected(base::os_error_text(static_cast<int>(code))); }

}  // namespace

std::wstring wide_text(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

namespace {

// One piece of a token's information, in a buffer with room for a user SID; a second call only
// when it needs more. Zero-filled and 8-byte aligned, as the SID inside wants.
class TokenInformation {
 public:
  tl::expected<void, std::string> read(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    if (::GetTokenInformation(token, kind, fixed_, sizeof fixed_, &size)) return {};
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return os_error(::GetLastError());
    grown_.reset(new std::uint64_t[(size + 7) / 8]());
    buffer_ = grown_.get();
    if (!::GetTokenInformation(token, kind, buffer_, size, &size)) return os_error(::GetLastError());
    return {};
  }
  template <class T>
  const T* as() const {
    return static_cast<const T*>(buffer_);
  }

 private:
  std::uint64_t fixed_[32] = {};
  std::unique_ptr<std::uint64_t[]> grown_;
  void* buffer_ = fixed_;
};

tl::expected<std::string, std::string> sid_string(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return os_error(::GetLastError());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(length - 1, 0)), '\0');
  if (length > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  ::LocalFree(text);
  return out;
}

using OwnedHandle = std::unique_ptr<void, decltype(&::CloseHandle)>;

struct TokenFacts {
  std::string user;
  std::optional<std::string> session;
};

// The user SID of a process's token and, when asked, the token's session: one token for both, so
// that a peer check asks the system as few times as it can (each call is a round trip to the
// Wine server there).
tl::expected<TokenFacts, std::string> token_facts(HANDLE process, bool with_session) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return os_error(::GetLastError());
  const OwnedHandle owned(token, &::CloseHandle);
  TokenInformation user;
  QUILLET_TRY(user.read(token, TokenUser));
  TokenFacts facts{QUILLET_TRY(sid_string(user.as<TOKEN_USER>()->User.Sid)), std::nullopt};
  DWORD session = 0;
  DWORD size = 0;
  if (with_session && ::GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size)) {
    facts.session = std::to_string(session);
  }
  return facts;
}

// Ours, read once: a process keeps its token's session.
const std::optional<std::string>& own_token_session() {
  static const std::optional<std::string> session = [] {
    auto facts = token_facts(::GetCurrentProcess(), true);
    return facts ? facts->session : std::nullopt;
  }();
  return session;
}

}  // namespace

tl::expected<std::string, std::string> process_user_sid(HANDLE process) {
  auto facts = QUILLET_TRY(token_facts(process, false));
  return std::move(facts.user);
}

tl::expected<Descriptor, DWORD> create_pipe_server(const std::wstring& name, bool first_instance) {
  // A process's token user never changes: read once, not at every instance a client waits for.
  static const tl::expected<std::string, std::string> sid = process_user_sid(::GetCurrentProcess());
  if (!sid) return tl::unexpected(DWORD{ERROR_ACCESS_DENIED});
  // A protected list with one entry: everything for our user, nothing for anyone else.
  const std::wstring sddl = L"D:P(A;;GA;;;" + wide_text(*sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return tl::unexpected(::GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first_instance) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  const HANDLE pipe =
      ::CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         pipe_max_instances, pipe_buffer_size, pipe_buffer_size, 0, &attributes);
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return tl::unexpected(error);
  Descriptor owned(as_native(pipe));
  if (first_instance) {
    // Wine creates a first instance beside another process's ones; the count of instances
    // tells, and the answer is the one Windows gives.
    DWORD instances = 0;
    if (::GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances > 1) {
      return tl::unexpected(DWORD{ERROR_ACCESS_DENIED});
    }
  }
  return owned;
}

tl::expected<Descriptor, DWORD> connect_pipe_instance(HANDLE pipe) {
  OverlappedCall call;
  if (!call.valid()) return tl::unexpected(::GetLastError());
  const BOOL started = ::ConnectNamedPipe(pipe, call.get());
  if (!started && ::GetLastError() == ERROR_PIPE_CONNECTED) return Descriptor();
  const CallEnd end = finish_call(pipe, call, started, INFINITE);
  if (end.error != 0) return tl::unexpected(end.error);
  return Descriptor();
}

tl::expected<PeerCredentials, std::string> peer_credentials(NativeHandle socket) {
  DWORD flags = 0;
  if (!::GetNamedPipeInfo(as_handle(socket), &flags, nullptr, nullptr, nullptr)) return os_error(::GetLastError());
  ULONG process_id = 0;
  const BOOL known = (flags & PIPE_SERVER_END) != 0 ? ::GetNamedPipeClientProcessId(as_handle(socket), &process_id)
                                                     : ::GetNamedPipeServerProcessId(as_handle(socket), &process_id);
  if (!known) return os_error(::GetLastError());
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return os_error(::GetLastError());
  const OwnedHandle owned(process, &::CloseHandle);
  auto facts = QUILLET_TRY(token_facts(process, true));
  PeerCredentials peer{static_cast<ProcessId>(process_id), UserId(std::move(facts.user)), std::move(facts.session)};
  // Only a process that still runs has a session, as the system identity answers it.
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) peer.session.reset();
  return peer;
}

tl::expected<void, std::string> verify_peer(const PeerCredentials& peer, const IdentitySource& identity) {
  const auto refused = [] { return base::fail(foreign_peer_text); };
  if (peer.user != identity.user()) return refused();
  // For the system identity the sessions are the tokens': the peer's came with its user, ours is
  // read once. Another identity (a test's) is asked itself.
  if (&identity == &system_identity() && peer.session && own_token_session()) {
    if (*peer.session != *own_token_session()) return refused();
    return {};
  }
  auto peer_session = identity.logon_session(peer.process);
  if (!peer_session) return tl::unexpected(std::move(peer_session.error()));
  auto own_session = identity.own_logon_session();
  if (!own_session) return tl::unexpected(std::move(own_session.error()));
  if (*peer_session != *own_session) return refused();
  return {};
}

tl::expected<void, std::string> verify_socket_peer(NativeHandle socket, const IdentitySource& identity) {
  auto peer = QUILLET_TRY(peer_credentials(socket));
  return verify_peer(peer, identity);
}

namespace {

tl::expected<LocalEndpoint, std::string> checked_endpoint(std::string_view pipe_name) {
  if (!pipe_name.starts_with(pipe_prefix) || !plain_name(pipe_name.substr(pipe_prefix.size()))) {
    return os_error(ERROR_INVALID_NAME);
  }
  if (pipe_name.size() > max_pipe_name) return os_error(ERROR_FILENAME_EXCED_RANGE);
  return LocalEndpoint(fs::path(wide_text(pipe_name)));
}

}  // namespace

tl::expected<LocalEndpoint, std::string> local_endpoint(std::string_view pipe_name, const IdentitySource&) {
  return checked_endpoint(pipe_name);
}

tl::expected<LocalEndpoint, std::string> local_endpoint_in(std::string_view pipe_name, const fs::path& folder) {
  QUILLET_TRY(checked_endpoint(pipe_name));
  // Pipes have no folders: a test's folder becomes part of the name, so that runs apart meet
  // on pipes apart.
  const std::u8string where = folder.u8string();
  const std::string tag = base::sha256_hex({reinterpret_cast<const char*>(where.data()), where.size()}).substr(0, 16);
  const std::string name = std::string(pipe_prefix) + tag + "-" + std::string(pipe_name.substr(pipe_prefix.size()));
  return checked_endpoint(name.substr(0, max_pipe_name));
}

tl::expected<LocalSocketPair, std::string> connected_local_sockets() {
  static std::atomic<unsigned> counter{0};
  const std::string name = std::string(pipe_prefix) + "pair-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(counter++) + "-" + base::random_hex(8);
  const std::wstring wide = wide_text(name);
  auto server = create_pipe_server(wide, true);
  if (!server) return os_error(server.error());
  OverlappedCall call;
  if (!call.valid()) return os_error(::GetLastError());
  const BOOL started = ::ConnectNamedPipe(as_handle(server->get()), call.get());
  const DWORD connect_error = started ? 0 : ::GetLastError();
  const HANDLE client = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::CancelIoEx(as_handle(server->get()), call.get());
    DWORD ignored = 0;
    ::GetOverlappedResult(as_handle(server->get()), call.get(), &ignored, TRUE);
    return os_error(error);
  }
  Descriptor client_end(as_native(client));
  if (connect_error != ERROR_PIPE_CONNECTED) {
    ::SetLastError(connect_error);
    const CallEnd end = finish_call(as_handle(server->get()), call, started, INFINITE);
    if (end.error != 0) return os_error(end.error);
  }
  return LocalSocketPair{std::move(*server), std::move(client_end)};
}

tl::expected<std::size_t, IoError> send_now(NativeHandle socket, std::string_view bytes) {
  if (bytes.empty()) return 0;
  // A write larger than the pipe's free room waits for the reader; one that has to wait is
  // taken back at once. A smaller piece then may still fit.
  for (const std::size_t piece : {std::size_t{pipe_buffer_size}, std::size_t{4096}}) {
    OverlappedCall call;
    if (!call.valid()) return tl::unexpected(io_error_of(::GetLastError()));
    const DWORD size = static_cast<DWORD>(std::min(bytes.size(), piece));
    const BOOL started = ::WriteFile(as_handle(socket), bytes.data(), size, nullptr, call.get());
    const CallEnd end = finish_call(as_handle(socket), call, started, 0);
    if (end.error != 0) return tl::unexpected(io_error_of(end.error));
    if (end.bytes > 0) return static_cast<std::size_t>(end.bytes);
    if (size <= 4096) break;
  }
  return tl::unexpected(IoError{true, false, base::os_error_text(ERROR_IO_PENDING)});
}

tl::expected<std::size_t, IoError> receive_now(NativeHandle socket, char* data, std::size_t size) {
  if (size == 0) return 0;
  // A read that has to wait is taken back at once; what it took before that counts. (One call
  // when bytes are there, where asking first how many are would be two.)
  OverlappedCall call;
  if (!call.valid()) return tl::unexpected(io_error_of(::GetLastError()));
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  const BOOL started = ::ReadFile(as_handle(socket), data, want, nullptr, call.get());
  const CallEnd end = finish_call(as_handle(socket), call, started, 0);
  // The writer closed its end: the end of the stream, as a socket reports it.
  if (end.error == ERROR_BROKEN_PIPE || end.error == ERROR_PIPE_NOT_CONNECTED) return 0;
  if (end.error != 0) return tl::unexpected(io_error_of(end.error));
  if (end.timed_out && end.bytes == 0) return tl::unexpected(IoError{true, false, base::os_error_text(ERROR_NO_DATA)});
  return static_cast<std::size_t>(end.bytes);
}

tl::expected<bool, std::string> wait_socket_ready(NativeHandle socket, Readiness readiness,
                                                  std::chrono::milliseconds timeout) {
  const DWORD wait_ms = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(std::min<std::int64_t>(timeout.count(), INFINITE - 1));
  if (readiness == Readiness::writable) {
    constexpr DWORD pause_ms = 2;
    ::Sleep(std::min(wait_ms, pause_ms));
    return wait_ms > pause_ms;
  }
  // A read of no bytes ends once bytes are there (or the pipe broke) and takes none.
  OverlappedCall call;
  if (!call.valid()) return os_error(::GetLastError());
  char none = 0;
  const BOOL started = ::ReadFile(as_handle(socket), &none, 0, nullptr, call.get());
  const CallEnd end = finish_call(as_handle(socket), call, started, wait_ms);
  return !end.timed_out || end.error != 0;
}

tl::expected<LocalSocketListener, std::string> LocalSocketListener::listen(const LocalEndpoint& endpoint, int,
                                                                           const IdentitySource&) {
  auto pipe = create_pipe_server(endpoint.location().wstring(), true);
  if (!pipe) return os_error(pipe.error());
  LocalSocketListener listener;
  listener.socket_ = std::move(*pipe);
  listener.endpoint_ = endpoint;
  return listener;
}

LocalSocketListener::LocalSocketListener(LocalSocketListener&& other) noexcept
    : socket_(std::move(other.socket_)), endpoint_(std::exchange(other.endpoint_, {})) {}

LocalSocketListener& LocalSocketListener::operator=(LocalSocketListener&& other) noexcept {
  if (this != &other) {
    socket_ = std::move(other.socket_);
    endpoint_ = std::exchange(other.endpoint_, {});
  }
  return *this;
}

LocalSocketListener::~LocalSocketListener() { close(); }

void LocalSocketListener::close() {
  socket_.reset();
  endpoint_ = {};
}

tl::expected<LocalSocket, std::string> LocalSocketListener::accept() const {
  if (!socket_.valid()) return os_error(ERROR_INVALID_HANDLE);
  if (auto connected = connect_pipe_instance(as_handle(socket_.get())); !connected) return os_error(connected.error());
  Descriptor served = std::move(socket_);
  // The next client finds an instance before this one is looked at.
  auto next = create_pipe_server(endpoint_.location().wstring(), false);
  if (!next) return os_error(next.error());
  socket_ = std::move(*next);
  return served;
}

tl::expected<LocalSocket, LocalConnectError> connect_local_socket(const LocalEndpoint& endpoint, const IdentitySource&) {
  using Kind = LocalConnectError::Kind;
  // Identification at most: the server may learn who we are, never act as us.
  const HANDLE pipe = ::CreateFileW(endpoint.location().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const Kind kind = error == ERROR_FILE_NOT_FOUND ? Kind::not_found : error == ERROR_PIPE_BUSY ? Kind::busy : Kind::other;
    return tl::unexpected(LocalConnectError{kind, base::os_error_text(static_cast<int>(error))});
  }
  return LocalSocket(as_native(pipe));
}

}  // namespace platform
