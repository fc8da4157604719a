// Closing an owned handle, for a Windows build that has the named pipe before the rest of the
// handle facilities (descriptor.cpp, which then takes this file's place).
#include <windows.h>

#include "platform/descriptor.hpp"

namespace platform {

void Descriptor::reset(NativeHandle handle) {
  if (handle_ != invalid_handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = handle;
}

int Descriptor::close() {
  if (handle_ == invalid_handle) return 0;
  const BOOL closed = ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, invalid_handle)));
  return closed ? 0 : static_cast<int>(::GetLastError());
}

}  // namespace platform
