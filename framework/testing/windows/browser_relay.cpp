// A Windows program that lets Linux's Chromium render the pages of quillet.exe under Wine:
// started as the browser, it takes the DevTools pipe from its C runtime's descriptors 3 and 4
// as the real browser would, starts the Linux browser with a loopback debugging port instead
// (descriptors do not cross from Wine to Linux), and relays each NUL-ended pipe message to the
// browser's debugging socket and each socket message back. A start without the pipe (a window
// asked of the running browser) starts the Linux browser on the same profile, which hands the
// request to the running one. The program's own code is the same as with any browser.
//   QUILLET_RELAY_BROWSER  the Linux browser's executable (a Unix path)
//   QUILLET_RELAY_PROFILE  the Linux browser's profile folder (a Unix path)
//   QUILLET_RELAY_PORT     the debugging port when the program asks for none
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string narrow(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Wine starts a Unix program given by its path on the drive of the root.
HANDLE start_linux(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring application = L"Z:" + wide(program);
  for (auto& c : application) {
    if (c == L'/') c = L'\\';
  }
  std::wstring line = L"\"" + application + L"\"";
  for (const auto& argument : arguments) line += L" \"" + wide(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    std::fprintf(stderr, "relay: cannot start %s (%lu)\n", program.c_str(), ::GetLastError());
    return nullptr;
  }
  // Wine hands a Unix program over to the system and gives no handles back.
  if (started.hThread != nullptr) ::CloseHandle(started.hThread);
  return started.hProcess != nullptr ? started.hProcess : INVALID_HANDLE_VALUE;
}

std::string debugger_path(const std::string& port) {
  for (int i = 0; i < 600; ++i) {
    try {
      asio::io_context io;
      tcp::resolver resolver(io);
      beast::tcp_stream stream(io);
      stream.connect(resolver.resolve("127.0.0.1", port));
      http::request<http::empty_body> request{http::verb::get, "/json/version", 11};
      request.set(http::field::host, "127.0.0.1:" + port);
      http::write(stream, request);
      beast::flat_buffer buffer;
      http::response<http::string_body> response;
      http::read(stream, buffer, response);
      const auto answer = json::parse(response.body());
      const auto* url = answer ? answer->find("webSocketDebuggerUrl") : nullptr;
      if (url && url->is_string()) {
        const std::string text = url->as_string();
        const auto path = text.find("/devtools/");
        if (path != std::string::npos) return text.substr(path);
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  bool pipe = false;
  std::string port = env("QUILLET_RELAY_PORT");
  std::vector<std::string> passed;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = narrow(argv[i]);
    if (argument == "--remote-debugging-pipe") {
      pipe = true;
    } else if (argument.rfind("--user-data-dir=", 0) == 0) {
      // The Windows profile stays the program's; the Linux browser keeps its own.
    } else if (argument.rfind("--remote-debugging-port=", 0) == 0) {
      port = argument.substr(24);
    } else if (argument != "--no-sandbox" && argument != "--test-type") {
      passed.push_back(argument);
    }
  }
  const std::string browser = env("QUILLET_RELAY_BROWSER");
  const std::string profile = env("QUILLET_RELAY_PROFILE");
  if (browser.empty() || profile.empty() || (pipe && port.empty())) return 2;
  passed.insert(passed.begin(), {"--user-data-dir=" + profile, "--no-sandbox", "--test-type"});
  if (!pipe) {
    HANDLE child = start_linux(browser, passed);
    if (child == nullptr) return 1;
    if (child == INVALID_HANDLE_VALUE) return 0;
    ::WaitForSingleObject(child, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(child, &code);
    return static_cast<int>(code);
  }
  passed.push_back("--remote-debugging-port=" + port);

  const intptr_t in = ::_get_osfhandle(3);
  const intptr_t out = ::_get_osfhandle(4);
  if (in == -1 || in == -2 || out == -1 || out == -2) return 5;
  HANDLE from_program = reinterpret_cast<HANDLE>(in);
  HANDLE to_program = reinterpret_cast<HANDLE>(out);

  if (start_linux(browser, passed) == nullptr) return 1;
  const std::string path = debugger_path(port);
  if (path.empty()) return 6;

  asio::io_context io;
  tcp::resolver resolver(io);
  websocket::stream<tcp::socket> socket(io);
  asio::connect(socket.next_layer(), resolver.resolve("127.0.0.1", port));
  socket.handshake("127.0.0.1:" + port, path);
  socket.text(true);
  socket.read_message_max(64u << 20);

  std::thread outward([&] {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(from_program, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
      const std::size_t searched = buffer.size();
      buffer.append(chunk, got);
      std::size_t start = 0;
      for (auto end = buffer.find('\0', searched); end != std::string::npos; end = buffer.find('\0', start)) {
        beast::error_code error;
        socket.write(asio::buffer(buffer.data() + start, end - start), error);
        if (error) ::ExitProcess(0);
        start = end + 1;
      }
      buffer.erase(0, start);
    }
    // The program has gone: so does its browser.
    beast::error_code ignored;
    const std::string close = R"({"id":0,"method":"Browser.close"})";
    socket.write(asio::buffer(close), ignored);
    ::ExitProcess(0);
  });
  for (;;) {
    beast::flat_buffer message;
    beast::error_code error;
    socket.read(message, error);
    if (error) break;
    std::string text = beast::buffers_to_string(message.data());
    text.push_back('\0');
    DWORD written = 0;
    if (!::WriteFile(to_program, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) break;
  }
  ::ExitProcess(0);
}
