// A private folder under the system's temporary folder for one test or benchmark run, removed
// with everything in it when the run ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

class TempFolder {
 public:
  // The prefix names the folder; socket tests keep it short, for the length limit of socket paths.
  explicit TempFolder(std::string_view prefix = "quillet");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
