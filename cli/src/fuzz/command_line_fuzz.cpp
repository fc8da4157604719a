// Fuzzes the command-line parser: the input is split at NUL bytes into process arguments.
// Every outcome must be a parsed command line, or help/version (0) or a usage error (2) with
// a text to print.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"quillet-cli"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  auto result = cli::parse_arguments(args);
  if (auto* exit = std::get_if<cli::parser::Exit>(&result)) {
    if (exit->status != 0 && exit->status != 2) std::abort();
    if (exit->text.render(false).empty() || exit->text.render(true).empty()) std::abort();
    if (exit->status == 2 && !exit->to_stderr) std::abort();
  }
  return 0;
}
