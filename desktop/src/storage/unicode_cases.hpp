// The reader of unicode_cases.txt, shared by the tests of both Unicode back ends.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace quillet::storage::testing_cases {

// Reads test cases from lines of the form op;input;expected into records. The op decides how the
// other two fields are decoded: as hexadecimal code points, as raw bytes, or as one code point
// with a flag. Blank lines and lines starting with # are skipped, and a line with fewer than two
// semicolons throws.
struct UnicodeCase {
  std::string op;
  std::string input;     // UTF-8 (or the raw bytes of trim8)
  std::string expected;  // UTF-8, or "1" / "0" for space
  char32_t code_point = 0;
  std::string line;
};

// Each number is hexadecimal. C3 becomes the single byte C3 when bytes is true, otherwise the
// two-byte UTF-8 form of U+00C3. A blank field gives an empty string.
inline std::string field(std::string text, bool bytes) {
  std::istringstream in(text);
  std::string out;
  std::string hex;
  while (in >> hex) {
    const auto value = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
    if (bytes) {
      out += static_cast<char>(value);
    } else {
      base::append_utf8(out, value);
    }
  }
  return out;
}

inline std::vector<UnicodeCase> read_unicode_cases(const char* path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  std::vector<UnicodeCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto first = line.find(';');
    const auto second = line.find(';', first + 1);
    // Checking both after the searches is enough: if first is npos, first + 1 wraps to 0 and the
    // second search just starts at the beginning.
    if (first == std::string::npos || second == std::string::npos) throw std::runtime_error("bad line: " + line);
    UnicodeCase c;
    std::istringstream op(line.substr(0, first));
    op >> c.op;
    const std::string input = line.substr(first + 1, second - first - 1);
    const std::string expected = line.substr(second + 1);
    const bool bytes = c.op == "trim8";
    c.input = field(input, bytes);
    if (c.op == "space") {
      c.code_point = static_cast<char32_t>(std::stoul(input, nullptr, 16));
      std::istringstream e(expected);
      e >> c.expected;
    } else {
      c.expected = field(expected, bytes);
    }
    c.line = line;
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace quillet::storage::testing_cases
