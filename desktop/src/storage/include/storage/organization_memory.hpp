// What page organization keeps in the open store between its calls: the undo records of
// recent moves under their tokens, the counter the tokens are made with, and the automation
// switch that makes every organization write fail before its commit. The store starts it
// empty, never reads it itself, and drops it at exit: nothing of it is ever on disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quillet::storage {

// How to take back one move: the page's place and the current page before it.
struct UndoRecord {
  std::string page_id;
  std::string from_state;  // "daily" or "archived"
  std::string to_state;    // "archived" or "deleted"
  std::string current_page_before;
  std::string current_page_after;
  std::optional<std::string> blank_page_id;  // the empty daily page the move created
  std::int64_t revision_after = 0;
  std::int64_t position_before = 0;
  std::optional<std::int64_t> archived_at_before;
  std::int64_t expires_at = 0;  // Unix milliseconds
};

struct OrganizationMemory {
  // By token, in the byte order of the token texts.
  std::map<std::string, UndoRecord> undo_records;
  std::uint64_t undo_counter = 0;
  bool injected_write_failure = false;
};

}  // namespace quillet::storage
