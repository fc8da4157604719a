// Construction helpers and lookups of the command-line definition.
#include "parser/definition.hpp"

#include <algorithm>

namespace cli::parser {
namespace {

// Changes only ASCII a to z; digits, '_' and the bytes of multi-byte characters pass through
// unaltered, whatever the locale.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string option_name(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace

Arg Arg::option(std::string id) {
  Arg arg;
  // Both helpers take their text by value, so `id` may be moved only after they have copied it.
  // "max_items" gives the long name "max-items" and the value name "MAX_ITEMS", and stays the id
  // as written.
  arg.long_name = option_name(id);
  arg.value_name = upper(id);
  arg.id = std::move(id);
  return arg;
}

Arg Arg::flag(std::string id) {
  Arg arg = option(std::move(id));
  arg.kind = ValueKind::flag;
  return arg;
}

// Leaves long_name empty, which is what is_positional() tests.
Arg Arg::positional(std::string id) {
  Arg arg;
  arg.value_name = upper(id);
  arg.id = std::move(id);
  return arg;
}

const Arg* Command::find_arg(const std::string& id) const {
  for (const auto& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_long(const std::string& wanted) const {
  for (const auto& arg : args) {
    // A positional's long name is empty, so without the first test a word like "--=x", whose name
    // part is empty, would match one.
    if (!arg.is_positional() && arg.long_name == wanted) return &arg;
  }
  return nullptr;
}

const Command* Command::find_subcommand(const std::string& command_name) const {
  for (const auto& command : subcommands) {
    if (command.name == command_name) return &command;
  }
  return nullptr;
}

std::vector<const Arg*> Command::positionals() const {
  std::vector<const Arg*> out;
  for (const auto& arg : args) {
    if (arg.is_positional()) out.push_back(&arg);
  }
  return out;
}

const Group* Command::group_of(const std::string& arg_id) const {
  for (const auto& group : groups) {
    // An argument listed in several groups belongs to the first one declared.
    if (std::find(group.members.begin(), group.members.end(), arg_id) != group.members.end()) return &group;
  }
  return nullptr;
}

}  // namespace cli::parser
