// The reader of idna_cases.txt, shared by the tests of both back ends.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace quillet::links::testing_cases {

// Reads test cases from a text file, one a line, as hex code points, " ; " and the expected
// answer. read_idna_cases skips empty lines and those starting with #, and decodes the input
// through utf8_of_hex, so "61 62 ; ab" gives the input "ab".
struct IdnaCase {
  std::string hex;
  std::string input;
  std::string expected;  // "fail" for none
};

inline std::string utf8_of_hex(const std::string& hex) {
  std::istringstream in(hex);
  std::string out;
  std::string word;
  while (in >> word) {
    // A word that is not hex makes std::stoul throw, which ends the whole read.
    const auto c = static_cast<char32_t>(std::stoul(word, nullptr, 16));
    base::append_utf8(out, c);
  }
  return out;
}

inline std::vector<IdnaCase> read_idna_cases(const char* path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  std::vector<IdnaCase> cases;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto cut = line.find(" ; ");
    if (cut == std::string::npos) throw std::runtime_error("bad line: " + line);
    IdnaCase c;
    c.hex = line.substr(0, cut);
    c.input = utf8_of_hex(c.hex);
    // The 3 is the length of " ; "; an empty answer stays an empty string.
    c.expected = line.substr(cut + 3);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace quillet::links::testing_cases
