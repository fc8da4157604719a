// Files: folder creation, whole-file reads, the atomic replace under failure, canonical paths
// and link-aware status.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include "base/os_error.hpp"
#include "contract_cases.hpp"
#include "platform/lock_file.hpp"
#include "test_support.hpp"
#include "base/try.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Writes fixtures with a plain stream, so that the tests do not lean on the functions they check.
// The stream is a temporary, so the file is flushed and closed when put returns, and binary mode
// keeps the bytes as given. The file's mode follows the umask, which is why tests that depend on a
// mode set it afterwards.
void put(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before they are compared with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Files, CreateDirectoriesMakesParentsAndAcceptsExisting) {
  test::TempDir dir;
  const auto nested = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(create_folders(nested));
  // The trailing slash leaves an empty last component, which must neither fail nor keep d from
  // being made.
  EXPECT_TRUE(create_folders(dir.path() / "a" / "b" / "d/"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "d"));
  // Private to the user whatever the umask; a folder that exists keeps its mode.
  for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(status_no_follow(dir.path() / made)->mode, 0700u) << made;
  fs::create_directory(dir.path() / "open");
  fs::permissions(dir.path() / "open", fs::perms(0755));
  EXPECT_TRUE(create_folders(dir.path() / "open" / "inner"));
  EXPECT_EQ(status_no_follow(dir.path() / "open")->mode, 0755u);

  put(dir.path() / "file", "x");
  // A file in the way gives ENOTDIR both as the last component and as a parent.
  EXPECT_EQ(create_folders(dir.path() / "file"), tl::unexpected(base::os_error_text(ENOTDIR)));
  EXPECT_EQ(create_folders(dir.path() / "file" / "below"), tl::unexpected(base::os_error_text(ENOTDIR)));
}

TEST(Files, PrivateFilesAndFoldersAreNarrowedNotOnlyCreated) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "open");
  // The folder and the file start wider than private, because a mode passed at creation changes
  // nothing on what already exists.
  fs::permissions(dir.path() / "open", fs::perms(0755));
  put(dir.path() / "open" / "db", "kept");
  fs::permissions(dir.path() / "open" / "db", fs::perms(0644));
  ASSERT_TRUE(create_private_folder(dir.path() / "open"));
  ASSERT_TRUE(prepare_private_file(dir.path() / "open" / "db"));
  ASSERT_TRUE(prepare_private_file(dir.path() / "open" / "new"));
  ASSERT_TRUE(create_private_folder(dir.path() / "made" / "below"));
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, mode_t>>{{dir.path() / "open", 0700},
                                                                          {dir.path() / "open" / "db", 0600},
                                                                          {dir.path() / "open" / "new", 0600},
                                                                          {dir.path() / "made" / "below", 0700}}) {
    EXPECT_EQ(status_no_follow(path)->mode, mode) << path;
  }
  // Narrowing the mode must leave the content alone.
  EXPECT_EQ(read_file(dir.path() / "open" / "db"), "kept");

  // Both links lead to targets that were accepted under their own names above, so the refusals
  // come from the links themselves.
  fs::create_symlink(dir.path() / "open" / "db", dir.path() / "link");
  fs::create_directory_symlink(dir.path() / "open", dir.path() / "folder-link");
  EXPECT_FALSE(prepare_private_file(dir.path() / "link"));
  EXPECT_FALSE(create_private_folder(dir.path() / "folder-link"));
  // A folder is refused where a private file is wanted.
  EXPECT_FALSE(prepare_private_file(dir.path() / "open"));
}

TEST(Files, ReadFileGivesWholeContentOrOsError) {
  test::TempDir dir;
  std::string big(200'000, '\0');
  // The low byte of i * 7 takes all 256 values, zero included, before it repeats, so a dropped
  // piece, a text conversion or a stop at a zero byte would show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  put(dir.path() / "big", big);
  EXPECT_EQ(read_file(dir.path() / "big"), big);
  put(dir.path() / "empty", "");
  EXPECT_EQ(read_file(dir.path() / "empty"), "");
  EXPECT_EQ(read_file(dir.path() / "missing"), base::fail("No such file or directory (os error 2)"));
  // A folder can often be opened for reading and fails only at the read, so this covers an error
  // that comes after the open.
  EXPECT_EQ(read_file(dir.path()), tl::unexpected(base::os_error_text(EISDIR)));
}

TEST(Files, AtomicWriteCreatesAndReplaces) {
  test::TempDir dir;
  const auto target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_file_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  // Uses a fixed temporary name, while the empty rename hook leaves the real move in use.
  ASSERT_TRUE(write_file_atomic(target, "3", {.temp_name = "settings.tmp", .rename = {}}));
  EXPECT_EQ(read_file(target), "3");
  // Three writes leave a single name, so none of them left its temporary file behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  // Private whatever the umask, and a wider file it replaces becomes private too.
  EXPECT_EQ(status_no_follow(target)->mode, 0600u);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomic(target, "4"));
  EXPECT_EQ(status_no_follow(target)->mode, 0600u);

  // A missing parent folder is reported and not created.
  EXPECT_EQ(write_file_atomic(dir.path() / "no-folder" / "x", "y"),
            base::fail("No such file or directory (os error 2)"));
}

TEST(Files, AtomicWriteFailingMoveKeepsOldFileAndRemovesTemp) {
  for (const auto& c : test::failing_move_cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the final listing free of files from the case before.
    test::TempDir dir;
    const auto target = dir.path() / "target.json";
    if (c.old_content) put(target, *c.old_content);

    std::optional<std::string> temp_seen;
    AtomicWriteOptions options;
    options.temp_name = c.temp_name;
    // Takes the place of the move: it notes what the temporary holds, moves nothing and returns
    // EXDEV, the error of a move between file systems. The parents must match because a rename can
    // replace a file in one step only within one file system.
    options.rename = [&](const fs::path& from, const fs::path& to) {
      EXPECT_EQ(from.parent_path(), to.parent_path());
      // A failed read becomes a text that cannot equal the new content, so the check after the
      // write reports it.
      temp_seen = read_file(from).value_or("<unreadable>");
      return EXDEV;
    };
    EXPECT_EQ(write_file_atomic(target, "new content", options), tl::unexpected(base::os_error_text(EXDEV)));
    // The temporary file was complete when the move was tried.
    EXPECT_EQ(temp_seen, "new content");

    std::vector<std::string> expected_names;
    if (c.old_content) {
      EXPECT_EQ(read_file(target), *c.old_content);
      expected_names.push_back("target.json");
    }
    // With old content the target is the only name left. Without it the folder is empty, so there
    // is neither a temporary nor a partly made target.
    EXPECT_EQ(names_in(dir.path()), expected_names);
  }
}

TEST(Files, UniqueTempNamesAreDotTmpAndSixCharacters) {
  test::TempDir dir;
  std::string temp_name;
  AtomicWriteOptions options;
  // The hook is the one place where the generated name can be seen, and returning EIO ends the
  // write there.
  options.rename = [&](const fs::path& from, const fs::path&) {
    temp_name = from.filename().string();
    return EIO;
  };
  EXPECT_FALSE(write_file_atomic(dir.path() / "x", "y", options));
  // Four characters of ".tmp" and six more make ten.
  ASSERT_EQ(temp_name.size(), 10u);
  EXPECT_EQ(temp_name.substr(0, 4), ".tmp");
}

TEST(Files, CanonicalPathResolvesLinksAndDots) {
  test::TempDir dir;
  // The temporary folder may itself lie behind a link, so expected paths are built on its
  // canonical form.
  const auto real = canonical_path(dir.path());
  ASSERT_TRUE(real);
  ASSERT_TRUE(create_folders(dir.path() / "a" / "b"));
  put(dir.path() / "a" / "b" / "f", "x");
  fs::create_symlink(dir.path() / "a" / "b", dir.path() / "link");
  // The link is followed before the dots are applied: link leads to a/b, ".." goes up to a, and
  // "b/./f" then gives a/b/f. Cancelling "link/.." as text would look for b/f directly under the
  // folder, where nothing exists.
  EXPECT_EQ(canonical_path(dir.path() / "link" / ".." / "b" / "." / "f"), *real / "a" / "b" / "f");
  EXPECT_EQ(canonical_path(dir.path() / "missing"), base::fail("No such file or directory (os error 2)"));
}

TEST(Files, StatusReportsKindLinksOwnerAndMode) {
  test::TempDir dir;
  const auto file = dir.path() / "file";
  put(file, "12345");
  // Set after creation, so the umask has no say in the 0640 expected below.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_symlink(file, dir.path() / "link");

  const auto plain = status_no_follow(file);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->is_regular_file());
  EXPECT_EQ(plain->link_count, 1u);
  EXPECT_EQ(plain->owner, current_user());
  EXPECT_EQ(plain->mode, 0640u);
  EXPECT_EQ(plain->size, 5u);

  const auto link = status_no_follow(dir.path() / "link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_symbolic_link());
  const auto followed = status_follow(dir.path() / "link");
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->is_regular_file());

  // A hard link is a second name for the same file, so the count seen through the first name rises
  // from 1 to 2.
  ASSERT_EQ(::link(file.c_str(), (dir.path() / "hard").c_str()), 0);
  EXPECT_EQ(status_no_follow(file)->link_count, 2u);

  EXPECT_TRUE(status_no_follow(dir.path())->is_directory());
  // The system reports these two differently, ENOENT for the first and ENOTDIR for a path below a
  // file. Both have to come back as a status that says nothing exists, not as an error.
  for (const auto& missing : {dir.path() / "missing", file / "below"}) {
    const auto status = status_no_follow(missing);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exists());
  }
  EXPECT_FALSE(status_follow(dir.path() / "missing")->exists());
}

TEST(Files, RemoveFileAcceptsMissing) {
  test::TempDir dir;
  put(dir.path() / "f", "x");
  EXPECT_TRUE(remove_file(dir.path() / "f"));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  // The second removal finds no file and still succeeds, so a caller need not look first.
  EXPECT_TRUE(remove_file(dir.path() / "f"));
}

TEST(Files, OpenForReadingRefusesLinksAndNeverStallsOnAFifo) {
  test::TempDir dir;
  const fs::path file = dir.path() / "f";
  ASSERT_TRUE(write_file_atomic(file, "abc"));
  const fs::path link = dir.path() / "link";
  fs::create_symlink(file, link);
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // By default the link is followed; with no_follow the same path fails with ELOOP.
  EXPECT_TRUE(open_for_reading(link));
  EXPECT_EQ(open_for_reading(link, {.no_follow = true}).error(), base::os_error_text(ELOOP));
  // Nobody writes to the FIFO: a waiting open would never return.
  auto opened = open_for_reading(fifo, {.no_follow = true, .no_wait = true});
  ASSERT_TRUE(opened) << opened.error();
  // Opening a FIFO succeeds, so a caller that wants a regular file has to check the kind on the
  // open descriptor.
  EXPECT_EQ(status_of(opened->get())->kind, FileKind::other);

  auto read = open_for_reading(file);
  ASSERT_TRUE(read);
  const auto status = status_of(read->get());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->is_regular_file());
  EXPECT_EQ(status->size, 3u);
  char bytes[8];
  // The buffer is larger than the file: the first read gives the 3 bytes there are, and the next
  // gives 0 for the end.
  EXPECT_EQ(read_some(read->get(), bytes, sizeof bytes), 3u);
  EXPECT_EQ(read_some(read->get(), bytes, sizeof bytes), 0u);
}

TEST(Files, SharedLockGivesWayToAnExclusiveHolder) {
  test::TempDir dir;
  const fs::path path = dir.path() / "copy";
  ASSERT_TRUE(write_file_atomic(path, "x"));
  auto reader = open_for_reading(path);
  ASSERT_TRUE(reader);
  {
    auto held = LockFile::acquire(path);
    ASSERT_TRUE(held);
    // Both holders are in one process, so the lock has to belong to the open file and not to the
    // process. A lock held elsewhere is the answer false, not an error.
    EXPECT_EQ(try_lock_shared(reader->get()), false);
  }
  // The exclusive holder went out of scope and let go, so the same descriptor now gets its shared
  // lock.
  EXPECT_EQ(try_lock_shared(reader->get()), true);
  EXPECT_FALSE(LockFile::acquire(path)) << "a shared holder keeps the exclusive lock away";
}

TEST(Files, PathKeysKeepLetterCaseWhereNamesDo) {
  // Stops the build where file names ignore case, since the expectations below hold only where
  // case counts.
  static_assert(!file_names_ignore_case);
  EXPECT_EQ(path_case_key("/home/a/X"), "/home/a/X");
  EXPECT_NE(path_case_key("/home/a/X"), path_case_key("/home/a/x"));
}

TEST(Files, PathsFromAndToUtf8AreTheBytes) {
  EXPECT_EQ(path_from_utf8("/notes/Zoë.md"), fs::path("/notes/Zoë.md"));
  EXPECT_EQ(path_to_utf8(fs::path("/notes/Zoë.md")), "/notes/Zoë.md");
  // Names are bytes here: one that is no UTF-8 comes back as it was.
  EXPECT_EQ(path_to_utf8(path_from_utf8("a\xFF")), "a\xFF");
}

TEST(Files, LocalFoldersAreLocal) {
  test::TempDir dir;
  EXPECT_EQ(file_system_location(dir.path()), FileSystemLocation::local);
  // A path that cannot be found is unknown; it is not taken for local because its parent is.
  EXPECT_EQ(file_system_location(dir.path() / "missing"), FileSystemLocation::unknown);
  auto made = create_temporary_folder("quillet-files-test-");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->filename().string().starts_with("quillet-files-test-"));
  EXPECT_EQ(status_no_follow(*made)->mode, 0700u);
  // Nothing ties this folder to dir, so the test removes it itself.
  fs::remove(*made);
}

}  // namespace
}  // namespace platform
