// The root command and its global options as data, with the subcommands from their table; and
// the typed `Cli` taken out of the parser's matches.
#include "command_line.hpp"

#include <cstdint>
#include <tuple>
#include <utility>

#include "base/version.hpp"
#include "subcommands.hpp"

namespace cli {

using parser::Arg;
using parser::Command;
using parser::Group;

// Built on first use and shared afterwards, so the returned reference stays valid for the rest of
// the process.
const std::vector<std::string>& read_format_words() {
  static const std::vector<std::string> words = {"json", "text"};
  return words;
}

const std::vector<std::string>& replace_format_words() {
  static const std::vector<std::string> words = {"text", "document"};
  return words;
}

// Exact, lower-case match: "Text" gives nullopt. A word added here must also be added to the list
// above, or the two disagree.
std::optional<ReadFormat> read_format_from(std::string_view word) {
  if (word == "json") return ReadFormat::json;
  if (word == "text") return ReadFormat::text;
  return std::nullopt;
}

std::optional<ReplaceFormat> replace_format_from(std::string_view word) {
  if (word == "text") return ReplaceFormat::text;
  if (word == "document") return ReplaceFormat::document;
  return std::nullopt;
}

void add_input_args(Command& command) {
  // One of the three sources is required and no two may be combined: `create` alone is refused,
  // and so is `create --text a --stdin`.
  command.groups.push_back(Group{"Input", {"text", "file", "stdin"}, true, true});
  // Allows a value that begins with a hyphen, so `--text --json` stores "--json" as the text and
  // does not set the global flag.
  command.args.push_back(Arg::option("text").text().hyphen_values());
  command.args.push_back(
      Arg::option("file").path().help_text("Read UTF-8 text, preserving lines. A leading UTF-8 BOM is accepted"));
  command.args.push_back(Arg::flag("stdin"));
}

Command build_cli_command() {
  Command root("quillet-cli");
  root.version = std::string(base::client_version);
  root.about = "Quillet local notes. JSON on stdout; no UI for ordinary commands.";
  root.subcommand_required = true;
  root.help_when_empty = true;
  root.groups.push_back(Group{"Cli", {"json", "request_id", "instance", "expires_at"}, false, false});
  root.args.push_back(Arg::flag("json").global_option());
  // The three retry options stand or fall together: this one needs both others, and each of them
  // needs this one, so giving any one of them without the rest is a usage error.
  root.args.push_back(Arg::option("request_id")
                          .text()
                          .global_option()
                          .help_text("Retry only with the original instance and expiry from the receipt")
                          .requires_args({"instance", "expires_at"}));
  root.args.push_back(Arg::option("instance").text().global_option().requires_args({"request_id"}));
  root.args.push_back(Arg::option("expires_at").u64().global_option().requires_args({"request_id"}));
  // Unpacks the table and appends the commands in table order, which is also the order in which
  // help lists them.
  std::apply([&root](const auto&... entry) { (root.subcommands.push_back(entry.command()), ...); },
             subcommand_table());
  return root;
}

const Command& cli_command() {
  static const Command command = build_cli_command();
  return command;
}

// Takes the values out of the matches; the required group leaves one of the three fields set.
Input input_from_matches(parser::Matches& matches) {
  Input input;
  input.text = matches.take_one<std::string>("text");
  input.file = matches.take_one<std::filesystem::path>("file");
  input.standard_input = matches.take_flag("stdin");
  return input;
}

CliCommand cli_command_from_matches(parser::Matches& root) {
  CliCommand out{agent::op::Status{}};  // the parser refuses a missing or unknown subcommand
  auto chosen = root.take_subcommand();
  if (!chosen) return out;
  // Finds the table entry of that name and lets it build the typed command from its own matches.
  // `out` keeps the Status default if no entry is called.
  with_subcommand(chosen->first, [&](const auto& entry) { out = entry.take(chosen->second); });
  return out;
}

std::variant<Cli, parser::Exit> parse_arguments(const std::vector<std::string>& args) {
  auto result = parser::parse_arguments(cli_command(), args);
  // Help, version and usage errors leave here, before any value is taken.
  if (auto* exit = std::get_if<parser::Exit>(&result)) return std::move(*exit);
  auto& matches = std::get<parser::Matches>(result);
  Cli cli;
  cli.json = matches.take_flag("json");
  cli.request_id = matches.take_one<std::string>("request_id");
  cli.instance = matches.take_one<std::string>("instance");
  cli.expires_at = matches.take_one<std::uint64_t>("expires_at");
  // Comes after the global options because it removes the subcommand from the same matches.
  cli.command = cli_command_from_matches(matches);
  return cli;
}

}  // namespace cli
