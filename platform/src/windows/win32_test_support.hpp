// What the Win32 backends' tests under Wine share: the X side's programs and files, a log of
// what listeners heard, windows of the test, and a UI thread with a broadcast receiver.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/utf8.hpp"
#include "platform/autostart.hpp"
#include "platform/choice.hpp"
#include "platform/facilities.hpp"
#include "platform/process.hpp"
#include "platform/status_notifier.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/ui_thread.hpp"
#include "system.hpp"
#include "platform/win32_desktop.hpp"

namespace platform::win32_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the system may take to pass on a change (Wine's clipboard bridge polls the X side).
inline constexpr auto kSystemWait = 10s;

// The folder the X side shares with us: its Unix path, and ours (Wine's Z: is the Unix root).
inline std::string unix_temp() {
  const char* dir = std::getenv("QUILLET_UNIX_TEMP");
  return dir != nullptr ? dir : "";
}
inline fs::path windows_path_of(const std::string& unix_path) {
  std::wstring wide = L"Z:" + windows::to_wide(unix_path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return fs::path(wide);
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Ran {
  int status = -1;
  std::string output;
};

// Runs a program and waits for it; its exit status and standard output. A Unix program (the X
// side's) is started by Wine as it is.
inline Ran run(const fs::path& program, const std::vector<std::string>& arguments) {
  static int count = 0;
  const fs::path out = windows_path_of(unix_temp() + "/out" + std::to_string(++count));
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  SpawnOptions options;
  options.null_stdio = true;
  options.standard_output = windows::from_handle(file);
  auto child = spawn_process(program, arguments, options);
  CloseHandle(file);
  if (!child) return {-1, child.error()};
  const auto status = wait_process(*child);
  return {status.value_or(-1), read_file(out)};
}
// A program of the X side. Wine starts a Unix program as it is, without a process to wait for:
// a shell script runs it and leaves its status in a file once it has ended.
inline Ran run_x(const std::string& program, const std::vector<std::string>& arguments) {
  static int count = 0;
  const std::string base = unix_temp() + "/x" + std::to_string(++count);
  std::string script = "exec >'" + base + ".out' 2>&1\n'/usr/bin/" + program + "'";
  for (const auto& argument : arguments) {
    std::string quoted;
    for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    script += " '" + quoted + "'";
  }
  script += "\necho $? >'" + base + ".tmp' && mv '" + base + ".tmp' '" + base + ".status'\n";
  write_file(windows_path_of(base + ".sh"), script);
  SpawnOptions options;
  options.null_stdio = true;
  (void)spawn_process(windows_path_of("/bin/sh"), {base + ".sh"}, options);
  const auto deadline = std::chrono::steady_clock::now() + 2 * kSystemWait;
  const fs::path status = windows_path_of(base + ".status");
  while (!fs::exists(status) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!fs::exists(status)) return {-1, "(" + program + " did not end)"};
  return {std::atoi(read_file(status).c_str()), read_file(windows_path_of(base + ".out"))};
}

inline std::string utf16le_with_zero(std::string_view utf8) {
  std::string out;
  for (const char16_t unit : base::utf8_to_utf16(utf8)) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  out.append(2, '\0');
  return out;
}
// The text of CF_UNICODETEXT bytes, up to the first zero unit.
inline std::string text_of_utf16le(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return base::utf16_to_utf8(units).value_or("(broken UTF-16)");
}

// What a listener heard, waited for with the system's pace.
class Heard {
 public:
  void add(std::string what) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(what));
    }
    changed_.notify_all();
  }
  bool wait_for(const std::string& what, std::chrono::seconds limit = kSystemWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(items_.begin(), items_.end(), what) != items_.end(); });
  }
  std::size_t count(const std::string& what) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(items_.begin(), items_.end(), what));
  }
  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
};

inline std::string name_of(Broadcast broadcast) {
  switch (broadcast) {
    case Broadcast::setting_change: return "setting";
    case Broadcast::display_change: return "display";
    case Broadcast::power_setting_change: return "power setting";
    case Broadcast::power_resume: return "resume";
    case Broadcast::power_other: return "power";
    case Broadcast::composition_changed: return "composition";
    case Broadcast::colorization_changed: return "colorization";
    case Broadcast::clipboard_update: return "clipboard";
  }
  return "?";
}

// A window class whose messages are told to the test's log.
inline Heard* g_window_log = nullptr;
inline LRESULT CALLBACK logging_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_window_log != nullptr) {
    if (message == WM_APP) g_window_log->add("message");
    if (message == WM_TIMER) {
      KillTimer(window, wparam);
      g_window_log->add(is_ui_thread() ? "timer on the UI thread" : "timer elsewhere");
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
inline HWND make_window(DWORD style, HWND parent, const wchar_t* title) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = logging_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Quillet.Test";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  return CreateWindowExW(0, L"Quillet.Test", title, style, 0, 0, 300, 200, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// A UI thread with a receiver of the system's broadcasts, as the program has.
class Win32Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui.start());
    auto made = ui.call([this] {
      return desktop.create_receiver([this](Broadcast b) { heard.add(name_of(b) + (is_ui_thread() ? "" : " elsewhere")); });
    });
    ASSERT_TRUE(made && *made) << (made ? made->error() : made.error());
    receiver = **made;
  }
  void TearDown() override {
    (void)ui.call([this] { desktop.release(receiver); });
    ui.quit();
  }

  Desktop& desktop = windows::win32_desktop();
  UiThread ui;
  Heard heard;
  HookId receiver = 0;
};

}  // namespace platform::win32_test
