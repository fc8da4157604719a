// The history list's text filter as one SQL function on the history connection: whether a text
// holds the query, with ASCII letters folded on both sides and the query taken literally. It
// answers exactly what instr(lower(text), lower(query)) > 0 answers with SQLite's built-in
// lower() (ASCII only), without making a lowered copy of every text it looks at.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/sqlite.hpp"

namespace quillet::clipboard_history {

inline constexpr std::string_view kHistoryContainsFunction = "quillet_history_contains";

tl::expected<void, std::string> register_history_contains(storage::sql::Connection& connection);

// The test itself: `query` empty, or found in `text` at the start of a character.
bool history_text_contains(std::string_view text, std::string_view query);

}  // namespace quillet::clipboard_history
