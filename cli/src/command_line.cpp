// The root command, its global options, the `Input` and `Paging` groups and the 23
// subcommands as data; and the typed `Cli` taken out of the parser's matches.
#include "command_line.hpp"

#include <cstdint>
#include <utility>

#include "base/version.hpp"

namespace cli {
namespace {

using parser::Arg;
using parser::Command;
using parser::Group;

constexpr std::uint64_t u32_max = 4294967295;

Command with_id_and_revision(Command command) {
  return std::move(command)
      .with_arg(Arg::positional("id").text().mandatory())
      .with_arg(Arg::option("revision").u64().mandatory());
}

Command scope_all_or_deleted(Command command, std::string help = {}) {
  return std::move(command).with_arg(
      Arg::option("scope").choice({"all", "deleted"}).default_to("all").help_text(std::move(help)));
}

std::string take_text(parser::Matches& matches, const std::string& id) {
  return matches.take_one<std::string>(id).value_or(std::string());
}
std::uint64_t take_u64(parser::Matches& matches, const std::string& id) {
  return matches.take_one<std::uint64_t>(id).value_or(0);
}
std::uint32_t take_u32(parser::Matches& matches, const std::string& id) {
  return static_cast<std::uint32_t>(take_u64(matches, id));
}

}  // namespace

const std::vector<std::string>& read_format_words() {
  static const std::vector<std::string> words = {"json", "text"};
  return words;
}

const std::vector<std::string>& replace_format_words() {
  static const std::vector<std::string> words = {"text", "document"};
  return words;
}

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

Command add_input_args(Command command) {
  return std::move(command)
      .with_group(Group{"Input", {"text", "file", "stdin"}, true, true})
      .with_arg(Arg::option("text").text().hyphen_values())
      .with_arg(Arg::option("file").path().help_text(
          "Read UTF-8 text, preserving lines. A leading UTF-8 BOM is accepted"))
      .with_arg(Arg::flag("stdin"));
}

Command add_paging_args(Command command) {
  return std::move(command)
      .with_group(Group{"Paging", {"scope", "offset", "limit"}, false, false})
      .with_arg(Arg::option("scope").choice({"all", "daily", "archived", "deleted"}).default_to("all"))
      .with_arg(Arg::option("offset").u32(0, u32_max).default_to("0"))
      .with_arg(Arg::option("limit").u32(1, 100).default_to("50"));
}

Command add_cli_subcommands(Command root) {
  std::vector<Command> subs;
  subs.push_back(Command("status"));
  subs.push_back(Command("import-icon")
                     .with_arg(Arg::positional("path").path().mandatory())
                     .with_arg(Arg::option("name").text().mandatory())
                     .with_arg(Arg::option("poster").u64().default_to("0").help_text(
                         "Zero-based frame for the still preview"))
                     .with_about("Add a local animated GIF or WebP to My Icons without selecting it"));
  subs.push_back(Command("result"));
  subs.push_back(add_paging_args(Command("list")));
  subs.push_back(add_paging_args(Command("search").with_arg(Arg::positional("query").text().mandatory())));
  subs.push_back(add_input_args(Command("create").with_arg(Arg::option("title").text().default_to(""))));
  subs.push_back(
      scope_all_or_deleted(Command("read").with_arg(Arg::positional("id").text().mandatory()),
                           "Recently deleted content is accessible only through this explicit scope")
          .with_arg(Arg::option("format").choice(read_format_words()).default_to("json")));
  subs.push_back(add_input_args(Command("append").with_arg(Arg::positional("id").text().mandatory())));
  subs.push_back(Command("attach")
                     .with_arg(Arg::positional("id").text().mandatory())
                     .with_arg(Arg::positional("paths").path().one_or_more().mandatory())
                     .with_arg(Arg::flag("as_files"))
                     .with_about("Append local images and file references in input order. No page selection"));
  subs.push_back(scope_all_or_deleted(Command("attachments").with_arg(Arg::positional("id").text().mandatory()))
                     .with_arg(Arg::option("offset").u32(0, u32_max).default_to("0"))
                     .with_arg(Arg::option("limit").u32(1, 64).default_to("50"))
                     .with_about("List attachment identities and file availability from the live document"));
  subs.push_back(scope_all_or_deleted(Command("image")
                                          .with_arg(Arg::positional("id").text().mandatory())
                                          .with_arg(Arg::positional("asset").text().mandatory()))
                     .with_about("Obtain a readable copy of an image referenced by this page"));
  subs.push_back(with_id_and_revision(Command("rename"))
                     .with_arg(Arg::option("title").text().mandatory())
                     .with_about("Change a title using the revision returned by read"));
  subs.push_back(add_input_args(with_id_and_revision(Command("replace"))
                                    .with_arg(Arg::option("format").choice(replace_format_words()).default_to("text")))
                     .with_about("Rewrite text, or supply a complete schema document retaining attachments"));
  subs.push_back(add_input_args(with_id_and_revision(Command("edit-text"))
                                    .with_arg(Arg::option("block").text().mandatory())
                                    .with_arg(Arg::option("from").u32(0, u32_max).mandatory())
                                    .with_arg(Arg::option("to").u32(0, u32_max).mandatory()))
                     .with_about("Replace a range inside one text block. Offsets are UTF-16 code units"));
  subs.push_back(
      add_input_args(with_id_and_revision(Command("replace-block")).with_arg(Arg::option("block").text().mandatory()))
          .with_about("Supply one schema block as UTF-8 JSON, retaining its block ID"));
  subs.push_back(with_id_and_revision(Command("task"))
                     .with_arg(Arg::option("block").text().mandatory())
                     .with_arg(Arg::option("checked").choice({"true", "false"}).mandatory()));
  subs.push_back(Command("reorder")
                     .with_arg(Arg::positional("ids").text().one_or_more().mandatory())
                     .with_about("Supply every daily page ID once, in the desired order"));
  subs.push_back(with_id_and_revision(Command("archive")));
  subs.push_back(with_id_and_revision(Command("unarchive")));
  subs.push_back(with_id_and_revision(Command("restore")));
  subs.push_back(Command("open")
                     .with_arg(Arg::positional("id").text().mandatory())
                     .with_about("Explicitly show a daily page or its read-only archive viewer"));
  subs.push_back(Command("expand"));
  subs.push_back(Command("collapse"));
  for (auto& sub : subs) root.subcommands.push_back(std::move(sub));
  return root;
}

Command build_cli_command() {
  Command root("quillet-cli");
  root.version = std::string(base::client_version);
  root.about = "Quillet local notes. JSON on stdout; no UI for ordinary commands.";
  root.subcommand_required = true;
  root.help_when_empty = true;
  root.groups.push_back(Group{"Cli", {"json", "request_id", "instance", "expires_at"}, false, false});
  root.args.push_back(Arg::flag("json").global_option());
  root.args.push_back(Arg::option("request_id")
                          .text()
                          .global_option()
                          .help_text("Retry only with the original instance and expiry from the receipt")
                          .requires_args({"instance", "expires_at"}));
  root.args.push_back(Arg::option("instance").text().global_option().requires_args({"request_id"}));
  root.args.push_back(Arg::option("expires_at").u64().global_option().requires_args({"request_id"}));
  return add_cli_subcommands(std::move(root));
}

const Command& cli_command() {
  static const Command command = build_cli_command();
  return command;
}

Input input_from_matches(parser::Matches& matches) {
  Input input;
  input.text = matches.take_one<std::string>("text");
  input.file = matches.take_one<std::filesystem::path>("file");
  input.stdin = matches.take_flag("stdin");
  return input;
}

Paging paging_from_matches(parser::Matches& matches) {
  Paging paging;
  paging.scope = take_text(matches, "scope");
  paging.offset = take_u32(matches, "offset");
  paging.limit = take_u32(matches, "limit");
  return paging;
}

CliCommand cli_command_from_matches(parser::Matches& root) {
  auto chosen = root.take_subcommand();
  if (!chosen) return cmd::Status{};  // the parser refuses a missing subcommand
  const std::string& name = chosen->first;
  parser::Matches& m = chosen->second;
  if (name == "status") return cmd::Status{};
  if (name == "import-icon") {
    cmd::ImportIcon out;
    out.path = m.take_one<std::filesystem::path>("path").value_or(std::filesystem::path());
    out.name = take_text(m, "name");
    out.poster = take_u64(m, "poster");
    return out;
  }
  if (name == "result") return cmd::Result{};
  if (name == "list") return cmd::List{paging_from_matches(m)};
  if (name == "search") {
    std::string query = take_text(m, "query");
    return cmd::Search{std::move(query), paging_from_matches(m)};
  }
  if (name == "create") {
    std::string title = take_text(m, "title");
    return cmd::Create{std::move(title), input_from_matches(m)};
  }
  if (name == "read") {
    cmd::Read out;
    out.id = take_text(m, "id");
    out.scope = take_text(m, "scope");
    out.format = read_format_from(take_text(m, "format")).value_or(ReadFormat::json);
    return out;
  }
  if (name == "append") {
    std::string id = take_text(m, "id");
    return cmd::Append{std::move(id), input_from_matches(m)};
  }
  if (name == "attach") {
    cmd::Attach out;
    out.id = take_text(m, "id");
    out.paths = m.take_all<std::filesystem::path>("paths");
    out.as_files = m.take_flag("as_files");
    return out;
  }
  if (name == "attachments") {
    cmd::Attachments out;
    out.id = take_text(m, "id");
    out.scope = take_text(m, "scope");
    out.offset = take_u32(m, "offset");
    out.limit = take_u32(m, "limit");
    return out;
  }
  if (name == "image") {
    cmd::Image out;
    out.id = take_text(m, "id");
    out.asset = take_text(m, "asset");
    out.scope = take_text(m, "scope");
    return out;
  }
  if (name == "rename") {
    cmd::Rename out;
    out.id = take_text(m, "id");
    out.revision = take_u64(m, "revision");
    out.title = take_text(m, "title");
    return out;
  }
  if (name == "replace") {
    cmd::Replace out;
    out.id = take_text(m, "id");
    out.revision = take_u64(m, "revision");
    out.format = replace_format_from(take_text(m, "format")).value_or(ReplaceFormat::text);
    out.input = input_from_matches(m);
    return out;
  }
  if (name == "edit-text") {
    cmd::EditText out;
    out.id = take_text(m, "id");
    out.revision = take_u64(m, "revision");
    out.block = take_text(m, "block");
    out.from = take_u32(m, "from");
    out.to = take_u32(m, "to");
    out.input = input_from_matches(m);
    return out;
  }
  if (name == "replace-block") {
    cmd::ReplaceBlock out;
    out.id = take_text(m, "id");
    out.revision = take_u64(m, "revision");
    out.block = take_text(m, "block");
    out.input = input_from_matches(m);
    return out;
  }
  if (name == "task") {
    cmd::Task out;
    out.id = take_text(m, "id");
    out.revision = take_u64(m, "revision");
    out.block = take_text(m, "block");
    out.checked = take_text(m, "checked") == "true";
    return out;
  }
  if (name == "reorder") return cmd::Reorder{m.take_all<std::string>("ids")};
  const auto id_and_revision = [&m](auto out) {
    out.id = take_text(m, "id");
    out.revision = take_u64(m, "revision");
    return out;
  };
  if (name == "archive") return id_and_revision(cmd::Archive{});
  if (name == "unarchive") return id_and_revision(cmd::Unarchive{});
  if (name == "restore") return id_and_revision(cmd::Restore{});
  if (name == "open") return cmd::Open{take_text(m, "id")};
  if (name == "expand") return cmd::Expand{};
  return cmd::Collapse{};
}

std::variant<Cli, parser::Exit> parse_arguments(const std::vector<std::string>& args) {
  auto result = parser::parse_arguments(cli_command(), args);
  if (auto* exit = std::get_if<parser::Exit>(&result)) return std::move(*exit);
  auto& matches = std::get<parser::Matches>(result);
  Cli cli;
  cli.json = matches.take_flag("json");
  cli.request_id = matches.take_one<std::string>("request_id");
  cli.instance = matches.take_one<std::string>("instance");
  cli.expires_at = matches.take_one<std::uint64_t>("expires_at");
  cli.command = cli_command_from_matches(matches);
  return cli;
}

}  // namespace cli
