// The connect loop. Its deadline is tested only before a pause, so the first attempt is made
// at once and one attempt always follows the last pause.
#include "connect.hpp"

#include <thread>
#include <utility>

#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/try.hpp"
#include "output.hpp"
#include "platform/process.hpp"

namespace cli {
namespace {

using Connected = tl::expected<platform::LocalSocket, agent::Response>;

tl::unexpected<agent::Response> unavailable(std::string message) {
  return tl::unexpected(client_failure(category::unavailable, std::move(message)));
}

}  // namespace

tl::expected<platform::LocalSocket, platform::LocalConnectError> connect_agent_pipe(
    const platform::LocalEndpoint& endpoint, const platform::IdentitySource& identity) {
  auto socket = QUILLET_TRY(agent::connect_pipe(endpoint, identity));
  // A server that fails the check gets kind "other", which connect_or_launch treats as final, so
  // the client does not keep polling a pipe it must not use.
  if (auto checked = agent::verify_pipe_server(socket.get(), identity); !checked) {
    return tl::unexpected(platform::LocalConnectError{platform::LocalConnectError::Kind::other, std::move(checked.error())});
  }
  return socket;
}

Connected connect_or_launch(const platform::LocalEndpoint& endpoint, const std::filesystem::path& data_root,
                            base::Clock::SteadyTime deadline, bool has_request_id, const ClientServices& services,
                            ConnectState& state) {
  // The loop ends in one of four ways: a connection, an "other" error, a failed launch, or a
  // passed deadline. With a deadline 100 ms away and instant attempts, it tries at 0, 40, 80 and
  // 120 ms, then gives up.
  for (;;) {
    auto socket = connect_agent_pipe(endpoint, *services.identity);
    if (socket) {
      state.launch_lock.reset();
      return std::move(*socket);
    }
    const platform::LocalConnectError error = std::move(socket.error());
    if (error.kind == platform::LocalConnectError::Kind::other) return unavailable(error.text);

    // Wait A: another client is launching, or a program holds the host lock (starting up or
    // closing). Wait B: we launched, the pipe is busy, or we may not launch.
    bool wait_for_launcher = false;
    // Only a missing pipe leads to a launch. A launch already made by this run is not repeated,
    // and a run that carries a request id only waits.
    if (error.kind == platform::LocalConnectError::Kind::not_found && !state.launched && !has_request_id) {
      // The lock stays in `state` between passes, so a client that won it is not asked to win it
      // again. Failing to open it, for whatever reason, counts as another client launching.
      if (!state.launch_lock) {
        if (auto lock = agent::open_lock_file(data_root, launch_lock_name)) state.launch_lock = std::move(*lock);
      }
      if (!state.launch_lock) {
        wait_for_launcher = true;
      } else if (auto probe = agent::open_lock_file(data_root, host_lock_name); !probe) {
        wait_for_launcher = true;
      } else {
        // The probe must let go of the host lock before the launch, or the new program could find
        // it held by us. The launch lock is still held here and keeps other clients from launching
        // in the gap.
        probe->release();
        auto launched = services.launch_desktop();
        if (!launched) return unavailable(std::move(launched.error()));
        // Later passes now skip the launch block, so running out of time after a launch reports
        // the timed-out text, not the starting-or-closing one.
        state.launched = true;
      }
    }
    if (services.clock->steady_now() >= deadline)
      return unavailable(std::string(wait_for_launcher ? starting_or_closing_text : connection_timed_out_text));
    services.sleep(agent::connect_retry_interval);
  }
}

tl::expected<std::filesystem::path, std::string> desktop_program_path() {
  auto own = QUILLET_TRY(platform::current_executable_path());
  return own.parent_path() / desktop_program_name;
}

tl::expected<void, std::string> launch_desktop_program(const std::filesystem::path& program) {
  platform::SpawnOptions options;
  options.new_session = true;
  options.null_stdio = true;
  QUILLET_TRY(platform::spawn_process(program, {agent_start_switch}, options));
  return {};
}

void sleep_for(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

tl::expected<void, std::string> launch_sibling_desktop_program() {
  auto program = QUILLET_TRY(desktop_program_path());
  return launch_desktop_program(program);
}

}  // namespace cli
