// Handles on Windows: CloseHandle, ReadFile/WriteFile, anonymous pipes, and the C runtime's
// numbered descriptors a program was started with.
#include "platform/descriptor.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <thread>

#include "overlapped_call.hpp"
#include "system.hpp"

namespace platform {
namespace {

IoError io_error(DWORD error) {
  return IoError{false, error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED,
                 base::os_error_text(static_cast<int>(error))};
}

}  // namespace

void Descriptor::reset(NativeHandle handle) {
  if (handle_ != invalid_handle) ::CloseHandle(windows::to_handle(handle_));
  handle_ = handle;
}

int Descriptor::close() {
  if (handle_ == invalid_handle) return 0;
  return ::CloseHandle(windows::to_handle(std::exchange(handle_, invalid_handle))) ? 0
                                                                                  : static_cast<int>(::GetLastError());
}

// A pipe's end may be overlapped (the named pipe's are): its transfers go with an OVERLAPPED and
// are waited for, which on a handle opened without the flag is the same as a plain call. A file
// keeps the plain call, which moves its position.
static bool is_pipe(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_PIPE; }

// The end of the stream: the writer closed its end (an anonymous pipe says "broken", a named
// pipe "broken" or "not connected" once the other end is gone).
static bool ended(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_PIPE_NOT_CONNECTED;
}

tl::expected<std::size_t, IoError> read_some(NativeHandle handle, char* data, std::size_t size) {
  const HANDLE native = windows::to_handle(handle);
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD error = 0;
  DWORD got = 0;
  if (is_pipe(native)) {
    windows::OverlappedCall call;
    if (!call.valid()) return tl::unexpected(io_error(::GetLastError()));
    const BOOL started = ::ReadFile(native, data, wanted, nullptr, call.get());
    const windows::CallEnd end = windows::finish_call(native, call, started, INFINITE);
    error = end.error;
    got = end.bytes;
  } else if (!::ReadFile(native, data, wanted, &got, nullptr)) {
    error = ::GetLastError();
  }
  if (error == 0) return got;
  if (ended(error)) return 0;
  return tl::unexpected(io_error(error));
}

tl::expected<std::size_t, IoError> write_some(NativeHandle handle, std::string_view bytes) {
  const HANDLE native = windows::to_handle(handle);
  const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  if (is_pipe(native)) {
    windows::OverlappedCall call;
    if (!call.valid()) return tl::unexpected(io_error(::GetLastError()));
    const BOOL started = ::WriteFile(native, bytes.data(), size, nullptr, call.get());
    const windows::CallEnd end = windows::finish_call(native, call, started, INFINITE);
    // ERROR_NO_DATA: the reader closed its end (the pipe is being closed).
    if (end.error != 0) return tl::unexpected(io_error(end.error));
    return end.bytes;
  }
  DWORD written = 0;
  if (::WriteFile(native, bytes.data(), size, &written, nullptr)) return written;
  return tl::unexpected(io_error(::GetLastError()));
}

tl::expected<void, std::string> write_all(NativeHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = write_some(handle, bytes);
    if (!written) return tl::unexpected(std::move(written.error().text));
    if (*written == 0) return windows::os_error(ERROR_WRITE_FAULT);
    bytes.remove_prefix(*written);
  }
  return {};
}

tl::expected<bool, std::string> wait_ready(NativeHandle handle, Readiness readiness, std::chrono::milliseconds timeout) {
  // Anonymous pipes cannot be waited on: a pipe is asked how much it holds, a few times a
  // millisecond apart. A file, a full pipe's writer and a console are taken as ready.
  if (readiness == Readiness::writable) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(windows::to_handle(handle), nullptr, 0, nullptr, &available, nullptr)) return true;
    if (available > 0) return true;
    if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

tl::expected<Pipe, std::string> create_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Not inheritable: a spawned program gets an end only when it is named (SpawnOptions::inherited).
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  if (!::CreatePipe(&read_end, &write_end, &security, 0)) return windows::last_error();
  Pipe pipe;
  pipe.read_end.reset(windows::from_handle(read_end));
  pipe.write_end.reset(windows::from_handle(write_end));
  return pipe;
}

tl::expected<Descriptor, std::string> adopt_inherited(NativeHandle handle) {
  // The number is the C runtime's descriptor the handle came in as (the runtime's block of
  // inherited handles); the handle is duplicated out of it, kept from children, and the number closed.
  if (handle < 0 || handle > 2048) return windows::os_error(ERROR_INVALID_HANDLE);
  const intptr_t inherited = ::_get_osfhandle(static_cast<int>(handle));
  if (inherited == -1 || inherited == -2) return windows::os_error(ERROR_INVALID_HANDLE);
  HANDLE own = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(inherited), ::GetCurrentProcess(), &own, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
    return windows::last_error();
  ::_close(static_cast<int>(handle));
  return Descriptor(windows::from_handle(own));
}

}  // namespace platform
