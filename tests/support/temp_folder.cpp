#include "support/temp_folder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include "base/random.hpp"
#else
#include <stdlib.h>
#endif

namespace test_support {

namespace {

// Nothing of a run can go on without its folder.
[[noreturn]] void fail(const std::string& pattern, const std::string& why) {
  std::fprintf(stderr, "cannot make a temporary folder %s: %s\n", pattern.c_str(), why.c_str());
  std::abort();
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) {
  const std::filesystem::path stem = std::filesystem::temp_directory_path() / (std::string(prefix) + "-");
#ifdef _WIN32
  // The user's temporary folder is private to the user already; a random name that is not
  // there yet makes the folder this run's own.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = stem;
    candidate += base::random_hex(6);
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) fail(candidate.string(), error.message());
  }
  fail(stem.string(), "every name tried exists");
#else
  std::string pattern = stem.string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail(pattern, std::strerror(errno));
  path_ = pattern;
#endif
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
