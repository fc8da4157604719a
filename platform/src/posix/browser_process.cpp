// No App Paths register here; the Chromium profile's "SingletonLock" names its holder.
#include "platform/browser_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace platform {

std::optional<std::filesystem::path> registered_program(std::string_view) { return std::nullopt; }

bool browser_profile_in_use(const std::filesystem::path& profile) {
  // "<host>-<pid>": a holder of another host, or one that is gone, holds nothing of ours.
  char target[512];
  const auto length = ::readlink((profile / "SingletonLock").c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  const std::string text(target, static_cast<std::size_t>(length));
  const auto dash = text.rfind('-');
  if (dash == std::string::npos) return false;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || text.substr(0, dash) != host) return false;
  long pid = 0;
  const auto [end, ec] = std::from_chars(text.data() + dash + 1, text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
