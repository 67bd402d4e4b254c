// Calls made in one batch give what the same plain calls give, and a batch
// larger than the ring is made in turns.
#include "platform/base/host_batch.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace {

using kestrix::HostBatch;
using test_support::TempTree;

// The batch is one shared object, so the exact counts of queued() below hold only if each earlier
// user ran what it queued.
TEST(HostBatch, LooksAttributesAndClosesAsPlainCalls) {
  HostBatch& batch = HostBatch::shared();
  if (!batch.available()) GTEST_SKIP() << "no io_uring here";
  TempTree tree;
  const std::string file = tree.write_file("a.txt", "hello");
  ASSERT_EQ(lsetxattr(file.c_str(), "user.test", "blob", 4, 0), 0);
  const std::string missing = tree.path("missing");

  struct statx seen {};
  struct statx none {};
  char value[16] = {};
  char absent[16] = {};
  int look = 0, look_missing = 0, read = 0, read_absent = 0, closed = 0;
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Each call here is only queued; its result lands in the int given last, and the paths, buffers
  // and result ints must stay alive until run() returns. The attribute calls go by path and not
  // through fd, so closing fd in the same batch does not disturb them.
  batch.statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &seen, &look);
  batch.statx(AT_FDCWD, missing.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &none,
              &look_missing);
  batch.getxattr(file.c_str(), "user.test", value, sizeof value, &read);
  batch.getxattr(file.c_str(), "user.other", absent, sizeof absent, &read_absent);
  batch.close(fd, &closed);
  EXPECT_EQ(batch.queued(), 5u);
  ASSERT_TRUE(batch.run());
  EXPECT_EQ(batch.queued(), 0u);

  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(look, 0);
  EXPECT_EQ(seen.stx_size, 5u);
  EXPECT_EQ(seen.stx_ino, st.st_ino);
  // A failed call is told by a negative errno value in its own result, and run() still returns
  // true.
  EXPECT_EQ(look_missing, -ENOENT);
  // The result of an attribute read is its length, 4 for "blob", and no NUL is counted, so the
  // string is built from that length.
  EXPECT_EQ(read, 4);
  EXPECT_EQ(std::string(value, 4), "blob");
  EXPECT_EQ(read_absent, -ENODATA);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is closed
}

TEST(HostBatch, MoreCallsThanTheRingHoldsAreAllMade) {
  HostBatch& batch = HostBatch::shared();
  if (!batch.available()) GTEST_SKIP() << "no io_uring here";
  TempTree tree;
  const std::string file = tree.write_file("a.txt", "x");
  constexpr int kCalls = 1000;
  // Both vectors get their full size before the first call is queued, because growing them later
  // would move the elements the queued calls point at.
  std::vector<struct statx> looks(kCalls);
  // Results start at 1, so a call that was never made cannot pass for a success, which is 0.
  std::vector<int> results(kCalls, 1);
  for (int i = 0; i < kCalls; ++i) {
    batch.statx(AT_FDCWD, file.c_str(), 0, STATX_SIZE, &looks[i], &results[i]);
  }
  ASSERT_TRUE(batch.run());
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(results[i], 0) << i;
    ASSERT_EQ(looks[i].stx_size, 1u) << i;
  }
}

}  // namespace
