// The agent `Operation`: what one pipe request asks the desktop program to do. Both programs
// read and write it in one JSON form (internally tagged by "type"); the client writes it into
// its requests, the host reads it from request frames and writes it again into "agent-request".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "json/codec.hpp"
#include "json/value.hpp"

namespace agent {

// The value of an absent `scope` of a read operation.
std::string default_scope();

namespace op {

// An operation that changes pages, files or icons says so with `changes_data`: its outcome is
// kept as a receipt, so that a retry answers it instead of applying the change twice.

// Variants that are not page edits.
struct Hello {
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct ImportIcon {
  static constexpr bool changes_data = true;
  std::string path;
  std::string name;
  std::uint64_t poster = 0;
  friend bool operator==(const ImportIcon&, const ImportIcon&) = default;
};
struct Result {
  friend bool operator==(const Result&, const Result&) = default;
};
struct List {
  std::string scope;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const List&, const List&) = default;
};
struct Search {
  std::string query;
  std::string scope;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const Search&, const Search&) = default;
};
struct Read {
  std::string id;
  std::string scope = default_scope();
  friend bool operator==(const Read&, const Read&) = default;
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

// Page edits. Content (revisions, ranges, documents) is judged by whoever applies them.
struct Append {
  static constexpr bool changes_data = true;
  std::string id;
  std::string text;
  friend bool operator==(const Append&, const Append&) = default;
};
struct Attach {
  static constexpr bool changes_data = true;
  std::string id;
  std::vector<std::string> paths;
  bool reference_only = false;
  friend bool operator==(const Attach&, const Attach&) = default;
};
struct Create {
  static constexpr bool changes_data = true;
  std::string title;
  std::string text;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Rename {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  std::string title;
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct Replace {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  json::Value document;
  friend bool operator==(const Replace&, const Replace&) = default;
};
struct EditText {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  std::string block;
  // UTF-16 code units from the start of the block's text.
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::string text;
  friend bool operator==(const EditText&, const EditText&) = default;
};
struct ReplaceBlock {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  std::string block;
  json::Value node;
  friend bool operator==(const ReplaceBlock&, const ReplaceBlock&) = default;
};
struct Task {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  std::string block;
  bool checked = false;
  friend bool operator==(const Task&, const Task&) = default;
};
struct Reorder {
  static constexpr bool changes_data = true;
  std::vector<std::string> ids;
  friend bool operator==(const Reorder&, const Reorder&) = default;
};
struct Archive {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const Archive&, const Archive&) = default;
};
struct Unarchive {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const Unarchive&, const Unarchive&) = default;
};
struct Restore {
  static constexpr bool changes_data = true;
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const Restore&, const Restore&) = default;
};

}  // namespace op

// Alternatives in declaration order, which is also the order of the tag list in error texts.
// Equality compares kinds and members; JSON members compare as values (number kinds included).
struct Operation
    : std::variant<op::Hello, op::Status, op::ImportIcon, op::Result, op::List, op::Search, op::Read, op::Append,
                   op::Attach, op::Attachments, op::Image, op::Create, op::Rename, op::Replace, op::EditText,
                   op::ReplaceBlock, op::Task, op::Reorder, op::Archive, op::Unarchive, op::Restore, op::Open,
                   op::Expand, op::Collapse> {
  using variant::variant;
};

// Whether the operation's kind declares `changes_data`.
bool changes_data(const Operation& operation);

// Reads an operation that is the whole text; failures end with " at line L column C".
tl::expected<Operation, std::string> read_operation(std::string_view text);
// Appends the compact form: "type" first, then every member in declaration order.
void write_operation(std::string& out, const Operation& operation);

}  // namespace agent

// The 24-variant form is instantiated once, in operation.cpp; includers only see the codec.
template <>
struct json::Codec<agent::Operation> {
  static bool read(json::detail::TextReader& r, agent::Operation& out);
  static bool read(json::detail::TreeReader& r, const json::Value& v, agent::Operation& out);
  static void write(std::string& out, const agent::Operation& v);
};
