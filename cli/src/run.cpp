// The order of a run's steps. Input is read before the deadline is fixed, so reading never
// uses up the 30 seconds; the connection and the launch lock end with the exchange.
#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/utf8.hpp"
#include "command_line.hpp"
#include "connect.hpp"
#include "exchange.hpp"
#include "operation.hpp"
#include "output.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/runtime_profile.hpp"

namespace cli {
namespace {

// Carries one command from the process arguments to printed output and an exit status.
// run_client_runtime collects the arguments and does the printing; run_agent_client parses them,
// has obtain_answer talk to the agent, and settles and formats the response. Failures on the way
// to the exchange become ordinary responses flagged as made by the client, so they leave by the
// same path as the agent's own answers.
RequestAnswer made(agent::Response response) { return {std::move(response), true}; }

RequestAnswer unavailable_answer(std::string message) {
  return made(client_failure(category::unavailable, std::move(message)));
}

// Moves the command out of `cli`, so the caller must read what it needs from it beforehand. The
// other fields stay in place for build_request. Each step returns at its first failure, and
// nothing is connected until the operation is complete.
RequestAnswer obtain_answer(Cli& cli, const ClientServices& services) {
  auto operation = operation_from_command(std::move(cli.command), cli.request_id.has_value());
  if (!operation) return made(std::move(operation.error()));
  // Noted now because the operation is moved into the request further down.
  const bool foreground = std::holds_alternative<agent::op::Open>(*operation) ||
                          std::holds_alternative<agent::op::Expand>(*operation);

  auto local = platform::local_app_data(services.environment);
  if (!local) return unavailable_answer(std::move(local.error()));
  // The program's rule: an id that is not valid UTF-8 counts as absent.
  auto test_run_id = services.environment("QUILLET_TEST_RUN_ID");
  if (test_run_id && !base::is_valid_utf8(*test_run_id)) test_run_id.reset();
  const auto client_profile = platform::build_runtime_profile(test_run_id);
  // The data root feeds the pipe name and the name feeds the endpoint, so these steps cannot
  // change places.
  auto data_root = platform::resolve_profile_data_root(*local, client_profile, test_run_id);
  if (!data_root) return unavailable_answer(std::move(data_root.error()));
  auto pipe_name = agent::agent_pipe_name(*data_root, platform::profile_word(client_profile), *services.identity);
  if (!pipe_name) return unavailable_answer(std::move(pipe_name.error()));
  auto endpoint = agent::agent_pipe_endpoint(*pipe_name, *services.identity);
  if (!endpoint) return unavailable_answer(std::move(endpoint.error()));

  // One fixed point in time covers connecting, hello and request together. If connecting takes 12
  // of the 30 seconds, 18 are left for the rest.
  const base::Clock::SteadyTime deadline = services.clock->steady_now() + agent::client_run_timeout;
  // Declared before the socket, so it is destroyed after it when this function returns.
  ConnectState state;
  auto socket = connect_or_launch(*endpoint, *data_root, deadline, cli.request_id.has_value(), services, state);
  if (!socket) return made(std::move(socket.error()));

  const agent::Deadline frame_deadline{services.clock, deadline};
  auto hello = exchange_hello(socket->get(), frame_deadline);
  if (!hello) return made(std::move(hello.error()));
  const agent::Request request = build_request(*hello, cli, std::move(*operation), services.clock->unix_millis());
  // Must come before the request goes out, since the agent may act on it as soon as it arrives.
  if (foreground) allow_host_foreground(socket->get());
  return exchange_request(socket->get(), request, frame_deadline);
}

// Prints the parser's text on its stream (styled when that stream is a terminal) and ends the
// process.
[[noreturn]] void print_parser_exit(const parser::Exit& exit) {
  std::FILE* stream = exit.to_stderr ? stderr : stdout;
  const std::string text = exit.text.render(platform::is_terminal(stream));
  (void)platform::write_text(stream, text);
  // Locals are not destroyed by std::exit, but the C streams are flushed.
  std::exit(exit.status);
}

}  // namespace

// Prints nothing itself: a parser exit is handed back whole, so the caller can choose the stream
// and the styling.
RunResult run_agent_client(const std::vector<std::string>& args, const ClientServices& services) {
  auto parsed = parse_arguments(args);
  if (auto* exit = std::get_if<parser::Exit>(&parsed)) {
    const int status = exit->status;
    return RunResult{std::move(*exit), {}, status};
  }
  Cli cli = std::move(std::get<Cli>(parsed));
  std::optional<RetryReceipt> receipt;
  // A missing instance or expiry is recorded as an empty string or 0.
  if (cli.request_id) receipt = RetryReceipt{*cli.request_id, cli.instance.value_or(""), cli.expires_at.value_or(0)};
  // Worked out before obtain_answer empties the command.
  const bool text_only = std::holds_alternative<agent::op::Read>(cli.command.operation) &&
                         cli.command.read_format == ReadFormat::text && !cli.json;

  RequestAnswer answer = obtain_answer(cli, services);
  const agent::Response response = settle_retry_response(std::move(answer.response), answer.made_by_client, receipt);
  // A failed text read falls back to the formatted response and its own exit status, so an error
  // is not printed as if it were page text.
  const bool bare_text = text_only && !response.outcome.error;
  return RunResult{std::nullopt, format_response(response, bare_text), bare_text ? 0 : exit_status(response)};
}

int run_client_runtime(int argc, char** argv) {
  // Done before the first write, so that a reader closing the pipe shows up as a failed write
  // instead of ending the process.
  platform::ignore_broken_pipe_signal();
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  RunResult result = run_agent_client(args, ClientServices{});
  // This call does not return, so what follows handles agent and client responses only.
  if (result.parser_exit) print_parser_exit(*result.parser_exit);
  // A closed or full standard output loses the result whatever we do; the status still tells.
  (void)platform::write_text(stdout, result.output);
  return result.status;
}

}  // namespace cli
