// The note files of a corpus folder made by make_corpus.py, in their order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace bench {

inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace bench
