// Lock files on Windows: exclusive against a second open in this process and in other
// processes, never truncating, released on close, and not kept alive by spawned children.
#include "platform/lock_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../test_support.hpp"
#include "platform/files.hpp"
#include "system.hpp"

namespace platform {
namespace {

// 0 when a child process could take the lock, 1 when it was refused.
int child_lock_attempt(const std::filesystem::path& path) {
  SpawnOptions options;
  options.null_stdio = true;
  auto pid = test::spawn_self("lock:" + windows::to_utf8(path.native()), {}, options);
  if (!pid) {
    ADD_FAILURE() << pid.error();
    return -1;
  }
  // A failed wait gives -1, which matches neither 0 nor 1, so a comparison with either fails.
  return wait_process(*pid).value_or(-1);
}

TEST(LockFile, SecondOpenInSameProcessFailsUntilReleased) {
  test::TempDir dir;
  const auto path = dir.path() / "agent-host.lock";
  auto first = LockFile::acquire(path);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->held());
  // The second open itself succeeds, since acquire shares read and write; LockFileEx then refuses
  // at once instead of waiting for the holder.
  EXPECT_EQ(LockFile::acquire(path).error(), base::os_error_text(ERROR_LOCK_VIOLATION));
  LockFile moved = std::move(*first);
  EXPECT_FALSE(first->held());
  // The move carried the handle over without closing it, so the lock holds without a gap.
  EXPECT_FALSE(LockFile::acquire(path));
  moved.release();
  // The temporary result closes its handle at the end of the statement, so nothing stays locked.
  EXPECT_TRUE(LockFile::acquire(path));
}

TEST(LockFile, HeldItCannotBeRemovedAndRemovedByItsHolderItIsCreatedAnew) {
  test::TempDir dir;
  const auto path = dir.path() / "s.lock";
  auto first = LockFile::acquire(path);
  ASSERT_TRUE(first) << first.error();
  // Delete and rename fail because the holder's handle does not share delete; the byte lock plays
  // no part.
  EXPECT_FALSE(::DeleteFileW(path.c_str()));
  EXPECT_FALSE(::MoveFileExW(path.c_str(), (dir.path() / "moved").c_str(), 0));
  // The handle is closed before the delete, which would otherwise fail on the holder's own open
  // handle.
  first->remove_and_release(path);
  EXPECT_FALSE(first->held());
  EXPECT_FALSE(std::filesystem::exists(path));

  auto second = LockFile::acquire(path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(LockFile::acquire(path));
  EXPECT_EQ(child_lock_attempt(path), 1);
}

TEST(LockFile, NeverTruncatesAndNeedsFolder) {
  test::TempDir dir;
  const auto path = dir.path() / "writer.lock";
  std::ofstream(path) << "keep";
  {
    auto lock = LockFile::acquire(path);
    ASSERT_TRUE(lock);
    // The four bytes read lie far below the locked byte at offset 0x7FFFFFFF00000000, so the
    // mandatory lock does not block them.
    EXPECT_EQ(read_file(path), "keep");
  }
  EXPECT_EQ(read_file(path), "keep");
  // OPEN_ALWAYS creates a missing file but not a missing folder.
  EXPECT_EQ(LockFile::acquire(dir.path() / "missing" / "x.lock").error(), base::os_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(LockFile, OtherProcessIsRefusedWhileHeldAndSpawnedChildrenDoNotKeepIt) {
  test::TempDir dir;
  const auto path = dir.path() / "agent-launch.lock";
  {
    auto lock = LockFile::acquire(path);
    ASSERT_TRUE(lock);
    EXPECT_EQ(child_lock_attempt(path), 1);
  }
  EXPECT_EQ(child_lock_attempt(path), 0);
  // The child's lock ended with the child.
  auto lock = LockFile::acquire(path);
  ASSERT_TRUE(lock);

  SpawnOptions options;
  options.new_session = true;
  options.null_stdio = true;
  auto child = test::spawn_self("pause", {}, options);
  ASSERT_TRUE(child) << child.error();
  lock->release();
  // Taken before the child is ended, since its exit would also close an inherited handle and hide
  // the leak.
  const bool free_while_child_runs = LockFile::acquire(path).has_value();
  end_process_group(*child);
  // Exit code 137 comes from end_process_group, so the child was still running when the lock was
  // tried.
  EXPECT_EQ(wait_process(*child), 128 + 9);
  EXPECT_TRUE(free_while_child_runs);
}

}  // namespace
}  // namespace platform
