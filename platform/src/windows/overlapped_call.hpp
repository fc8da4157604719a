// One synchronous transfer on a handle that may have been opened for overlapped I/O (a named
// pipe's ends are): the call is started with an OVERLAPPED and its end waited for here, since on
// such a handle a call without one may report completion before the bytes moved. Private to the
// Windows sources.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform::windows {

// An event for one synchronous use of an overlapped handle: each thread keeps one (a started
// call resets it), which saves two system calls a transfer. Its low bit set keeps the
// completion from the handle's completion port, where an Asio stream may have put it.
class OverlappedCall {
 public:
  OverlappedCall() : event_(thread_event()) {
    overlapped_.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event_) | 1);
  }
  OverlappedCall(const OverlappedCall&) = delete;
  OverlappedCall& operator=(const OverlappedCall&) = delete;

  bool valid() const { return event_ != nullptr; }
  OVERLAPPED* get() { return &overlapped_; }
  HANDLE event() const { return event_; }

 private:
  static HANDLE thread_event() {
    struct Owned {
      HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      ~Owned() {
        if (event != nullptr) ::CloseHandle(event);
      }
    };
    thread_local Owned owned;
    return owned.event;
  }

  HANDLE event_;
  OVERLAPPED overlapped_{};
};

// The result of a started call: its byte count, or the error code of the call or of its end.
// `wait_ms` bounds the wait for a pending call; a call still pending then is cancelled, and
// what it moved before the cancel counts.
struct CallEnd {
  DWORD bytes = 0;
  DWORD error = 0;
  bool timed_out = false;
};

inline CallEnd finish_call(HANDLE handle, OverlappedCall& call, BOOL started, DWORD wait_ms) {
  CallEnd end;
  if (!started) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) {
      end.error = error;
      return end;
    }
    if (::WaitForSingleObject(call.event(), wait_ms) == WAIT_TIMEOUT) {
      ::CancelIoEx(handle, call.get());
      end.timed_out = true;
    }
  }
  if (!::GetOverlappedResult(handle, call.get(), &end.bytes, TRUE)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_OPERATION_ABORTED) end.error = error;
  }
  return end;
}

}  // namespace platform::windows
