// Local file, drive and clock services: results and outputs over the DOS
// calls, first against the fake (exact figures), then against the stand-in on
// a temporary local drive (real files).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "local/local.h"
#include "standin_fixture.h"

namespace {

class LocalServicesFake : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_platform(); }
  void free_space_answers(uint16_t sectors, uint16_t available, uint16_t bytes, uint16_t total) {
    fake().dos_free_space = [=](uint8_t, uint16_t* s, uint16_t* a, uint16_t* b, uint16_t* t) {
      *s = sectors;
      *a = available;
      *b = bytes;
      *t = total;
    };
  }
};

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

TEST_F(LocalServicesFake, FreeSpaceProductsAndTheClusterLimit) {
  const FreeSpaceCase cases[] = {
      {8, 100, 512, 1000, 0, 4096u * 1000, 4096u * 100},
      {128, 0xFFFF, 512, 0xFFFF, -2, 1, 2},  // 65536-byte clusters do not fit in 16 bits
      {127, 0xFFFF, 516, 0xFFFF, 0, 65532u * 0xFFFF, 65532u * 0xFFFF},  // largest products
      {1, 0, 512, 0, 0, 0, 0},
  };
  for (const FreeSpaceCase& c : cases) {
    free_space_answers(c.sectors, c.available, c.bytes, c.total);
    uint32_t total = 1, free_bytes = 2;
    EXPECT_EQ(local_free_space(3, &total, &free_bytes), c.result) << c.sectors;
    EXPECT_EQ(total, c.total_bytes) << c.sectors;
    EXPECT_EQ(free_bytes, c.free_bytes) << c.sectors;
  }
  free_space_answers(8, 100, 512, 1000);
  EXPECT_EQ(local_free_space(0, nullptr, nullptr), 0);  // both outputs optional
}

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
  local_date(&y, &mo, &d, nullptr);
  local_time(&h, &mi, nullptr, nullptr);
}

TEST_F(LocalServicesFake, DriveSelection) {
  fake().current_drive = 2;
  EXPECT_EQ(local_get_drive(), 2);
  EXPECT_EQ(local_set_drive(5), 26);
  EXPECT_EQ(local_get_drive(), 5);
}

// Against the stand-in: drive C is local, rooted at a temporary directory.
class LocalServicesStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    ws.map_local_drive('C', "c_drive");
    ws.make_dir("c_drive/tmp");
    ws.write_file("c_drive/tmp/ten.dat", "0123456789");
    ws.config.current_drive = 'C';
    std::string error;
    ASSERT_TRUE(ws.start(&error)) << error;
  }
  standin_test::TempWorkstation ws;
};

TEST_F(LocalServicesStandin, ReadAtTheEndGivesZero) {
  int handle = local_open("C:/TMP/TEN.DAT", kOpenRead);
  ASSERT_GE(handle, 0);
  char buffer[32];
  EXPECT_EQ(local_read(handle, buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(local_read(handle, buffer, sizeof buffer), 0);
  EXPECT_EQ(local_close(handle), 0);
}

TEST_F(LocalServicesStandin, SeekToTheEndGivesTheLengthAndStaysThere) {
  int handle = local_open("C:/TMP/TEN.DAT", kOpenRead);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(local_seek(handle, 0, kSeekEnd), 10u);
  char buffer[4];
  EXPECT_EQ(local_read(handle, buffer, sizeof buffer), 0);
  EXPECT_EQ(local_seek(handle, 4, kSeekStart), 4u);
  EXPECT_EQ(local_read(handle, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  EXPECT_EQ(local_close(handle), 0);
}

TEST_F(LocalServicesStandin, CreateNeverTruncatesAnExistingFile) {
  EXPECT_EQ(local_create("C:/TMP/TEN.DAT", 0), -1);
  EXPECT_EQ(ws.read_file("c_drive/tmp/ten.dat"), "0123456789");
  int handle = local_create("C:/TMP/NEW.DAT", 0);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(local_write(handle, "abc", 3), 3);
  EXPECT_EQ(local_commit(handle), 0);
  EXPECT_EQ(local_close(handle), 0);
  EXPECT_EQ(ws.read_file("c_drive/tmp/NEW.DAT"), "abc");
  EXPECT_EQ(local_delete("C:/TMP/NEW.DAT"), 0);
  EXPECT_FALSE(ws.exists("c_drive/tmp/NEW.DAT"));
  EXPECT_EQ(local_delete("C:/TMP/NEW.DAT"), -1);
}

TEST_F(LocalServicesStandin, CurrentDirectoryOfTheRootAndBelow) {
  char cwd[64] = "x";
  ASSERT_EQ(local_chdir("C:/"), 0);
  EXPECT_EQ(local_getcwd(0, cwd), 0);
  EXPECT_STREQ(cwd, "");
  ASSERT_EQ(local_chdir("C:/TMP"), 0);
  EXPECT_EQ(local_getcwd(3, cwd), 0);  // 3 = drive C
  EXPECT_STREQ(cwd, "TMP");
  EXPECT_NE(local_chdir("C:/NOSUCH"), 0);
  EXPECT_EQ(local_getcwd(0, cwd), 0);
  EXPECT_STREQ(cwd, "TMP");
}

TEST_F(LocalServicesStandin, FreeSpaceOfTheLocalDriveAndOfAnUnknownOne) {
  uint32_t total = 0, free_bytes = 0;
  EXPECT_EQ(local_free_space(3, &total, &free_bytes), 0);
  EXPECT_LE(free_bytes, total);
  uint32_t kept_total = 5, kept_free = 6;
  EXPECT_EQ(local_free_space(17, &kept_total, &kept_free), -1);  // drive Q is not in use
  EXPECT_EQ(kept_total, 5u);
  EXPECT_EQ(kept_free, 6u);
}

}  // namespace
