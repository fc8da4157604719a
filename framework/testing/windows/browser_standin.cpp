// A Windows program standing in for the Chromium-based browser in tests: started as the
// framework starts the browser, it takes the DevTools pipe from its C runtime's descriptors 3
// and 4, writes what it was handed into <profile>\standin-report.json, answers the commands the
// framework sends (each one's method is appended to <profile>\standin-received.txt) and makes a
// real top-level window for every app window asked of it, each an OLE drop target as Chromium's
// are (a drop appends "drop <window title> <path>" per file to standin-received.txt). Like Chromium it holds
// <profile>\lockfile open without sharing; a second start on the same profile hands its
// "--app=" argument to the first over a named pipe and ends with status 0.
// QUILLET_STANDIN_MODE chooses a fault: "exit" ends at once with status 3, "silent" never
// answers, "flood" sends 40 MB without a message end, "garbage" sends text that is no
// DevTools message before each answer. QUILLET_STANDIN_PROBE names a handle value of the
// starting program that must not have reached us.
// "browser_standin.exe --report-windows" prints, for every window of the program's own class
// (QuilletWebView) on the desktop, its frame and place and the page window it holds, and ends.
// "--cover-screen" shows a borderless window over the whole primary monitor in front, as a
// full-screen program does, until "--uncover" closes it; "--power N" broadcasts WM_POWERBROADCAST with
// wParam N to every top-level window, as the system does, and ends.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <ole2.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.hpp"
#include "json/write.hpp"

namespace {

constexpr UINT kMakeWindow = WM_APP + 1;

std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string mode;
std::wstring profile;
HWND messenger = nullptr;
HANDLE to_us = INVALID_HANDLE_VALUE;
HANDLE from_us = INVALID_HANDLE_VALUE;
std::mutex write_mutex;
std::mutex state_mutex;
int next_target = 1;
std::map<std::string, HWND> windows_by_target;

void append(const std::wstring& file, const std::string& line) {
  std::FILE* out = ::_wfopen((profile + L"\\" + file).c_str(), L"ab");
  if (out == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fclose(out);
}

void send_raw(const std::string& text) {
  std::lock_guard lock(write_mutex);
  DWORD written = 0;
  ::WriteFile(from_us, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void send(const json::Value& message) {
  if (mode == "garbage") send_raw(std::string("{not devtools", 13) + '\0' + "[]" + '\0');
  std::string text;
  json::write_value(text, message);
  text.push_back('\0');
  send_raw(text);
}

// Makes a top-level window on the main thread, which pumps its messages.
HWND make_window(const std::string& title) {
  std::wstring text = wide(title);
  return reinterpret_cast<HWND>(::SendMessageW(messenger, kMakeWindow, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

// A page target with a window of its own, announced as Chromium announces it.
std::string new_target(const std::string& url, const std::string& title) {
  std::string id;
  {
    std::lock_guard lock(state_mutex);
    id = "T" + std::to_string(next_target++);
  }
  HWND window = make_window(title);
  {
    std::lock_guard lock(state_mutex);
    windows_by_target[id] = window;
  }
  send(json::Object{{"method", "Target.targetCreated"},
                    {"params", json::Object{{"targetInfo", json::Object{{"targetId", id}, {"type", "page"}, {"url", url},
                                                                        {"title", title}, {"attached", false}}}}}});
  return id;
}

// "--app=data:text/html,<title>T</title>" → the data URL and T.
void open_app(const std::string& argument) {
  const std::string url = argument.substr(6);
  std::string title = url;
  if (const auto start = url.find("<title>"), end = url.find("</title>");
      start != std::string::npos && end != std::string::npos && end > start)
    title = url.substr(start + 7, end - start - 7);
  new_target(url, title);
}

json::Value answer(const std::string& method, const json::Value& params) {
  if (method == "Browser.getVersion") return json::Object{{"product", "StandIn/1.0"}, {"protocolVersion", "1.3"}};
  if (method == "Target.createTarget") {
    const auto* url = params.find("url");
    const std::string text = url && url->is_string() ? url->as_string() : "about:blank";
    return json::Object{{"targetId", new_target(text, text)}};
  }
  if (method == "Target.attachToTarget") {
    const auto* id = params.find("targetId");
    return json::Object{{"sessionId", "S" + (id && id->is_string() ? id->as_string() : std::string())}};
  }
  if (method == "Browser.getWindowForTarget") {
    const auto* id = params.find("targetId");
    std::lock_guard lock(state_mutex);
    const auto found = windows_by_target.find(id && id->is_string() ? id->as_string() : "");
    const auto window = found == windows_by_target.end() ? 0 : reinterpret_cast<std::uintptr_t>(found->second);
    return json::Object{{"windowId", static_cast<std::uint64_t>(window & 0x7fffffff)}};
  }
  if (method == "Page.addScriptToEvaluateOnNewDocument") return json::Object{{"identifier", "1"}};
  if (method == "Page.navigate") return json::Object{{"frameId", "F1"}};
  return json::Object{};
}

// What the runtime handed us as descriptors 3 and 4, and whether anything else came along.
void report_start(const std::string& command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  json::Object report;
  std::uint32_t count = 0;
  if (startup.cbReserved2 >= sizeof count && startup.lpReserved2 != nullptr) {
    std::memcpy(&count, startup.lpReserved2, sizeof count);
    std::string flags = "[";
    for (std::uint32_t i = 0; i < count && sizeof count + i < startup.cbReserved2; ++i) {
      if (i > 0) flags += ",";
      flags += std::to_string(startup.lpReserved2[sizeof count + i]);
    }
    report.insert_or_assign("flags", *json::parse(flags + "]"));
  }
  report.insert_or_assign("count", static_cast<std::uint64_t>(count));
  report.insert_or_assign("command_line", command_line);
  for (int fd : {3, 4, 5}) {
    const intptr_t handle = ::_get_osfhandle(fd);
    std::string kind = "none";
    if (handle != -1 && handle != -2) kind = ::GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_PIPE ? "pipe" : "other";
    report.insert_or_assign("fd" + std::to_string(fd), kind);
  }
  if (const char* probe = std::getenv("QUILLET_STANDIN_PROBE")) {
    DWORD flags = 0;
    const auto value = static_cast<std::uintptr_t>(std::strtoull(probe, nullptr, 10));
    report.insert_or_assign("probe_present", ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0);
  }
  std::string text;
  json::write_value(text, json::Value(std::move(report)));
  std::FILE* out = ::_wfopen((profile + L"\\standin-report.json").c_str(), L"wb");
  if (out != nullptr) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
}

void serve_pipe() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(to_us, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
    buffer.append(chunk, got);
    std::size_t start = 0;
    for (auto end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0', start)) {
      const std::string text = buffer.substr(start, end - start);
      start = end + 1;
      const auto message = json::parse(text);
      if (!message || !message->is_object()) continue;
      const auto* method = message->find("method");
      const auto* id = message->find("id");
      if (!method || !method->is_string()) continue;
      std::string line = method->as_string();
      if (line == "Page.navigate" || line == "Page.setWebLifecycleState") {
        const auto* params = message->find("params");
        const auto* value = params ? params->find(line == "Page.navigate" ? "url" : "state") : nullptr;
        if (value && value->is_string()) line += " " + value->as_string();
      }
      append(L"standin-received.txt", line);
      if (method->as_string() == "Browser.close") ::ExitProcess(0);
      if (mode == "silent") continue;
      static const json::Value none;
      const auto* params = message->find("params");
      json::Object reply;
      reply.insert_or_assign("id", id ? *id : none);
      reply.insert_or_assign("result", answer(method->as_string(), params ? *params : none));
      if (const auto* session = message->find("sessionId")) reply.insert_or_assign("sessionId", *session);
      send(json::Value(std::move(reply)));
    }
    buffer.erase(0, start);
  }
  ::ExitProcess(0);
}

std::wstring handover_pipe_name() {
  std::uint64_t hash = 1469598103934665603ull;
  for (wchar_t c : profile) hash = (hash ^ static_cast<std::uint64_t>(::towlower(c))) * 1099511628211ull;
  return L"\\\\.\\pipe\\quillet-standin-" + std::to_wstring(hash);
}

// Later starts on our profile hand their "--app=" argument over, one per connection.
void serve_handovers() {
  for (;;) {
    HANDLE pipe = ::CreateNamedPipeW(handover_pipe_name().c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                                     0, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      std::string text;
      char chunk[4096];
      DWORD got = 0;
      while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
      append(L"standin-received.txt", "handover " + text);
      if (text.rfind("--app=", 0) == 0) std::thread(open_app, text).detach();
    }
    ::CloseHandle(pipe);
  }
}

std::string narrow(const wchar_t* text);

// What a page does with files dropped on it, as far as a test can see: their paths, reported.
class DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(HWND window) : window_(window) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IDropTarget) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    *effect = DROPEFFECT_NONE;
    if (data->GetData(&format, &medium) != S_OK) return S_OK;
    wchar_t title[256] = L"";
    ::GetWindowTextW(window_, title, 256);
    auto* drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal));
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      wchar_t path[MAX_PATH * 4];
      if (::DragQueryFileW(drop, i, path, MAX_PATH * 4) > 0) {
        append(L"standin-received.txt", "drop " + narrow(title) + " " + narrow(path));
      }
    }
    ::GlobalUnlock(medium.hGlobal);
    ::ReleaseStgMedium(&medium);
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }

 private:
  HWND window_;
  std::atomic<long> references_{1};
};

LRESULT CALLBACK messenger_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMakeWindow) {
    HWND made = ::CreateWindowExW(0, L"QuilletStandInPage", reinterpret_cast<const wchar_t*>(lparam),
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 240, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (made != nullptr) {
      auto* target = new DropTarget(made);
      ::RegisterDragDrop(made, target);
      target->Release();
    }
    return reinterpret_cast<LRESULT>(made);
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

std::string narrow(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string rect_text(const RECT& r) {
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" + std::to_string(r.left) +
         "+" + std::to_string(r.top);
}

// One line per window of ours: "host <title> frame=<0|1> visible=<0|1> <w>x<h>+<x>+<y>", for
// its child from another process "page=<title> root=<same|other> <w>x<h>+<x>+<y>", and last
// "layered=<0|1>".
BOOL CALLBACK report_window(HWND window, LPARAM) {
  wchar_t class_name[64];
  if (::GetClassNameW(window, class_name, 64) == 0 || std::wstring_view(class_name) != L"QuilletWebView") return TRUE;
  wchar_t title[256] = L"";
  ::GetWindowTextW(window, title, 256);
  RECT at{};
  ::GetWindowRect(window, &at);
  const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  std::string line = "host " + narrow(title) + " frame=" + ((style & (WS_CAPTION | WS_THICKFRAME)) != 0 ? "1" : "0") +
                     " visible=" + (::IsWindowVisible(window) ? "1" : "0") + " " + rect_text(at);
  DWORD ours = 0;
  ::GetWindowThreadProcessId(window, &ours);
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(child, &process);
    if (process == ours) continue;
    wchar_t page[256] = L"";
    ::GetWindowTextW(child, page, 256);
    RECT placed{};
    ::GetWindowRect(child, &placed);
    line += " page=" + narrow(page) + " root=" + (::GetAncestor(child, GA_ROOT) == window ? "same" : "other") + " " +
            rect_text(placed);
  }
  line += " layered=" + std::string((::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0 ? "1" : "0");
  std::printf("%s\n", line.c_str());
  return TRUE;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc == 2 && std::wstring_view(argv[1]) == L"--report-windows") {
    ::EnumWindows(report_window, 0);
    return 0;
  }
  if (argc == 3 && std::wstring_view(argv[1]) == L"--power") {
    // To every top-level window, as the system sends it.
    return ::PostMessageW(HWND_BROADCAST, WM_POWERBROADCAST, static_cast<WPARAM>(std::wcstoul(argv[2], nullptr, 10)), 0)
               ? 0
               : 1;
  }
  if (argc == 2 && std::wstring_view(argv[1]) == L"--uncover") {
    HWND cover = ::FindWindowW(L"QuilletStandInCover", nullptr);
    return cover != nullptr && ::PostMessageW(cover, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (argc == 2 && std::wstring_view(argv[1]) == L"--cover-screen") {
    WNDCLASSW cover_class{};
    cover_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_DESTROY) ::PostQuitMessage(0);
      return ::DefWindowProcW(window, message, wparam, lparam);
    };
    cover_class.hInstance = ::GetModuleHandleW(nullptr);
    cover_class.lpszClassName = L"QuilletStandInCover";
    cover_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    ::RegisterClassW(&cover_class);
    HWND cover = ::CreateWindowExW(0, L"QuilletStandInCover", L"cover", WS_POPUP | WS_VISIBLE, 0, 0,
                                   ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    ::SetForegroundWindow(cover);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    return 0;
  }
  std::string app;
  bool pipe = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument.rfind(L"--user-data-dir=", 0) == 0) profile = argument.substr(16);
    if (argument == L"--remote-debugging-pipe") pipe = true;
    if (argument.rfind(L"--app=", 0) == 0) {
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, argument.c_str(), -1, nullptr, 0, nullptr, nullptr);
      app.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
      ::WideCharToMultiByte(CP_UTF8, 0, argument.c_str(), -1, app.data(), n, nullptr, nullptr);
    }
  }
  if (profile.empty()) return 2;
  if (const char* chosen = std::getenv("QUILLET_STANDIN_MODE")) mode = chosen;
  if (mode == "exit") return 3;

  ::CreateDirectoryW(profile.c_str(), nullptr);
  HANDLE lock = ::CreateFileW((profile + L"\\lockfile").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    // The profile is another's: hand the window request over, as Chromium does, and end.
    HANDLE other = ::CreateFileW(handover_pipe_name().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    const std::string text = app.empty() ? std::string("--new-window") : app;
    ::WriteFile(other, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(other);
    return 0;
  }
  if (!pipe) return 2;
  {
    const std::wstring line = ::GetCommandLineW();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, text.data(), n, nullptr, nullptr);
    report_start(text);
  }
  const intptr_t in = ::_get_osfhandle(3);
  const intptr_t out = ::_get_osfhandle(4);
  if (in == -1 || in == -2 || out == -1 || out == -2) return 5;
  to_us = reinterpret_cast<HANDLE>(in);
  from_us = reinterpret_cast<HANDLE>(out);

  ::OleInitialize(nullptr);  // the page windows' drop targets
  WNDCLASSW page_class{};
  page_class.lpfnWndProc = ::DefWindowProcW;
  page_class.hInstance = ::GetModuleHandleW(nullptr);
  page_class.lpszClassName = L"QuilletStandInPage";
  page_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  ::RegisterClassW(&page_class);
  WNDCLASSW messenger_class{};
  messenger_class.lpfnWndProc = messenger_proc;
  messenger_class.hInstance = ::GetModuleHandleW(nullptr);
  messenger_class.lpszClassName = L"QuilletStandInMessenger";
  ::RegisterClassW(&messenger_class);
  messenger = ::CreateWindowExW(0, L"QuilletStandInMessenger", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);

  if (mode == "flood") {
    std::string flood(1 << 20, 'a');
    for (int i = 0; i < 40; ++i) send_raw(flood);
  }
  std::thread(serve_handovers).detach();
  std::thread(serve_pipe).detach();
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
