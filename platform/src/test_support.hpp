// Test helpers: a private temporary folder per test, and running this test binary again as a
// child in one of the modes that child_modes_test.cpp answers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace platform::test {

using TempDir = ::test_support::TempFolder;

// Our environment plus one "NAME=value" entry that selects a child mode.
std::vector<std::string> environment_with(const std::string& entry);

// Runs this test binary again in a child mode and returns the child's pid.
tl::expected<ProcessId, std::string> spawn_self(const std::string& mode_entry, const std::vector<std::string>& arguments = {},
                                            SpawnOptions options = {});

}  // namespace platform::test
