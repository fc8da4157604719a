// One run of quillet-cli: parse, build the operation, connect (starting the desktop program
// if needed), hello, request, settle, and the printed result with its exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "parser/parse.hpp"
#include "services.hpp"

namespace cli {

struct RunResult {
  // Help, the version or a usage error, printed by the parser's own rules.
  std::optional<parser::Exit> parser_exit;
  // Otherwise what goes to standard output.
  std::string output;
  int status = 0;
};

RunResult run_agent_client(const std::vector<std::string>& args, const ClientServices& services);

// The process body: runs with the real services, prints, and returns the exit status.
int run_client_runtime(int argc, char** argv);

}  // namespace cli
