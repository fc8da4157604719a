// Test helpers: a private temporary folder per test, and running this test binary again as a
// child in one of the modes that child_modes_test.cpp answers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"

namespace platform::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-platform-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Our environment plus one "NAME=value" entry that selects a child mode.
std::vector<std::string> environment_with(const std::string& entry);

// Runs this test binary again in a child mode and returns the child's pid.
tl::expected<pid_t, std::string> spawn_self(const std::string& mode_entry, const std::vector<std::string>& arguments = {},
                                            SpawnOptions options = {});

}  // namespace platform::test
