// Cases both systems' facility tests run: one table, two systems.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::test {

// Arguments a careless quoting or a shell would change: they must reach a child as given.
inline const std::vector<std::string> hostile_arguments = {
    "plain",
    "",
    "two words",
    "tab\there",
    "new\nline",
    "\"",
    "\"quoted\"",
    "a\"b",
    "\\",
    "\\\\",
    "trailing\\",
    "trailing space\\",
    "back\\\"quote",
    "back\\\\\"quotes",
    "C:\\Program Files\\x\\",
    "\\\\server\\share",
    "Zoë € 😀",
    "%PATH%",
    "$HOME",
    "; exit 7",
    "^&|<>",
    "--agent-start",
    "  ",
    "\"\"",
    "a\\\\b",
};

// An atomic replace whose move fails: the old file (or none) stays, and the temporary goes.
struct FailingMoveCase {
  const char* name;
  std::optional<std::string> old_content;
  std::optional<std::string> temp_name;
};
inline const FailingMoveCase failing_move_cases[] = {
    {"replace, unique temp", "old content", std::nullopt},
    {"replace, fixed temp", "old content", "target.tmp"},
    {"create, unique temp", std::nullopt, std::nullopt},
    {"create, fixed temp", std::nullopt, "target.tmp"},
};

}  // namespace platform::test
