// The command-line definition as data: commands, arguments, value kinds, ranges, defaults,
// groups and requirements. The matcher and the help writer read only this.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace cli::parser {

enum class ValueKind : std::uint8_t {
  text,    // any valid UTF-8, the empty text included
  path,    // any non-empty bytes
  u32,     // decimal integer within [min, max] (both within 0..=4294967295)
  u64,     // decimal integer 0..=18446744073709551615
  choice,  // one of `choices`, exactly
  flag,    // no value: present is true
};

struct Arg {
  std::string id;
  std::string long_name;  // empty for a positional
  std::string value_name;
  ValueKind kind = ValueKind::text;
  std::uint64_t min = 0;
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::string> choices;
  bool required = false;
  bool has_default = false;
  std::string default_value;
  std::string help;
  bool multiple = false;             // one or more values, in command-line order
  bool allow_hyphen_values = false;  // the next argument is the value even when it starts with '-'
  bool global = false;               // accepted before and after the subcommand name
  std::vector<std::string> requires_ids;

  // `--id` with '_' as '-', value name = the id in upper case, text.
  static Arg option(std::string id);
  static Arg flag(std::string id);
  static Arg positional(std::string id);

  bool is_positional() const { return long_name.empty(); }
  bool takes_value() const { return kind != ValueKind::flag; }

  Arg&& text() && { return set_kind(ValueKind::text); }
  Arg&& path() && { return set_kind(ValueKind::path); }
  Arg&& u64() && { return set_kind(ValueKind::u64); }
  Arg&& u32(std::uint64_t lowest, std::uint64_t highest) && {
    min = lowest;
    max = highest;
    return set_kind(ValueKind::u32);
  }
  Arg&& choice(std::vector<std::string> words) && {
    choices = std::move(words);
    return set_kind(ValueKind::choice);
  }
  Arg&& mandatory() && {
    required = true;
    return std::move(*this);
  }
  Arg&& default_to(std::string value) && {
    has_default = true;
    default_value = std::move(value);
    return std::move(*this);
  }
  Arg&& help_text(std::string text) && {
    help = std::move(text);
    return std::move(*this);
  }
  Arg&& one_or_more() && {
    multiple = true;
    return std::move(*this);
  }
  Arg&& hyphen_values() && {
    allow_hyphen_values = true;
    return std::move(*this);
  }
  Arg&& global_option() && {
    global = true;
    return std::move(*this);
  }
  Arg&& requires_args(std::vector<std::string> ids) && {
    requires_ids = std::move(ids);
    return std::move(*this);
  }

 private:
  Arg&& set_kind(ValueKind value) {
    kind = value;
    return std::move(*this);
  }
};

// A named set of arguments. Required: at least one member must be given; exclusive: at most one.
struct Group {
  std::string id;
  std::vector<std::string> members;
  bool required = false;
  bool exclusive = false;
};

struct Command {
  std::string name;
  std::string about;
  std::string version;  // empty: no version option
  std::vector<Arg> args;
  std::vector<Group> groups;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  // No argument at all shows the help on standard error as a usage error.
  bool help_when_empty = false;

  explicit Command(std::string command_name) : name(std::move(command_name)) {}

  Command&& with_about(std::string text) && {
    about = std::move(text);
    return std::move(*this);
  }
  Command&& with_arg(Arg arg) && {
    args.push_back(std::move(arg));
    return std::move(*this);
  }
  Command&& with_group(Group group) && {
    groups.push_back(std::move(group));
    return std::move(*this);
  }
  Command&& with_subcommand(Command command) && {
    subcommands.push_back(std::move(command));
    return std::move(*this);
  }

  const Arg* find_arg(const std::string& id) const;
  const Arg* find_long(const std::string& long_name) const;
  const Command* find_subcommand(const std::string& command_name) const;
  std::vector<const Arg*> positionals() const;
  // The group an argument belongs to, if any.
  const Group* group_of(const std::string& arg_id) const;
};

// The parser's own entries, shown in help like declared ones.
inline constexpr const char* help_about = "Print this message or the help of the given subcommand(s)";
inline constexpr const char* help_command_help = "Print help for the subcommand(s)";
inline constexpr const char* help_option_help = "Print help";
inline constexpr const char* version_option_help = "Print version";

}  // namespace cli::parser
