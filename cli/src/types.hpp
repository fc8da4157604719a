// The parsed command line of quillet-cli (`Cli`, `CliCommand`, `Input`), the two value sets
// of the --format options, and the identity of a retried request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records/operation.hpp"

namespace cli {

// Exactly one of the three is set (the parser sees to it).
struct Input {
  std::optional<std::string> text;
  std::optional<std::filesystem::path> file;
  bool standard_input = false;
  friend bool operator==(const Input&, const Input&) = default;
};

enum class ReadFormat : std::uint8_t { json, text };
enum class ReplaceFormat : std::uint8_t { text, document };

// The text forms in order, as the parser lists them, and the value of a text form.
const std::vector<std::string>& read_format_words();
const std::vector<std::string>& replace_format_words();
std::optional<ReadFormat> read_format_from(std::string_view word);
std::optional<ReplaceFormat> replace_format_from(std::string_view word);

// A subcommand as parsed: the operation it sends, and what the client still does before
// sending it (read the input, make the paths absolute, each into its operation member).
struct CliCommand {
  agent::Operation operation;
  std::optional<Input> input{};
  std::vector<std::filesystem::path> paths{};
  // How `read` prints and how `replace` takes its input; the operation does not carry them.
  ReadFormat read_format = ReadFormat::json;
  ReplaceFormat replace_format = ReplaceFormat::text;
  friend bool operator==(const CliCommand&, const CliCommand&) = default;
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
