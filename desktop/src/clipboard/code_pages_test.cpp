// The code pages against one committed table (code_pages_cases.txt), which both builds answer
// alike: ICU's converters here, MultiByteToWideChar on Windows.
#include "clipboard/code_pages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/utf8.hpp"

namespace quillet::clipboard_history {
namespace {

// Reads code points in hex separated by blanks: "63 E9" becomes the three bytes 63 C3 A9.
std::string utf8_of(const std::string& hex_points) {
  std::istringstream in(hex_points);
  std::string out;
  std::string hex;
  while (in >> hex) {
    const auto c = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    base::append_utf8(out, c);
  }
  return out;
}

// Unlike utf8_of this keeps each number as one raw byte, so "E9" stays the single byte E9.
std::string bytes_of(const std::string& hex_bytes) {
  std::istringstream in(hex_bytes);
  std::string out;
  std::string hex;
  while (in >> hex) out += static_cast<char>(std::stoul(hex, nullptr, 16));
  return out;
}

// Strips spaces only. Text of nothing but spaces becomes empty, which the early test is for, as
// begin would otherwise be no valid position.
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(' ');
  const auto end = text.find_last_not_of(' ');
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// A row holds page, input and expected result between semicolons, and the words "max" and "none"
// select the other two kinds of check.
TEST(CodePages, DecodeTheCommittedTable) {
  std::ifstream file(QUILLET_CODE_PAGE_CASES);
  ASSERT_TRUE(file) << QUILLET_CODE_PAGE_CASES;
  std::string line;
  int cases = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto first = line.find(';');
    // If the line has no semicolon at all, first + 1 wraps to 0 and this search fails as well, so
    // the one assertion below covers both.
    const auto second = line.find(';', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    const auto code_page = static_cast<std::uint32_t>(std::stoul(line.substr(0, first)));
    // In "1252; E9; 00E9" the semicolons are at 4 and 8, so three characters are cut out and
    // trimmed to "E9".
    const std::string input = trimmed(line.substr(first + 1, second - first - 1));
    const std::string expected = trimmed(line.substr(second + 1));
    ++cases;
    if (input == "max") {
      EXPECT_EQ(code_page_max_char_bytes(code_page), std::stoi(expected)) << line;
    } else if (expected == "none") {
      // For a page that cannot be opened, both functions must answer without a value.
      EXPECT_EQ(decode_code_page(code_page, bytes_of(input)), std::nullopt) << line;
      EXPECT_EQ(code_page_max_char_bytes(code_page), std::nullopt) << line;
    } else {
      EXPECT_EQ(decode_code_page(code_page, bytes_of(input)), utf8_of(expected)) << line;
    }
  }
  // Guards against a table that is empty or cut short, with which the loop would pass without
  // testing much.
  EXPECT_GT(cases, 20);
}

TEST(CodePages, CodePageZeroIsTheSystemsAndEmptyBytesAreEmptyText) {
  // The tests' system answers 1252.
  EXPECT_EQ(decode_code_page(0, "caf\xE9"), "caf\xC3\xA9");
  // Empty text is not the same as no value: the page must still open.
  EXPECT_EQ(decode_code_page(936, ""), "");
}

}  // namespace
}  // namespace quillet::clipboard_history
