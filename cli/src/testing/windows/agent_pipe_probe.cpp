// Raw clients of the agent pipe for the Windows end-to-end run, finding the pipe as quillet-cli
// does. "hold": keeps every permit busy with 16 answered connections, then tries a 17th, runs
// the client given as its argument while they are held, and lets them go. "oversize": sends a
// frame header over the request budget, then a hello on a new connection. "noread": asks for a
// page larger than the pipe holds and never reads it; the client runs meanwhile, and once the
// host's write time has passed the answer must have been cut off. Prints one line per
// finding; the exit status is 0 when the host did what it should. "hello": one hello and its
// answer, printed. "case": a hello over the pipe named from the data root written in upper case
// (on Windows one data root in other letters, so the same host answers).
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "agent/frame.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "output.hpp"
#include "platform/environment.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "platform/runtime_profile.hpp"

namespace {

using namespace std::chrono_literals;

agent::Deadline soon() { return {&base::system_clock(), base::system_clock().steady_now() + 10s}; }

bool upper_case_root = false;

tl::expected<platform::LocalEndpoint, std::string> endpoint() {
  auto local = platform::local_app_data();
  if (!local) return tl::unexpected(local.error());
  auto test_run_id = platform::get_environment("QUILLET_TEST_RUN_ID");
  if (test_run_id && !base::is_valid_utf8(*test_run_id)) test_run_id.reset();
  const auto profile = platform::build_runtime_profile(test_run_id);
  auto data_root = platform::resolve_profile_data_root(*local, profile, test_run_id);
  if (!data_root) return tl::unexpected(data_root.error());
  if (upper_case_root) {
    std::wstring upper = data_root->native();
    for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    *data_root = upper;
  }
  auto name = agent::agent_pipe_name(*data_root, platform::profile_word(profile));
  if (!name) return tl::unexpected(name.error());
  return agent::agent_pipe_endpoint(*name);
}

// A connection whose hello was answered, or why not.
tl::expected<platform::LocalSocket, std::string> answered_connection(const platform::LocalEndpoint& where) {
  auto socket = agent::connect_pipe(where);
  if (!socket) return tl::unexpected(socket.error().text);
  const auto deadline = soon();
  if (auto sent = agent::write_request_frame(socket->get(), cli::new_hello_request(), deadline); !sent) {
    return tl::unexpected(sent.error().text);
  }
  auto hello = agent::read_response_frame(socket->get(), deadline);
  if (!hello) return tl::unexpected(hello.error().text);
  return std::move(*socket);
}

// Whether the host closed `socket` without writing a byte.
bool closed_unanswered(platform::NativeHandle socket) {
  char byte = 0;
  while (platform::wait_socket_ready(socket, platform::Readiness::readable, 10000ms).value_or(false)) {
    auto got = platform::receive_now(socket, &byte, 1);
    if (got) return *got == 0;
    if (!got.error().would_block) return got.error().connection_reset;
  }
  return false;
}

int hold(const platform::LocalEndpoint& where, const std::string& client) {
  std::vector<platform::LocalSocket> held;
  for (std::size_t i = 0; i < agent::max_concurrent_connections; ++i) {
    auto connection = answered_connection(where);
    if (!connection) {
      std::printf("connection %zu failed: %s\n", i + 1, connection.error().c_str());
      return 1;
    }
    held.push_back(std::move(*connection));
  }
  std::printf("held %zu answered connections\n", held.size());
  auto extra = agent::connect_pipe(where);
  if (!extra) {
    std::printf("17th connect failed: %s\n", extra.error().text.c_str());
    return 1;
  }
  (void)agent::write_request_frame(extra->get(), cli::new_hello_request(), soon());
  const bool refused = closed_unanswered(extra->get());
  std::printf("17th connection closed unanswered: %s\n", refused ? "yes" : "no");
  std::fflush(stdout);
  // The client's view of the same refusal, while the 16 are still held.
  auto child = platform::spawn_process(client, {"--json", "status"});
  const int status = child ? platform::wait_process(*child).value_or(-1) : -1;
  std::printf("client while 16 are held exited %d\n", status);
  held.clear();
  return refused && status != 0 ? 0 : 1;
}

int oversize(const platform::LocalEndpoint& where) {
  auto socket = agent::connect_pipe(where);
  if (!socket) {
    std::printf("connect failed: %s\n", socket.error().text.c_str());
    return 1;
  }
  const auto header = agent::frame_header(static_cast<std::uint32_t>(agent::request_frame_budget + 1));
  (void)platform::send_now(socket->get(), {reinterpret_cast<const char*>(header.data()), header.size()});
  const bool refused = closed_unanswered(socket->get());
  std::printf("over-budget frame closed unanswered: %s\n", refused ? "yes" : "no");
  const bool served = answered_connection(where).has_value();
  std::printf("next hello answered: %s\n", served ? "yes" : "no");
  return refused && served ? 0 : 1;
}

int never_reads(const platform::LocalEndpoint& where, const std::string& client) {
  auto socket = agent::connect_pipe(where);
  if (!socket) {
    std::printf("connect failed: %s\n", socket.error().text.c_str());
    return 1;
  }
  const auto deadline = soon();
  if (!agent::write_request_frame(socket->get(), cli::new_hello_request(), deadline)) return 1;
  auto hello = agent::read_response_frame(socket->get(), deadline);
  if (!hello) return 1;
  agent::Request read;
  read.instance_id = hello->instance_id;
  read.request_id = hello->instance_id + ":" + base::uuid_v4();
  read.expires_at = static_cast<std::uint64_t>(base::system_clock().unix_millis()) + 60'000;
  read.operation = agent::op::Read{"p1"};
  if (!agent::write_request_frame(socket->get(), read, deadline)) return 1;

  auto child = platform::spawn_process(client, {"--json", "status"});
  const int status = child ? platform::wait_process(*child).value_or(-1) : -1;
  std::printf("client while one never reads exited %d\n", status);
  std::fflush(stdout);

  // Past the host's write time, what is left to read is what it wrote before it gave up.
  ::Sleep(static_cast<DWORD>(agent::response_write_timeout.count()) + 2000);
  std::size_t got = 0;
  std::string buffer(65536, '\0');
  for (;;) {
    auto read_now = platform::receive_now(socket->get(), buffer.data(), buffer.size());
    if (read_now && *read_now > 0) {
      got += *read_now;
      continue;
    }
    if (read_now || !read_now.error().would_block) break;
    if (!platform::wait_socket_ready(socket->get(), platform::Readiness::readable, 5000ms).value_or(false)) break;
  }
  const bool cut = got < 256 * 1024;
  std::printf("answer cut off by the host after %zu bytes: %s\n", got, cut ? "yes" : "no");

  // The same answer to a client that reads it comes whole.
  auto reader = answered_connection(where);
  std::size_t whole = 0;
  if (reader) {
    read.request_id = hello->instance_id + ":" + base::uuid_v4();
    const auto again = soon();
    if (agent::write_request_frame(reader->get(), read, again)) {
      auto body = agent::read_frame(reader->get(), agent::response_frame_budget, again);
      if (body) whole = body->size();
    }
  }
  std::printf("a reading client got an answer of %zu bytes\n", whole);
  return status == 0 && cut && whole > 256 * 1024 ? 0 : 1;
}

int hello(const platform::LocalEndpoint& where) {
  auto socket = agent::connect_pipe(where);
  if (!socket) {
    std::printf("connect failed: %s\n", socket.error().text.c_str());
    return 1;
  }
  const auto deadline = soon();
  if (auto sent = agent::write_request_frame(socket->get(), cli::new_hello_request(), deadline); !sent) {
    std::printf("hello not sent: %s\n", sent.error().text.c_str());
    return 1;
  }
  auto answer = agent::read_response_frame(socket->get(), deadline);
  if (!answer) {
    std::printf("hello not answered: %s\n", answer.error().text.c_str());
    return 1;
  }
  std::printf("hello: %s\n", agent::encode_response_body(*answer).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  upper_case_root = mode == "case";
  auto where = endpoint();
  if (!where) {
    std::printf("no pipe: %s\n", where.error().c_str());
    return 1;
  }
  if (mode == "hold" && argc == 3) return hold(*where, argv[2]);
  if (mode == "oversize") return oversize(*where);
  if (mode == "hello" || mode == "case") return hello(*where);
  if (mode == "noread" && argc == 3) return never_reads(*where, argv[2]);
  std::printf("usage: agent_pipe_probe hold <client> | oversize | noread <client> | hello | case\n");
  return 2;
}
