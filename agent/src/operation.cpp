// The JSON form of `Operation`: the 24 variants with their tags, member keys and widths, the
// default scope of a read, which kinds change data, and the codec of requests' operations.
#include "agent/records/operation.hpp"

#include <type_traits>
#include <variant>

#include "json/record.hpp"

namespace agent {

// Converts operations to and from JSON through a single table, `json_form`, which ties each
// variant type to its tag and its member pointers. `Form`, the codec built from that table's type,
// does the work for `write_operation` and for the three `json::Codec` functions at the end, so
// reading and writing cannot drift apart. The scope returned here is filled in when a `read`
// operation gives none. `changes_data` stands apart from the JSON: it asks the held variant's type
// and not its values.
std::string default_scope() { return "all"; }

// Answers from the type of the held variant alone. The `requires` expression tests whether that
// type has a member called `changes_data` and ignores the member's value, so a kind that declares
// it as false would still count as changing data. A new kind that changes data must declare the
// member, or it is reported as a pure read.
bool changes_data(const Operation& operation) {
  // `decltype(kind)` is a const reference, and `::` cannot be applied to a reference type. Without
  // the decay the test would quietly be false for every kind.
  return std::visit([](const auto& kind) { return requires { std::decay_t<decltype(kind)>::changes_data; }; },
                    static_cast<const Operation::variant&>(operation));
}

// Declared here only, so that the tagged form is instantiated in this one file.
inline auto json_form(json::Tag<Operation>) {
  using json::member;
  using json::variant;
  // The order here is part of the format. Variants must follow the order of `Operation::variant`,
  // and members are written in the order listed, which is also the order in which array elements
  // fill them: `["list","all",0,10]` sets scope, offset and limit. The lower-case string is the
  // tag on the wire, while the capitalised one appears in errors such as "struct variant
  // Operation::List". A member is required unless it has `or_default`, which only the scope of
  // `read` has.
  return json::tagged<Operation>(
      "Operation", "type",
      variant<op::Hello>("hello", "Hello"),
      variant<op::Status>("status", "Status"),
      variant<op::ImportIcon>("importIcon", "ImportIcon",
                              member("path", &op::ImportIcon::path),
                              member("name", &op::ImportIcon::name),
                              member("poster", &op::ImportIcon::poster)),
      variant<op::Result>("result", "Result"),
      variant<op::List>("list", "List",
                        member("scope", &op::List::scope),
                        member("offset", &op::List::offset),
                        member("limit", &op::List::limit)),
      variant<op::Search>("search", "Search",
                          member("query", &op::Search::query),
                          member("scope", &op::Search::scope),
                          member("offset", &op::Search::offset),
                          member("limit", &op::Search::limit)),
      variant<op::Read>("read", "Read",
                        member("id", &op::Read::id),
                        member("scope", &op::Read::scope).or_default(&default_scope)),
      variant<op::Append>("append", "Append",
                          member("id", &op::Append::id),
                          member("text", &op::Append::text)),
      variant<op::Attach>("attach", "Attach",
                          member("id", &op::Attach::id),
                          member("paths", &op::Attach::paths),
                          member("referenceOnly", &op::Attach::reference_only)),
      variant<op::Attachments>("attachments", "Attachments",
                               member("id", &op::Attachments::id),
                               member("scope", &op::Attachments::scope),
                               member("offset", &op::Attachments::offset),
                               member("limit", &op::Attachments::limit)),
      variant<op::Image>("image", "Image",
                         member("id", &op::Image::id),
                         member("asset", &op::Image::asset),
                         member("scope", &op::Image::scope)),
      variant<op::Create>("create", "Create",
                          member("title", &op::Create::title),
                          member("text", &op::Create::text)),
      variant<op::Rename>("rename", "Rename",
                          member("id", &op::Rename::id),
                          member("revision", &op::Rename::revision),
                          member("title", &op::Rename::title)),
      variant<op::Replace>("replace", "Replace",
                           member("id", &op::Replace::id),
                           member("revision", &op::Replace::revision),
                           member("document", &op::Replace::document)),
      variant<op::EditText>("editText", "EditText",
                            member("id", &op::EditText::id),
                            member("revision", &op::EditText::revision),
                            member("block", &op::EditText::block),
                            member("from", &op::EditText::from),
                            member("to", &op::EditText::to),
                            member("text", &op::EditText::text)),
      variant<op::ReplaceBlock>("replaceBlock", "ReplaceBlock",
                                member("id", &op::ReplaceBlock::id),
                                member("revision", &op::ReplaceBlock::revision),
                                member("block", &op::ReplaceBlock::block),
                                member("node", &op::ReplaceBlock::node)),
      variant<op::Task>("task", "Task",
                        member("id", &op::Task::id),
                        member("revision", &op::Task::revision),
                        member("block", &op::Task::block),
                        member("checked", &op::Task::checked)),
      variant<op::Reorder>("reorder", "Reorder",
                           member("ids", &op::Reorder::ids)),
      variant<op::Archive>("archive", "Archive",
                           member("id", &op::Archive::id),
                           member("revision", &op::Archive::revision)),
      variant<op::Unarchive>("unarchive", "Unarchive",
                             member("id", &op::Unarchive::id),
                             member("revision", &op::Unarchive::revision)),
      variant<op::Restore>("restore", "Restore",
                           member("id", &op::Restore::id),
                           member("revision", &op::Restore::revision)),
      variant<op::Open>("open", "Open",
                        member("id", &op::Open::id)),
      variant<op::Expand>("expand", "Expand"),
      variant<op::Collapse>("collapse", "Collapse"));
}

namespace {
using Form = json::detail::FormCodec<std::remove_cvref_t<decltype(json_form(json::Tag<Operation>{}))>, Operation>;
}  // namespace

tl::expected<Operation, std::string> read_operation(std::string_view text) {
  return json::read_text<Operation>(text);
}

// Appends to `out` without clearing it, so several operations can be written one after another
// into the same buffer. It has no failure result.
void write_operation(std::string& out, const Operation& operation) { Form::write(out, operation); }

}  // namespace agent

// Reads straight from JSON text. A false result means failure, and `out` must not be used then.
bool json::Codec<agent::Operation>::read(json::detail::TextReader& r, agent::Operation& out) {
  return agent::Form::read(r, out);
}

// Reads from a value that is already parsed. It goes through the same form as the text reader, so
// tags, members and defaults are the same for both.
bool json::Codec<agent::Operation>::read(json::detail::TreeReader& r, const json::Value& v, agent::Operation& out) {
  return agent::Form::read(r, v, out);
}

// Appends like `write_operation` and produces the same text, since both call `Form::write`.
void json::Codec<agent::Operation>::write(std::string& out, const agent::Operation& v) { agent::Form::write(out, v); }
