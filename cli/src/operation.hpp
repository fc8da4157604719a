// From the parsed subcommand to the operation sent to the desktop program: input texts read
// within their limits, paths made absolute, JSON inputs parsed, plain text made a document.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "agent/records/messages.hpp"
#include "json/value.hpp"
#include "types.hpp"

namespace cli {

// The operation, or the client failure (category "invalidInput") to print instead. `result`
// needs the identity of the request it asks about (--request-id).
tl::expected<agent::Operation, agent::Response> operation_from_command(CliCommand command, bool has_request_id);

// {"type":"doc","content":[one paragraph per line]}; CR LF and lone CR count as line feeds.
json::Value text_to_document(std::string_view text);

// The path against the current folder, "." and ".." resolved without touching the disk, as
// UTF-8 (bytes that are not become U+FFFD).
tl::expected<std::string, std::string> absolute_path_text(const std::filesystem::path& path);

}  // namespace cli
