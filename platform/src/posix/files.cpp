// Files and folders on POSIX: mkdir, read, the temp → fsync → rename → fsync-folder replace,
// realpath, lstat/stat/fstat and statfs.
#include "platform/files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/os_error.hpp"
#include "base/random.hpp"
#include "io_error.hpp"
#include "user_ids.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Creates, reads, replaces and inspects files and folders. Helpers that return int give 0 or an
// errno number, which their callers turn into error text. An atomic write fills a temporary file
// beside the target, syncs and closes it, lets an optional check look at it, renames it over the
// target and then syncs the folder; that order keeps a half-written target from being seen. Files
// and folders are created with modes that admit only their owner.
fs::path without_trailing_separator(fs::path path) {
  while (!path.empty() && !path.has_filename() && path != path.root_path()) path = path.parent_path();
  // "/data/notes/" comes out as "/data/notes", while "/" stays as it is because it equals its own
  // root path.
  return path;
}

// Private to the user, as the local application data folder is: every folder made here lies in
// (or above) the data root, whose notes, images and logs no other user may read.
constexpr mode_t kFolderMode = 0700;
// Whatever the program writes is the user's alone (notes, logs, assets, settings).
constexpr mode_t kPrivateFileMode = 0600;

int make_directories(const fs::path& folder) {
  if (folder.empty()) return 0;
  if (::mkdir(folder.c_str(), kFolderMode) == 0) return 0;
  int error = errno;
  // Parents are made only when the direct attempt finds one absent. With just /a present, /a/b/c
  // fails first, the recursion makes /a/b, and the second mkdir makes c.
  if (error == ENOENT) {
    const fs::path parent = folder.parent_path();
    // The root is its own parent, so this comparison ends the recursion.
    if (parent.empty() || parent == folder) return error;
    if (const int parent_error = make_directories(parent); parent_error != 0) return parent_error;
    if (::mkdir(folder.c_str(), kFolderMode) == 0) return 0;
    error = errno;
  }
  if (error == EEXIST) {
    struct stat st {};
    // Something already there is fine if it is a folder, including one another process made in the
    // meantime. stat() follows links, so a link to a folder counts too.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return ENOTDIR;
  }
  return error;
}

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Uniqueness comes from O_EXCL; randomness only makes collisions rare.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t random[6] = {};
  base::fill_random(random);
  std::string suffix;
  // The array size includes the closing null, hence the minus one: 62 characters remain, and byte
  // 200 gives index 14, the letter O.
  for (const std::uint8_t byte : random) suffix.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
  return suffix;
}

struct TempFile {
  fs::path path;
  Descriptor fd;
};

tl::expected<TempFile, std::string> create_temp(const fs::path& folder, const AtomicWriteOptions& options) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // A name given by the caller may be reused: an existing file under it is emptied, whereas the
  // random names below insist on a new file.
  if (options.temp_name) {
    TempFile temp{folder / *options.temp_name, {}};
    temp.fd.reset(::open(temp.path.c_str(), kFlags | O_TRUNC, kPrivateFileMode));
    if (!temp.fd.valid()) return os_error(errno);
    return temp;
  }
  // Starting with EEXIST lets the loop begin. Only a name collision is tried again, up to 32
  // times; another error ends the loop and is reported.
  int error = EEXIST;
  for (int attempt = 0; attempt < 32 && error == EEXIST; ++attempt) {
    TempFile temp{folder / (".tmp" + random_suffix()), {}};
    temp.fd.reset(::open(temp.path.c_str(), kFlags | O_EXCL, kPrivateFileMode));
    if (temp.fd.valid()) return temp;
    error = errno;
  }
  return os_error(error);
}

FileStatus to_status(const struct stat& st) {
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = FileKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileKind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = FileKind::symbolic_link;
  } else {
    status.kind = FileKind::other;
  }
  status.link_count = st.st_nlink;
  status.owner = user_id_of(st.st_uid);
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  status.mode = st.st_mode & 07777;
  status.size = static_cast<std::uint64_t>(st.st_size);
  return status;
}

}  // namespace

// Paths are case-sensitive here, so the key is the path unchanged.
std::string path_case_key(std::string_view utf8_path) { return std::string(utf8_path); }

fs::path path_from_utf8(std::string_view text) { return fs::path(text); }

std::string path_to_utf8(const fs::path& path) { return path.string(); }

tl::expected<void, std::string> create_folders(const fs::path& folder) {
  if (const int error = make_directories(without_trailing_separator(folder)); error != 0) return os_error(error);
  return {};
}

tl::expected<std::string, std::string> read_file(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  std::string content;
  // The size is only a hint for the reservation. Files under /proc, for example, report 0 yet have
  // content, so the loop reads until end of file.
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

tl::expected<void, std::string> create_private_folder(const fs::path& folder) {
  if (auto made = create_folders(folder); !made) return made;
  // O_NOFOLLOW guards only the last component, and a trailing slash would make a link there be
  // followed, so the separator is removed first. The mode is then set through the descriptor, on
  // the very folder that was opened, even if it existed before.
  Descriptor fd(::open(without_trailing_separator(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  if (::fchmod(fd.get(), kFolderMode) != 0) return os_error(errno);
  return {};
}

tl::expected<void, std::string> prepare_private_file(const fs::path& path) {
  // Without O_TRUNC an existing file keeps its content; a link in the last place makes the open
  // fail.
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
  // The mode is changed only if it differs, for example from 0644 to 0600.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return os_error(errno);
  return {};
}

tl::expected<void, std::string> remove_file(const fs::path& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return {};
}

int move_over(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool is_target_in_use(int error) { return error == EBUSY; }

tl::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                  const AtomicWriteOptions& options) {
  // The temporary file must share the target's folder because rename() cannot cross file systems.
  // A bare name such as "notes.txt" has no parent and uses the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto temp = create_temp(folder, options);
  if (!temp) return tl::unexpected(std::move(temp.error()));

  // The error number arrives by value, so the close and unlink here cannot change what is
  // reported. After a successful close the reset has nothing left to close.
  const auto fail = [&](int error) -> tl::expected<void, std::string> {
    temp->fd.reset();
    ::unlink(temp->path.c_str());
    return os_error(error);
  };
  if (const int error = write_fully(temp->fd.get(), bytes); error != 0) return fail(error);
  // The umask can narrow the mode given to open() but not this one. Setting it before the sync
  // puts it on disk along with the content.
  if (options.executable && ::fchmod(temp->fd.get(), 0700) != 0) return fail(errno);
  // The content must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (const int error = fsync_retrying(temp->fd.get()); error != 0) return fail(error);
  // Some file systems report a failed write only at close, so the result is awaited while the old
  // target is still in place.
  if (const int error = temp->fd.close(); error != 0) return fail(error);
  // The check sees the complete, closed file. If it refuses, the temporary file is removed and the
  // target stays untouched.
  if (options.check_before_rename) {
    if (auto checked = options.check_before_rename(temp->path); !checked) {
      ::unlink(temp->path.c_str());
      return checked;
    }
  }

  // A replacement rename must follow the convention of move_over: 0 for success, otherwise an
  // errno number.
  const int rename_error = options.rename ? options.rename(temp->path, target) : move_over(temp->path, target);
  if (rename_error != 0) return fail(rename_error);

  // The rename is durable only once the folder entry is on disk.
  Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // From here on the target already has the new content, so an error means that its durability is
  // in doubt, not that the old file remains.
  if (!folder_fd.valid()) return os_error(errno);
  const int sync_error = fsync_retrying(folder_fd.get());
  // Some file systems cannot sync a folder; the file itself is already synced.
  if (sync_error != 0 && sync_error != EINVAL && sync_error != ENOTSUP) return os_error(sync_error);
  return {};
}

tl::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  // Given a null buffer, realpath() allocates the result with malloc, so it must be released with
  // free. The path has to exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return os_error(errno);
  return fs::path(resolved.get());
}

tl::expected<FileStatus, std::string> status_no_follow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // An absent path is an answer, not a failure, and yields a default FileStatus. ENOTDIR arises
    // when a parent in the path is a file.
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return os_error(errno);
  }
  return to_status(st);
}

tl::expected<FileStatus, std::string> status_follow(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A link whose target is gone also ends here, whereas status_no_follow reports the link
    // itself.
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return os_error(errno);
  }
  return to_status(st);
}

tl::expected<Descriptor, std::string> open_for_reading(const fs::path& path, const ReadOpenOptions& options) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (options.no_follow) flags |= O_NOFOLLOW;
  // Opening a FIFO for reading would otherwise wait until a writer appears.
  if (options.no_wait) flags |= O_NONBLOCK;
  Descriptor fd(::open(path.c_str(), flags));
  if (!fd.valid()) return os_error(errno);
  // Non-blocking only for the open: reads of a FIFO or a device then wait as they would.
  if (options.no_wait && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return os_error(errno);
  return fd;
}

tl::expected<fs::path, std::string> create_temporary_folder(std::string_view prefix) {
  // mkdtemp() replaces the six X characters in place, so the pattern must be a writable string;
  // afterwards it holds the folder's real path.
  std::string pattern = "/tmp/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(errno);
  return fs::path(pattern);
}

tl::expected<fs::path, std::string> create_temporary_folder_in(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(errno);
  return fs::path(pattern);
}

tl::expected<FileStatus, std::string> status_of(NativeHandle file) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return os_error(errno);
  return to_status(st);
}

FileSystemLocation file_system_location(const fs::path& path) {
  // File systems whose files live on another machine. FUSE is left out: most FUSE file systems
  // on a desktop are local (NTFS, exFAT, archives), and the type does not tell them apart.
  static constexpr std::array<std::uint32_t, 10> network_types = {
      NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC,  CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC, AFS_SUPER_MAGIC,
      AFS_FS_MAGIC,     CODA_SUPER_MAGIC, NCP_SUPER_MAGIC,  V9FS_MAGIC,       CEPH_SUPER_MAGIC,
  };
  struct statfs info {};
  // A path that cannot be queried, such as one that does not exist, is unknown rather than assumed
  // local.
  if (::statfs(path.c_str(), &info) != 0) return FileSystemLocation::unknown;
  // The width and sign of f_type vary by platform, and CIFS_SUPER_MAGIC has its top bit set, so
  // the comparison uses unsigned 32-bit values.
  const auto type = static_cast<std::uint32_t>(info.f_type);
  for (const std::uint32_t network : network_types) {
    if (type == network) return FileSystemLocation::network;
  }
  return FileSystemLocation::local;
}

}  // namespace platform
