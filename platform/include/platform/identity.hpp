// Who a process is, as far as private local endpoints care: its user and its log-on session.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "platform/process.hpp"

namespace platform {

inline constexpr std::string_view missing_logon_identity_text = "Missing logon identity";

// A user account as the system names it: the decimal uid here, the SID string on Windows. The
// text is also the user part of the agent pipe's name.
class UserId {
 public:
  UserId() = default;
  explicit UserId(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  friend bool operator==(const UserId&, const UserId&) = default;

 private:
  std::string text_;
};

// The user is our effective user (the one the system records of a peer); the log-on session is
// a decimal session id, where 4294967295 ("no log-in session") is an ordinary value shared by
// every process outside one.
class IdentitySource {
 public:
  virtual ~IdentitySource() = default;
  virtual UserId user() const = 0;
  virtual tl::expected<std::string, std::string> own_logon_session() const = 0;
  // Of another process. A process id of 0 or less (a peer the system could not name) has none.
  virtual tl::expected<std::string, std::string> logon_session(ProcessId process) const = 0;
};

// The real identity. An unreadable or malformed session gives "Missing logon identity"; a
// process that no longer exists gives the OS error.
const IdentitySource& system_identity();

// The real (not effective) user of this process.
UserId current_user();

}  // namespace platform
