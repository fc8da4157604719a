// The command line of quillet-cli: its definition as parser data and the step from the
// parser's matches to the typed `Cli`.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "parser/definition.hpp"
#include "parser/matches.hpp"
#include "parser/parse.hpp"
#include "types.hpp"

namespace cli {

// The root command: name, version, about text, the four global options, the subcommands.
parser::Command build_cli_command();

// The definition built once for the process.
const parser::Command& cli_command();

// Matches the arguments (program path first): the parsed `Cli`, or what to print and the
// exit status for help, the version and usage errors.
std::variant<Cli, parser::Exit> parse_arguments(const std::vector<std::string>& args);

// The subcommand's values out of the root's matches (the subcommand is removed from them).
CliCommand cli_command_from_matches(parser::Matches& matches);

}  // namespace cli
