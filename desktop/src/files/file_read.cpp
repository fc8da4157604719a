// Bounded reads of local files.
#include "files/file_read.hpp"

#include <algorithm>

#include "platform/descriptor.hpp"

namespace quillet::files {

tl::expected<OpenedFile, ReadFailure> open_local_file(const std::filesystem::path& path, bool follow_links) {
  platform::ReadOpenOptions options;
  options.no_follow = !follow_links;
  options.no_wait = true;
  auto descriptor = platform::open_for_reading(path, options);
  if (!descriptor) return tl::unexpected(ReadFailure::open);
  // Asked of the open descriptor and not of the path, so the status describes the very file that
  // will be read, even if the path is replaced meanwhile.
  auto status = platform::status_of(descriptor->get());
  if (!status) return tl::unexpected(ReadFailure::status);
  return OpenedFile{std::move(*descriptor), *status};
}

// A result of exactly `limit` bytes does not tell whether the file goes on. A read error discards
// what was read before it.
tl::expected<std::string, ReadFailure> read_up_to(const platform::Descriptor& file, std::uint64_t limit) {
  std::string bytes;
  constexpr std::size_t kChunk = 1 << 16;
  while (bytes.size() < limit) {
    // The last chunk shrinks to what the limit leaves: a limit of 100000 asks for 65536, then
    // 34464.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - bytes.size()));
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    auto got = platform::read_some(file.get(), bytes.data() + at, want);
    if (!got) return tl::unexpected(ReadFailure::read);
    // A short read is cut to its real length and the loop goes on; only zero bytes mean the end.
    bytes.resize(at + *got);
    if (*got == 0) break;
  }
  return bytes;
}

}  // namespace quillet::files
