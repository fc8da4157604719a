// The real identity on Linux: the effective uid, and the audit session id of /proc/<pid>.
#include "platform/identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "user_ids.hpp"
#include "base/try.hpp"

namespace platform {
namespace {

class SystemIdentity final : public IdentitySource {
 public:
  UserId user() const override { return user_id_of(::geteuid()); }
  tl::expected<std::string, std::string> own_logon_session() const override { return read_session("/proc/self"); }
  tl::expected<std::string, std::string> logon_session(ProcessId process) const override {
    if (process <= 0) return base::fail(missing_logon_identity_text);
    return read_session("/proc/" + std::to_string(process));
  }

 private:
  static tl::expected<std::string, std::string> read_session(const std::string& process) {
    auto text = read_file(process + "/sessionid");
    if (!text) {
      // Tell a process that has gone from a kernel that keeps no session ids.
      struct stat st {};
      if (::stat(process.c_str(), &st) != 0 && errno == ENOENT) return tl::unexpected(base::os_error_text(ESRCH));
      return base::fail(missing_logon_identity_text);
    }
    std::string& value = *text;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) {
      return base::fail(missing_logon_identity_text);
    }
    return std::move(value);
  }
};

}  // namespace

const IdentitySource& system_identity() {
  static const SystemIdentity identity;
  return identity;
}

UserId current_user() { return user_id_of(::getuid()); }

}  // namespace platform
