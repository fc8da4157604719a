// Help pages, usage lines and argument names as the parser shows them, all generated from the
// definition.
#pragma once

#include <string>

#include "parser/definition.hpp"
#include "parser/styled.hpp"

namespace cli::parser {

// How an argument is named in diagnostics: "--name <NAME>", "--json", "<ID>", "<PATHS>...".
std::string arg_display(const Arg& arg);

// The definition of the parser's own `help` subcommand.
const Command& help_subcommand();

// Where a command sits: its usage name ("quillet-cli" or "quillet-cli list") and the root whose
// global options it accepts (itself for the root).
struct CommandContext {
  const Command& command;
  const Command& root;
  std::string usage_name;
  bool is_root() const { return &command == &root; }
  // The parser's help subcommand has no options of its own.
  bool is_help_subcommand() const { return &command == &help_subcommand(); }
};

// The usage line without its "Usage: " heading.
StyledText usage_line(const CommandContext& context);

// The whole help page, ending with a line feed.
StyledText help_page(const CommandContext& context);

}  // namespace cli::parser
