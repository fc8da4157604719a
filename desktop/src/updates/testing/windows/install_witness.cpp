// The installer of the real-install test on Windows: it writes the arguments it was started
// with, as one line, into <QUILLET_TEST_INSTALL_CHILD>\ran, through ran.tmp so that the test
// never reads the file half written.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* folder = std::getenv("QUILLET_TEST_INSTALL_CHILD");
  if (folder == nullptr) return 2;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  line += '\n';
  const std::string written = std::string(folder) + "\\ran.tmp";
  const std::string done = std::string(folder) + "\\ran";
  std::FILE* file = std::fopen(written.c_str(), "wb");
  if (file == nullptr) return 3;
  const bool whole = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  if (std::fclose(file) != 0 || !whole) return 3;
  return ::MoveFileExA(written.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
