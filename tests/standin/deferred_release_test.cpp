// The files a commit replaces are held while it renames over them and are
// released later, off the run's path: every one of them in the end, and
// never more at once than a share of the descriptors the process may hold.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/server/staging/deferred_release.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;
using kestrix::server::DeferredRelease;

TEST(DeferredRelease, EveryFileHeldIsReleasedInTheEnd) {
  TempDir root;
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i) {
    write_host_file(root / ("OLD" + std::to_string(i)), "old");
    write_host_file(root / ("NEW" + std::to_string(i)), "new");
  }
  const int dir = open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const size_t before = open_descriptors();
  {
    DeferredRelease release;
    for (int i = 0; i < kFiles; ++i) release.hold(dir, "OLD" + std::to_string(i));
    release.hold(dir, "MISSING");  // nothing there: nothing held
    EXPECT_EQ(open_descriptors(), before + kFiles);
    for (int i = 0; i < kFiles; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(renameat(dir, ("NEW" + n).c_str(), dir, ("OLD" + n).c_str()), 0);
    }
    release.let_go();
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(read_host_file(root / ("OLD" + std::to_string(i))), "new");
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  close(dir);
}

// Files let go in many rounds, more than there are releasing threads, are
// all released by the time the release ends, and the end waits for them.
TEST(DeferredRelease, FilesLetGoInManyRoundsAreAllReleased) {
  TempDir root;
  constexpr int kRounds = 12;
  constexpr int kPerRound = 5;
  for (int i = 0; i < kRounds * kPerRound; ++i)
    write_host_file(root / ("F" + std::to_string(i)), "x");
  const int dir = open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const size_t before = open_descriptors();
  {
    DeferredRelease release;
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kPerRound; ++i) {
        const std::string name = "F" + std::to_string(r * kPerRound + i);
        release.hold(dir, name);
        ASSERT_EQ(unlinkat(dir, name.c_str(), 0), 0);
      }
      release.let_go();
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  close(dir);
}

TEST(DeferredRelease, HoldsAQuarterOfTheDescriptorLimitAtMost) {
  TempDir root;
  for (int i = 0; i < 40; ++i) write_host_file(root / ("F" + std::to_string(i)), "x");
  const int dir = open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const size_t before = open_descriptors();
  {
    DeferredRelease release;
    for (int i = 0; i < 40; ++i) release.hold(dir, "F" + std::to_string(i));
    EXPECT_EQ(open_descriptors(), before + 16);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(open_descriptors(), before);
  close(dir);
}

// Files are held only where the renames stay as they are: not on file
// systems that are no local disk's (a network file system may rename a file
// held open aside first).
TEST(DeferredRelease, HeldOnlyOnLocalDiskFileSystems) {
  for (const char* dir : {"/proc", "/dev"}) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << dir;
    EXPECT_FALSE(kestrix::server::holding_leaves_renames_as_they_are(fd)) << dir;
    close(fd);
  }
}

}  // namespace
