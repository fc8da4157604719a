// One operation per subcommand; every failure here is an "invalidInput" client failure and
// happens before any connection is made.
#include "operation.hpp"

#include <system_error>
#include <utility>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "input.hpp"
#include "json/codec.hpp"
#include "output.hpp"

namespace cli {
namespace {

using Built = tl::expected<agent::Operation, agent::Response>;

tl::unexpected<agent::Response> invalid_input(std::string message) {
  return tl::unexpected(client_failure(category::invalid_input, std::move(message)));
}

json::Value line_to_paragraph(std::string_view line) {
  json::Object paragraph{{"type", "paragraph"}};
  if (!line.empty()) {
    paragraph["content"] = json::Array{json::Object{{"type", "text"}, {"text", std::string(line)}}};
  }
  return paragraph;
}

tl::expected<std::string, agent::Response> read_text(Input input, std::size_t limit) {
  auto text = read_input_text(std::move(input), limit);
  if (!text) return invalid_input(std::move(text.error()));
  return std::move(*text);
}

tl::expected<json::Value, agent::Response> read_json(Input input) {
  auto text = read_text(std::move(input), json_input_limit);
  if (!text) return tl::unexpected(std::move(text.error()));
  auto value = json::parse(*text);
  if (!value) return invalid_input(std::move(value.error()));
  return std::move(*value);
}

tl::expected<std::string, agent::Response> absolute_text(const std::filesystem::path& path) {
  auto text = absolute_path_text(path);
  if (!text) return invalid_input(std::move(text.error()));
  return std::move(*text);
}

template <class Edit>
Edit id_and_revision(const auto& command) {
  Edit edit;
  edit.id = command.id;
  edit.revision = command.revision;
  return edit;
}

}  // namespace

json::Value text_to_document(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalized.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized.push_back(text[i]);
    }
  }
  json::Array paragraphs;
  std::string_view rest = normalized;
  for (;;) {
    const auto end = rest.find('\n');
    paragraphs.push_back(line_to_paragraph(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return json::Object{{"type", "doc"}, {"content", std::move(paragraphs)}};
}

tl::expected<std::string, std::string> absolute_path_text(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return tl::unexpected(base::os_error_text(error.value()));
  std::string text = full.lexically_normal().native();
  // "a/.." normalizes to "a/": name the folder itself. A separator the caller wrote stays, so
  // "x.gif/" is still not the file "x.gif".
  const bool written_with_separator = !path.empty() && path.native().back() == '/';
  if (!written_with_separator && text.size() > 1 && text.back() == '/') text.pop_back();
  return base::utf8_lossy(text);
}

tl::expected<agent::Operation, agent::Response> operation_from_command(CliCommand command, bool has_request_id) {
  return std::visit(
      [has_request_id](auto&& c) -> Built {
        using C = std::decay_t<decltype(c)>;
        namespace op = agent::op;
        if constexpr (std::is_same_v<C, cmd::Status>) {
          return op::Status{};
        } else if constexpr (std::is_same_v<C, cmd::ImportIcon>) {
          auto path = absolute_text(c.path);
          if (!path) return tl::unexpected(std::move(path.error()));
          return op::ImportIcon{std::move(*path), std::move(c.name), c.poster};
        } else if constexpr (std::is_same_v<C, cmd::Result>) {
          if (!has_request_id) return invalid_input(std::string(result_needs_receipt_text));
          return op::Result{};
        } else if constexpr (std::is_same_v<C, cmd::List>) {
          return op::List{std::move(c.paging.scope), c.paging.offset, c.paging.limit};
        } else if constexpr (std::is_same_v<C, cmd::Search>) {
          return op::Search{std::move(c.query), std::move(c.paging.scope), c.paging.offset, c.paging.limit};
        } else if constexpr (std::is_same_v<C, cmd::Create>) {
          auto text = read_text(std::move(c.input), text_input_limit);
          if (!text) return tl::unexpected(std::move(text.error()));
          return op::Create{std::move(c.title), std::move(*text)};
        } else if constexpr (std::is_same_v<C, cmd::Read>) {
          return op::Read{std::move(c.id), std::move(c.scope)};
        } else if constexpr (std::is_same_v<C, cmd::Append>) {
          auto text = read_text(std::move(c.input), text_input_limit);
          if (!text) return tl::unexpected(std::move(text.error()));
          return op::Append{std::move(c.id), std::move(*text)};
        } else if constexpr (std::is_same_v<C, cmd::Attach>) {
          op::Attach attach{std::move(c.id), {}, c.as_files};
          for (const auto& path : c.paths) {
            auto text = absolute_text(path);
            if (!text) return tl::unexpected(std::move(text.error()));
            attach.paths.push_back(std::move(*text));
          }
          return attach;
        } else if constexpr (std::is_same_v<C, cmd::Attachments>) {
          return op::Attachments{std::move(c.id), std::move(c.scope), c.offset, c.limit};
        } else if constexpr (std::is_same_v<C, cmd::Image>) {
          return op::Image{std::move(c.id), std::move(c.asset), std::move(c.scope)};
        } else if constexpr (std::is_same_v<C, cmd::Rename>) {
          return op::Rename{std::move(c.id), c.revision, std::move(c.title)};
        } else if constexpr (std::is_same_v<C, cmd::Replace>) {
          auto replace = id_and_revision<op::Replace>(c);
          if (c.format == ReplaceFormat::document) {
            auto document = read_json(std::move(c.input));
            if (!document) return tl::unexpected(std::move(document.error()));
            replace.document = std::move(*document);
          } else {
            auto text = read_text(std::move(c.input), text_input_limit);
            if (!text) return tl::unexpected(std::move(text.error()));
            replace.document = text_to_document(*text);
          }
          return replace;
        } else if constexpr (std::is_same_v<C, cmd::EditText>) {
          auto text = read_text(std::move(c.input), text_input_limit);
          if (!text) return tl::unexpected(std::move(text.error()));
          return op::EditText{std::move(c.id), c.revision, std::move(c.block), c.from, c.to, std::move(*text)};
        } else if constexpr (std::is_same_v<C, cmd::ReplaceBlock>) {
          auto node = read_json(std::move(c.input));
          if (!node) return tl::unexpected(std::move(node.error()));
          return op::ReplaceBlock{std::move(c.id), c.revision, std::move(c.block), std::move(*node)};
        } else if constexpr (std::is_same_v<C, cmd::Task>) {
          return op::Task{std::move(c.id), c.revision, std::move(c.block), c.checked};
        } else if constexpr (std::is_same_v<C, cmd::Reorder>) {
          return op::Reorder{std::move(c.ids)};
        } else if constexpr (std::is_same_v<C, cmd::Archive>) {
          return id_and_revision<op::Archive>(c);
        } else if constexpr (std::is_same_v<C, cmd::Unarchive>) {
          return id_and_revision<op::Unarchive>(c);
        } else if constexpr (std::is_same_v<C, cmd::Restore>) {
          return id_and_revision<op::Restore>(c);
        } else if constexpr (std::is_same_v<C, cmd::Open>) {
          return op::Open{std::move(c.id)};
        } else if constexpr (std::is_same_v<C, cmd::Expand>) {
          return op::Expand{};
        } else {
          static_assert(std::is_same_v<C, cmd::Collapse>);
          return op::Collapse{};
        }
      },
      static_cast<CliCommand::variant&&>(std::move(command)));
}

}  // namespace cli
