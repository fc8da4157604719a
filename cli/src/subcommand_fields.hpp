// The pieces a subcommand is described with. Each field does three things: adds its arguments
// (and group) to the parser's command, takes its values out of the matches into the operation
// or into what is still to be done, and completes the operation before it is sent (reading
// the input, making paths absolute). A subcommand is its name, its operation type, its about
// text and its fields in argument order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "agent/records/messages.hpp"
#include "base/try.hpp"
#include "json/value.hpp"
#include "parser/definition.hpp"
#include "parser/matches.hpp"
#include "types.hpp"

namespace cli {

using Finished = tl::expected<void, agent::Response>;

// The completing steps the fields share (operation.cpp); every failure is an invalidInput client
// failure made before any connection.
tl::expected<std::string, agent::Response> input_text(Input input);
tl::expected<json::Value, agent::Response> input_json(Input input);
tl::expected<json::Value, agent::Response> input_document(Input input, ReplaceFormat format);
tl::expected<std::string, agent::Response> operation_path(const std::filesystem::path& path);
Finished require_receipt(bool has_request_id);

// The exclusive, required group `Input` (--text, --file, --stdin) and its values.
void add_input_args(parser::Command& command);
Input input_from_matches(parser::Matches& matches);

inline constexpr std::uint64_t u32_max = 4294967295;

// One argument filling one member of the operation. The member's type and the argument's kind
// say how: text, numbers, flags, "true"/"false" choices and repeated words go straight in; path
// arguments wait in `paths` and are made absolute at completion (one path argument per
// subcommand).
template <class Op, class M>
struct Bound {
  parser::Arg arg;
  M Op::*member;

  void add(parser::Command& command) const { command.args.push_back(arg); }

  void take(parser::Matches& matches, Op& op, CliCommand& command) const {
    const bool path = arg.kind == parser::ValueKind::path;
    M& out = op.*member;
    if constexpr (std::is_same_v<M, std::string>) {
      if (path) {
        command.paths.push_back(matches.take_one<std::filesystem::path>(arg.id).value_or(std::filesystem::path()));
      } else {
        out = matches.take_one<std::string>(arg.id).value_or(std::string());
      }
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
      if (path) {
        command.paths = matches.take_all<std::filesystem::path>(arg.id);
      } else {
        out = matches.take_all<std::string>(arg.id);
      }
    } else if constexpr (std::is_same_v<M, bool>) {
      out = arg.kind == parser::ValueKind::flag ? matches.take_flag(arg.id)
                                                : matches.take_one<std::string>(arg.id) == std::string("true");
    } else {
      static_assert(std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::uint32_t>);
      out = static_cast<M>(matches.take_one<std::uint64_t>(arg.id).value_or(0));
    }
  }

  Finished finish(Op& op, CliCommand& command, bool) const {
    if (arg.kind != parser::ValueKind::path) return {};
    M& out = op.*member;
    for (const auto& path : command.paths) {
      auto text = QUILLET_TRY(operation_path(path));
      if constexpr (std::is_same_v<M, std::string>) {
        out = std::move(text);
      } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        out.push_back(std::move(text));
      }
    }
    return {};
  }
};

template <class Op, class M>
Bound<Op, M> bind(parser::Arg arg, M Op::*member) {
  return {std::move(arg), member};
}

// The page id as the first positional argument, and the mandatory --revision.
template <class Op>
Bound<Op, std::string> id(std::string Op::*member) {
  return bind(parser::Arg::positional("id").text().mandatory(), member);
}
template <class Op>
Bound<Op, std::uint64_t> revision(std::uint64_t Op::*member) {
  return bind(parser::Arg::option("revision").u64().mandatory(), member);
}
// --scope of the commands that reach into the recently deleted pages.
template <class Op>
Bound<Op, std::string> scope_all_or_deleted(std::string Op::*member, std::string help = {}) {
  return bind(parser::Arg::option("scope").choice({"all", "deleted"}).default_to("all").help_text(std::move(help)),
              member);
}

// How an input becomes its member: plain text, JSON, or per --format (text made a document).
enum class InputForm : std::uint8_t { text, json, document };

template <class Op, class M>
struct InputField {
  M Op::*member;
  InputForm form;

  void add(parser::Command& command) const { add_input_args(command); }
  void take(parser::Matches& matches, Op&, CliCommand& command) const { command.input = input_from_matches(matches); }

  Finished finish(Op& op, CliCommand& command, bool) const {
    Input input = command.input.value_or(Input{});
    if constexpr (std::is_same_v<M, std::string>) {
      op.*member = QUILLET_TRY(input_text(std::move(input)));
    } else {
      op.*member = QUILLET_TRY(form == InputForm::json ? input_json(std::move(input))
                                                       : input_document(std::move(input), command.replace_format));
    }
    return {};
  }
};

template <class Op>
InputField<Op, std::string> text_input(std::string Op::*member) {
  return {member, InputForm::text};
}
template <class Op>
InputField<Op, json::Value> json_input(json::Value Op::*member) {
  return {member, InputForm::json};
}
template <class Op>
InputField<Op, json::Value> document_input(json::Value Op::*member) {
  return {member, InputForm::document};
}

// The group `Paging`: --scope, --offset, --limit, each with its default.
template <class Op>
struct PagingField {
  std::string Op::*scope;
  std::uint32_t Op::*offset;
  std::uint32_t Op::*limit;

  std::tuple<Bound<Op, std::string>, Bound<Op, std::uint32_t>, Bound<Op, std::uint32_t>> args() const {
    using parser::Arg;
    return {bind(Arg::option("scope").choice({"all", "daily", "archived", "deleted"}).default_to("all"), scope),
            bind(Arg::option("offset").u32(0, u32_max).default_to("0"), offset),
            bind(Arg::option("limit").u32(1, 100).default_to("50"), limit)};
  }
  void add(parser::Command& command) const {
    command.groups.push_back(parser::Group{"Paging", {"scope", "offset", "limit"}, false, false});
    std::apply([&command](const auto&... arg) { (arg.add(command), ...); }, args());
  }
  void take(parser::Matches& matches, Op& op, CliCommand& command) const {
    std::apply([&](const auto&... arg) { (arg.take(matches, op, command), ...); }, args());
  }
  Finished finish(Op&, CliCommand&, bool) const { return {}; }
};

template <class Op>
PagingField<Op> paging(std::string Op::*scope, std::uint32_t Op::*offset, std::uint32_t Op::*limit) {
  return {scope, offset, limit};
}

// --format of `read` and `replace`: the client's choice, not sent.
template <class Format>
struct FormatField {
  void add(parser::Command& command) const {
    if constexpr (std::is_same_v<Format, ReadFormat>) {
      command.args.push_back(parser::Arg::option("format").choice(read_format_words()).default_to("json"));
    } else {
      command.args.push_back(parser::Arg::option("format").choice(replace_format_words()).default_to("text"));
    }
  }
  template <class Op>
  void take(parser::Matches& matches, Op&, CliCommand& command) const {
    const std::string word = matches.take_one<std::string>("format").value_or(std::string());
    if constexpr (std::is_same_v<Format, ReadFormat>) {
      command.read_format = read_format_from(word).value_or(ReadFormat::json);
    } else {
      command.replace_format = replace_format_from(word).value_or(ReplaceFormat::text);
    }
  }
  template <class Op>
  Finished finish(Op&, CliCommand&, bool) const {
    return {};
  }
};

// `result` asks about an earlier request, so it needs that request's identity.
struct ReceiptField {
  void add(parser::Command&) const {}
  template <class Op>
  void take(parser::Matches&, Op&, CliCommand&) const {}
  template <class Op>
  Finished finish(Op&, CliCommand&, bool has_request_id) const {
    return require_receipt(has_request_id);
  }
};

template <class Op, class... Fields>
struct Subcommand {
  using Operation = Op;
  std::string_view name;
  std::string_view about;
  std::tuple<Fields...> fields;

  parser::Command command() const {
    parser::Command out{std::string(name)};
    out.about = std::string(about);
    std::apply([&out](const auto&... field) { (field.add(out), ...); }, fields);
    return out;
  }

  CliCommand take(parser::Matches& matches) const {
    Op op;
    CliCommand out;
    std::apply([&](const auto&... field) { (field.take(matches, op, out), ...); }, fields);
    out.operation = std::move(op);
    return out;
  }

  // Completes `op` field by field; the first failure ends it.
  Finished finish(Op& op, CliCommand& command, bool has_request_id) const {
    Finished done;
    std::apply(
        [&](const auto&... field) { (void)((done = field.finish(op, command, has_request_id), done.has_value()) && ...); },
        fields);
    return done;
  }
};

template <class Op, class... Fields>
Subcommand<Op, Fields...> subcommand(std::string_view name, std::string_view about, Fields... fields) {
  return {name, about, {std::move(fields)...}};
}

}  // namespace cli
