// The 23 subcommands of quillet-cli in display order, each with the agent operation it sends
// and its arguments bound to that operation's members. The parser's definition, the parsed
// command and the completed operation are all made from this one table.
#pragma once

#include <tuple>
#include <type_traits>

#include "agent/records/operation.hpp"
#include "subcommand_fields.hpp"

namespace cli {

// Keeps the subcommands as one constant tuple and offers two ways to reach an entry: by the name
// typed at run time, or by operation type at compile time. Every entry has its own type, so
// callers pass a generic visitor instead of receiving the entry. An entry then builds the parser
// command, takes the matches into an operation and finishes it, running its fields in the listed
// order each time. That order therefore decides the positions of positional arguments and which
// failure is reported first.
inline const auto& subcommand_table() {
  using parser::Arg;
  namespace op = agent::op;
  // Built on the first call and shared from then on. Names and about texts are kept as views, so
  // they must be literals or otherwise outlive the table. Path fields share one list in
  // CliCommand: with two single-path fields in an entry, both members would end up holding the
  // last path. Limits belong to the entry, so --limit 80 is accepted by `list`, whose range ends
  // at 100, but refused by `attachments`, whose range ends at 64. `replace` can use its format
  // when finishing because all fields are taken before the first one is finished.
  static const auto table = std::make_tuple(
      subcommand<op::Status>("status", ""),
      subcommand<op::ImportIcon>(
          "import-icon", "Add a local animated GIF or WebP to My Icons without selecting it",
          bind(Arg::positional("path").path().mandatory(), &op::ImportIcon::path),
          bind(Arg::option("name").text().mandatory(), &op::ImportIcon::name),
          bind(Arg::option("poster").u64().default_to("0").help_text("Zero-based frame for the still preview"),
               &op::ImportIcon::poster)),
      subcommand<op::Result>("result", "", ReceiptField{}),
      subcommand<op::List>("list", "", paging(&op::List::scope, &op::List::offset, &op::List::limit)),
      subcommand<op::Search>("search", "", bind(Arg::positional("query").text().mandatory(), &op::Search::query),
                             paging(&op::Search::scope, &op::Search::offset, &op::Search::limit)),
      subcommand<op::Create>("create", "", bind(Arg::option("title").text().default_to(""), &op::Create::title),
                             text_input(&op::Create::text)),
      subcommand<op::Read>(
          "read", "", id(&op::Read::id),
          scope_all_or_deleted(&op::Read::scope, "Recently deleted content is accessible only through this explicit scope"),
          FormatField<ReadFormat>{}),
      subcommand<op::Append>("append", "", id(&op::Append::id), text_input(&op::Append::text)),
      subcommand<op::Attach>("attach", "Append local images and file references in input order. No page selection",
                             id(&op::Attach::id),
                             bind(Arg::positional("paths").path().one_or_more().mandatory(), &op::Attach::paths),
                             bind(Arg::flag("as_files"), &op::Attach::reference_only)),
      subcommand<op::Attachments>(
          "attachments", "List attachment identities and file availability from the live document",
          id(&op::Attachments::id), scope_all_or_deleted(&op::Attachments::scope),
          bind(Arg::option("offset").u32(0, u32_max).default_to("0"), &op::Attachments::offset),
          bind(Arg::option("limit").u32(1, 64).default_to("50"), &op::Attachments::limit)),
      subcommand<op::Image>("image", "Obtain a readable copy of an image referenced by this page", id(&op::Image::id),
                            bind(Arg::positional("asset").text().mandatory(), &op::Image::asset),
                            scope_all_or_deleted(&op::Image::scope)),
      subcommand<op::Rename>("rename", "Change a title using the revision returned by read", id(&op::Rename::id),
                             revision(&op::Rename::revision),
                             bind(Arg::option("title").text().mandatory(), &op::Rename::title)),
      subcommand<op::Replace>("replace", "Rewrite text, or supply a complete schema document retaining attachments",
                              id(&op::Replace::id), revision(&op::Replace::revision), FormatField<ReplaceFormat>{},
                              document_input(&op::Replace::document)),
      subcommand<op::EditText>("edit-text", "Replace a range inside one text block. Offsets are UTF-16 code units",
                               id(&op::EditText::id), revision(&op::EditText::revision),
                               bind(Arg::option("block").text().mandatory(), &op::EditText::block),
                               bind(Arg::option("from").u32(0, u32_max).mandatory(), &op::EditText::from),
                               bind(Arg::option("to").u32(0, u32_max).mandatory(), &op::EditText::to),
                               text_input(&op::EditText::text)),
      subcommand<op::ReplaceBlock>("replace-block", "Supply one schema block as UTF-8 JSON, retaining its block ID",
                                   id(&op::ReplaceBlock::id), revision(&op::ReplaceBlock::revision),
                                   bind(Arg::option("block").text().mandatory(), &op::ReplaceBlock::block),
                                   json_input(&op::ReplaceBlock::node)),
      subcommand<op::Task>("task", "", id(&op::Task::id), revision(&op::Task::revision),
                           bind(Arg::option("block").text().mandatory(), &op::Task::block),
                           bind(Arg::option("checked").choice({"true", "false"}).mandatory(), &op::Task::checked)),
      subcommand<op::Reorder>("reorder", "Supply every daily page ID once, in the desired order",
                              bind(Arg::positional("ids").text().one_or_more().mandatory(), &op::Reorder::ids)),
      subcommand<op::Archive>("archive", "", id(&op::Archive::id), revision(&op::Archive::revision)),
      subcommand<op::Unarchive>("unarchive", "", id(&op::Unarchive::id), revision(&op::Unarchive::revision)),
      subcommand<op::Restore>("restore", "", id(&op::Restore::id), revision(&op::Restore::revision)),
      subcommand<op::Open>("open", "Explicitly show a daily page or its read-only archive viewer", id(&op::Open::id)),
      subcommand<op::Expand>("expand", ""),
      subcommand<op::Collapse>("collapse", ""));
  return table;
}

// Calls `visit` with the entry of the subcommand `name`; false when there is none.
template <class Visit>
bool with_subcommand(std::string_view name, Visit&& visit) {
  // The fold over || stops at the first equal name, and the comma with true makes the result
  // independent of what the visitor returns. For "read" the earlier entries compare false, `read`
  // is visited, and `append` onwards is not compared. Names are compared whole, so "replace" does
  // not reach `replace-block`. Although one entry is visited at run time, the visitor must compile
  // for the type of every entry.
  return std::apply([&](const auto&... entry) { return ((entry.name == name && (visit(entry), true)) || ...); },
                    subcommand_table());
}

// Calls `visit` with the entry that sends operations of type `Op`; false when none does.
template <class Op, class Visit>
bool with_operation_subcommand(Visit&& visit) {
  // Unlike the lookup by name, this fold uses the comma operator and runs through the whole tuple.
  // If two entries sent the same operation type, both would be visited.
  return std::apply(
      [&](const auto&... entry) {
        // Set from inside the fold, because the comma operator discards the result for each entry.
        bool found = false;
        (
            [&](const auto& e) {
              // The type test is settled during compilation, and for other entries the call is not
              // even instantiated. A visitor can therefore use members of `Op` that the other
              // operations lack. The decay removes the const reference from the type of `e`,
              // without which its Operation could not be named.
              if constexpr (std::is_same_v<typename std::decay_t<decltype(e)>::Operation, Op>) {
                visit(e);
                found = true;
              }
            }(entry),
            ...);
        // Stays false when `Op` has no entry, so a missing subcommand shows up at run time and
        // does not stop the build.
        return found;
      },
      subcommand_table());
}

}  // namespace cli
