// Child modes of the Windows test binary. A test runs this binary again with
// QUILLET_PLATFORM_CHILD set; the child does its one job before GoogleTest starts and exits with
// a status the parent reads.
#include <io.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "../test_support.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/lock_file.hpp"
#include "system.hpp"

namespace platform::test {
namespace {

constexpr std::string_view kModeVariable = "QUILLET_PLATFORM_CHILD";

// The arguments after the program's, as program_arguments and as the C runtime read them, each
// followed by a NUL, the two lists apart by "--runtime--".
int report_arguments(const std::string& file) {
  const std::vector<std::string> arguments = program_arguments(__argc, __argv);
  std::string out;
  for (std::size_t i = 1; i < arguments.size(); ++i) out += arguments[i] + '\0';
  out += "--runtime--";
  for (int i = 1; i < __argc; ++i) out += std::string(__argv[i]) + '\0';
  std::ofstream(std::filesystem::path(windows::to_wide(file)), std::ios::binary) << out;
  return 0;
}

int child_mode(std::string_view mode) {
  if (mode.starts_with("lock:")) return LockFile::acquire(windows::to_wide(std::string(mode.substr(5)))) ? 0 : 1;
  if (mode == "pause") {
    for (;;) ::Sleep(INFINITE);
  }
  if (mode.starts_with("exit:")) return std::atoi(std::string(mode.substr(5)).c_str());
  if (mode.starts_with("arguments:")) return report_arguments(std::string(mode.substr(10)));
  // Writes "slot 3" to the handle it was given as the runtime's descriptor 3, and to standard
  // error "to the log".
  if (mode == "write-slot-3") {
    auto adopted = adopt_inherited(3);
    if (!adopted || ::_get_osfhandle(3) != -1) return 1;
    std::fputs("to the log", stderr);
    return write_all(adopted->get(), "slot 3") ? 0 : 2;
  }
  // 0 when the handle value given does not name a handle here.
  if (mode.starts_with("no-handle:")) {
    DWORD flags = 0;
    const auto value = static_cast<std::intptr_t>(std::stoll(std::string(mode.substr(10))));
    return ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  // Starts a group that must end with this process, writes its id to the file and leaves.
  if (mode.starts_with("group:")) {
    SpawnOptions options;
    options.null_stdio = true;
    options.new_process_group = true;
    auto child = spawn_self("pause", {}, options);
    if (!child) return 2;
    return write_file_atomic(windows::to_wide(std::string(mode.substr(6))), std::to_string(*child)) ? 0 : 3;
  }
  // Starts a detached program from inside a group that ends with this process, writes its id
  // to the file and leaves.
  if (mode.starts_with("detach:")) {
    SpawnOptions options;
    options.null_stdio = true;
    options.new_session = true;
    auto child = spawn_self("pause", {}, options);
    if (!child) return 2;
    return write_file_atomic(windows::to_wide(std::string(mode.substr(7))), std::to_string(*child)) ? 0 : 3;
  }
  if (mode.starts_with("standard-output")) {
    std::fputs("to standard output", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return 99;
}

bool run_child_mode_if_asked() {
  const auto value = get_environment(std::string(kModeVariable));
  if (!value) return false;
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(child_mode(*value)));
}

[[maybe_unused]] const bool kChildModeHandled = run_child_mode_if_asked();

}  // namespace

std::vector<std::string> environment_with(const std::string& entry) {
  std::vector<std::string> environment;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* item = block; *item != L'\0'; item += std::wcslen(item) + 1) {
    std::string text = windows::to_utf8(item);
    if (!text.starts_with(std::string(kModeVariable) + "=")) environment.push_back(std::move(text));
  }
  ::FreeEnvironmentStringsW(block);
  environment.push_back(std::string(kModeVariable) + "=" + entry);
  return environment;
}

tl::expected<ProcessId, std::string> spawn_self(const std::string& mode_entry, const std::vector<std::string>& arguments,
                                                SpawnOptions options) {
  auto self = current_executable_path();
  if (!self) return tl::unexpected(self.error());
  options.environment = environment_with(mode_entry);
  return spawn_process(*self, arguments, options);
}

}  // namespace platform::test
