/*
 * Checks the command line from the outside: argument lists go in, and either the typed `Cli` or
 * the exact text, stream and exit status of an early exit comes out. Two helpers split these
 * outcomes, one for runs that must end in the parser and one for runs that must parse, and most
 * tests are tables of cases fed through them. The expected texts are spelled out in full, so a
 * change to an option, a help text or the order of subcommands shows up here. A few tests call the
 * parser's number and similarity functions directly, for values no option can reach. Nothing is
 * sent to a host.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/version.hpp"
#include "parser/values.hpp"
#include "platform/files.hpp"

namespace cli {
namespace {

// Puts a full program path first. Usage lines are expected to say just "quillet-cli", so the cases
// also cover the shortening to the last path component.
std::vector<std::string> argv(std::initializer_list<std::string> words) {
  std::vector<std::string> out = {"/usr/bin/quillet-cli"};
  out.insert(out.end(), words.begin(), words.end());
  return out;
}

// What the parser would print, plain, with its stream and status.
struct Printed {
  bool to_stderr = false;
  // No exit gives -1, so a command line that parses when it should not fails the checks for 0 or 2
  // instead of passing unnoticed.
  int status = -1;
  std::string text;
};

// Returns the defaults when the arguments parse, with an empty text. The text is rendered without
// colour codes, so the expected strings can be written plainly.
Printed exit_of(const std::vector<std::string>& args) {
  auto result = parse_arguments(args);
  if (std::holds_alternative<Cli>(result)) return {};
  const auto& exit = std::get<parser::Exit>(result);
  return {exit.to_stderr, exit.status, exit.text.render(false)};
}

// For arguments that must parse. A usage error is recorded as a failure together with its text,
// and a default `Cli` is returned so that the remaining cases of a table still run.
Cli cli_of(const std::vector<std::string>& args) {
  auto result = parse_arguments(args);
  if (auto* exit = std::get_if<parser::Exit>(&result)) {
    ADD_FAILURE() << "usage error:\n" << exit->text.render(false);
    return {};
  }
  return std::get<Cli>(result);
}

// Without a newline, find gives npos and substr then returns the whole text, so an empty or
// one-line text needs no special case.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLine, NoArgumentShowsRootHelpOnStandardError) {
  const Printed printed = exit_of(argv({}));
  EXPECT_TRUE(printed.to_stderr);
  EXPECT_EQ(printed.status, 2);
  // Running with no arguments shows the same text as --help. What differs is that it counts as an
  // error: standard error and status 2 instead of standard output and 0.
  EXPECT_EQ(printed.text, exit_of(argv({"--help"})).text);
  // rfind with position 0 can match at the very start alone, so this is a prefix test. The
  // import-icon line is cut after "Add" to leave the rest of its wording free.
  EXPECT_EQ(printed.text.rfind("Quillet local notes. JSON on stdout; no UI for ordinary commands.\n\n"
                               "Usage: quillet-cli [OPTIONS] <COMMAND>\n\nCommands:\n  status\n  import-icon    Add",
                               0),
            0u)
      << printed.text;
  // Pins the seam between the two lists: the generated help entry follows the last subcommand of
  // the table, and -h and -V follow the program's own options. The column padding is part of the
  // comparison.
  EXPECT_NE(printed.text.find("  collapse\n  help           Print this message or the help of the given subcommand(s)\n"
                              "\nOptions:\n      --json\n      --request-id <REQUEST_ID>  Retry only with the original "
                              "instance and expiry from the receipt\n      --instance <INSTANCE>\n      --expires-at "
                              "<EXPIRES_AT>\n  -h, --help                     Print help\n  -V, --version              "
                              "    Print version\n"),
            std::string::npos)
      << printed.text;
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    // Just the beginning is compared, so a case can pin the lines that matter without repeating a
    // whole help page.
    std::string starts_with;
  };
  // The forms of one request sit side by side: `help list` and `list --help` must both lead to the
  // page of list, and `help help` describes the built-in command, which is not in the subcommand
  // table.
  const std::vector<Case> cases = {
      {argv({"--version"}), "quillet-cli " + std::string(base::client_version) + "\n"},
      {argv({"-V"}), "quillet-cli " + std::string(base::client_version) + "\n"},
      {argv({"-h"}), "Quillet local notes."},
      {argv({"help"}), "Quillet local notes."},
      {argv({"help", "list"}), "Usage: quillet-cli list [OPTIONS]\n\nOptions:\n      --scope <SCOPE>            "
                               "[default: all] [possible values: all, daily, archived, deleted]\n"},
      {argv({"list", "--help"}), "Usage: quillet-cli list [OPTIONS]\n"},
      {argv({"rename", "-h"}), "Change a title using the revision returned by read\n\nUsage: quillet-cli rename "
                               "[OPTIONS] --revision <REVISION> --title <TITLE> <ID>\n\nArguments:\n  <ID>\n"},
      // Help wins over missing required arguments.
      {argv({"edit-text", "--help"}), "Replace a range inside one text block."},
      {argv({"help", "help"}), "Print this message or the help of the given subcommand(s)\n\nUsage: quillet-cli help "
                               "[COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n"},
  };
  // Help and version are successful results, so all of these go to standard output with status 0.
  // The first argument is added to the message to tell which case failed.
  for (const auto& c : cases) {
    const Printed printed = exit_of(c.args);
    EXPECT_FALSE(printed.to_stderr) << c.args[1];
    EXPECT_EQ(printed.status, 0) << c.args[1];
    EXPECT_EQ(printed.text.rfind(c.starts_with, 0), 0u) << printed.text;
  }
  // The cases above take the version from the same constant as the program, so they would follow
  // any change to it. This line has the number written out and must be updated along with it.
  EXPECT_EQ(exit_of(argv({"--version"})).text, "quillet-cli 0.1.0\n");
  // The program name in usage lines is the last component of the program path.
  EXPECT_NE(exit_of({"C/quillet-cli.exe", "list", "-h"}).text.find("Usage: quillet-cli.exe list"), std::string::npos);
}

TEST(CommandLine, HelpShowsDefaultsPossibleValuesAndHelpTexts) {
  const std::string read = exit_of(argv({"help", "read"})).text;
  // The read command narrows the scope to two values, where list offers four. The default and the
  // possible values are appended to the help text in brackets, and this line checks their order.
  EXPECT_NE(read.find("      --scope <SCOPE>            Recently deleted content is accessible only through this "
                      "explicit scope [default: all] [possible values: all, deleted]\n"),
            std::string::npos)
      << read;
  // An option without help text shows its brackets directly. The possible values come in the order
  // of the word list, json first.
  EXPECT_NE(read.find("      --format <FORMAT>          [default: json] [possible values: json, text]\n"),
            std::string::npos);
  const std::string icon = exit_of(argv({"import-icon", "--help"})).text;
  EXPECT_NE(icon.find("--poster <POSTER>          Zero-based frame for the still preview [default: 0]"),
            std::string::npos)
      << icon;
  // The dots after PATHS mark an argument that can be repeated, and the angle brackets one that is
  // required.
  EXPECT_NE(exit_of(argv({"attach", "-h"})).text.find("Usage: quillet-cli attach [OPTIONS] <ID> <PATHS>..."),
            std::string::npos);
  // Here text is the default, while read defaults to json: the same option name has its own words
  // and its own default in each command.
  EXPECT_NE(exit_of(argv({"replace", "-h"})).text.find("[default: text] [possible values: text, document]"),
            std::string::npos);
}

// Every diagnostic this command line can give: first line, the context lines that follow it,
// standard error, exit status 2.
TEST(CommandLine, UsageErrorDiagnostics) {
  // A case gives the arguments, the whole first line, and the lines that must stand between it and
  // the usage. An empty context is itself a claim: nothing but a blank line may come between.
  struct Case {
    std::vector<std::string> args;
    std::string first;
    std::string context;  // text expected right after the first line, or empty
  };
  // Some neighbouring cases differ on purpose. `--revision -1` lacks a value because -1 looks like
  // an option, while `--revision=-1` is read and fails on the minus sign. `--limit=-1` does parse
  // and then misses the range 1..=100. 4294967296 is one more than a 32-bit number holds and
  // 18446744073709551616 one more than a 64-bit number holds, but the first is reported as a range
  // error and the second as too large to fit.
  const std::vector<Case> cases = {
      {argv({"--bogus"}), "error: unexpected argument '--bogus' found", ""},
      {argv({"list", "--lmit", "3"}), "error: unexpected argument '--lmit' found",
       "\n  tip: a similar argument exists: '--limit'\n"},
      {argv({"read", "a", "-x"}), "error: unexpected argument '-x' found",
       "\n  tip: to pass '-x' as a value, use '-- -x'\n"},
      {argv({"status", "extra"}), "error: unexpected argument 'extra' found", ""},
      {argv({"open", "a", "b"}), "error: unexpected argument 'b' found", ""},
      {argv({"expand", "x"}), "error: unexpected argument 'x' found", ""},
      {argv({"status", "-V"}), "error: unexpected argument '-V' found", ""},
      {argv({"sttus"}), "error: unrecognized subcommand 'sttus'", "\n  tip: a similar subcommand exists: 'status'\n"},
      {argv({"help", "lst"}), "error: unrecognized subcommand 'lst'", "\n  tip: a similar subcommand exists: 'list'\n"},
      {argv({"--json"}), "error: 'quillet-cli' requires a subcommand but one was not provided",
       "  [subcommands: status, import-icon, result, list, search, create, read, append, attach, attachments, image, "
       "rename, replace, edit-text, replace-block, task, reorder, archive, unarchive, restore, open, expand, "
       "collapse, help]\n"},
      {argv({"--request-id", "r", "status"}), "error: the following required arguments were not provided:",
       "  --instance <INSTANCE>\n  --expires-at <EXPIRES_AT>\n"},
      {argv({"status", "--request-id", "r"}), "error: the following required arguments were not provided:",
       "  --instance <INSTANCE>\n  --expires-at <EXPIRES_AT>\n"},
      {argv({"status", "--instance", "i"}), "error: the following required arguments were not provided:",
       "  --request-id <REQUEST_ID>\n"},
      {argv({"--expires-at", "5", "--instance", "i", "status"}),
       "error: the following required arguments were not provided:", "  --request-id <REQUEST_ID>\n"},
      {argv({"--request-id", "r", "--instance", "i", "status"}),
       "error: the following required arguments were not provided:", "  --expires-at <EXPIRES_AT>\n"},
      {argv({"create"}), "error: the following required arguments were not provided:",
       "  <--text <TEXT>|--file <FILE>|--stdin>\n"},
      {argv({"read"}), "error: the following required arguments were not provided:", "  <ID>\n"},
      {argv({"rename", "id", "--revision", "1"}), "error: the following required arguments were not provided:",
       "  --title <TITLE>\n"},
      {argv({"import-icon", "a.gif"}), "error: the following required arguments were not provided:",
       "  --name <NAME>\n"},
      {argv({"attach", "id"}), "error: the following required arguments were not provided:", "  <PATHS>...\n"},
      {argv({"reorder"}), "error: the following required arguments were not provided:", "  <IDS>...\n"},
      {argv({"edit-text", "id"}), "error: the following required arguments were not provided:",
       "  --revision <REVISION>\n  --block <BLOCK>\n  --from <FROM>\n  --to <TO>\n"
       "  <--text <TEXT>|--file <FILE>|--stdin>\n"},
      {argv({"list", "--offset"}), "error: a value is required for '--offset <OFFSET>' but none was supplied", ""},
      {argv({"create", "--text"}), "error: a value is required for '--text <TEXT>' but none was supplied", ""},
      {argv({"task", "a", "--revision", "1", "--block", "b", "--checked"}),
       "error: a value is required for '--checked <CHECKED>' but none was supplied", ""},
      {argv({"rename", "a", "--revision", "-1", "--title", "t"}),
       "error: a value is required for '--revision <REVISION>' but none was supplied",
       "\n  tip: to pass '-1' as a value, use '--revision=-1'\n"},
      {argv({"import-icon", "", "--name", "n"}), "error: a value is required for '<PATH>' but none was supplied", ""},
      {argv({"attach", "id", "a.png", ""}), "error: a value is required for '<PATHS>...' but none was supplied", ""},
      {argv({"create", "--file="}), "error: a value is required for '--file <FILE>' but none was supplied", ""},
      {argv({"list", "--limit", "0"}), "error: invalid value '0' for '--limit <LIMIT>': 0 is not in 1..=100", ""},
      {argv({"list", "--limit=101"}), "error: invalid value '101' for '--limit <LIMIT>': 101 is not in 1..=100", ""},
      {argv({"list", "--limit=-1"}), "error: invalid value '-1' for '--limit <LIMIT>': -1 is not in 1..=100", ""},
      {argv({"list", "--limit", "x"}),
       "error: invalid value 'x' for '--limit <LIMIT>': invalid digit found in string", ""},
      {argv({"attachments", "a", "--limit", "65"}),
       "error: invalid value '65' for '--limit <LIMIT>': 65 is not in 1..=64", ""},
      {argv({"edit-text", "i", "--revision", "1", "--block", "b", "--from", "4294967296", "--to", "0", "--text", "x"}),
       "error: invalid value '4294967296' for '--from <FROM>': 4294967296 is not in 0..=4294967295", ""},
      {argv({"rename", "a", "--revision=-1", "--title", "t"}),
       "error: invalid value '-1' for '--revision <REVISION>': invalid digit found in string", ""},
      {argv({"--expires-at", "18446744073709551616", "--request-id", "r", "--instance", "i", "status"}),
       "error: invalid value '18446744073709551616' for '--expires-at <EXPIRES_AT>': number too large to fit in "
       "target type",
       ""},
      {argv({"--expires-at", "1e3", "--request-id", "r", "--instance", "i", "status"}),
       "error: invalid value '1e3' for '--expires-at <EXPIRES_AT>': invalid digit found in string", ""},
      {argv({"--expires-at=", "--request-id", "r", "--instance", "i", "status"}),
       "error: invalid value '' for '--expires-at <EXPIRES_AT>': cannot parse integer from empty string", ""},
      {argv({"list", "--scope", "Daily"}), "error: invalid value 'Daily' for '--scope <SCOPE>'",
       "  [possible values: all, daily, archived, deleted]\n\n  tip: a similar value exists: 'daily'\n"},
      {argv({"read", "a", "--scope", "daily"}), "error: invalid value 'daily' for '--scope <SCOPE>'",
       "  [possible values: all, deleted]\n"},
      {argv({"image", "a", "b", "--scope", "archived"}), "error: invalid value 'archived' for '--scope <SCOPE>'",
       "  [possible values: all, deleted]\n"},
      {argv({"read", "a", "--format", "JSON"}), "error: invalid value 'JSON' for '--format <FORMAT>'",
       "  [possible values: json, text]\n"},
      {argv({"read", "a", "--format", "Text"}), "error: invalid value 'Text' for '--format <FORMAT>'",
       "  [possible values: json, text]\n\n  tip: a similar value exists: 'text'\n"},
      {argv({"replace", "a", "--revision", "1", "--format", "doc", "--text", "x"}),
       "error: invalid value 'doc' for '--format <FORMAT>'",
       "  [possible values: text, document]\n\n  tip: a similar value exists: 'document'\n"},
      {argv({"task", "a", "--revision", "1", "--block", "b", "--checked", "TRUE"}),
       "error: invalid value 'TRUE' for '--checked <CHECKED>'", "  [possible values: true, false]\n"},
      {argv({"task", "a", "--revision", "1", "--block", "b", "--checked", "yes"}),
       "error: invalid value 'yes' for '--checked <CHECKED>'", "  [possible values: true, false]\n"},
      {argv({"--json", "--json", "status"}), "error: the argument '--json' cannot be used multiple times", ""},
      {argv({"status", "--json", "--json"}), "error: the argument '--json' cannot be used multiple times", ""},
      {argv({"--json", "status", "--json"}), "error: the argument '--json' cannot be used multiple times", ""},
      {argv({"create", "--title", "a", "--title", "b", "--stdin"}),
       "error: the argument '--title <TITLE>' cannot be used multiple times", ""},
      {argv({"create", "--text", "a", "--stdin"}), "error: the argument '--text <TEXT>' cannot be used with '--stdin'",
       ""},
      {argv({"append", "p", "--stdin", "--file", "f"}),
       "error: the argument '--stdin' cannot be used with '--file <FILE>'", ""},
      {argv({"status", "--json=1"}), "error: unexpected value '1' for '--json' found; no more were expected", ""},
      {argv({"search", "\xff"}), "error: invalid UTF-8 was detected in one or more arguments", ""},
      {argv({"--request-id", "\xC3", "--instance", "i", "--expires-at", "1", "status"}),
       "error: invalid UTF-8 was detected in one or more arguments", ""},
  };
  for (const auto& c : cases) {
    const Printed printed = exit_of(c.args);
    std::string shown;
    // Starts at 1 to leave out the program path, which is the same in all cases. The joined words
    // go into the failure messages, as the table itself has no case names.
    for (std::size_t i = 1; i < c.args.size(); ++i) shown += c.args[i] + " ";
    EXPECT_TRUE(printed.to_stderr) << shown;
    EXPECT_EQ(printed.status, 2) << shown;
    EXPECT_EQ(first_line(printed.text), c.first) << shown;
    // Skips the first line and its newline: a first line of 20 characters makes this start at
    // index 21. The min matters when the text is shorter than expected, because substr throws for
    // a start beyond the end and would stop the whole table.
    const std::string after = printed.text.substr(std::min(printed.text.size(), c.first.size() + 1));
    // With an empty context the rest must begin with a newline and "Usage: ", that is, one blank
    // line after the error. With a context that text comes first, and the blank line and the usage
    // still follow directly.
    EXPECT_EQ(after.rfind(c.context + "\nUsage: ", 0), 0u) << shown << "\n" << printed.text;
    const std::string tail = "\n\nFor more information, try '--help'.\n";
    // Compares the last characters of the text with the closing hint. The min keeps the
    // subtraction from wrapping below zero when the text is shorter than the hint.
    EXPECT_EQ(printed.text.substr(printed.text.size() - std::min(printed.text.size(), tail.size())), tail) << shown;
  }
}

TEST(CommandLine, UsageErrorNamesTheCommandConcerned) {
  // The full text of one error, where the table above checks the pieces. The usage line belongs to
  // create, the command in which the conflict arose, and shows the input group as a single choice.
  EXPECT_EQ(exit_of(argv({"create", "--text", "a", "--stdin"})).text,
            "error: the argument '--text <TEXT>' cannot be used with '--stdin'\n\n"
            "Usage: quillet-cli create [OPTIONS] <--text <TEXT>|--file <FILE>|--stdin>\n\n"
            "For more information, try '--help'.\n");
  // An error found before any subcommand falls back to the usage of the root command.
  EXPECT_NE(exit_of(argv({"--bogus"})).text.find("\nUsage: quillet-cli [OPTIONS] <COMMAND>\n"), std::string::npos);
}

TEST(CommandLine, TerminalOutputIsStyledAndRedirectedOutputPlain) {
  auto result = parse_arguments(argv({"--bogus"}));
  // A reference into `result`, which therefore has to outlive it. If the arguments had parsed,
  // std::get would throw and fail the test.
  const auto& exit = std::get<parser::Exit>(result);
  // The same exit value is rendered twice, so whether colour is used is decided at printing time
  // and not while parsing. The plain form may not contain a single escape character.
  EXPECT_EQ(exit.text.render(false).find('\x1b'), std::string::npos);
  const std::string styled = exit.text.render(true);
  // Escape sequence 1 is bold, 31 is red and 0 resets both, so the styling must end right after
  // the word and its colon.
  EXPECT_NE(styled.find("\x1b[1m\x1b[31merror:\x1b[0m"), std::string::npos) << styled;
}

TEST(CommandLine, GlobalOptionsBeforeOrAfterTheSubcommand) {
  // Comparing whole `Cli` values also proves that the fields not set here stay at their defaults.
  Cli expected;
  expected.json = true;
  expected.command.operation = agent::op::Status{};
  // A global option lands in the same field wherever it stands, so both orders must give equal
  // values.
  EXPECT_EQ(cli_of(argv({"--json", "status"})), expected);
  EXPECT_EQ(cli_of(argv({"status", "--json"})), expected);

  expected.json = false;
  expected.request_id = "i:u";
  expected.instance = "i";
  // The largest 64-bit value, 2^64 - 1, which would lose digits if the expiry passed through a
  // signed or floating-point number on the way.
  expected.expires_at = 18446744073709551615u;
  // The three retry options are split around the subcommand and written in both forms, with a
  // space and with "=". The check that they appear together must therefore look at both sides at
  // once.
  EXPECT_EQ(cli_of(argv({"--request-id", "i:u", "status", "--instance=i", "--expires-at", "18446744073709551615"})),
            expected);
  // With no options the flag is false and the three optional values are absent, not empty strings
  // or zero.
  Cli plain;
  plain.command.operation = agent::op::Status{};
  EXPECT_EQ(cli_of(argv({"status"})), plain);
}

// Unsigned numbers take an optional '+' and leading zeros: "+5" is 5 and "007" is 7.
TEST(CommandLine, NumberTextForms) {
  // Runs a whole list command and takes the parsed limit out of it. std::get throws if the
  // operation is of another type, which fails the test.
  const auto limit = [](const std::string& text) {
    return std::get<agent::op::List>(cli_of(argv({"list", "--limit", text})).command.operation).limit;
  };
  EXPECT_EQ(limit("+5"), 5u);
  EXPECT_EQ(limit("007"), 7u);
  // Four digits, yet the value is 100 and so within 1..=100: the range applies to the number and
  // not to its length.
  EXPECT_EQ(limit("0100"), 100u);
  // A sign with no digits after it is an invalid digit, not an empty number; the message for an
  // empty string is a different one.
  EXPECT_EQ(first_line(exit_of(argv({"list", "--limit", "+"})).text),
            "error: invalid value '+' for '--limit <LIMIT>': invalid digit found in string");
  // Spaces are not trimmed. A quoted argument with a leading blank is refused even though a number
  // follows.
  EXPECT_EQ(first_line(exit_of(argv({"list", "--limit", " 5"})).text),
            "error: invalid value ' 5' for '--limit <LIMIT>': invalid digit found in string");
  // Twenty nines exceed any 64-bit number, so conversion fails first and the message speaks of the
  // type instead of the range 1..=100.
  EXPECT_EQ(first_line(exit_of(argv({"list", "--limit", "99999999999999999999"})).text),
            "error: invalid value '99999999999999999999' for '--limit <LIMIT>': number too large to fit in target "
            "type");
  // The revision has no range of its own, so it shows the limits of the unsigned type itself: the
  // maximum with a plus sign, and zero written as two digits.
  const auto revision = [](const std::string& text) {
    return std::get<agent::op::Archive>(cli_of(argv({"archive", "a", "--revision", text})).command.operation).revision;
  };
  EXPECT_EQ(revision("+18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(revision("00"), 0u);

  // The signed and unsigned parsers are called directly at their edges. The lowest signed value is
  // accepted, one below it is too small, and one above the highest unsigned value is too large.
  EXPECT_EQ(parser::parse_signed("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(parser::parse_signed("-9223372036854775809").error(), "number too small to fit in target type");
  EXPECT_EQ(parser::parse_unsigned("18446744073709551616").error(), "number too large to fit in target type");
}

TEST(CommandLine, SubcommandValuesAndDefaults) {
  using std::filesystem::path;
  namespace op = agent::op;
  // The fields are the text, the file and the standard input flag, in that order; each of these
  // two values sets one and leaves the others unset.
  const Input stdin_input{std::nullopt, std::nullopt, true};
  const Input text_input{"t", std::nullopt, false};
  // The operation as parsed, with what the client still reads or resolves.
  const auto sent = [](agent::Operation operation) { return CliCommand{std::move(operation)}; };
  // Keeps the source of the text beside the operation. The operation's own text field stays empty
  // in the expected values, because parsing opens no file and does not read standard input.
  const auto with_input = [](agent::Operation operation, Input input) {
    return CliCommand{std::move(operation), std::move(input)};
  };
  // The paths likewise stay outside the operation, so a missing file is no usage error and these
  // cases can name files that do not exist. The nullopt stands for the input, which such commands
  // do not have.
  const auto with_paths = [](agent::Operation operation, std::vector<path> paths) {
    return CliCommand{std::move(operation), std::nullopt, std::move(paths)};
  };
  CliCommand read_text = sent(op::Read{"p", "deleted"});
  // The format is stored on the command and not in the operation, so it needs a separate
  // assignment. The cases without --format expect whatever a new `CliCommand` holds.
  read_text.read_format = ReadFormat::text;
  CliCommand replace_document = with_input(op::Replace{"p", 2, {}}, text_input);
  replace_document.replace_format = ReplaceFormat::document;
  struct Case {
    std::vector<std::string> args;
    CliCommand expected;
  };
  // Covers the subcommands with their defaults and their limits. An empty id or name is accepted
  // here, as with `read ""`, although an empty path is a usage error. After `--` a word such as
  // "-p" is an ordinary argument. In attach, --as-files may stand between the paths without ending
  // the list, and both attach and reorder keep the order given.
  const std::vector<Case> cases = {
      {argv({"status"}), sent(op::Status{})},
      {argv({"import-icon", "a.gif", "--name", "N"}), with_paths(op::ImportIcon{"", "N", 0}, {path("a.gif")})},
      {argv({"import-icon", "a.gif", "--name", "", "--poster", "18446744073709551615"}),
       with_paths(op::ImportIcon{"", "", 18446744073709551615u}, {path("a.gif")})},
      // Bytes on POSIX; on Windows, where paths are UTF-16, what is no UTF-8 becomes U+FFFD.
      {argv({"import-icon", "\xff.gif", "--name", "N"}),
       with_paths(op::ImportIcon{"", "N", 0}, {platform::path_from_utf8("\xff.gif")})},
      {argv({"result"}), sent(op::Result{})},
      {argv({"list"}), sent(op::List{"all", 0, 50})},
      {argv({"list", "--scope", "daily", "--offset", "4294967295", "--limit", "100"}),
       sent(op::List{"daily", 4294967295u, 100})},
      {argv({"search", "q", "--limit", "1", "--scope=deleted"}), sent(op::Search{"q", "deleted", 0, 1})},
      {argv({"create", "--stdin"}), with_input(op::Create{}, stdin_input)},
      {argv({"create", "--text", "--json"}), with_input(op::Create{}, Input{"--json", std::nullopt, false})},
      {argv({"create", "--text", "-"}), with_input(op::Create{}, Input{"-", std::nullopt, false})},
      {argv({"create", "--title", "T", "--text="}), with_input(op::Create{"T", ""}, Input{"", std::nullopt, false})},
      {argv({"create", "--file", "n.txt"}), with_input(op::Create{}, Input{std::nullopt, path("n.txt"), false})},
      {argv({"read", ""}), sent(op::Read{"", "all"})},
      {argv({"read", "p", "--scope", "deleted", "--format", "text"}), read_text},
      {argv({"read", "--", "-p"}), sent(op::Read{"-p", "all"})},
      {argv({"append", "p", "--text", "t"}), with_input(op::Append{"p", ""}, text_input)},
      {argv({"attach", "p", "b.pdf", "a.png", "--as-files"}),
       with_paths(op::Attach{"p", {}, true}, {path("b.pdf"), path("a.png")})},
      {argv({"attach", "p", "b.pdf", "--as-files", "a.png"}),
       with_paths(op::Attach{"p", {}, true}, {path("b.pdf"), path("a.png")})},
      {argv({"attach", "p", "a.png"}), with_paths(op::Attach{"p", {}, false}, {path("a.png")})},
      {argv({"attachments", "p"}), sent(op::Attachments{"p", "all", 0, 50})},
      {argv({"attachments", "p", "--limit", "64", "--offset", "3", "--scope", "deleted"}),
       sent(op::Attachments{"p", "deleted", 3, 64})},
      {argv({"image", "p", "a"}), sent(op::Image{"p", "a", "all"})},
      {argv({"rename", "p", "--revision", "18446744073709551615", "--title", "T"}),
       sent(op::Rename{"p", 18446744073709551615u, "T"})},
      {argv({"replace", "p", "--revision", "2", "--stdin"}), with_input(op::Replace{"p", 2, {}}, stdin_input)},
      {argv({"replace", "p", "--revision", "2", "--format", "document", "--text", "t"}), replace_document},
      {argv({"edit-text", "p", "--revision", "1", "--block", "b", "--from", "4294967295", "--to", "0", "--text", "t"}),
       with_input(op::EditText{"p", 1, "b", 4294967295u, 0, ""}, text_input)},
      {argv({"replace-block", "p", "--revision", "1", "--block", "b", "--text", "t"}),
       with_input(op::ReplaceBlock{"p", 1, "b", {}}, text_input)},
      {argv({"task", "p", "--revision", "1", "--block", "b", "--checked", "true"}), sent(op::Task{"p", 1, "b", true})},
      {argv({"task", "p", "--revision", "1", "--block", "b", "--checked=false"}), sent(op::Task{"p", 1, "b", false})},
      {argv({"reorder", "c", "a", "b"}), sent(op::Reorder{{"c", "a", "b"}})},
      {argv({"archive", "p", "--revision", "1"}), sent(op::Archive{"p", 1})},
      {argv({"unarchive", "p", "--revision", "2"}), sent(op::Unarchive{"p", 2})},
      {argv({"restore", "p", "--revision", "3"}), sent(op::Restore{"p", 3})},
      {argv({"open", "p"}), sent(op::Open{"p"})},
      {argv({"expand"}), sent(op::Expand{})},
      {argv({"collapse"}), sent(op::Collapse{})},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (std::size_t i = 1; i < c.args.size(); ++i) shown += c.args[i] + " ";
    // Just the command is compared, since none of these cases sets a global option. In `create
    // --text --json` the second word is the text, and the global flag is not looked at here.
    EXPECT_EQ(cli_of(c.args).command, c.expected) << shown;
  }
}

TEST(CommandLine, JaroSimilarity) {
  EXPECT_DOUBLE_EQ(parser::jaro_similarity("abc", "abc"), 1.0);
  EXPECT_DOUBLE_EQ(parser::jaro_similarity("abc", "xyz"), 0.0);
  // All six letters match and one pair is swapped, so the result is (6/6 + 6/6 + 5/6) / 3, about
  // 0.944. This is the plain Jaro measure; the common start "MAR" earns no bonus.
  EXPECT_NEAR(parser::jaro_similarity("MARTHA", "MARHTA"), 0.944, 0.001);
  // All five letters of "stats" are found in order in "status", which gives (5/5 + 5/6 + 5/5) / 3,
  // again about 0.944, well above "list".
  EXPECT_EQ(parser::most_similar("stats", {"status", "list"}), "status");
  // No letter is shared with either word, so there is no suggestion at all rather than the best of
  // two bad ones. This is why some unknown-argument errors above carry no tip.
  EXPECT_EQ(parser::most_similar("zzz", {"status", "list"}), std::nullopt);
}

}  // namespace
}  // namespace cli
