// The run mode: what the command-line switches choose for this process (the notes store, the
// main window's shell and its page, the checks only some shells run, how the program was
// started). Read once at start-up and handed down; nothing else looks at the arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillet {

enum class NotesStore {
  database,        // quillet.db under the data root
  lab_substitute,  // the lab shells' volatile stand-in
};

struct RunMode {
  NotesStore notes_store = NotesStore::database;
  bool island_shell = true;      // the main window is the island, else the lab's sample page
  bool island_motion = true;     // the island runs the motion model, else it is laid out once at the top
  bool island_lifecycle = true;  // the island hides and shows through the lifecycle
  // The `poc=` value of the island main window's URL: which island page it runs. Empty
  // without the island.
  std::string_view island_page = "09";
  bool drop_image_check = true;    // `validate_drop_image` answers
  bool standard_load = false;      // the lifecycle page loads the standard way
  bool glass = false;              // the island starts with the glass material
  bool started_by_agent = false;   // the agent client started the program to reach the pipe
  bool started_at_log_on = false;  // the autostart entry started the program

  bool notes_database() const { return notes_store == NotesStore::database; }
};

// The mode of the process arguments (with or without the program name: it never matches).
// Other switches are ignored, except that an unknown "--poc-…" is a lab shell; none gives the
// product shell.
RunMode parse_run_mode(std::span<const std::string> arguments);

}  // namespace quillet
