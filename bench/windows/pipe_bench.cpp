// Named-pipe round trips under Wine, timed in one run: a hello to the agent host of this data
// root (connect, hello frame, answer, close) against a bare echo of the same bytes by a child
// process of this program that does nothing but echo (connect, write, read back, close).
//   pipe_bench [rounds]        the comparison (the agent host must be running)
//   pipe_bench echo <name>     the echo server
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/frame.hpp"
#include "agent/pipe.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "platform/runtime_profile.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Echoes each connection's bytes back until the client closes, one connection at a time. The
// next instance is made before a connection is served, so that a client always finds one.
int echo_server(const std::string& name) {
  const std::wstring pipe = wide(name);
  const auto instance = [&pipe] {
    return ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                              65536, 65536, 0, nullptr);
  };
  HANDLE listening = instance();
  for (;;) {
    if (listening == INVALID_HANDLE_VALUE) return 1;
    if (!::ConnectNamedPipe(listening, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    const HANDLE h = listening;
    listening = instance();
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      DWORD put = 0;
      if (!::WriteFile(h, buffer, got, &put, nullptr)) break;
    }
    ::CloseHandle(h);
  }
}

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "echo") return echo_server(argv[2]);
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;

  auto local = platform::local_app_data();
  auto test_run_id = platform::get_environment("QUILLET_TEST_RUN_ID");
  const auto profile = platform::build_runtime_profile(test_run_id);
  auto data_root = local ? platform::resolve_profile_data_root(*local, profile, test_run_id)
                         : tl::expected<std::filesystem::path, std::string>(tl::unexpect, "no LOCALAPPDATA");
  auto name = data_root ? agent::agent_pipe_name(*data_root, platform::profile_word(profile)) : tl::unexpected(data_root.error());
  auto endpoint = name ? agent::agent_pipe_endpoint(*name) : tl::unexpected(name.error());
  if (!endpoint) {
    std::printf("no agent pipe: %s\n", endpoint.error().c_str());
    return 1;
  }

  agent::Request hello;
  hello.request_id = base::uuid_v4();
  hello.operation = agent::op::Hello{};
  const std::size_t request_bytes = 4 + agent::encode_request_body(hello).size();
  std::size_t answer_bytes = 0;
  const std::string echo_name = "\\\\.\\pipe\\quillet-bench-echo-" + base::random_hex(8);
  const std::wstring echo_pipe = wide(echo_name);
  auto own = platform::current_executable_path();
  auto child = own ? platform::spawn_process(*own, {"echo", echo_name}) : tl::unexpected(own.error());
  if (!child) return 1;
  for (int i = 0; i < 500 && !::WaitNamedPipeW(echo_pipe.c_str(), 10); ++i) ::Sleep(10);
  const std::string request(request_bytes, 'q');

  // Where a hello's time goes on the client's side; the host's share is in the wait for the answer.
  std::vector<double> connect_us, check_us, write_us, answer_us, close_us;
  const auto since = [](Clock::time_point& mark, std::vector<double>& samples) {
    const auto now = Clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(now - mark).count());
    mark = now;
  };
  const auto hello_round = [&]() -> bool {
    auto mark = Clock::now();
    auto socket = agent::connect_pipe(*endpoint);
    if (!socket) {
      std::printf("connect failed: %s\n", socket.error().text.c_str());
      return false;
    }
    since(mark, connect_us);
    if (!agent::verify_pipe_server(socket->get())) return false;
    since(mark, check_us);
    const agent::Deadline deadline{&base::system_clock(), base::system_clock().steady_now() + 10s};
    if (!agent::write_request_frame(socket->get(), hello, deadline)) return false;
    since(mark, write_us);
    auto answer = agent::read_response_frame(socket->get(), deadline);
    if (!answer) return false;
    since(mark, answer_us);
    socket->reset();
    since(mark, close_us);
    answer_bytes = 4 + agent::encode_response_body(*answer).size();
    return true;
  };
  const auto echo_round = [&]() -> bool {
    HANDLE h = INVALID_HANDLE_VALUE;
    while ((h = ::CreateFileW(echo_pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) ==
           INVALID_HANDLE_VALUE) {
      if (!::WaitNamedPipeW(echo_pipe.c_str(), 1000)) return false;
    }
    DWORD put = 0;
    ::WriteFile(h, request.data(), static_cast<DWORD>(request.size()), &put, nullptr);
    std::string back(request.size(), '\0');
    std::size_t got = 0;
    while (got < back.size()) {
      DWORD n = 0;
      if (!::ReadFile(h, back.data() + got, static_cast<DWORD>(back.size() - got), &n, nullptr) || n == 0) break;
      got += n;
    }
    ::CloseHandle(h);
    return got == back.size();
  };
  const auto timed = [](const auto& round, std::vector<double>& samples) {
    const auto start = Clock::now();
    const bool ok = round();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return ok;
  };
  // Alternating rounds, so that a busy moment of the machine falls on both.
  std::vector<double> hello_us;
  std::vector<double> echo_us;
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    ok = timed(hello_round, hello_us) && timed(echo_round, echo_us);
  }
  // The host's own steps for each connection, alone: the next pipe instance it makes and the
  // peer check of the client.
  std::vector<double> instance_us, client_check_us;
  const auto own_endpoint = agent::agent_pipe_endpoint(std::string(agent::pipe_name_prefix) + base::random_hex(32));
  for (int i = 0; i < rounds && own_endpoint && ok; ++i) {
    auto mark = Clock::now();
    auto listener = agent::create_pipe_instance(*own_endpoint);
    since(mark, instance_us);
    auto client = listener ? agent::connect_pipe(*own_endpoint) : tl::unexpected(platform::LocalConnectError{});
    auto served = client ? listener->accept() : tl::unexpected(std::string());
    if (!served) break;
    mark = Clock::now();
    ok = agent::verify_pipe_client(served->get()).has_value();
    since(mark, client_check_us);
  }
  const HANDLE server = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*child));
  if (server != nullptr) {
    ::TerminateProcess(server, 0);
    ::CloseHandle(server);
  }
  if (!ok) {
    std::printf("a round failed after %zu hello and %zu echo rounds\n", hello_us.size(), echo_us.size());
    return 1;
  }

  const double hello_median = median_us(hello_us);
  const double echo_median = median_us(echo_us);
  std::printf("rounds %d; hello request %zu bytes, answer %zu bytes\n", rounds, request_bytes, answer_bytes);
  std::printf("hello round trip to the agent host (connect, peer check, frames, close): median %.0f us\n", hello_median);
  std::printf("bare named-pipe echo of %zu bytes (connect, write, read, close):        median %.0f us\n", request_bytes,
              echo_median);
  std::printf("ratio %.2f (goal <= 3)\n", hello_median / echo_median);
  std::printf("hello's parts, medians: connect %.0f us, peer check %.0f us, request %.0f us, answer %.0f us, close %.0f us\n",
              median_us(connect_us), median_us(check_us), median_us(write_us), median_us(answer_us), median_us(close_us));
  if (!instance_us.empty() && !client_check_us.empty()) {
    std::printf("the host's steps alone, medians: a pipe instance %.0f us, the client's peer check %.0f us\n",
                median_us(instance_us), median_us(client_check_us));
  }
  return 0;
}
