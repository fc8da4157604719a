// Files on Windows: the contract of the POSIX half with Windows' error texts, owner-only DACLs,
// reparse points as links, long paths, and the names Windows reads as something else refused.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "../contract_cases.hpp"
#include "../test_support.hpp"
#include "base/try.hpp"
#include "paths.hpp"
#include "platform/lock_file.hpp"
#include "system.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the content is on disk before the
// next line runs. Binary mode keeps "\n" bytes as given. A new file gets the folder's inherited
// access entries, unlike one from write_file_atomic.
void put(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Directory iteration has no promised order, so the names are sorted to let tests compare against
// a literal list. Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(windows::to_utf8(entry.path().filename().native()));
  std::sort(names.begin(), names.end());
  return names;
}

// Expected texts are looked up from the error code by the same helper, so no message wording is
// spelled out in the tests.
std::string error_text(DWORD error) { return base::os_error_text(static_cast<int>(error)); }

// The file or folder as the system holds it: whether its DACL is the user's alone.
bool held_private(const fs::path& path) {
  // READ_CONTROL is enough to read the security descriptor. Full sharing lets this open succeed
  // beside handles that are still open elsewhere, and CreateFileW opens folders only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE file = ::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto answer = windows::is_private(file);
  ::CloseHandle(file);
  // A path that cannot be opened and a DACL that cannot be read both count as not private, so only
  // a true answer says something about the DACL itself.
  return answer.value_or(false);
}

// A symbolic link the system holds as a reparse point; false where none can be made (Wine 8
// answers success and makes none).
bool make_link(const fs::path& target, const fs::path& link, bool folder) {
  // Without this flag only elevated processes, or those holding the symbolic link privilege, may
  // create links; with it, developer mode is enough.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  // GetFileAttributesW describes the link itself and not its target, so the reparse bit shows
  // whether a link was really made.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(Files, CreateFoldersMakesPrivateParentsAndAcceptsExisting) {
  test::TempDir dir;
  const auto nested = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(create_folders(nested));
  // A trailing separator, backslash here and forward slash on the next line, must not count as an
  // extra empty part.
  EXPECT_TRUE(create_folders(dir.path() / "a" / "b" / "d\\"));
  EXPECT_TRUE(create_folders(dir.path() / "a/b/e/"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "e"));
  // The two parents were created on the way to "c" and must be as narrow as the folder that was
  // asked for.
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(held_private(dir.path() / made)) << made;
    EXPECT_EQ(status_no_follow(dir.path() / made)->mode, 0700u) << made;
  }
  // A file in the way gives the same error whether it is the last part of the path or a parent of
  // it.
  put(dir.path() / "file", "x");
  EXPECT_EQ(create_folders(dir.path() / "file"), base::fail(error_text(ERROR_DIRECTORY)));
  EXPECT_EQ(create_folders(dir.path() / "file" / "below"), base::fail(error_text(ERROR_DIRECTORY)));
}

TEST(Files, PrivateFilesAndFoldersAreNarrowedNotOnlyCreated) {
  test::TempDir dir;
  // Made with the folder's inherited entries, as any other program makes them.
  ASSERT_TRUE(::CreateDirectoryW((dir.path() / "open").c_str(), nullptr));
  put(dir.path() / "open" / "db", "kept");
  // Wider before, so that the narrowing below is seen (Wine lists Everyone, Windows the
  // administrators).
  EXPECT_FALSE(held_private(dir.path() / "open"));
  EXPECT_FALSE(held_private(dir.path() / "open" / "db"));
  ASSERT_TRUE(create_private_folder(dir.path() / "open"));
  ASSERT_TRUE(prepare_private_file(dir.path() / "open" / "db"));
  // "new" does not exist yet, so this covers creation, while the call above covers narrowing a
  // file that is already there. The next line does the same for a folder whose parent is missing
  // too.
  ASSERT_TRUE(prepare_private_file(dir.path() / "open" / "new"));
  ASSERT_TRUE(create_private_folder(dir.path() / "made" / "below"));
  for (const char* path : {"open", "open/db", "open/new", "made/below"}) EXPECT_TRUE(held_private(dir.path() / path)) << path;
  EXPECT_EQ(status_no_follow(dir.path() / "open" / "db")->mode, 0600u);
  // Preparing an existing file changes who may open it and leaves its bytes alone.
  EXPECT_EQ(read_file(dir.path() / "open" / "db"), "kept");
  EXPECT_FALSE(prepare_private_file(dir.path() / "open"));
}

TEST(Files, ReadFileGivesWholeContentOrOsError) {
  test::TempDir dir;
  std::string big(200'000, '\0');
  // Since 7 is odd, i * 7 modulo 256 passes through every byte value in each run of 256, zero and
  // line-end bytes included. A read that stops at a zero byte or translates line ends would not
  // match.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  put(dir.path() / "big", big);
  EXPECT_EQ(read_file(dir.path() / "big"), big);
  put(dir.path() / "empty", "");
  // An empty file is a success with an empty string, distinct from the errors for missing paths
  // below.
  EXPECT_EQ(read_file(dir.path() / "empty"), "");
  // A missing last part and a missing folder on the way are told apart: the first is "file not
  // found", the second "path not found".
  EXPECT_EQ(read_file(dir.path() / "missing"), base::fail(error_text(ERROR_FILE_NOT_FOUND)));
  EXPECT_EQ(read_file(dir.path() / "missing" / "x"), base::fail(error_text(ERROR_PATH_NOT_FOUND)));
  EXPECT_EQ(read_file(dir.path()), base::fail(error_text(windows::kErrorDirectoryNotSupported)));
}

TEST(Files, AtomicWriteCreatesAndReplacesWithAPrivateFile) {
  test::TempDir dir;
  const auto target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_file_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  // A fixed temporary name replaces the generated one, and the empty rename leaves the normal move
  // in place. The listing below shows that "settings.tmp" is gone afterwards.
  ASSERT_TRUE(write_file_atomic(target, "3", {.temp_name = "settings.tmp", .rename = {}}));
  EXPECT_EQ(read_file(target), "3");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(held_private(target));
  // A wider file it replaces becomes private too.
  ASSERT_TRUE(::DeleteFileW(target.c_str()));
  // The private target had to be deleted first: opening it for writing would truncate the content
  // but keep its narrow DACL, and there would be nothing wider to replace.
  put(target, "wide");
  ASSERT_TRUE(write_file_atomic(target, "4"));
  EXPECT_TRUE(held_private(target));
  EXPECT_EQ(read_file(target), "4");
  // A reader open meanwhile sees the old file whole; the replace either waits it out or fails
  // with the old file kept (as Windows refuses a move over an open file) and no temporary left.
  {
    auto reader = open_for_reading(target);
    ASSERT_TRUE(reader);
    // Either outcome is accepted, so the result is kept and decides below which content the path
    // must show.
    const auto replaced = write_file_atomic(target, "5");
    char bytes[4];
    // The handle was opened before the replace, so it must yield the single old byte in both
    // outcomes.
    EXPECT_EQ(read_some(reader->get(), bytes, sizeof bytes), 1u);
    EXPECT_EQ(bytes[0], '4');
    EXPECT_EQ(read_file(target), replaced ? "5" : "4");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  }
  // Missing parent folders are not created by the write; the caller has to make them first.
  EXPECT_EQ(write_file_atomic(dir.path() / "no-folder" / "x", "y"), base::fail(error_text(ERROR_PATH_NOT_FOUND)));
}

TEST(Files, AtomicWriteFailingMoveKeepsOldFileAndRemovesTemp) {
  for (const auto& c : test::failing_move_cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto target = dir.path() / "target.json";
    if (c.old_content) put(target, *c.old_content);
    // Stays empty if the rename hook never runs, so the comparison with "new content" also proves
    // that the hook was called.
    std::optional<std::string> temp_seen;
    std::string temp_name;
    AtomicWriteOptions options;
    options.temp_name = c.temp_name;
    // Stands in for the move: it records what it was given, moves nothing and returns a system
    // error code. The references it captures live in the same loop pass as the call that uses
    // them.
    options.rename = [&](const fs::path& from, const fs::path& to) {
      // Temporary and target must share a folder, because a rename replaces in one step only
      // within one volume.
      EXPECT_EQ(from.parent_path(), to.parent_path());
      // Read at the moment of the move, this shows that the whole content is already in the
      // temporary and that the file can be opened by then.
      temp_seen = read_file(from).value_or("<unreadable>");
      temp_name = windows::to_utf8(from.filename().native());
      return static_cast<int>(ERROR_NOT_SAME_DEVICE);
    };
    EXPECT_EQ(write_file_atomic(target, "new content", options), base::fail(error_text(ERROR_NOT_SAME_DEVICE)));
    EXPECT_EQ(temp_seen, "new content");
    if (!c.temp_name) {
      // Ten characters are the four of ".tmp" and six more.
      EXPECT_EQ(temp_name.size(), 10u);
      EXPECT_TRUE(temp_name.starts_with(".tmp"));
    }
    // Without an old file the list stays empty, so the folder must hold neither a target nor a
    // leftover temporary.
    std::vector<std::string> expected_names;
    if (c.old_content) {
      EXPECT_EQ(read_file(target), *c.old_content);
      expected_names.push_back("target.json");
    }
    EXPECT_EQ(names_in(dir.path()), expected_names);
  }
}

TEST(Files, CanonicalPathResolvesDotsWithoutTheLongPrefix) {
  test::TempDir dir;
  // The temporary folder's own path may contain short names or links, so later results are
  // compared against its canonical form and not against dir.path().
  const auto real = canonical_path(dir.path());
  ASSERT_TRUE(real) << real.error();
  EXPECT_FALSE(real->native().starts_with(L"\\\\?\\")) << real->string();
  EXPECT_TRUE(real->is_absolute());
  // No folder "a\x" is made, although the path checked below passes through it: a\x\..\b\.\f
  // shrinks to a\b\f before anything is looked up.
  ASSERT_TRUE(create_folders(dir.path() / "a" / "b"));
  put(dir.path() / "a" / "b" / "f", "x");
  // ".." goes by name, before the link is read, as the system resolves it.
  EXPECT_EQ(canonical_path(dir.path() / "a" / "x" / ".." / "b/./f"), *real / "a" / "b" / "f");
  // Unlike a purely textual clean-up, the call needs the file to exist.
  EXPECT_EQ(canonical_path(dir.path() / "missing"), base::fail(error_text(ERROR_FILE_NOT_FOUND)));
}

TEST(Files, StatusReportsKindLinkCountOwnerAndSize) {
  test::TempDir dir;
  const auto file = dir.path() / "file";
  // Written through write_file_atomic and not put, because the mode checked below is that of a
  // private file.
  ASSERT_TRUE(write_file_atomic(file, "12345"));
  const auto plain = status_no_follow(file);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->is_regular_file());
  EXPECT_EQ(plain->link_count, 1u);
  EXPECT_EQ(plain->owner, current_user());
  EXPECT_EQ(plain->mode, 0600u);
  EXPECT_EQ(plain->size, 5u);

  // Both names now belong to one file, so the count rises for the original name as well.
  ASSERT_TRUE(::CreateHardLinkW((dir.path() / "hard").c_str(), file.c_str(), nullptr));
  EXPECT_EQ(status_no_follow(file)->link_count, 2u);

  EXPECT_TRUE(status_no_follow(dir.path())->is_directory());
  // A missing path is a successful answer whose exists() is false, not an error. That holds for a
  // missing last part, a path that runs through a file, and a missing parent.
  for (const auto& missing : {dir.path() / "missing", file / "below", dir.path() / "no" / "such"}) {
    const auto status = status_no_follow(missing);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->exists()) << missing.string();
  }
  EXPECT_FALSE(status_follow(dir.path() / "missing")->exists());
}

TEST(Files, RemoveFileAcceptsMissing) {
  test::TempDir dir;
  put(dir.path() / "f", "x");
  EXPECT_TRUE(remove_file(dir.path() / "f"));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  EXPECT_TRUE(remove_file(dir.path() / "f"));
  // A missing parent folder counts as already removed too, though the system reports it with a
  // different error than a missing file.
  EXPECT_TRUE(remove_file(dir.path() / "no" / "f"));
}

TEST(Files, OpenForReadingGivesAHandleToRead) {
  test::TempDir dir;
  const fs::path file = dir.path() / "f";
  ASSERT_TRUE(write_file_atomic(file, "abc"));
  // On a plain file neither option changes the outcome; the handle reads as usual.
  auto read = open_for_reading(file, {.no_follow = true, .no_wait = true});
  ASSERT_TRUE(read);
  EXPECT_EQ(status_of(read->get())->size, 3u);
  char bytes[8];
  // Eight bytes are asked for and three exist, so a short count is normal; the zero on the next
  // call marks the end.
  EXPECT_EQ(read_some(read->get(), bytes, sizeof bytes), 3u);
  EXPECT_EQ(read_some(read->get(), bytes, sizeof bytes), 0u);
  auto pipe = create_pipe();
  ASSERT_TRUE(pipe);
  // A pipe end has a status too, but is neither file, folder nor link.
  EXPECT_EQ(status_of(pipe->read_end.get())->kind, FileKind::other);
}

TEST(Files, ReparsePointsAreLinks) {
  test::TempDir dir;
  ASSERT_TRUE(create_folders(dir.path() / "a" / "b"));
  const auto file = dir.path() / "a" / "b" / "f";
  ASSERT_TRUE(write_file_atomic(file, "12345"));
  // Both kinds of link are needed by the checks below, so failing to make either one skips the
  // rest of the test.
  if (!make_link(file, dir.path() / "link", false) || !make_link(dir.path() / "a" / "b", dir.path() / "folder-link", true))
    GTEST_SKIP() << "this system makes no symbolic links";
  const auto link = status_no_follow(dir.path() / "link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_symbolic_link());
  EXPECT_TRUE(status_no_follow(dir.path() / "folder-link")->is_symbolic_link());
  // Following the link reports the target: a regular file with the five bytes written above.
  const auto followed = status_follow(dir.path() / "link");
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->is_regular_file());
  EXPECT_EQ(followed->size, 5u);
  EXPECT_EQ(canonical_path(dir.path() / "folder-link" / "." / "f"), canonical_path(file));
  // Links are followed unless the caller asks otherwise; only no_follow turns the same path into
  // an error.
  EXPECT_TRUE(open_for_reading(dir.path() / "link"));
  const std::string refused = error_text(windows::kErrorLinkRefused);
  EXPECT_EQ(open_for_reading(dir.path() / "link", {.no_follow = true}).error(), refused);
  // The calls that narrow access refuse a link even when it leads to an existing file or folder of
  // the right kind.
  EXPECT_EQ(prepare_private_file(dir.path() / "link"), base::fail(refused));
  EXPECT_EQ(create_private_folder(dir.path() / "folder-link"), base::fail(refused));
}

TEST(Files, SharedLockGivesWayToAnExclusiveHolderAndNeitherBlocksReads) {
  test::TempDir dir;
  const fs::path path = dir.path() / "copy";
  ASSERT_TRUE(write_file_atomic(path, "x"));
  // Opened before the exclusive lock is taken; the same handle later tries the shared lock twice.
  auto reader = open_for_reading(path);
  ASSERT_TRUE(reader);
  {
    auto held = LockFile::acquire(path);
    ASSERT_TRUE(held);
    // False is a successful answer meaning that another holder has the lock, distinct from an
    // error.
    EXPECT_EQ(try_lock_shared(reader->get()), false);
    // Windows enforces byte-range locks against other handles, so an exclusive lock over the
    // content would make this read fail. The unchanged "x" also shows that acquiring leaves the
    // content alone.
    EXPECT_EQ(read_file(path), "x");
  }
  // The exclusive lock ended with the scope above. The shared one taken here stays with the reader
  // to the end of the test, which makes the last acquire fail.
  EXPECT_EQ(try_lock_shared(reader->get()), true);
  EXPECT_EQ(read_file(path), "x");
  EXPECT_FALSE(LockFile::acquire(path)) << "a shared holder keeps the exclusive lock away";
}

TEST(Files, LocalFoldersAreLocalAndTemporaryFoldersPrivate) {
  test::TempDir dir;
  EXPECT_EQ(file_system_location(dir.path()), FileSystemLocation::local);
  // A path that does not exist gets unknown, not a guess from its parent folder.
  EXPECT_EQ(file_system_location(dir.path() / "missing"), FileSystemLocation::unknown);
  auto made = create_temporary_folder("quillet-files-test-");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(windows::to_utf8(made->filename().native()).starts_with("quillet-files-test-"));
  EXPECT_TRUE(held_private(*made));
  auto inner = create_temporary_folder_in(*made, "inner-");
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner->parent_path(), *made);
  // The inner folder lies within this one and is removed along with it.
  fs::remove_all(*made);
}

TEST(Files, NamesOutsideUtf8AndTheOldLengthLimitWork) {
  test::TempDir dir;
  // UTF-8 at the interface, UTF-16 at the call.
  const fs::path named = dir.path() / windows::to_wide("Zoë € 😀.txt");
  // The name mixes characters of one, two, three and four UTF-8 bytes; the last kind becomes a
  // surrogate pair in UTF-16, so a conversion that works unit by unit would break it.
  ASSERT_TRUE(write_file_atomic(named, "x"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Zoë € 😀.txt"});
  EXPECT_EQ(canonical_path(named)->filename(), named.filename());

  fs::path deep = dir.path();
  // Twelve parts of 30 characters, each with a separator, add 12 * 31 = 372 characters, well past
  // the old limit of 260 whatever the temporary folder's length.
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(create_private_folder(deep));
  ASSERT_TRUE(write_file_atomic(deep / "note.md", "deep"));
  EXPECT_EQ(read_file(deep / "note.md"), "deep");
  EXPECT_TRUE(status_no_follow(deep / "note.md")->is_regular_file());
  auto lock = LockFile::acquire(deep / "x.lock");
  EXPECT_TRUE(lock) << lock.error();
  const auto canonical = canonical_path(deep / "note.md");
  ASSERT_TRUE(canonical) << canonical.error();
  // Although the system needs the long form to reach this file, callers get the path back without
  // the prefix.
  EXPECT_FALSE(canonical->native().starts_with(L"\\\\?\\"));
  EXPECT_EQ(canonical->filename(), "note.md");
  EXPECT_TRUE(remove_file(deep / "note.md"));
  // Given in the long form, a path is taken as it is.
  const fs::path verbatim = L"\\\\?\\" + canonical_path(dir.path())->native() + L"\\verbatim.txt";
  // The prefix is put before a canonical path because Windows does not normalise the long form:
  // dots and forward slashes would be taken literally. The plain path must then reach the same
  // file.
  EXPECT_TRUE(write_file_atomic(verbatim, "v"));
  EXPECT_EQ(read_file(dir.path() / "verbatim.txt"), "v");
}

// Names the system would read as a device, a stream or another file: refused by every call that
// writes, and nothing appears in the folder.
TEST(Files, NamesWindowsReadsAsSomethingElseAreRefusedAndNothingIsWritten) {
  test::TempDir dir;
  // Existing content that "a.txt::$DATA" would overwrite, as that name means the file's own data;
  // it is checked again at the end.
  put(dir.path() / "a.txt", "plain");
  // Device names count in either case, with an extension or with a space before it. A colon opens
  // a stream. Windows strips trailing dots and spaces, so "trailing." would land in "trailing".
  // The last three show that inner parts are held to the same rules.
  const std::wstring refused[] = {
      L"CON", L"nul", L"NUL.txt", L"com1.log", L"LPT9", L"CONOUT$", L"aux .md", L"a.txt:secret", L"a.txt::$DATA",
      L"trailing.", L"trailing ", L"sub.\\x", L"sub \\x", L"CON\\x",
  };
  const std::string invalid = error_text(ERROR_INVALID_NAME);
  for (const std::wstring& name : refused) {
    const fs::path path = dir.path() / name;
    const std::string shown = windows::to_utf8(name);
    EXPECT_EQ(write_file_atomic(path, "x"), base::fail(invalid)) << shown;
    EXPECT_EQ(read_file(path), base::fail(invalid)) << shown;
    EXPECT_EQ(prepare_private_file(path), base::fail(invalid)) << shown;
    EXPECT_EQ(create_folders(path), base::fail(invalid)) << shown;
    EXPECT_EQ(LockFile::acquire(path).error(), invalid) << shown;
    EXPECT_EQ(canonical_path(path), base::fail(invalid)) << shown;
    // The status is an error here, not the "does not exist" answer that an ordinary missing path
    // gets.
    EXPECT_FALSE(status_no_follow(path)) << shown;
  }
  // Device paths are refused with either kind of slash. The last one resembles the long prefix but
  // has a forward slash, so it does not pass as the verbatim form.
  for (const wchar_t* device : {L"\\\\.\\NUL", L"\\\\.\\C:\\x", L"//./pipe/x", L"\\\\?/x"}) {
    EXPECT_EQ(write_file_atomic(device, "x"), base::fail(invalid)) << windows::to_utf8(device);
  }
  // A part past the system's name limit, or a path past its path limit, is the system's error.
  const auto too_long = base::fail(error_text(ERROR_FILENAME_EXCED_RANGE));
  // A single name may hold 255 UTF-16 units: 256 fails and 255 succeeds.
  EXPECT_EQ(write_file_atomic(dir.path() / std::wstring(256, L'n'), "x"), too_long);
  EXPECT_TRUE(write_file_atomic(dir.path() / std::wstring(255, L'n'), "x"));
  // Removed so that the listing at the end holds only the expected names.
  ASSERT_TRUE(remove_file(dir.path() / std::wstring(255, L'n')));
  fs::path chain = dir.path();
  // 140 parts of 241 characters with their separators make 33,740, above the system's limit of
  // 32,767. Each part stays below 255, so only the total can be at fault.
  for (int i = 0; i < 140; ++i) chain /= std::wstring(240, L'p');
  EXPECT_EQ(create_folders(chain), too_long);
  EXPECT_EQ(write_file_atomic(chain / "x", "x"), too_long);
  // ".." goes by name: the file lands where the resolved path says, beside the folder's own.
  ASSERT_TRUE(create_folders(dir.path() / "sub"));
  EXPECT_TRUE(write_file_atomic(dir.path() / "sub" / ".." / "b.txt", "b"));
  // The exact listing also shows that no refused name left a file behind, under its own spelling
  // or a stripped one.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "plain");
  EXPECT_TRUE(names_in(dir.path() / "sub").empty());
}

TEST(Files, PathsForTheCallsTakeTheLongFormOnlyWhenLong) {
  // Slashes turn into backslashes, "." disappears and "y/.." cancels out. The result is short, so
  // it gets no prefix.
  EXPECT_EQ(windows::system_path(L"C:/x/./y/../z"), L"C:\\x\\z");
  EXPECT_EQ(windows::system_path(L"\\\\server\\share\\f"), L"\\\\server\\share\\f");
  const std::wstring long_part(250, L'l');
  // The path has 3 + 250 = 253 characters and already takes the long form, although the old file
  // limit is 260: creating a folder has a lower limit, 248.
  EXPECT_EQ(windows::system_path(L"C:\\" + long_part), L"\\\\?\\C:\\" + long_part);
  // For a share, the two leading backslashes give way to the UNC prefix; putting the plain prefix
  // before them would not name the share.
  EXPECT_EQ(windows::system_path(L"\\\\server\\share\\" + long_part), L"\\\\?\\UNC\\server\\share\\" + long_part);
  EXPECT_EQ(windows::without_long_prefix(L"\\\\?\\UNC\\server\\share\\f"), L"\\\\server\\share\\f");
  EXPECT_EQ(windows::without_long_prefix(L"\\\\?\\C:\\f"), L"C:\\f");
  // A volume name has no shorter form: without the prefix it would read as a relative path, so it
  // is returned unchanged.
  EXPECT_EQ(windows::without_long_prefix(L"\\\\?\\Volume{x}\\f"), L"\\\\?\\Volume{x}\\f");
  EXPECT_FALSE(windows::system_path(L""));
  // The length is passed because the constructor would otherwise stop at the null. A system call
  // would stop there as well and act on "a", so such a path is refused.
  EXPECT_FALSE(windows::system_path(std::wstring(L"a\0b", 3)));
}

TEST(Files, PathKeysIgnoreLetterCase) {
  // Checked at compile time, since callers can rely on it as a constant.
  static_assert(file_names_ignore_case);
  // The letter outside ASCII is folded too, so lowering only A to Z would not satisfy this.
  EXPECT_EQ(path_case_key("C:\\Users\\ZOË\\AppData\\Local\\Quillet"), "c:\\users\\zoë\\appdata\\local\\quillet");
  EXPECT_EQ(path_case_key("C:\\Data"), path_case_key("c:\\DATA"));
  EXPECT_EQ(path_case_key(""), "");
  // What the system holds: two spellings, one file.
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / "Note.md", "x"));
  EXPECT_EQ(read_file(dir.path() / "NOTE.MD"), "x");
}

TEST(Files, PathsFromAndToUtf8) {
  const fs::path path = path_from_utf8("C:\\Notes\\Zoë € 😀.md");
  // The expected text uses escapes, which fixes the UTF-16 units independently of how the source
  // file's encoding is read.
  EXPECT_EQ(path.native(), L"C:\\Notes\\Zo\u00EB \u20AC \U0001F600.md");
  EXPECT_EQ(path_to_utf8(path), "C:\\Notes\\Zoë € 😀.md");
  EXPECT_EQ(path_to_utf8(path.filename()), "Zoë € 😀.md");
  // A high surrogate with no partner has no UTF-8 form, so it becomes U+FFFD and the conversion
  // still succeeds.
  EXPECT_EQ(path_to_utf8(fs::path(std::wstring{L'x', static_cast<wchar_t>(0xD800)})), "x\uFFFD");
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / path_from_utf8("é.txt"), "x"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"é.txt"});
}

TEST(Files, TextFromTheSystemIsUtf8WithLoneSurrogatesReplaced) {
  EXPECT_EQ(windows::to_utf8(L"Zo\u00EB \u20AC \U0001F600"), "Zoë € 😀");
  EXPECT_EQ(windows::to_utf8(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}), "a\uFFFDb");
  // A low surrogate before a high one is not a pair: each unit is replaced on its own, giving two
  // marks.
  EXPECT_EQ(windows::to_utf8(std::wstring{static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD83D)}), "\uFFFD\uFFFD");
  EXPECT_EQ(windows::to_wide("Zoë € 😀"), L"Zo\u00EB \u20AC \U0001F600");
  // The literal is split because "b" and "c" are hex digits and would be read into the escape
  // before them. Each bad byte gives one U+FFFD: one for FF, two for the overlong C0 AF, three for
  // the encoded surrogate ED A0 80.
  EXPECT_EQ(windows::to_wide("a\xFF" "b\xC0\xAF" "c\xED\xA0\x80"), L"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(windows::shown_path(std::wstring{L'x', static_cast<wchar_t>(0xDFFF)}).native(), L"x\uFFFD");

  // A name the system holds with a lone surrogate comes back shown with U+FFFD.
  test::TempDir dir;
  const std::wstring odd{L'o', L'd', L'd', static_cast<wchar_t>(0xD800)};
  // The file is made by a direct system call, so the lone surrogate reaches the file system
  // unconverted.
  HANDLE file = ::CreateFileW((dir.path() / odd).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system keeps no lone surrogates";
  ::CloseHandle(file);
  // The file is found under its real name and only the returned path carries the replacement, so
  // that path is for showing: it spells a different name from the one on disk.
  const auto canonical = canonical_path(dir.path() / odd);
  ASSERT_TRUE(canonical) << canonical.error();
  EXPECT_EQ(canonical->filename().native(), L"odd\uFFFD");
}

}  // namespace
}  // namespace platform
