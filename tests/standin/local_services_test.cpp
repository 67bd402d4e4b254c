// Local file, drive and clock services against the stand-in on a temporary
// local drive: real files, directories and free space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "local/local.h"
#include "standin_fixture.h"

namespace {

// Against the stand-in: drive C is local, rooted at a temporary directory.
class LocalServicesStandin : public ::testing::Test {
 protected:
  // The drive, its files and the current drive are all set before start(); the tests rely on C
  // being current wherever they pass drive 0.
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
  // The end of the file is a plain count of 0, not an error; the first read already came back
  // short, 10 of the 32 bytes asked for.
  EXPECT_EQ(local_read(handle, buffer, sizeof buffer), 0);
  EXPECT_EQ(local_close(handle), 0);
}

TEST_F(LocalServicesStandin, SeekToTheEndGivesTheLengthAndStaysThere) {
  int handle = local_open("C:/TMP/TEN.DAT", kOpenRead);
  ASSERT_GE(handle, 0);
  // The seek returns the new offset from the start, 10 for this ten-byte file, and the empty read
  // after it shows that the position really moved.
  EXPECT_EQ(local_seek(handle, 0, kSeekEnd), 10u);
  char buffer[4];
  EXPECT_EQ(local_read(handle, buffer, sizeof buffer), 0);
  // Offset 4 from the start skips "0123", so the next four bytes are "4567".
  EXPECT_EQ(local_seek(handle, 4, kSeekStart), 4u);
  EXPECT_EQ(local_read(handle, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  EXPECT_EQ(local_close(handle), 0);
}

TEST_F(LocalServicesStandin, CreateNeverTruncatesAnExistingFile) {
  // Creating over an existing name fails with -1 and hands out no handle, so there is nothing to
  // close here.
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
  // The buffer starts as "x" because the root is reported as an empty string, which has to be seen
  // to be written.
  char cwd[64] = "x";
  ASSERT_EQ(local_chdir("C:/"), 0);
  EXPECT_EQ(local_getcwd(0, cwd), 0);
  EXPECT_STREQ(cwd, "");
  ASSERT_EQ(local_chdir("C:/TMP"), 0);
  EXPECT_EQ(local_getcwd(3, cwd), 0);  // 3 = drive C
  EXPECT_STREQ(cwd, "TMP");
  // A refused change leaves the directory as it was, so TMP is still reported afterwards.
  EXPECT_NE(local_chdir("C:/NOSUCH"), 0);
  EXPECT_EQ(local_getcwd(0, cwd), 0);
  EXPECT_STREQ(cwd, "TMP");
}

TEST_F(LocalServicesStandin, FreeSpaceOfTheLocalDriveAndOfAnUnknownOne) {
  uint32_t total = 0, free_bytes = 0;
  EXPECT_EQ(local_free_space(3, &total, &free_bytes), 0);
  EXPECT_LE(free_bytes, total);
  // The odd starting values 5 and 6 show that a failed query leaves both outputs untouched. Drives
  // count from A = 1 here, so C is 3 and Q is 17.
  uint32_t kept_total = 5, kept_free = 6;
  EXPECT_EQ(local_free_space(17, &kept_total, &kept_free), -1);  // drive Q is not in use
  EXPECT_EQ(kept_total, 5u);
  EXPECT_EQ(kept_free, 6u);
}

}  // namespace
