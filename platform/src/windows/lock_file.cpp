// LockFileEx-based lock files. Windows locks belong to the handle, so a second open of the same
// file, even in this process, conflicts with the first. The locked byte lies far past any
// content: Windows locks are mandatory, and a reader of the file must not meet them.
#include "platform/lock_file.hpp"

#include "paths.hpp"
#include "system.hpp"

namespace platform {
namespace {

OVERLAPPED lock_range() {
  OVERLAPPED range{};
  range.OffsetHigh = 0x7FFFFFFF;
  return range;
}

}  // namespace

tl::expected<LockFile, std::string> LockFile::acquire(const std::filesystem::path& path) {
  auto system = windows::system_path(path);
  if (!system) return tl::unexpected(std::move(system.error()));
  auto security = windows::private_security(false);
  if (!security) return tl::unexpected(std::move(security.error()));
  SECURITY_ATTRIBUTES attributes = security->attributes();
  // No sharing of delete: nobody removes or renames the path while it is held, so it always
  // names the locked file. The handle is not inheritable, so no child keeps the lock.
  Descriptor file(windows::from_handle(::CreateFileW(system->c_str(), GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.valid()) return windows::last_error();
  OVERLAPPED range = lock_range();
  if (!::LockFileEx(windows::to_handle(file.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &range))
    return windows::last_error();
  return LockFile(std::move(file));
}

void LockFile::remove_and_release(const std::filesystem::path& path) {
  if (!file_.valid()) return;
  file_.reset();
  // Every holder opens without sharing delete: when another took the file in the meantime, the
  // removal fails and its lock stays whole.
  if (auto system = windows::system_path(path)) (void)::DeleteFileW(system->c_str());
}

tl::expected<bool, std::string> try_lock_shared(NativeHandle file) {
  OVERLAPPED range = lock_range();
  if (::LockFileEx(windows::to_handle(file), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION) return false;
  return windows::os_error(error);
}

}  // namespace platform
