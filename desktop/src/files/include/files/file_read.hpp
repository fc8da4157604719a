// Reading a local file that the intake or a collect takes in: opened without waiting for a
// FIFO or a device, optionally without following a final link, measured on the open file and
// read up to a limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "platform/files.hpp"

namespace quillet::files {

enum class ReadFailure { open, status, read };

struct OpenedFile {
  platform::Descriptor descriptor;
  platform::FileStatus status;
};

tl::expected<OpenedFile, ReadFailure> open_local_file(const std::filesystem::path& path, bool follow_links);

// At most `limit` bytes from the file's start.
tl::expected<std::string, ReadFailure> read_up_to(const platform::Descriptor& file, std::uint64_t limit);

}  // namespace quillet::files
