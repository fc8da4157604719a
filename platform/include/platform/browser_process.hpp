// What the framework asks of the system about the browser that shows its pages: where the
// system registers a program by its executable's name, and whether a running browser already
// holds a profile folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The program registered for `executable` (such as "msedge.exe") under the App Paths key of
// the current user, then of the machine, when that file exists; always nothing where the system
// keeps no such register.
std::optional<std::filesystem::path> registered_program(std::string_view executable);

// Whether a running browser holds the profile: Chromium keeps the profile's "lockfile" open
// without sharing on Windows, and points its "SingletonLock" at its host and process here.
bool browser_profile_in_use(const std::filesystem::path& profile);

}  // namespace platform
