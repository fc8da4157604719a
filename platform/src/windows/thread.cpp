// Threads with a chosen stack size (CreateThread), named where the system can (Windows 10 1607
// and later have SetThreadDescription; it is looked up, not linked).
#include "platform/thread.hpp"

#include "system.hpp"

namespace platform {
namespace {

// Runs a function on a new thread of a given stack size and blocks until it returns, so the Job
// can live in the caller's frame and be passed by address.
struct Job {
  std::function<void()> fn;
  std::string name;
};

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void name_thread(const std::string& name) {
  // Looked up once, on first use; a null result leaves threads unnamed.
  static const auto set_description = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(found));
  }();
  if (set_description != nullptr) (void)set_description(::GetCurrentThread(), windows::to_wide(name).c_str());
}

DWORD WINAPI run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  name_thread(job->name);
  job->fn();
  return 0;
}

}  // namespace

tl::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                                         std::function<void()> fn) {
  Job job{std::move(fn), name};
  // The flag makes stack_bytes the reserved size; without it the number would set the initially
  // committed size.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, &run_job, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return windows::last_error();
  const DWORD waited = ::WaitForSingleObject(thread, INFINITE);
  // Read before CloseHandle, which could overwrite the thread's last error.
  const DWORD error = waited == WAIT_OBJECT_0 ? 0 : ::GetLastError();
  ::CloseHandle(thread);
  if (error != 0) return windows::os_error(error);
  return {};
}

}  // namespace platform
