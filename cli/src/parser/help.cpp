// Help pages and usage lines: about text, "Usage:", commands, arguments and options with their
// defaults and possible values, aligned in two columns.
#include "parser/help.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace cli::parser {
namespace {

std::string value_display(const Arg& arg) {
  std::string out = "<" + arg.value_name + ">";
  if (arg.multiple) out += "...";
  return out;
}

// Square brackets mark a positional that may be left out, as in "[PATHS]...".
std::string positional_display(const Arg& arg) {
  std::string out = (arg.required ? "<" : "[") + arg.value_name + (arg.required ? ">" : "]");
  if (arg.multiple) out += "...";
  return out;
}

std::string quoted_if_spaced(const std::string& value) {
  const bool spaced = std::any_of(value.begin(), value.end(), [](char c) { return c == ' ' || c == '\t'; });
  return spaced ? "\"" + value + "\"" : value;
}

// One row of a two-column listing: the left column is styled as a literal name, then the text.
struct Row {
  StyledText left;
  // Width of `left` in bytes, kept apart because the styled text is not measured here; whoever
  // fills `left` must keep the two in step.
  std::size_t left_width = 0;
  std::string right;
};

void write_rows(StyledText& out, const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.left_width);
  for (const auto& row : rows) {
    out.plain("  ").append(row.left);
    // `width` is the largest left_width, so the subtraction cannot wrap below zero. With lefts of
    // 19 and 10, the texts follow after 2 and 11 spaces and start in the same column. A row
    // without text gets no trailing spaces.
    if (!row.right.empty()) out.plain(std::string(width - row.left_width + 2, ' ')).plain(row.right);
    out.plain("\n");
  }
}

// Joins the help text and the bracketed notes with single spaces; an argument without help starts
// directly with its first note.
std::string spec_values(const Arg& arg) {
  std::string out = arg.help;
  const auto add = [&out](const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  if (arg.has_default && arg.kind != ValueKind::flag) add("[default: " + quoted_if_spaced(arg.default_value) + "]");
  if (arg.kind == ValueKind::choice) {
    std::string list;
    for (const auto& word : arg.choices) list += (list.empty() ? "" : ", ") + word;
    add("[possible values: " + list + "]");
  }
  return out;
}

// Builds the left column twice, styled in `row.left` and plain in `name`, whose size becomes the
// width. A change to one must be made to the other or the columns shift. "    --limit <LIMIT>"
// measures 4 + 7 + 8 = 19.
Row option_row(const std::string& short_name, const Arg& arg) {
  Row row;
  std::string name;
  if (short_name.empty()) {
    // Four blanks take the place of "-h, ", so long names line up with or without a short name.
    row.left.plain("    ");
    name = "    ";
  } else {
    row.left.add(Style::literal, short_name).plain(", ");
    name = short_name + ", ";
  }
  row.left.add(Style::literal, "--" + arg.long_name);
  name += "--" + arg.long_name;
  if (arg.takes_value()) {
    const std::string value = " " + value_display(arg);
    row.left.plain(value);
    name += value;
  }
  row.left_width = name.size();
  row.right = spec_values(arg);
  return row;
}

Arg builtin_flag(const char* long_name, const char* help) {
  Arg arg = Arg::flag(long_name);
  arg.help = help;
  return arg;
}

void usage_piece(StyledText& out, Style style, const std::string& text) {
  out.plain(" ").add(style, text);
}

}  // namespace

// Unlike positional_display(), a positional is in angle brackets here even when it is optional.
std::string arg_display(const Arg& arg) {
  if (arg.is_positional()) return "<" + arg.value_name + ">" + (arg.multiple ? "..." : "");
  if (!arg.takes_value()) return "--" + arg.long_name;
  return "--" + arg.long_name + " " + value_display(arg);
}

const Command& help_subcommand() {
  // One static object for the whole run: is_help_subcommand() compares addresses, so a copy of
  // this command would not be recognized as the help subcommand.
  static const Command command = [] {
    Command help("help");
    help.about = help_about;
    Arg names = Arg::positional("command").text().one_or_more();
    names.help = help_command_help;
    help.args.push_back(std::move(names));
    return help;
  }();
  return command;
}

StyledText usage_line(const CommandContext& context) {
  const Command& command = context.command;
  StyledText out;
  out.add(Style::literal, context.usage_name);
  bool optional_options = !context.is_help_subcommand();  // -h and --help at least
  for (const auto& arg : command.args) {
    // A required option inside a group counts towards [OPTIONS] here, because the loop below
    // leaves out group members and only required groups get a piece of their own.
    if (!arg.is_positional() && (!arg.required || command.group_of(arg.id))) optional_options = true;
  }
  if (optional_options) usage_piece(out, Style::plain, "[OPTIONS]");
  for (const auto& arg : command.args) {
    if (!arg.is_positional() && arg.required && !command.group_of(arg.id)) usage_piece(out, Style::plain, arg_display(arg));
  }
  for (const auto& group : command.groups) {
    if (!group.required) continue;
    std::string choice;
    for (const auto& id : group.members) {
      // Member ids that match no argument of this command are skipped. Members "all" and "id", a
      // flag and a text option, give "<--all|--id <ID>>".
      if (const Arg* member = command.find_arg(id)) choice += (choice.empty() ? "" : "|") + arg_display(*member);
    }
    usage_piece(out, Style::plain, "<" + choice + ">");
  }
  for (const Arg* arg : command.positionals()) usage_piece(out, Style::plain, positional_display(*arg));
  if (command.subcommand_required) usage_piece(out, Style::plain, "<COMMAND>");
  return out;
}

StyledText help_page(const CommandContext& context) {
  const Command& command = context.command;
  StyledText out;
  if (!command.about.empty()) out.plain(command.about).plain("\n\n");
  out.add(Style::header, "Usage:").plain(" ").append(usage_line(context)).plain("\n");

  if (!command.subcommands.empty()) {
    out.plain("\n").add(Style::header, "Commands:").plain("\n");
    std::vector<Row> rows;
    const auto add_command = [&rows](const Command& sub) {
      Row row;
      row.left.add(Style::literal, sub.name);
      row.left_width = sub.name.size();
      row.right = sub.about;
      rows.push_back(std::move(row));
    };
    for (const auto& sub : command.subcommands) add_command(sub);
    // The built-in help command comes last, and only where the command declares subcommands.
    add_command(help_subcommand());
    write_rows(out, rows);
  }

  const auto positionals = command.positionals();
  if (!positionals.empty()) {
    out.plain("\n").add(Style::header, "Arguments:").plain("\n");
    std::vector<Row> rows;
    for (const Arg* arg : positionals) {
      Row row;
      const std::string name = positional_display(*arg);
      row.left.add(Style::literal, name);
      row.left_width = name.size();
      row.right = spec_values(*arg);
      rows.push_back(std::move(row));
    }
    write_rows(out, rows);
  }

  // Returning before the options agrees with usage_line(), which starts without [OPTIONS] for the
  // help subcommand.
  if (context.is_help_subcommand()) return out;
  std::vector<Row> rows;
  for (const auto& arg : command.args) {
    if (!arg.is_positional()) rows.push_back(option_row("", arg));
  }
  // On the root's own page its global options are already among `command.args`; this test keeps
  // them from being listed twice.
  if (!context.is_root()) {
    for (const auto& arg : context.root.args) {
      if (arg.global) rows.push_back(option_row("", arg));
    }
  }
  // The built-in flags have no entry in the definition, so temporary ones are made to give them
  // the same layout as declared options.
  rows.push_back(option_row("-h", builtin_flag("help", help_option_help)));
  if (!command.version.empty()) rows.push_back(option_row("-V", builtin_flag("version", version_option_help)));
  out.plain("\n").add(Style::header, "Options:").plain("\n");
  write_rows(out, rows);
  return out;
}

}  // namespace cli::parser
