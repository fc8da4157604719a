// Test support: one run of a real program with its own arguments and environment, standard
// input from /dev/null and its output in two files. The destructor kills and reaps it, so no
// test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test_support {

class ProgramRun {
 public:
  // The output goes to files in `output_folder`; `working_directory` empty keeps the caller's.
  ProgramRun(const std::string& binary, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::filesystem::path& output_folder,
             const std::filesystem::path& working_directory = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status (128 + signal when a signal ended it), or none within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running() { return started() && !wait(std::chrono::milliseconds(0)); }
  void signal(int number);
  // SIGKILL, then reaped.
  void kill();

  std::string out() const;
  std::string err() const;
  // Waits (real time) until standard output holds `text`; false once the program has ended.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace quillet::test_support
