// The real identity on Windows: the token user's SID and the process's log-on session
// (ProcessIdToSessionId).
#include "platform/identity.hpp"

#include "base/try.hpp"
#include "system.hpp"

namespace platform {
namespace {

UserId read_token_user_id() {
  auto sid = windows::current_user_sid();
  if (!sid) return UserId();
  auto text = windows::sid_text(sid->get());
  return text ? UserId(std::move(*text)) : UserId();
}

// Ours never changes: kept once read, for the peer check of every pipe connection.
UserId token_user_id() {
  static const UserId first = read_token_user_id();
  if (!first.text().empty()) return first;
  return read_token_user_id();
}

class SystemIdentity final : public IdentitySource {
 public:
  UserId user() const override { return token_user_id(); }
  tl::expected<std::string, std::string> own_logon_session() const override {
    // A process never changes its session.
    static const tl::expected<std::string, std::string> first = session_of(::GetCurrentProcessId());
    if (first) return first;
    return session_of(::GetCurrentProcessId());
  }
  tl::expected<std::string, std::string> logon_session(ProcessId process) const override {
    if (process <= 0 || process > 0xFFFFFFFF) return base::fail(missing_logon_identity_text);
    return session_of(static_cast<DWORD>(process));
  }

 private:
  static tl::expected<std::string, std::string> session_of(DWORD process) {
    // Only a process that still runs has a session (Wine answers for any id).
    HANDLE opened = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (opened == nullptr) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_INVALID_PARAMETER) return windows::os_error(error);
    } else {
      DWORD code = 0;
      const bool ended = ::GetExitCodeProcess(opened, &code) && code != STILL_ACTIVE;
      ::CloseHandle(opened);
      if (ended) return windows::os_error(ERROR_INVALID_PARAMETER);
    }
    DWORD session = 0;
    if (!::ProcessIdToSessionId(process, &session)) {
      const DWORD error = ::GetLastError();
      // A process that has gone, as POSIX tells one apart from a missing session.
      if (error == ERROR_INVALID_PARAMETER) return windows::os_error(error);
      return base::fail(missing_logon_identity_text);
    }
    return std::to_string(session);
  }
};

}  // namespace

const IdentitySource& system_identity() {
  static const SystemIdentity identity;
  return identity;
}

// Windows has no real user apart from the effective one: the token's user is both.
UserId current_user() { return token_user_id(); }

}  // namespace platform
