// The desktop program's process entry.
#include <string>
#include <vector>

#include "main/startup.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  // In UTF-8 on both systems (Windows gives argv in its ANSI code page).
  std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return quillet::run_desktop_program(std::move(arguments));
}
