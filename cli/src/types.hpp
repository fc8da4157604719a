// The parsed command line of quillet-cli (`Cli`, `CliCommand`, `Input`, `Paging`), the two
// value sets of the --format options, and the identity of a retried request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

// Exactly one of the three is set (the parser sees to it).
struct Input {
  std::optional<std::string> text;
  std::optional<std::filesystem::path> file;
  bool stdin = false;
  friend bool operator==(const Input&, const Input&) = default;
};

struct Paging {
  std::string scope;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const Paging&, const Paging&) = default;
};

enum class ReadFormat : std::uint8_t { json, text };
enum class ReplaceFormat : std::uint8_t { text, document };

// The text forms in order, as the parser lists them, and the value of a text form.
const std::vector<std::string>& read_format_words();
const std::vector<std::string>& replace_format_words();
std::optional<ReadFormat> read_format_from(std::string_view word);
std::optional<ReplaceFormat> replace_format_from(std::string_view word);

namespace cmd {

struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct ImportIcon {
  std::filesystem::path path;
  std::string name;
  std::uint64_t poster = 0;
  friend bool operator==(const ImportIcon&, const ImportIcon&) = default;
};
struct Result {
  friend bool operator==(const Result&, const Result&) = default;
};
struct List {
  Paging paging;
  friend bool operator==(const List&, const List&) = default;
};
struct Search {
  std::string query;
  Paging paging;
  friend bool operator==(const Search&, const Search&) = default;
};
struct Create {
  std::string title;
  Input input;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Read {
  std::string id;
  std::string scope;
  ReadFormat format = ReadFormat::json;
  friend bool operator==(const Read&, const Read&) = default;
};
struct Append {
  std::string id;
  Input input;
  friend bool operator==(const Append&, const Append&) = default;
};
struct Attach {
  std::string id;
  std::vector<std::filesystem::path> paths;
  bool as_files = false;
  friend bool operator==(const Attach&, const Attach&) = default;
};
struct Attachments {
  std::string id;
  std::string scope;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const Attachments&, const Attachments&) = default;
};
struct Image {
  std::string id;
  std::string asset;
  std::string scope;
  friend bool operator==(const Image&, const Image&) = default;
};
struct Rename {
  std::string id;
  std::uint64_t revision = 0;
  std::string title;
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct Replace {
  std::string id;
  std::uint64_t revision = 0;
  ReplaceFormat format = ReplaceFormat::text;
  Input input;
  friend bool operator==(const Replace&, const Replace&) = default;
};
struct EditText {
  std::string id;
  std::uint64_t revision = 0;
  std::string block;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  Input input;
  friend bool operator==(const EditText&, const EditText&) = default;
};
struct ReplaceBlock {
  std::string id;
  std::uint64_t revision = 0;
  std::string block;
  Input input;
  friend bool operator==(const ReplaceBlock&, const ReplaceBlock&) = default;
};
struct Task {
  std::string id;
  std::uint64_t revision = 0;
  std::string block;
  bool checked = false;
  friend bool operator==(const Task&, const Task&) = default;
};
struct Reorder {
  std::vector<std::string> ids;
  friend bool operator==(const Reorder&, const Reorder&) = default;
};
struct Archive {
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const Archive&, const Archive&) = default;
};
struct Unarchive {
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const Unarchive&, const Unarchive&) = default;
};
struct Restore {
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const Restore&, const Restore&) = default;
};
struct Open {
  std::string id;
  friend bool operator==(const Open&, const Open&) = default;
};
struct Expand {
  friend bool operator==(const Expand&, const Expand&) = default;
};
struct Collapse {
  friend bool operator==(const Collapse&, const Collapse&) = default;
};

}  // namespace cmd

// One alternative per subcommand, in the order of the subcommand list.
struct CliCommand
    : std::variant<cmd::Status, cmd::ImportIcon, cmd::Result, cmd::List, cmd::Search, cmd::Create, cmd::Read,
                   cmd::Append, cmd::Attach, cmd::Attachments, cmd::Image, cmd::Rename, cmd::Replace, cmd::EditText,
                   cmd::ReplaceBlock, cmd::Task, cmd::Reorder, cmd::Archive, cmd::Unarchive, cmd::Restore, cmd::Open,
                   cmd::Expand, cmd::Collapse> {
  using variant::variant;
};

struct Cli {
  bool json = false;
  std::optional<std::string> request_id;
  std::optional<std::string> instance;
  std::optional<std::uint64_t> expires_at;
  CliCommand command;
  friend bool operator==(const Cli&, const Cli&) = default;
};

// The earlier request a run retries or asks about (only with --request-id).
struct RetryReceipt {
  std::string request_id;
  std::string instance_id;  // empty without --instance
  std::uint64_t expires_at = 0;
};

}  // namespace cli
