// The completing steps of the subcommands' fields and the completion of a parsed operation;
// every failure here is an "invalidInput" client failure and happens before any connection.
#include "operation.hpp"

#include <system_error>
#include <utility>

#include "base/os_error.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "input.hpp"
#include "json/codec.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace cli {
namespace {

tl::unexpected<agent::Response> invalid_input(std::string message) {
  return tl::unexpected(client_failure(category::invalid_input, std::move(message)));
}

// An empty line gives a paragraph without a "content" key, not one holding an empty text node.
json::Value line_to_paragraph(std::string_view line) {
  json::Object paragraph{{"type", "paragraph"}};
  if (!line.empty()) {
    paragraph["content"] = json::Array{json::Object{{"type", "text"}, {"text", std::string(line)}}};
  }
  return paragraph;
}

// Turns the reader's plain error string into a client failure, so the callers below can pass it on
// with QUILLET_TRY.
tl::expected<std::string, agent::Response> read_text(Input input, std::size_t limit) {
  auto text = read_input_text(std::move(input), limit);
  if (!text) return invalid_input(std::move(text.error()));
  return std::move(*text);
}

}  // namespace

tl::expected<std::string, agent::Response> input_text(Input input) {
  return read_text(std::move(input), text_input_limit);
}

// Accepts any JSON value, such as an array or a bare string; the shape of a document or block is
// not checked here.
tl::expected<json::Value, agent::Response> input_json(Input input) {
  auto text = QUILLET_TRY(read_text(std::move(input), json_input_limit));
  auto value = json::parse(text);
  if (!value) return invalid_input(std::move(value.error()));
  return std::move(*value);
}

// The format also picks the limit: document input may have 2097152 bytes, plain text 524288.
tl::expected<json::Value, agent::Response> input_document(Input input, ReplaceFormat format) {
  if (format == ReplaceFormat::document) return input_json(std::move(input));
  auto text = QUILLET_TRY(input_text(std::move(input)));
  return text_to_document(text);
}

tl::expected<std::string, agent::Response> operation_path(const std::filesystem::path& path) {
  auto text = absolute_path_text(path);
  if (!text) return invalid_input(std::move(text.error()));
  return std::move(*text);
}

Finished require_receipt(bool has_request_id) {
  if (!has_request_id) return invalid_input(std::string(result_needs_receipt_text));
  return {};
}

json::Value text_to_document(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalized.push_back('\n');
      // Skips the line feed of a CR LF pair so it counts once: "a\r\nb\rc\n" becomes "a\nb\nc\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized.push_back(text[i]);
    }
  }
  json::Array paragraphs;
  std::string_view rest = normalized;
  // The body runs at least once, so empty text still gives one paragraph, and a final line feed
  // adds an empty last one: "a\n" yields "a" and "".
  for (;;) {
    const auto end = rest.find('\n');
    // Without a further line feed, end is npos and substr takes all that is left.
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
  const std::u8string normal = full.lexically_normal().u8string();
  std::string text(normal.begin(), normal.end());
  // "a/.." normalizes to "a/": name the folder itself. A separator the caller wrote stays, so
  // "x.gif/" is still not the file "x.gif".
  const bool written_with_separator = !path.empty() && path.native().back() == '/';
  // "/d/x/.." becomes "/d/" and then "/d", while "/d/a.png/" keeps its slash. The size test
  // protects the root: "/d/.." normalizes to "/", which must not become empty.
  if (!written_with_separator && text.size() > 1 && text.back() == '/') text.pop_back();
  return base::utf8_lossy(text);
}

tl::expected<agent::Operation, agent::Response> operation_from_command(CliCommand command, bool has_request_id) {
  // From here on command.operation is moved from; a finish step must work on the op it is handed
  // and use command only for its other fields.
  agent::Operation operation = std::move(command.operation);
  // Starts as success, the same value require_receipt returns when nothing is wrong.
  Finished done;
  // The cast exposes the variant base by reference, so the finish step fills in the operation in
  // place and the completed value is what gets returned.
  std::visit(
      [&](auto& op) {
        using Op = std::decay_t<decltype(op)>;
        with_operation_subcommand<Op>([&](const auto& entry) { done = entry.finish(op, command, has_request_id); });
      },
      static_cast<agent::Operation::variant&>(operation));
  // The visitor returns nothing, so its failure is carried out through done and leaves the
  // function here, before the operation is handed over.
  QUILLET_TRY(std::move(done));
  return operation;
}

}  // namespace cli
