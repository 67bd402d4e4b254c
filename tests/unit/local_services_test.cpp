// Local file, drive and clock services against the fake: exact figures,
// failures and optional outputs over the DOS calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "local/local.h"

namespace {

// Two fixtures share the checks of the local_* calls. The first installs a new fake before each
// test, and a test that needs particular DOS answers sets them there, so products, error results
// and untouched outputs can be compared exactly. The second starts a temporary workstation with a
// mapped drive C and follows real bytes through open, read, seek, create, commit and delete.
// Outputs are often preloaded with odd values, so that a write on a failing path shows.
class LocalServicesFake : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_platform(); }
  // Sets what the fake answers for whichever drive is asked. The four values are captured by copy,
  // so they stay valid after this helper returns.
  void free_space_answers(uint16_t sectors, uint16_t available, uint16_t bytes, uint16_t total) {
    fake().dos_free_space = [=](uint8_t, uint16_t* s, uint16_t* a, uint16_t* b, uint16_t* t) {
      *s = sectors;
      *a = available;
      *b = bytes;
      *t = total;
    };
  }
};

// The preset 11 and 22 tell an untouched output from one that was cleared.
TEST_F(LocalServicesFake, FreeSpaceOfAMissingDriveLeavesTheOutputs) {
  uint32_t total = 11, free_bytes = 22;
  EXPECT_EQ(local_free_space(17, &total, &free_bytes), -1);  // the fake answers FFFFh
  EXPECT_EQ(total, 11u);
  EXPECT_EQ(free_bytes, 22u);
}

struct FreeSpaceCase {
  uint16_t sectors, available, bytes, total;
  int result;
  uint32_t total_bytes, free_bytes;
};

// Each expected figure is sectors * bytes * clusters: 8 * 512 = 4096 per cluster, times 1000 gives
// the total and times 100 the free bytes. The third row has 127 * 516 = 65532 and 65532 * 65535 =
// 4294639620, which still fits in 32 bits. A drive of no clusters succeeds with zeros.
TEST_F(LocalServicesFake, FreeSpaceProductsAndTheClusterLimit) {
  const FreeSpaceCase cases[] = {
      {8, 100, 512, 1000, 0, 4096u * 1000, 4096u * 100},
      {128, 0xFFFF, 512, 0xFFFF, -2, 1, 2},  // 65536-byte clusters do not fit in 16 bits
      {127, 0xFFFF, 516, 0xFFFF, 0, 65532u * 0xFFFF, 65532u * 0xFFFF},  // largest products
      {1, 0, 512, 0, 0, 0, 0},
  };
  for (const FreeSpaceCase& c : cases) {
    free_space_answers(c.sectors, c.available, c.bytes, c.total);
    // The -2 row expects these same 1 and 2 back, so the cluster limit must be noticed before
    // either output is written.
    uint32_t total = 1, free_bytes = 2;
    EXPECT_EQ(local_free_space(3, &total, &free_bytes), c.result) << c.sectors;
    EXPECT_EQ(total, c.total_bytes) << c.sectors;
    EXPECT_EQ(free_bytes, c.free_bytes) << c.sectors;
  }
  free_space_answers(8, 100, 512, 1000);
  EXPECT_EQ(local_free_space(0, nullptr, nullptr), 0);  // both outputs optional
}

// No answers are set up here, and the new fake refuses each of these calls. The text "kept" has to
// survive both the failed read and the failed getcwd, which share the buffer.
TEST_F(LocalServicesFake, FailuresGiveTheirResultsAndNoOutputs) {
  char cwd[64] = "kept";
  EXPECT_EQ(local_open("C:/X", kOpenRead), -1);
  EXPECT_EQ(local_create("C:/X", 0), -1);
  EXPECT_EQ(local_close(5), -1);
  EXPECT_EQ(local_read(5, cwd, 4), -1);
  EXPECT_EQ(local_write(5, cwd, 4), -1);
  EXPECT_EQ(local_seek(5, 0, kSeekEnd), kSeekFailed);
  EXPECT_EQ(local_delete("C:/X"), -1);
  EXPECT_EQ(local_commit(5), -1);
  EXPECT_EQ(local_chdir("C:/X"), 3);    // the DOS error code itself
  EXPECT_EQ(local_getcwd(9, cwd), 15);  // likewise
  EXPECT_STREQ(cwd, "kept");
}

TEST_F(LocalServicesFake, DateAndTimeWithOptionalParts) {
  fake().year = 1991;
  fake().month = 7;
  fake().day = 3;
  fake().weekday = 3;
  fake().hour = 14;
  fake().minute = 5;
  fake().second = 8;
  fake().hundredths = 99;
  uint16_t y = 0, mo = 0, d = 0, wd = 0, h = 0, mi = 0, s = 0, hs = 0;
  local_date(&y, &mo, &d, &wd);
  local_time(&h, &mi, &s, &hs);
  EXPECT_EQ(y, 1991);
  EXPECT_EQ(mo, 7);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(wd, 3);
  EXPECT_EQ(h, 14);
  EXPECT_EQ(mi, 5);
  EXPECT_EQ(s, 8);
  EXPECT_EQ(hs, 99);
  // Nothing is compared after these two calls; they show that outputs passed as null are skipped.
  local_date(&y, &mo, &d, nullptr);
  local_time(&h, &mi, nullptr, nullptr);
}

// Drives count from 0 here, so 2 is C, while local_free_space and local_getcwd count from 1 and
// take 3 for C. Selecting a drive returns the number of drives, not the previous drive.
TEST_F(LocalServicesFake, DriveSelection) {
  fake().current_drive = 2;
  EXPECT_EQ(local_get_drive(), 2);
  EXPECT_EQ(local_set_drive(5), 26);
  EXPECT_EQ(local_get_drive(), 5);
}

}  // namespace
