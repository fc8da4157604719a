// Matching process arguments against the definition: long options with "=" or a following
// value, -h/--help and -V/--version, "--" as the end of options, the subcommand and its
// positionals, then the checks after matching (subcommand present, exclusive groups, missing
// requirements, value kinds and ranges) and the typed result with defaults filled in.

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"
#include "parser/help.hpp"
#include "parser/parse.hpp"
#include "parser/values.hpp"

namespace cli::parser {
namespace {

// A lone "-" is an ordinary word, while "-5" and "--" count as options.
bool looks_like_option(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Takes the part after the last '/', so "/usr/bin/tool" gives "tool". The root's declared name
// stands in when there is no first argument, when it is empty, or when it ends in '/'.
std::string program_name(const std::vector<std::string>& args, const Command& root) {
  if (args.empty() || args.front().empty()) return root.name;
  const std::string& path = args.front();
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return base::utf8_lossy(name.empty() ? root.name : name);
}

// "'<text>'" with the text styled.
StyledText quoted(Style style, const std::string& text) {
  StyledText out;
  out.plain("'").add(style, text).plain("'");
  return out;
}

StyledText value_list(const std::vector<std::string>& words) {
  StyledText out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out.plain(", ");
    out.add(Style::valid, words[i]);
  }
  return out;
}

// One argument as given on the command line. `arg` points into the definition and serves as its
// identity, `at_root` selects the result set its values go to, and `raw` stays empty for a flag.
struct Occurrence {
  const Arg* arg;
  bool at_root;
  std::vector<std::string> raw;
};

// Runs once over one command line: scan() records raw words, validate() checks and converts them,
// and build() adds defaults and moves the result out. The first Exit from any step ends the run.
// The definition and the argument list are held by reference and must outlive the object.
class Matcher {
 public:
  Matcher(const Command& root, const std::vector<std::string>& args)
      : root_(root), args_(args), bin_(program_name(args, root)) {}

  ParseResult run() {
    if (args_.size() <= 1 && root_.help_when_empty) return Exit{true, 2, help_page(root_context())};
    if (auto exit = scan()) return std::move(*exit);
    if (auto exit = validate()) return std::move(*exit);
    return build();
  }

 private:
  CommandContext root_context() const { return CommandContext{root_, root_, bin_}; }
  CommandContext context_of(const Command& command) const {
    return CommandContext{command, root_, bin_ + " " + command.name};
  }
  // Follows `sub_`, so errors and help show the root's usage before the subcommand name and the
  // subcommand's usage after it.
  CommandContext context() const { return sub_ ? context_of(*sub_) : root_context(); }
  const Command& current() const { return sub_ ? *sub_ : root_; }

  // Lays out each usage error alike: the diagnostic, indented detail lines, an optional tip, the
  // usage line of `where` and a pointer to --help. The exit code is 2.
  Exit usage_error(const CommandContext& where, const StyledText& diagnostic,
                   const std::vector<StyledText>& details = {}, const std::optional<StyledText>& tip = {}) const {
    Exit exit{true, 2, {}};
    StyledText& out = exit.text;
    out.add(Style::error, "error:").plain(" ").append(diagnostic).plain("\n");
    for (const auto& line : details) out.plain("  ").append(line).plain("\n");
    if (tip) out.plain("\n  ").add(Style::valid, "tip:").plain(" ").append(*tip).plain("\n");
    out.plain("\n").add(Style::header, "Usage:").plain(" ").append(usage_line(where)).plain("\n\n");
    out.plain("For more information, try '").add(Style::literal, "--help").plain("'.\n");
    return exit;
  }

  Exit version_exit() const {
    Exit exit;
    exit.text.plain(root_.name + " " + root_.version + "\n");
    return exit;
  }

  std::optional<Exit> scan() {
    bool escaped = false;
    // Index 0 is the program name. The order of the tests matters: "--" also begins with "--", and
    // each long option also passes looks_like_option(), so the narrower test has to come first.
    // After "--" every later word, a second "--" included, is taken as a plain word.
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string& word = args_[i];
      if (!escaped && word == "--") {
        escaped = true;
        continue;
      }
      if (!escaped && word.rfind("--", 0) == 0) {
        // Passes `i` by reference, since the option may consume the following word as its value.
        if (auto exit = take_long(i)) return exit;
        continue;
      }
      if (!escaped && looks_like_option(word)) {
        // Short options match only as whole words, so "-hV" is an unknown argument. Help ends the
        // scan at once, before missing arguments are checked, but an error in an earlier word has
        // already been returned.
        if (word == "-h") return Exit{false, 0, help_page(context())};
        if (word == "-V" && !sub_ && !root_.version.empty()) return version_exit();
        return unknown_argument(word);
      }
      if (!sub_) {
        // A subcommand name is accepted only before "--".
        if (escaped) return usage_error(context(), unexpected(word));
        // Tested before the lookup, so the built-in help takes precedence over a declared
        // subcommand of the same name.
        if (word == help_subcommand().name) return help_subcommand_exit(i + 1);
        const Command* chosen = root_.find_subcommand(word);
        if (!chosen) return unrecognized_subcommand(word, root_context());
        sub_ = chosen;
        continue;
      }
      const auto positionals = sub_->positionals();
      if (next_positional_ >= positionals.size()) return usage_error(context(), unexpected(word));
      const Arg* arg = positionals[next_positional_];
      // A positional with multiple values keeps its place and takes all remaining plain words.
      // With NAME followed by PATHS..., the words "a b c" give NAME a, and PATHS b and c.
      if (!arg->multiple) ++next_positional_;
      if (auto exit = record(arg, false, word)) return exit;
    }
    return std::nullopt;
  }

  std::optional<Exit> take_long(std::size_t& i) {
    const std::string& word = args_[i];
    const std::string body = word.substr(2);
    const auto equals = body.find('=');
    // Splits at the first '=' only: "--filter=a=b" has the name "filter" and the value "a=b".
    // Without '=', `equals` is npos and the whole body is the name. "--filter=" carries an empty
    // value, which is not the same as none.
    const std::string name = body.substr(0, equals);
    std::optional<std::string> inline_value;
    if (equals != std::string::npos) inline_value = body.substr(equals + 1);

    if (name == "help") return Exit{false, 0, help_page(context())};
    if (name == "version" && !sub_ && !root_.version.empty()) return version_exit();
    // The subcommand's own options win over the root's. After the subcommand name a root option is
    // accepted only if it is global, and its value still goes to the root's matches.
    bool at_root = !sub_;
    const Arg* arg = current().find_long(name);
    if (!arg && sub_) {
      arg = root_.find_long(name);
      if (arg && !arg->global) arg = nullptr;
      at_root = true;
    }
    if (!arg) return unknown_argument(word);

    if (!arg->takes_value()) {
      if (inline_value) {
        StyledText diagnostic;
        diagnostic.plain("unexpected value ")
            .append(quoted(Style::invalid, base::utf8_lossy(*inline_value)))
            .plain(" for ")
            .append(quoted(Style::literal, arg_display(*arg)))
            .plain(" found; no more were expected");
        return usage_error(context(), diagnostic);
      }
      return record(arg, at_root, std::nullopt);
    }
    // A value after '=' is taken whatever it starts with, so "--limit=-5" needs no
    // allow_hyphen_values.
    if (inline_value) return record(arg, at_root, *inline_value);
    if (i + 1 < args_.size() && (arg->allow_hyphen_values || !looks_like_option(args_[i + 1]))) {
      // Moves the caller's index onto the value, so that scan() does not read it again as a
      // positional.
      ++i;
      return record(arg, at_root, args_[i]);
    }
    std::optional<StyledText> tip;
    // A following word exists here only if it was refused for its leading '-', so the tip shows
    // the '=' form that accepts it. At the end of the line there is nothing to suggest.
    if (i + 1 < args_.size()) {
      const std::string next = base::utf8_lossy(args_[i + 1]);
      StyledText text;
      text.plain("to pass ")
          .append(quoted(Style::valid, next))
          .plain(" as a value, use ")
          .append(quoted(Style::valid, "--" + arg->long_name + "=" + next));
      tip = text;
    }
    return usage_error(context(), value_required(*arg), {}, tip);
  }

  // Adds one use of an argument, comparing definition addresses to find an earlier one. Only a
  // positional with multiple values may gather more; anything else given twice is an error, even
  // with the same value. A global option given before and after the subcommand name is the same
  // Arg, so it counts as repeated too.
  std::optional<Exit> record(const Arg* arg, bool at_root, std::optional<std::string> value) {
    for (auto& occurrence : occurrences_) {
      if (occurrence.arg != arg) continue;
      if (arg->is_positional() && arg->multiple) {
        // `value` is set here because scan() passes a word for each positional; only flags are
        // recorded without one.
        occurrence.raw.push_back(std::move(*value));
        return std::nullopt;
      }
      StyledText diagnostic;
      diagnostic.plain("the argument ")
          .append(quoted(Style::literal, arg_display(*arg)))
          .plain(" cannot be used multiple times");
      return usage_error(context(), diagnostic);
    }
    Occurrence occurrence{arg, at_root, {}};
    if (value) occurrence.raw.push_back(std::move(*value));
    occurrences_.push_back(std::move(occurrence));
    return std::nullopt;
  }

  static StyledText unexpected(const std::string& word) {
    StyledText diagnostic;
    diagnostic.plain("unexpected argument ").append(quoted(Style::invalid, base::utf8_lossy(word))).plain(" found");
    return diagnostic;
  }

  static StyledText value_required(const Arg& arg) {
    StyledText diagnostic;
    diagnostic.plain("a value is required for ")
        .append(quoted(Style::literal, arg_display(arg)))
        .plain(" but none was supplied");
    return diagnostic;
  }

  // The names offered are those take_long() would accept at this point, so the tip never suggests
  // an option of another subcommand.
  Exit unknown_argument(const std::string& word) const {
    std::optional<StyledText> tip;
    if (word.rfind("--", 0) == 0) {
      std::vector<std::string> names;
      for (const auto& arg : current().args) {
        if (!arg.is_positional()) names.push_back(arg.long_name);
      }
      if (sub_) {
        for (const auto& arg : root_.args) {
          if (arg.global) names.push_back(arg.long_name);
        }
      }
      names.emplace_back("help");
      if (!sub_ && !root_.version.empty()) names.emplace_back("version");
      // Cuts the dashes and any '=value'. In "--limt=5" the '=' is at index 6, so 6 - 2 = 4
      // characters are kept: "limt".
      const std::string typed = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
      if (auto similar = most_similar(typed, names)) {
        StyledText text;
        text.plain("a similar argument exists: ").append(quoted(Style::valid, "--" + *similar));
        tip = text;
      }
    }
    // Without a similar name, the word may have been meant as a positional value, so the tip shows
    // it after "--". This needs a current command that has positionals.
    if (!tip && !current().positionals().empty()) {
      const std::string shown = base::utf8_lossy(word);
      StyledText text;
      text.plain("to pass ")
          .append(quoted(Style::valid, shown))
          .plain(" as a value, use ")
          .append(quoted(Style::valid, "-- " + shown));
      tip = text;
    }
    return usage_error(context(), unexpected(word), {}, tip);
  }

  Exit unrecognized_subcommand(const std::string& word, const CommandContext& where) const {
    StyledText diagnostic;
    diagnostic.plain("unrecognized subcommand ").append(quoted(Style::invalid, base::utf8_lossy(word)));
    std::vector<std::string> names;
    for (const auto& command : where.command.subcommands) names.push_back(command.name);
    if (!where.command.subcommands.empty()) names.push_back(help_subcommand().name);
    std::optional<StyledText> tip;
    if (auto similar = most_similar(word, names)) {
      StyledText text;
      text.plain("a similar subcommand exists: ").append(quoted(Style::valid, *similar));
      tip = text;
    }
    return usage_error(where, diagnostic, {}, tip);
  }

  // `help [COMMAND]`: the help page of the named subcommand, or of the root.
  Exit help_subcommand_exit(std::size_t from) const {
    if (from >= args_.size()) return Exit{false, 0, help_page(root_context())};
    const std::string& name = args_[from];
    const Command* target = name == help_subcommand().name ? &help_subcommand() : root_.find_subcommand(name);
    if (!target) return unrecognized_subcommand(name, root_context());
    // Help goes one level deep: a second name is reported as an unrecognized subcommand of the
    // first, with that command's usage line.
    if (from + 1 < args_.size()) return unrecognized_subcommand(args_[from + 1], context_of(*target));
    return Exit{false, 0, help_page(context_of(*target))};
  }

  // True only for arguments given on the command line; defaults are filled in later by build() and
  // do not count.
  bool present(const Arg& arg) const {
    return std::any_of(occurrences_.begin(), occurrences_.end(),
                       [&arg](const Occurrence& occurrence) { return occurrence.arg == &arg; });
  }

  // Checks in a fixed order: subcommand, exclusive groups, missing arguments, then values. A bad
  // value is therefore reported only once nothing is missing. build() relies on the first check
  // when it dereferences `sub_`.
  std::optional<Exit> validate() {
    if (!sub_) {
      StyledText diagnostic;
      diagnostic.append(quoted(Style::invalid, bin_)).plain(" requires a subcommand but one was not provided");
      std::vector<std::string> names;
      for (const auto& command : root_.subcommands) names.push_back(command.name);
      names.push_back(help_subcommand().name);
      StyledText list;
      list.plain("[subcommands: ").append(value_list(names)).plain("]");
      return usage_error(root_context(), diagnostic, {list});
    }
    const CommandContext where = context();

    for (const auto& group : sub_->groups) {
      if (!group.exclusive) continue;
      std::vector<const Arg*> given;
      for (const auto& occurrence : occurrences_) {
        if (std::find(group.members.begin(), group.members.end(), occurrence.arg->id) != group.members.end())
          given.push_back(occurrence.arg);
      }
      // An argument has at most one occurrence, so two entries mean two different arguments. They
      // stand in the order first given, and the message names the first two.
      if (given.size() < 2) continue;
      StyledText diagnostic;
      diagnostic.plain("the argument ")
          .append(quoted(Style::invalid, arg_display(*given[0])))
          .plain(" cannot be used with ")
          .append(quoted(Style::invalid, arg_display(*given[1])));
      return usage_error(where, diagnostic);
    }

    std::vector<std::string> missing;
    const auto add_missing = [&missing](std::string display) {
      // Compares the displayed text, so an argument that is both required and needed by another is
      // listed once.
      if (std::find(missing.begin(), missing.end(), display) == missing.end()) missing.push_back(std::move(display));
    };
    for (const Command* command : {&root_, sub_}) {
      for (const auto& arg : command->args) {
        if (!present(arg)) continue;
        for (const auto& id : arg.requires_ids) {
          // The partner is looked up in the command that declares the requirement; an id not found
          // there is passed over.
          const Arg* partner = command->find_arg(id);
          if (partner && !present(*partner)) add_missing(arg_display(*partner));
        }
      }
    }
    // In the order of the usage line: options, required groups, positionals.
    const auto add_required = [&](bool positional) {
      for (const auto& arg : sub_->args) {
        // Members of a group are left out even when marked required, because the group's own rule
        // decides about them.
        if (arg.is_positional() == positional && arg.required && !sub_->group_of(arg.id) && !present(arg))
          add_missing(arg_display(arg));
      }
    };
    add_required(false);
    for (const auto& group : sub_->groups) {
      if (!group.required) continue;
      std::string choice;
      bool any = false;
      for (const auto& id : group.members) {
        const Arg* member = sub_->find_arg(id);
        if (!member) continue;
        any = any || present(*member);
        choice += (choice.empty() ? "" : "|") + arg_display(*member);
      }
      // One given member satisfies the group; otherwise the whole choice is listed as one entry,
      // such as "<--all|--id <ID>>".
      if (!any) add_missing("<" + choice + ">");
    }
    add_required(true);
    if (!missing.empty()) {
      std::vector<StyledText> lines;
      for (const auto& display : missing) lines.push_back(StyledText().add(Style::valid, display));
      return usage_error(where, StyledText().plain("the following required arguments were not provided:"), lines);
    }

    for (auto& occurrence : occurrences_) {
      std::vector<ParsedValue> values;
      const Arg& arg = *occurrence.arg;
      // A flag has no raw text to convert, so its value is put in by hand and the loop below does
      // nothing for it.
      if (!arg.takes_value()) values.emplace_back(true);
      for (const auto& raw : occurrence.raw) {
        // Stops at the first value that does not convert; later ones are not reported.
        auto value = convert_value(arg, raw);
        if (!value) return value_error(where, arg, raw, value.error());
        values.push_back(std::move(*value));
      }
      (occurrence.at_root ? root_matches_ : sub_matches_).set(arg.id, std::move(values));
    }
    return std::nullopt;
  }

  Exit value_error(const CommandContext& where, const Arg& arg, const std::string& raw, const ValueError& error) const {
    StyledText diagnostic;
    switch (error.kind) {
      case ValueError::Kind::invalid_utf8:
        return usage_error(where, diagnostic.plain("invalid UTF-8 was detected in one or more arguments"));
      case ValueError::Kind::empty_value: return usage_error(where, value_required(arg));
      // These two kinds share the "invalid value" message built below; the others have already
      // returned.
      case ValueError::Kind::invalid_number:
      case ValueError::Kind::not_a_choice: break;
    }
    diagnostic.plain("invalid value ")
        .append(quoted(Style::invalid, raw))
        .plain(" for ")
        .append(quoted(Style::literal, arg_display(arg)));
    // A number error ends with the converter's reason; only a choice goes on to list the allowed
    // words and look for a similar one.
    if (error.kind == ValueError::Kind::invalid_number) return usage_error(where, diagnostic.plain(": " + error.reason));
    StyledText possible;
    possible.plain("[possible values: ").append(value_list(arg.choices)).plain("]");
    std::optional<StyledText> tip;
    if (auto similar = most_similar(raw, arg.choices)) {
      StyledText text;
      text.plain("a similar value exists: ").append(quoted(Style::valid, *similar));
      tip = text;
    }
    return usage_error(where, diagnostic, {possible}, tip);
  }

  // Needs validate() to have succeeded. Both sets must be complete before the subcommand's is
  // moved into the root's, which is then moved out, so it can run only once.
  ParseResult build() {
    const auto fill_defaults = [](const Command& command, Matches& matches) {
      for (const auto& arg : command.args) {
        // A value from the command line wins over the default.
        if (!arg.has_default || matches.contains(arg.id)) continue;
        // Defaults pass through the same conversion as typed words, so readers get the same type
        // either way. One that does not convert leaves its id unset.
        if (auto value = convert_value(arg, arg.default_value)) matches.set(arg.id, {std::move(*value)});
      }
    };
    fill_defaults(root_, root_matches_);
    fill_defaults(*sub_, sub_matches_);
    root_matches_.set_subcommand(sub_->name, std::move(sub_matches_));
    // The move is required: Matches holds a unique_ptr and cannot be copied.
    return std::move(root_matches_);
  }

  const Command& root_;
  const std::vector<std::string>& args_;
  std::string bin_;
  const Command* sub_ = nullptr;
  // Index into the positionals of `sub_`; it stays on one that takes multiple values.
  std::size_t next_positional_ = 0;
  std::vector<Occurrence> occurrences_;
  Matches root_matches_;
  Matches sub_matches_;
};

}  // namespace

ParseResult parse_arguments(const Command& root, const std::vector<std::string>& args) {
  return Matcher(root, args).run();
}

}  // namespace cli::parser
