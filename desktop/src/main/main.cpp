// The desktop program's process entry.
#include <string>
#include <vector>

#include "main/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return quillet::run_desktop_program(std::move(arguments));
}
