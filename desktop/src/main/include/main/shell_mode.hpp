// The shell's switches, read once from the process arguments: which storage runs, whether the
// main window is the island with motion and lifecycle, the prototype and load variants of its
// page, and whether the agent client started the program. The arguments are kept for the
// routines that, like the system's own argument list, read them wherever they are needed.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quillet {

struct ShellMode {
  bool sqlite_storage = true;  // the product shell: the notes database
  bool island = true;
  bool motion = true;
  bool lifecycle = true;
  bool poc03 = false;
  bool poc04 = false;
  bool poc06 = false;
  bool standard_load = false;
  bool agent_start = false;

  static ShellMode from_arguments(std::span<const std::string> arguments);
};

// The process arguments without the program name, as start-up recorded them.
void set_process_arguments(std::vector<std::string> arguments);
std::vector<std::string> process_arguments();
// The mode of those arguments.
ShellMode shell_mode();

}  // namespace quillet
