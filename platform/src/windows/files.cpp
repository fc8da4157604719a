// Files and folders on Windows: owner-only DACLs, the temp → FlushFileBuffers → MoveFileExW
// replace, GetFinalPathNameByHandleW, and status from the handle (reparse points as links).
#include "platform/files.hpp"

#include <aclapi.h>

#include <algorithm>
#include <cwchar>

#include "base/random.hpp"
#include "paths.hpp"
#include "system.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using windows::last_error;
using windows::os_error;

// Opening with all three kinds of sharing lets other programs read, write, rename or delete the
// file while we hold it. The temporary file in write_file_atomic is the exception and shares
// reading alone.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a Win32 handle and closes it on scope exit, so the early returns below need no cleanup.
// Copying is deleted because two owners would close the same handle twice. Code that closes by
// hand must first put INVALID_HANDLE_VALUE in value, as write_file_atomic does with std::exchange.
struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(value);
  }
  // Both failure values count as invalid, since Win32 calls differ in which one they return:
  // CreateFileW gives INVALID_HANDLE_VALUE, others give null.
  bool valid() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
};

// Drops trailing separators but stops at three characters, so that a drive root keeps its own:
// "C:\a\" becomes "C:\a", while "C:\" stays, as "C:" would mean the current folder of that drive.
std::wstring trimmed(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Cuts after the last separator and then trims: "C:\a\b" gives "C:\a", and "C:\a" gives "C:\". A
// root gives itself back, which is how make_directories knows to stop; a path with no separator
// gives an empty string.
std::wstring parent_of(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {};
  return trimmed(path.substr(0, cut + 1));
}

// Tries the folder itself first and climbs to the parent only when the path is not found, so the
// usual case costs one call. Missing levels are made from the top down on the way back, with the
// same security. Folders that already exist keep the DACL they have. Returns 0 or a Win32 error
// code.
DWORD make_directories(const std::wstring& folder, const windows::PrivateSecurity& security) {
  SECURITY_ATTRIBUTES attributes = security.attributes();
  if (::CreateDirectoryW(folder.c_str(), &attributes)) return 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::wstring parent = parent_of(folder);
    // Nothing is left to climb to: without this test a missing drive would recurse on its root
    // forever.
    if (parent.empty() || parent == folder) return error;
    if (const DWORD parent_error = make_directories(parent, security); parent_error != 0) return parent_error;
    if (::CreateDirectoryW(folder.c_str(), &attributes)) return 0;
    error = ::GetLastError();
  }
  // Another process may have made the folder in the meantime, and an existing drive root can
  // answer "access denied" rather than "already exists". Either way the attributes decide: a
  // folder is success, a file in its place is ERROR_DIRECTORY.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
    const DWORD attributes_now = ::GetFileAttributesW(folder.c_str());
    if (attributes_now != INVALID_FILE_ATTRIBUTES) {
      return (attributes_now & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
    }
  }
  return error;
}

bool is_link_tag(DWORD tag) { return IsReparseTagNameSurrogate(tag); }

// What a handle names: its kind (a name-surrogate reparse point is a link), links, owner, size,
// and a mode in the POSIX manner (owner bits from the read-only attribute; group and other
// bits unless the DACL is the user's alone).
tl::expected<FileStatus, std::string> status_of_handle(HANDLE file) {
  FileStatus status;
  const DWORD type = ::GetFileType(file);
  if (type != FILE_TYPE_DISK) {
    // FILE_TYPE_UNKNOWN is both a real answer and the failure value; the last error tells them
    // apart.
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_error();
    status.kind = FileKind::other;
    status.link_count = 1;
    // A pipe or console is reported as the current user's own, with mode 0600 and one link. If the
    // SID cannot be had, the owner keeps its default and the call still succeeds.
    if (auto user = windows::current_user_sid()) {
      if (auto text = windows::sid_text(user->get())) status.owner = UserId(std::move(*text));
    }
    status.mode = 0600;
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return last_error();
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.kind = directory ? FileKind::directory : FileKind::regular;
  // Not all reparse points are links. Those whose tag is no name surrogate, or whose tag cannot be
  // read, keep the kind set above.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) && is_link_tag(tag.ReparseTag))
      status.kind = FileKind::symbolic_link;
  }
  status.link_count = info.nNumberOfLinks;
  // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. The cast must
  // come before the shift, which would otherwise be done in 32 bits.
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner SID points into the descriptor, so its text is taken before LocalFree. A handle
  // opened without READ_CONTROL fails here, and the owner is then left at its default.
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
    if (auto text = windows::sid_text(owner)) status.owner = UserId(std::move(*text));
    ::LocalFree(descriptor);
  }
  // The read-only attribute counts for files alone; on a folder it does not stop writing inside,
  // so a folder keeps the write bit.
  std::uint32_t mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && !directory ? 0400 : 0600;
  if (directory) mode |= 0100;
  const auto private_now = windows::is_private(file);
  // A DACL that cannot be checked is treated as open to others. A plain writable file thus gives
  // 0644, or 0600 when private; a read-only one 0444 or 0400; a folder 0755 or 0700.
  if (!private_now || !*private_now) mode |= directory ? 0055 : 0044;
  status.mode = mode;
  return status;
}

// Opens the path for its attributes alone and hands the handle to status_of_handle, so that all
// the answers describe the same object even if the name is replaced meanwhile.
tl::expected<FileStatus, std::string> status_at(const fs::path& path, bool follow) {
  auto system = windows::system_path(path);
  if (!system) return tl::unexpected(std::move(system.error()));
  // CreateFileW opens a folder only with this flag.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file(::CreateFileW(system->c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                            flags, nullptr));
  // A file whose DACL we may not read still has a kind and a size (owner and privacy unknown).
  if (!file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED)
    file.value = ::CreateFileW(system->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    // A missing path is an answer, not an error: the caller gets a default FileStatus and must
    // look at it before trusting the other fields. When following, a link whose target is gone
    // ends here too.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY)
      return FileStatus{};
    return os_error(error);
  }
  return status_of_handle(file.value);
}

// A reparse point where a file or folder of our own must be.
tl::expected<void, std::string> refuse_link(HANDLE file) {
  // The handle must have been opened with FILE_FLAG_OPEN_REPARSE_POINT; otherwise it already names
  // the link's target and the test passes. This is stricter than status_of_handle: any reparse
  // point is refused, whatever its tag.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return last_error();
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return os_error(windows::kErrorLinkRefused);
  return {};
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t random[6] = {};
  base::fill_random(random);
  std::string suffix;
  // The array's size counts the closing NUL, hence the -1, which leaves 62 characters. A byte of
  // 200 gives 200 % 62 = 14, the letter "O".
  for (const std::uint8_t byte : random) suffix.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
  return suffix;
}

// Makes one new folder under the parent, which must already exist, with the private security set
// at creation so that there is no moment when it is wider.
tl::expected<fs::path, std::string> make_temporary_folder(const fs::path& parent, std::string_view prefix) {
  auto security = windows::private_security(true);
  if (!security) return tl::unexpected(std::move(security.error()));
  SECURITY_ATTRIBUTES attributes = security->attributes();
  // Starts as "already exists" to let the first try in. After that only a name collision leads to
  // another random name, 32 tries at most; any other error ends the loop and is returned.
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 32 && error == ERROR_ALREADY_EXISTS; ++attempt) {
    const fs::path candidate = parent / windows::to_wide(std::string(prefix) + random_suffix());
    auto system = windows::system_path(candidate);
    if (!system) return tl::unexpected(std::move(system.error()));
    if (::CreateDirectoryW(system->c_str(), &attributes)) return candidate;
    error = ::GetLastError();
  }
  return os_error(error);
}

// Moves the temporary file over the target. A target another program holds open (a reader
// that shares deletion, a virus scanner, the search indexer) refuses the move for a moment:
// a few tries over about a second ride that out.
DWORD replace_file(const std::wstring& from, const std::wstring& to) {
  DWORD error = 0;
  // The waits are 10, 20, 40 and 80 ms, then 160 ms for the remaining six tries, 1110 ms in all.
  // The calling thread is blocked for that time.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Copying is not allowed by these flags, so both paths must be on one volume; a move across
    // volumes fails rather than becoming a copy that could be seen half done.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    error = ::GetLastError();
    // Only these two errors can pass by waiting; others are returned at once.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return error;
    // A folder in the target's place is no passing hold.
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return error;
    ::Sleep(10u << std::min(attempt, 4));
  }
  return error;
}

}  // namespace

// A key for comparing paths, not for opening or showing them. The invariant locale makes it the
// same whatever language the user has set.
std::string path_case_key(std::string_view utf8_path) {
  const std::wstring wide = windows::to_wide(utf8_path);
  // LCMapStringEx refuses a length of zero, so the empty path is answered here.
  if (wide.empty()) return {};
  // The first call, with no buffer, only asks how many characters the result needs.
  const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr, 0);
  std::wstring lower(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  // If the mapping fails, the key is the text with its case unchanged: still usable, but paths
  // that differ in case no longer match.
  if (size <= 0 || ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                   lower.data(), size, nullptr, nullptr, 0) != size)
    return windows::to_utf8(wide);
  return windows::to_utf8(lower);
}

fs::path path_from_utf8(std::string_view text) { return fs::path(windows::to_wide(text)); }

std::string path_to_utf8(const fs::path& path) { return windows::to_utf8(path.native()); }

// An empty path is success with nothing done, which suits the parent of a bare file name. Missing
// folders are made private; an existing one is accepted with whatever DACL it has, which
// create_private_folder goes on to tighten.
tl::expected<void, std::string> create_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  auto system = windows::system_path(folder);
  if (!system) return tl::unexpected(std::move(system.error()));
  auto security = windows::private_security(true);
  if (!security) return tl::unexpected(std::move(security.error()));
  if (const DWORD error = make_directories(trimmed(*system), *security); error != 0) return os_error(error);
  return {};
}

tl::expected<void, std::string> create_private_folder(const fs::path& folder) {
  if (auto made = create_folders(folder); !made) return made;
  auto system = windows::system_path(folder);
  if (!system) return tl::unexpected(std::move(system.error()));
  // The folder may have existed before, so it is opened and checked. WRITE_DAC is asked for now
  // because make_private works on this same handle, and the link itself is opened so that
  // refuse_link can see it.
  Handle opened(::CreateFileW(trimmed(*system).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
  if (!opened.valid()) return last_error();
  // This must come before the DACL is changed, or the change would land on a link rather than on a
  // folder of our own.
  if (auto refused = refuse_link(opened.value); !refused) return refused;
  // A failed check falls through to make_private as well, so success is never reported on an
  // unknown DACL.
  if (auto already = windows::is_private(opened.value); already && *already) return {};
  return windows::make_private(opened.value, true);
}

tl::expected<void, std::string> prepare_private_file(const fs::path& path) {
  auto system = windows::system_path(path);
  if (!system) return tl::unexpected(std::move(system.error()));
  auto security = windows::private_security(false);
  if (!security) return tl::unexpected(std::move(security.error()));
  SECURITY_ATTRIBUTES attributes = security->attributes();
  // OPEN_ALWAYS creates an empty file or opens the present one with its content untouched. The
  // security attributes take effect only on creation, so an existing file still needs the check
  // below.
  Handle file(::CreateFileW(system->c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, kShareAll,
                            &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error();
  if (auto refused = refuse_link(file.value); !refused) return refused;
  if (auto already = windows::is_private(file.value); already && *already) return {};
  return windows::make_private(file.value, false);
}

tl::expected<std::string, std::string> read_file(const fs::path& path) {
  auto system = windows::system_path(path);
  if (!system) return tl::unexpected(std::move(system.error()));
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that it can be reported as a folder below
  // instead of as a bare "access denied".
  Handle file(::CreateFileW(system->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.value, &info)) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return os_error(windows::kErrorDirectoryNotSupported);
  }
  std::string content;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The size is only a hint to save reallocations: the loop reads to the end even if the file
  // grows or shrinks. If the query failed, info is still zero and nothing is reserved.
  if (size > 0 && size < (1ull << 32)) content.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.value, buffer, sizeof buffer, &got, nullptr)) {
      // The path may name a pipe, where the writer's closing is the end of the content and not a
      // failure.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      return last_error();
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

tl::expected<void, std::string> remove_file(const fs::path& path) {
  auto system = windows::system_path(path);
  if (!system) return tl::unexpected(std::move(system.error()));
  if (!::DeleteFileW(system->c_str())) {
    const DWORD error = ::GetLastError();
    // A file that is already gone counts as removed, so the call can be repeated.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return os_error(error);
  }
  return {};
}

tl::expected<Descriptor, std::string> open_for_reading(const fs::path& path, const ReadOpenOptions& options) {
  auto system = windows::system_path(path);
  if (!system) return tl::unexpected(std::move(system.error()));
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (options.no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Descriptor file(windows::from_handle(
      ::CreateFileW(system->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)));
  if (!file.valid()) return last_error();
  // With no_follow the open itself succeeds on a link, so the refusal has to be made here. Pipes
  // and devices are not asked, as they have no reparse data.
  if (options.no_follow && ::GetFileType(windows::to_handle(file.get())) == FILE_TYPE_DISK) {
    if (auto refused = refuse_link(windows::to_handle(file.get())); !refused) return tl::unexpected(refused.error());
  }
  return file;
}

// Returns 0 or a Win32 error code, which is_target_in_use can judge. A path that cannot be
// converted becomes ERROR_INVALID_NAME. It may block for about a second while replace_file
// retries.
int move_over(const fs::path& from, const fs::path& to) {
  auto from_system = windows::system_path(from);
  auto to_system = windows::system_path(to);
  if (!from_system || !to_system) return ERROR_INVALID_NAME;
  return static_cast<int>(replace_file(*from_system, *to_system));
}

// True is a likely reason, not proof: "access denied" also comes from a read-only target or from a
// folder in its place.
bool is_target_in_use(int error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Writes a temporary file in the target's own folder, flushes and closes it, lets the caller check
// it, then moves it over the target. Readers see the old content or the new, and a failure before
// the move leaves the target as it was. Being in the same folder keeps the move on one volume.
tl::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                  const AtomicWriteOptions& options) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto target_system = windows::system_path(target);
  if (!target_system) return tl::unexpected(std::move(target_system.error()));
  auto security = windows::private_security(false);
  if (!security) return tl::unexpected(std::move(security.error()));
  SECURITY_ATTRIBUTES attributes = security->attributes();

  fs::path temp_path;
  std::wstring temp_system;
  Handle temp;
  DWORD error = ERROR_ALREADY_EXISTS;
  // A random name is opened with CREATE_NEW, so another's file is never overwritten and a
  // collision picks a new name. A name given by the caller gets one try with CREATE_ALWAYS, which
  // empties a leftover from an earlier run.
  for (int attempt = 0; attempt < 32 && !temp.valid() && error == ERROR_ALREADY_EXISTS; ++attempt) {
    temp_path = folder / windows::to_wide(options.temp_name ? *options.temp_name : ".tmp" + random_suffix());
    auto system = windows::system_path(temp_path);
    if (!system) return tl::unexpected(std::move(system.error()));
    temp_system = std::move(*system);
    // No sharing of delete: nobody can move the file away while we write it.
    temp.value = ::CreateFileW(temp_system.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes,
                               options.temp_name ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!temp.valid()) error = ::GetLastError();
    if (options.temp_name) break;
  }
  if (!temp.valid()) return os_error(error);

  // The error code is passed in, so it is read before the cleanup calls can change it. Closing
  // comes before deleting because the open handle does not share deletion.
  const auto fail = [&](DWORD code) -> tl::expected<void, std::string> {
    if (temp.valid()) ::CloseHandle(std::exchange(temp.value, INVALID_HANDLE_VALUE));
    ::DeleteFileW(temp_system.c_str());
    return os_error(code);
  };
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so large content goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three writes.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(temp.value, bytes.data(), chunk, &written, nullptr)) return fail(::GetLastError());
    bytes.remove_prefix(written);
  }
  // The data must be on disk before the name changes; otherwise a power cut could leave the
  // target's name on a file with missing content.
  if (!::FlushFileBuffers(temp.value)) return fail(::GetLastError());
  // The move would be refused while this handle is open. The exchange marks it closed, so neither
  // the destructor nor fail closes it again.
  if (!::CloseHandle(std::exchange(temp.value, INVALID_HANDLE_VALUE))) return fail(::GetLastError());
  // The check sees the finished, closed file. If it refuses, the temporary file is deleted and the
  // target is not touched.
  if (options.check_before_rename) {
    if (auto checked = options.check_before_rename(temp_path); !checked) {
      ::DeleteFileW(temp_system.c_str());
      return checked;
    }
  }
  // The moved file keeps its own DACL: a target that was wider than the user's becomes private.
  const int rename_error = options.rename ? options.rename(temp_path, target)
                                          : static_cast<int>(replace_file(temp_system, *target_system));
  // A custom rename must follow the same rule as replace_file: 0 for success, otherwise a Win32
  // error code.
  if (rename_error != 0) return fail(static_cast<DWORD>(rename_error));
  return {};
}

// The path must exist, as the answer comes from an open handle. Links are followed by the open, so
// the result names the final target; folders work too.
tl::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  auto system = windows::system_path(path);
  if (!system) return tl::unexpected(std::move(system.error()));
  Handle file(::CreateFileW(system->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error();
  // The longest path the system has, so that one call is enough.
  std::wstring final_path(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(file.value, final_path.data(), static_cast<DWORD>(final_path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 && ::GetLastError() == ERROR_MORE_DATA) {
    // Wine cannot name a handle past the old length limit: the long form of the resolved path
    // it was opened by stands in (Wine has no links to resolve on the way).
    const DWORD long_length = ::GetLongPathNameW(system->c_str(), final_path.data(), static_cast<DWORD>(final_path.size()));
    if (long_length == 0 || long_length >= final_path.size()) return last_error();
    final_path.resize(long_length);
    return windows::shown_path(windows::without_long_prefix(std::move(final_path)));
  }
  if (length == 0) return last_error();
  // On success the length leaves out the closing NUL and is below the buffer's size; when the
  // buffer is too small it is the size needed.
  if (length >= final_path.size()) return os_error(ERROR_FILENAME_EXCED_RANGE);
  final_path.resize(length);
  return windows::shown_path(windows::without_long_prefix(std::move(final_path)));
}

tl::expected<FileStatus, std::string> status_no_follow(const fs::path& path) { return status_at(path, false); }

tl::expected<FileStatus, std::string> status_follow(const fs::path& path) { return status_at(path, true); }

tl::expected<fs::path, std::string> create_temporary_folder(std::string_view prefix) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return last_error();
  return make_temporary_folder(fs::path(std::wstring(buffer, length)), prefix);
}

tl::expected<fs::path, std::string> create_temporary_folder_in(const fs::path& parent, std::string_view prefix) {
  return make_temporary_folder(parent, prefix);
}

tl::expected<FileStatus, std::string> status_of(NativeHandle file) { return status_of_handle(windows::to_handle(file)); }

FileSystemLocation file_system_location(const fs::path& path) {
  auto system = windows::system_path(path);
  // GetVolumePathNameW can answer for a path that does not exist, so existence is tested first.
  if (!system || ::GetFileAttributesW(system->c_str()) == INVALID_FILE_ATTRIBUTES) return FileSystemLocation::unknown;
  // The volume's root is at most the path itself, with room for an added backslash and the closing
  // NUL.
  std::wstring volume(system->size() + 2, L'\0');
  if (!::GetVolumePathNameW(system->c_str(), volume.data(), static_cast<DWORD>(volume.size())))
    return FileSystemLocation::unknown;
  volume.resize(std::wcslen(volume.c_str()));
  const std::wstring shown = windows::without_long_prefix(volume);
  // What still starts with two backslashes is a share such as "\\server\share\", which is on the
  // network without asking for the drive type.
  if (shown.starts_with(L"\\\\")) return FileSystemLocation::network;
  switch (::GetDriveTypeW(volume.c_str())) {
    case DRIVE_REMOTE:
      return FileSystemLocation::network;
    case DRIVE_UNKNOWN:
    case DRIVE_NO_ROOT_DIR:
      return FileSystemLocation::unknown;
    // Fixed, removable, optical and RAM drives all count as local.
    default:
      return FileSystemLocation::local;
  }
}

}  // namespace platform
