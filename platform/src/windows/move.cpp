// The move of a finished file over its target on Windows: replaced in one step and on disk
// before the call returns.
#include "platform/files.hpp"

#include <windows.h>

namespace platform {

int move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return static_cast<int>(::GetLastError());
}

bool is_target_in_use(int error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace platform
