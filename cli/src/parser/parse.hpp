// Matching process arguments against a command definition. The result is either the typed
// matches or what to print and the exit status (help, version, usage errors).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "parser/definition.hpp"
#include "parser/matches.hpp"
#include "parser/styled.hpp"

namespace cli::parser {

struct Exit {
  bool to_stderr = false;
  int status = 0;
  StyledText text;
};

using ParseResult = std::variant<Matches, Exit>;

// `args` are the process arguments as bytes, the program path first.
ParseResult parse_arguments(const Command& root, const std::vector<std::string>& args);

}  // namespace cli::parser
