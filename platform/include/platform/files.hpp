// Files and folders: creating folders, reading and atomically replacing whole files, canonical
// paths, metadata checks that do not follow links, and the file system a path lies on. Errors
// are the OS error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/descriptor.hpp"
#include "platform/identity.hpp"

namespace platform {

// Whether the system's file names ignore letter case (Windows), so that two spellings of a path
// that differ only in case name one file: a key made from a path (a file reference's, the data
// directory's in the agent pipe's name) is lower-cased there, and kept as it is here.
#if defined(_WIN32)
inline constexpr bool file_names_ignore_case = true;
#else
inline constexpr bool file_names_ignore_case = false;
#endif

// The key of a path (UTF-8) under that rule: lower-cased where file names ignore case (the
// system's own invariant lower-casing, as its file systems compare names), else the text itself.
std::string path_case_key(std::string_view utf8_path);

// A path from UTF-8 text, and a path as UTF-8 text (on Windows a lone surrogate of a name
// becomes U+FFFD). std::filesystem::path(std::string) reads the bytes in the system's narrow
// encoding, which on Windows is not UTF-8, and path::string() there throws on a lone surrogate.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Creates the folder and every missing parent, private to the user (0700); an existing folder
// is success and keeps its mode.
tl::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// create_folders, then narrows the folder itself to 0700 when it already existed wider; a link
// in its place is refused.
tl::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

// Creates the file empty (0600) when missing and narrows an existing one to 0600; a link in
// its place is refused.
tl::expected<void, std::string> prepare_private_file(const std::filesystem::path& path);

// The whole content of a file.
tl::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Removes a file; a missing file is success.
tl::expected<void, std::string> remove_file(const std::filesystem::path& path);

struct ReadOpenOptions {
  // A final symbolic link is refused instead of followed.
  bool no_follow = false;
  // The open itself does not wait (for a writer of a FIFO, say); reads still wait as usual.
  bool no_wait = false;
};

// Opens an existing file for reading; a terminal never becomes ours.
tl::expected<Descriptor, std::string> open_for_reading(const std::filesystem::path& path,
                                                       const ReadOpenOptions& options = {});

// Moves `from` over `to`; returns 0 or an OS error code. The seam a test uses to fail the move.
using RenameFunction = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// The system's move of `from` over `to`, as write_file_atomic makes it unless told otherwise:
// 0 or the OS error code.
int move_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether a move's error code says that another program holds the target (EBUSY here; a
// sharing or lock violation on Windows).
bool is_target_in_use(int error);

struct AtomicWriteOptions {
  // A fixed temporary file name in the target's folder (created or truncated). When absent, a
  // fresh name ".tmp" followed by six random characters is created exclusively.
  std::optional<std::string> temp_name;
  // Replaces the system rename when set.
  RenameFunction rename;
  // The file may be run by its owner (0700) rather than only read and written (0600).
  bool executable = false;
  // Looks at the complete, flushed temporary file before it takes the target's name; a failure
  // removes it and is the answer.
  std::function<tl::expected<void, std::string>(const std::filesystem::path& temporary)> check_before_rename{};
};

// Replaces `target` with `bytes`: temporary file in the same folder (0600), write, fsync,
// rename over the target, fsync of the folder. On failure the target holds its old content (or is still
// missing) and the temporary file is removed. A failure to sync the folder after the move is
// still reported, though the new content is then in place.
tl::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                  const AtomicWriteOptions& options = {});

// The absolute path with every link, "." and ".." resolved; the path must exist.
tl::expected<std::filesystem::path, std::string> canonical_path(const std::filesystem::path& path);

enum class FileKind { missing, regular, directory, symbolic_link, other };

struct FileStatus {
  FileKind kind = FileKind::missing;
  std::uint64_t link_count = 0;
  UserId owner;
  // Permission bits only (07777).
  std::uint32_t mode = 0;
  std::uint64_t size = 0;

  bool exists() const { return kind != FileKind::missing; }
  bool is_regular_file() const { return kind == FileKind::regular; }
  bool is_directory() const { return kind == FileKind::directory; }
  bool is_symbolic_link() const { return kind == FileKind::symbolic_link; }
};

// Status of the path itself (lstat: a link is reported as a link). A missing path (or a missing
// parent) is FileKind::missing, not an error.
tl::expected<FileStatus, std::string> status_no_follow(const std::filesystem::path& path);

// Status of what the path names after following links (stat).
tl::expected<FileStatus, std::string> status_follow(const std::filesystem::path& path);

// Creates a fresh folder, private to the user, in the system's temporary folder; its name is
// `prefix` and six random characters.
tl::expected<std::filesystem::path, std::string> create_temporary_folder(std::string_view prefix);

// The same in `parent`, which must exist.
tl::expected<std::filesystem::path, std::string> create_temporary_folder_in(const std::filesystem::path& parent,
                                                                            std::string_view prefix);

// Status of an open file.
tl::expected<FileStatus, std::string> status_of(NativeHandle file);

// Whether the files under `path` live on another machine (a network share), or unknown when
// the file system cannot be asked.
enum class FileSystemLocation { local, network, unknown };
FileSystemLocation file_system_location(const std::filesystem::path& path);

}  // namespace platform
