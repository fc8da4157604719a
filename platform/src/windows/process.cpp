// CreateProcessW from an argument vector: the command line quoted so that CommandLineToArgvW
// (and the C runtime) give the vector back, exactly the named handles passed on, a job object
// for a child's group. Children are waited for through the handles kept here by process id.
#include "platform/process.hpp"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>

#include <shellapi.h>

#include "command_line.hpp"
#include "paths.hpp"
#include "system.hpp"

namespace platform {
namespace {

using windows::last_error;
using windows::os_error;

// The handles of the children we started, until they are waited for.
struct Child {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

std::mutex g_children_mutex;
std::map<ProcessId, Child> g_children;

std::optional<Child> find_child(ProcessId id) {
  std::lock_guard lock(g_children_mutex);
  const auto found = g_children.find(id);
  if (found == g_children.end()) return std::nullopt;
  return found->second;
}

// An owned handle made inheritable for the one CreateProcessW call.
struct PassedHandle {
  HANDLE handle = nullptr;
  ~PassedHandle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

tl::expected<HANDLE, std::string> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return last_error();
  return copy;
}

tl::expected<HANDLE, std::string> open_null(bool write) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &attributes, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  return handle;
}

// The C runtime's block of inherited descriptors (what its spawn functions pass in
// lpReserved2): a count, one flag byte per descriptor, then the handles. The child's runtime
// opens them as those numbers.
std::vector<std::uint8_t> runtime_block(const std::vector<HANDLE>& slots) {
  constexpr std::uint8_t kOpen = 0x01, kPipe = 0x08, kDevice = 0x40;
  const auto count = static_cast<std::uint32_t>(slots.size());
  std::vector<std::uint8_t> block(sizeof(std::uint32_t) + count * (1 + sizeof(HANDLE)));
  std::memcpy(block.data(), &count, sizeof count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t flags = 0;
    if (slots[i] != nullptr) {
      flags = kOpen;
      const DWORD type = ::GetFileType(slots[i]);
      if (type == FILE_TYPE_PIPE) flags |= kPipe;
      if (type == FILE_TYPE_CHAR) flags |= kDevice;
    }
    block[sizeof count + i] = flags;
    HANDLE value = slots[i] != nullptr ? slots[i] : INVALID_HANDLE_VALUE;
    std::memcpy(block.data() + sizeof count + count + i * sizeof(HANDLE), &value, sizeof(HANDLE));
  }
  return block;
}

struct AttributeList {
  std::vector<std::uint8_t> storage;
  bool ready = false;
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
  ~AttributeList() {
    if (ready) ::DeleteProcThreadAttributeList(get());
  }
};

// Whether this process runs inside a job.
bool in_job() {
  BOOL inside = FALSE;
  return ::IsProcessInJob(::GetCurrentProcess(), nullptr, &inside) && inside;
}

}  // namespace

tl::expected<ProcessId, std::string> spawn_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   const SpawnOptions& options) {
  auto application = windows::system_path(program);
  if (!application) return tl::unexpected(std::move(application.error()));
  // A batch file runs in cmd.exe, which reads the command line by rules of its own: an
  // argument quoted for CommandLineToArgvW could run commands there. Programs only.
  std::wstring extension = program.extension().native();
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  if (extension == L".bat" || extension == L".cmd") return os_error(ERROR_BAD_EXE_FORMAT);
  auto command = windows::command_line(program.native(), arguments);
  if (!command) return tl::unexpected(std::move(command.error()));

  // The standard streams: ours, the null device, or the named handles; each an inheritable copy.
  PassedHandle standard[3];
  const DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    tl::expected<HANDLE, std::string> chosen = nullptr;
    if (options.null_stdio) {
      chosen = open_null(i != 0);
    } else if (HANDLE ours = ::GetStdHandle(kStandard[i]); ours != nullptr && ours != INVALID_HANDLE_VALUE) {
      chosen = inheritable_copy(ours);
    }
    if (!chosen) return tl::unexpected(std::move(chosen.error()));
    standard[i].handle = *chosen;
  }
  if (options.standard_output) {
    auto chosen = inheritable_copy(windows::to_handle(*options.standard_output));
    if (!chosen) return tl::unexpected(std::move(chosen.error()));
    ::CloseHandle(std::exchange(standard[1].handle, *chosen));
  }
  if (options.error_log) {
    auto log = windows::system_path(*options.error_log);
    if (!log) return tl::unexpected(std::move(log.error()));
    auto security = windows::private_security(false);
    if (!security) return tl::unexpected(std::move(security.error()));
    SECURITY_ATTRIBUTES attributes = security->attributes(true);
    HANDLE file = ::CreateFileW(log->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    if (standard[2].handle != nullptr) ::CloseHandle(standard[2].handle);
    standard[2].handle = file;
  }
  std::vector<PassedHandle> passed(options.inherited.size());
  std::vector<HANDLE> slots = {standard[0].handle, standard[1].handle, standard[2].handle};
  for (std::size_t i = 0; i < options.inherited.size(); ++i) {
    const InheritedHandle& named = options.inherited[i];
    if (named.slot < 3 || named.slot > 255 || named.handle == invalid_handle) return os_error(ERROR_INVALID_HANDLE);
    auto copy = inheritable_copy(windows::to_handle(named.handle));
    if (!copy) return tl::unexpected(std::move(copy.error()));
    passed[i].handle = *copy;
    if (slots.size() <= static_cast<std::size_t>(named.slot)) slots.resize(static_cast<std::size_t>(named.slot) + 1);
    slots[static_cast<std::size_t>(named.slot)] = *copy;
  }

  // Only these handles pass on, whatever else of ours is inheritable.
  std::vector<HANDLE> handle_list;
  for (HANDLE handle : slots) {
    if (handle != nullptr && std::find(handle_list.begin(), handle_list.end(), handle) == handle_list.end())
      handle_list.push_back(handle);
  }
  AttributeList attributes;
  SIZE_T attributes_size = 0;
  (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  attributes.storage.resize(attributes_size);
  if (!::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &attributes_size)) return last_error();
  attributes.ready = true;
  if (!handle_list.empty() &&
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle_list.data(),
                                   handle_list.size() * sizeof(HANDLE), nullptr, nullptr))
    return last_error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard[0].handle;
  startup.StartupInfo.hStdOutput = standard[1].handle;
  startup.StartupInfo.hStdError = standard[2].handle;
  startup.lpAttributeList = attributes.get();
  std::vector<std::uint8_t> block;
  if (slots.size() > 3) {
    block = runtime_block(slots);
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
    startup.StartupInfo.lpReserved2 = block.data();
  }

  std::wstring environment;
  if (options.environment) {
    for (const std::string& entry : *options.environment) {
      environment += windows::to_wide(entry);
      environment.push_back(L'\0');
    }
    if (options.environment->empty()) environment.push_back(L'\0');
    environment.push_back(L'\0');
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  // Detached: no console of ours, and none of the console's control events reach it.
  if (options.new_session) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  if (options.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;

  // A detached program leaves whatever job holds us (a terminal's, a launcher's), so that it
  // outlives them as it outlives us; a job that forbids it leaves the program in it.
  const bool breakaway = options.new_session && in_job();

  HANDLE job = nullptr;
  if (options.new_process_group) {
    job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return last_error();
    // A group that is not detached ends with us, as a browser must end with its program.
    if (!options.new_session) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      // Its own detached starts may leave it.
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
      (void)::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
  }

  PROCESS_INFORMATION started{};
  std::wstring command_text = std::move(*command);
  const auto create = [&](DWORD creation_flags) {
    return ::CreateProcessW(application->c_str(), command_text.data(), nullptr, nullptr,
                            handle_list.empty() ? FALSE : TRUE, creation_flags,
                            options.environment ? environment.data() : nullptr, nullptr, &startup.StartupInfo,
                            &started);
  };
  bool created = create(breakaway ? flags | CREATE_BREAKAWAY_FROM_JOB : flags);
  if (!created && breakaway && ::GetLastError() == ERROR_ACCESS_DENIED) created = create(flags);
  if (!created) {
    const DWORD error = ::GetLastError();
    if (job != nullptr) ::CloseHandle(job);
    return os_error(error);
  }
  if (job != nullptr && !::AssignProcessToJobObject(job, started.hProcess)) {
    ::CloseHandle(job);
    job = nullptr;
  }
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  const auto id = static_cast<ProcessId>(started.dwProcessId);
  std::lock_guard lock(g_children_mutex);
  g_children[id] = Child{started.hProcess, job};
  return id;
}

tl::expected<int, std::string> wait_process(ProcessId child) {
  const auto found = find_child(child);
  if (!found) return os_error(ERROR_INVALID_PARAMETER);
  if (::WaitForSingleObject(found->process, INFINITE) != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!::GetExitCodeProcess(found->process, &code)) return last_error();
  {
    std::lock_guard lock(g_children_mutex);
    g_children.erase(child);
  }
  ::CloseHandle(found->process);
  if (found->job != nullptr) ::CloseHandle(found->job);
  return static_cast<int>(code);
}

bool wait_process_end(ProcessId child, std::chrono::milliseconds timeout) {
  const auto found = find_child(child);
  if (!found) return false;
  const auto wait = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
  return ::WaitForSingleObject(found->process, wait) == WAIT_OBJECT_0;
}

// The exit code a child ended from outside shows: as a POSIX child killed by SIGKILL.
constexpr UINT kEndedExitCode = 128 + 9;

void end_process_group(ProcessId leader) {
  const auto found = find_child(leader);
  if (!found) return;
  if (found->job != nullptr) {
    ::TerminateJobObject(found->job, kEndedExitCode);
  } else {
    ::TerminateProcess(found->process, kEndedExitCode);
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (parsed == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(windows::to_utf8(parsed[i]));
  ::LocalFree(parsed);
  return arguments;
}

tl::expected<std::filesystem::path, std::string> current_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return last_error();
    if (length < path.size()) {
      path.resize(length);
      return windows::shown_path(windows::without_long_prefix(std::move(path)));
    }
    path.resize(path.size() * 2);
  }
}

ProcessId current_process_id() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

bool running_as_superuser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
  ::CloseHandle(token);
  return elevated;
}

bool is_executable_file(const std::filesystem::path& path) {
  auto system = windows::system_path(path);
  if (!system) return false;
  const DWORD attributes = ::GetFileAttributesW(system->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  std::wstring extension = path.extension().native();
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  return extension == L".exe" || extension == L".com";
}

// Windows has no SIGPIPE: a write to a closed pipe fails with ERROR_NO_DATA already.
void ignore_broken_pipe_signal() {}

}  // namespace platform
