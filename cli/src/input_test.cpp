/*
 * Checks the reader through its three sources: given text, files and streams. The fixture writes
 * each byte string to a numbered file in a temporary folder and wraps paths or text in an Input.
 * Limits are probed on both sides of the boundary, and error texts are compared literally, so
 * rewording one breaks these tests. Pipes and a swapped standard input cover the descriptor path.
 */
#include "input.hpp"
#include "support/temp_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace cli {
namespace {

class InputReading : public ::testing::Test {
 protected:
  // Each call takes the next number, so files made in one test never overwrite each other.
  std::filesystem::path file(const std::string& bytes) {
    const auto path = folder_ / ("f" + std::to_string(count_++));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static Input from_file(std::filesystem::path path) { return Input{std::nullopt, std::move(path), false}; }
  static Input from_text(std::string text) { return Input{std::move(text), std::nullopt, false}; }

  ::test_support::TempFolder temp_{"cli-input"};
  // Must stay declared after temp_, because members are initialized in declaration order and this
  // one reads temp_.
  std::filesystem::path folder_ = temp_.path();
  int count_ = 0;
};

TEST_F(InputReading, TextIsCheckedInBytesAndKeptAsGiven) {
  std::string chinese;
  // 262144 characters of two bytes each reach the limit exactly; a count of characters instead of
  // bytes would let the extra "a" through.
  for (int i = 0; i < 262144; ++i) chinese += "\xC3\xA9";  // 524288 bytes
  EXPECT_EQ(read_input_text(from_text(chinese), text_input_limit).value(), chinese);
  EXPECT_EQ(read_input_text(from_text(chinese + "a"), text_input_limit).error(), "Input exceeds size limit");
  EXPECT_EQ(read_input_text(from_text("\xEF\xBB\xBFx"), 8).value(), "\xEF\xBB\xBFx");
  EXPECT_EQ(read_input_text(from_text(""), 0).value(), "");
}

TEST_F(InputReading, FilesLoseLeadingByteOrderMarksOnly) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBFhi\r\n", "hi\r\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFhi", "hi"},
      {"a\xEF\xBB\xBF" "b  \n", "a\xEF\xBB\xBF" "b  \n"},
      {"\xEF\xBB", "Expected UTF-8 text"},
      {std::string("\xFF\xFEh\0i\0", 6), "Expected UTF-8 text"},
      {"ok\xC0\xAF", "Expected UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto text = read_input_text(from_file(file(c.bytes)), 64);
    // Text and error share one column, so a case states only what should come out, whichever way
    // the read ends.
    EXPECT_EQ(text ? *text : text.error(), c.expected) << c.bytes;
  }
}

TEST_F(InputReading, LimitCountsBytesAsReadBeforeTheUtf8Check) {
  EXPECT_EQ(read_input_text(from_file(file(std::string(json_input_limit, 'a'))), json_input_limit)->size(),
            json_input_limit);
  EXPECT_EQ(read_input_text(from_file(file(std::string(json_input_limit + 1, 'a'))), json_input_limit).error(),
            "Input exceeds size limit");
  // Nine bytes that are invalid UTF-8 with limit 8: the size error shows which check comes first.
  EXPECT_EQ(read_input_text(from_file(file(std::string(9, '\xFF'))), 8).error(), "Input exceeds size limit");
  // The marks count toward the limit.
  EXPECT_EQ(read_input_text(from_file(file("\xEF\xBB\xBF" "abcdef")), 8).error(), "Input exceeds size limit");
  // Three mark bytes plus five letters make exactly 8, so the read passes and the result is five
  // bytes long.
  EXPECT_EQ(read_input_text(from_file(file("\xEF\xBB\xBF" "abcde")), 8).value(), "abcde");
}

TEST_F(InputReading, OpenAndReadFailuresGiveTheSystemText) {
  EXPECT_EQ(read_input_text(from_file(folder_ / "missing.txt"), 8).error(), "No such file or directory (os error 2)");
  // Linux lets a folder be opened read-only and refuses the read with EISDIR, 21.
  EXPECT_EQ(read_input_text(from_file(folder_), 8).error(), "Is a directory (os error 21)");
}

TEST_F(InputReading, StreamReadingStopsAfterLimitPlusOneBytes) {
  auto pipe = platform::create_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  ASSERT_TRUE(platform::write_all(pipe->write_end.get(), std::string(20, 'x')));
  EXPECT_EQ(read_input_descriptor(pipe->read_end.get(), 10).error(), "Input exceeds size limit");
  pipe->write_end.reset();
  char rest[32];
  // With limit 10 the reader takes 11 of the 20 bytes, which leaves 9 in the pipe.
  EXPECT_EQ(platform::read_some(pipe->read_end.get(), rest, sizeof rest), 9u);

  auto closed = platform::create_pipe();
  ASSERT_TRUE(closed) << closed.error();
  closed->write_end.reset();
  // A stream that ends at once is empty input, not a failure.
  EXPECT_EQ(read_input_descriptor(closed->read_end.get(), 10).value(), "");
}

TEST_F(InputReading, StdinFlagReadsStandardInput) {
  // Keeps the real standard input so it can be put back before the result is checked, whatever
  // that check finds.
  const int saved = ::dup(STDIN_FILENO);
  const int fd = ::open(file("\xEF\xBB\xBFpiped").string().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  // With neither text nor file set, the reader falls through to standard input.
  auto text = read_input_text(Input{std::nullopt, std::nullopt, true}, 64);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_EQ(text.value(), "piped");
}

}  // namespace
}  // namespace cli
