// DOS over the host on local drives: files, names, current directories,
// free space and the handle table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/mac_roman.h"
#include "platform/dos/dos.h"
#include "standin_fixture.h"

namespace {

using standin_test::TempWorkstation;

// Drives the DOS calls of a started workstation and checks both what they return and what they
// leave in a temporary host tree. The fixture maps C to the host directory "c" and D to "d",
// starts the workstation and keeps its call record in dos_, through which the tests make their
// calls while ws_ prepares and inspects the host side. Two numberings of drives meet here:
// dos_getcwd and dos_free_space take 0 for the current drive and 3 for C, while dos_get_drive and
// dos_set_drive count C as 2. The last tests need no fixture: they check the free space arithmetic
// alone, or set up the process before the start.
class LocalDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_.map_local_drive('C', "c");
    // The third argument caps the free bytes that D reports, and the FreeSpace test relies on this
    // exact number.
    ws_.map_local_drive('D', "d", 60000);
    ws_.config.current_drive = 'C';
    std::string error;
    // The drives have to be mapped before the start and the record fetched after it. A fatal
    // failure here also keeps the test body from running with dos_ still null.
    ASSERT_TRUE(ws_.start(&error)) << error;
    dos_ = ws_.record();
  }
  // Small pieces, so that reads cross their ends.
  std::string read_all(uint16_t handle) { return standin_test::read_all(dos_, handle, 7); }
  std::string cwd(uint8_t drive) {
    char buffer[64];
    // Filling the buffer with x makes a missing terminator visible: the returned text would then
    // carry trailing x characters.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(dos_->dos_getcwd(drive, buffer), 0);
    return buffer;
  }
  TempWorkstation ws_;
  const Platform* dos_ = nullptr;
};

TEST_F(LocalDosTest, CreateWriteSeekReadClose) {
  uint16_t handle = 0;
  ASSERT_EQ(dos_->dos_create("C:\\new.txt", 0, &handle), 0);
  // Handles 0 to 4 are the standard ones of DOS, so files start at 5.
  EXPECT_GE(handle, 5);
  EXPECT_TRUE(ws_.exists("c/NEW.TXT")) << "names are created in upper case";
  uint16_t done = 0;
  ASSERT_EQ(dos_->dos_write(handle, "hello, world", 12, &done), 0);
  EXPECT_EQ(done, 12);
  uint32_t position = 99;
  ASSERT_EQ(dos_->dos_seek(handle, 0, 2, &position), 0);
  EXPECT_EQ(position, 12u) << "seek to the end gives the length";
  // "hello, " is 7 bytes long, so reading from offset 7 gives "world".
  ASSERT_EQ(dos_->dos_seek(handle, 7, 0, &position), 0);
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(read_all(handle), "world");
  char buffer[4];
  done = 99;
  EXPECT_EQ(dos_->dos_read(handle, buffer, sizeof buffer, &done), 0) << "end of file is no error";
  EXPECT_EQ(done, 0);
  // From the position the offset is signed: back three bytes.
  ASSERT_EQ(dos_->dos_seek(handle, static_cast<uint32_t>(-3), 1, &position), 0);
  // The reads ended at 12 and the one at the end of the file did not move the position, so 12 - 3
  // = 9.
  EXPECT_EQ(position, 9u);
  EXPECT_EQ(dos_->dos_commit(handle), 0);
  EXPECT_EQ(dos_->dos_close(handle), 0);
  // No file was opened in between, so the number can't have been given out again and must be
  // refused.
  EXPECT_EQ(dos_->dos_close(handle), kestrix::dos_error::kInvalidHandle);
  EXPECT_EQ(ws_.read_file("c/NEW.TXT"), "hello, world");
}

TEST_F(LocalDosTest, CreateNeverTruncatesAnExistingFile) {
  ws_.write_file("c/Keep.Dat", "precious");
  uint16_t handle = 77;
  EXPECT_EQ(dos_->dos_create("c:/KEEP.DAT", 0, &handle), kestrix::dos_error::kFileExists);
  EXPECT_EQ(handle, 77) << "no output on failure";
  EXPECT_EQ(ws_.read_file("c/Keep.Dat"), "precious");
  // The request matched Keep.Dat whatever its case, so no second file in upper case may appear
  // next to it. This needs a host file system that tells case apart.
  EXPECT_FALSE(ws_.exists("c/KEEP.DAT"));
}

// Mode 0 reads, 1 writes, 2 does both, and 3 is refused. The three opens also spell the path
// without a drive, relative to a drive and in full, and must all reach one host file.
TEST_F(LocalDosTest, OpenAccessModes) {
  ws_.write_file("c/data.bin", "abc");
  uint16_t reader = 0, writer = 0, both = 0;
  ASSERT_EQ(dos_->dos_open("DATA.BIN", 0, &reader), 0);
  ASSERT_EQ(dos_->dos_open("c:data.bin", 1, &writer), 0);
  ASSERT_EQ(dos_->dos_open("C:\\Data.Bin", 2, &both), 0);
  uint16_t done = 0;
  EXPECT_EQ(dos_->dos_write(reader, "x", 1, &done), kestrix::dos_error::kAccessDenied);
  char c;
  EXPECT_EQ(dos_->dos_read(writer, &c, 1, &done), kestrix::dos_error::kAccessDenied);
  ASSERT_EQ(dos_->dos_write(writer, "X", 1, &done), 0);
  // Each handle has its own position: this one still stands at 0 and sees the byte written through
  // the other handle, so "abc" reads as "Xbc".
  EXPECT_EQ(read_all(both), "Xbc");
  EXPECT_EQ(dos_->dos_open("DATA.BIN", 3, &reader), kestrix::dos_error::kInvalidAccess);
  for (uint16_t h : {reader, writer, both}) dos_->dos_close(h);
}

// The code tells which part of the path failed: a missing last name is a file not found, a missing
// directory before it a path not found.
TEST_F(LocalDosTest, NotFoundCodes) {
  ws_.make_dir("c/sub");
  uint16_t handle = 0;
  struct Case {
    const char* path;
    uint16_t code;
  };
  const Case cases[] = {
      {"C:\\MISSING.TXT", kestrix::dos_error::kFileNotFound},
      {"C:\\NODIR\\FILE.TXT", kestrix::dos_error::kPathNotFound},
      {"C:\\SUB", kestrix::dos_error::kAccessDenied},  // a directory is not a file
      {"Q:\\FILE.TXT", kestrix::dos_error::kInvalidDrive},
      {"C:\\BAD*.TXT", kestrix::dos_error::kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_->dos_open(c.path, 0, &handle), c.code) << c.path;
    // For deletion only the failure is checked, not which code it gives.
    EXPECT_NE(dos_->dos_delete(c.path), 0) << c.path;
  }
  EXPECT_EQ(dos_->dos_create("C:\\NODIR\\NEW.TXT", 0, &handle), kestrix::dos_error::kPathNotFound);
}

TEST_F(LocalDosTest, DeleteRemovesTheFile) {
  ws_.write_file("c/sub/Gone.txt", "x");
  EXPECT_EQ(dos_->dos_delete("C:/SUB/GONE.TXT"), 0);
  EXPECT_FALSE(ws_.exists("c/sub/Gone.txt"));
  EXPECT_EQ(dos_->dos_delete("C:/SUB/GONE.TXT"), kestrix::dos_error::kFileNotFound);
  uint16_t handle = 0;
  // The kept listing knows the name is free again.
  ASSERT_EQ(dos_->dos_create("C:/SUB/GONE.TXT", 0, &handle), 0);
  dos_->dos_close(handle);
  // The new file gets the upper case name asked for, while the directory keeps its host spelling
  // "sub".
  EXPECT_TRUE(ws_.exists("c/sub/GONE.TXT"));
}

// A write of no bytes makes the current position the file's length. At 4 it cuts ten bytes to
// "0123"; at 6 it then adds two zero bytes.
TEST_F(LocalDosTest, ZeroCountWriteSetsTheEnd) {
  ws_.write_file("c/LOG", "0123456789");
  uint16_t handle = 0;
  ASSERT_EQ(dos_->dos_open("LOG", 2, &handle), 0);
  uint32_t position = 0;
  uint16_t done = 99;
  ASSERT_EQ(dos_->dos_seek(handle, 4, 0, &position), 0);
  ASSERT_EQ(dos_->dos_write(handle, "", 0, &done), 0);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(dos_->dos_seek(handle, 0, 2, &position), 0);
  EXPECT_EQ(position, 4u);
  // Past the end, it extends the file.
  ASSERT_EQ(dos_->dos_seek(handle, 6, 0, &position), 0);
  ASSERT_EQ(dos_->dos_write(handle, "", 0, &done), 0);
  dos_->dos_close(handle);
  // The length is given because the text holds zero bytes, at the first of which a plain literal
  // would end.
  EXPECT_EQ(ws_.read_file("c/LOG"), std::string("0123\0\0", 6));
}

TEST_F(LocalDosTest, FullDiskGivesAShortCount) {
  // A file size limit stands in for a full disk: the write stops short, as on DOS.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  // Going over the limit raises SIGXFSZ, which by default ends the process; once it is ignored,
  // the host write fails with an error instead.
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the saved value can be set again without privileges.
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  uint16_t handle = 0, done = 0, more = 99;
  uint16_t created = dos_->dos_create("FULL", 0, &handle);
  // Results are collected without assertions until the limit is restored, because an ASSERT
  // returns at once and would leave the limit on later tests. The 1 stands for a write not tried.
  // Of 16 bytes 10 fit, and the next write finds no room.
  uint16_t first = created == 0 ? dos_->dos_write(handle, "0123456789abcdef", 16, &done) : 1;
  uint16_t second = created == 0 ? dos_->dos_write(handle, "x", 1, &more) : 1;
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_EQ(created, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(done, 10);
  EXPECT_EQ(second, 0) << "no room at all: still no error, a count of 0";
  EXPECT_EQ(more, 0);
  dos_->dos_close(handle);
  EXPECT_EQ(ws_.read_file("c/FULL"), "0123456789");
}

TEST_F(LocalDosTest, LookupIgnoresCaseAndSeesOutsideChanges) {
  ws_.write_file("c/Folder/MiXeD.TxT", "m");
  uint16_t handle = 0;
  for (const char* name : {"C:\\FOLDER\\MIXED.TXT", "c:/folder/mixed.txt", "C:FoLdEr/mIxEd.tXt"}) {
    ASSERT_EQ(dos_->dos_open(name, 0, &handle), 0) << name;
    EXPECT_EQ(read_all(handle), "m");
    dos_->dos_close(handle);
  }
  // The directory's listing is kept; a change made beside the program shows
  // once the directory's modification time moves.
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  // Dating the directory far back ensures that the write below visibly moves its time, even on a
  // host with coarse timestamps.
  ASSERT_EQ(utimensat(AT_FDCWD, ws_.path("c/Folder").c_str(), old_times, 0), 0);
  // This failed lookup also makes the kept listing one without LATER.TXT, so the open further down
  // succeeds only if the directory is read again.
  EXPECT_EQ(dos_->dos_open("C:\\FOLDER\\LATER.TXT", 0, &handle), kestrix::dos_error::kFileNotFound);
  ws_.write_file("c/Folder/later.txt", "l");
  ASSERT_EQ(dos_->dos_open("C:\\FOLDER\\LATER.TXT", 0, &handle), 0);
  dos_->dos_close(handle);
  // A name made within the time's resolution (the time unchanged) is still
  // found when spelt as asked or in upper case.
  struct stat st;
  ASSERT_EQ(stat(ws_.path("c/Folder").c_str(), &st), 0);
  ws_.write_file("c/Folder/QUICK.TXT", "q");
  struct timespec same[2] = {st.st_atim, st.st_mtim};
  // Putting the time back after the write makes the kept listing look current although QUICK.TXT
  // is not in it.
  ASSERT_EQ(utimensat(AT_FDCWD, ws_.path("c/Folder").c_str(), same, 0), 0);
  ASSERT_EQ(dos_->dos_open("C:\\FOLDER\\quick.txt", 0, &handle), 0);
  dos_->dos_close(handle);
}

TEST_F(LocalDosTest, CodePage437NamesAreUtf8OnTheHost) {
  uint16_t handle = 0;
  // 8Eh is A with diaeresis in code page 437.
  ASSERT_EQ(dos_->dos_create("C:\\\x8E"
                             "BC.TXT",
                             0, &handle),
            0);
  dos_->dos_close(handle);
  // The literals are split because a hex escape takes in every hex digit after it, and B and C are
  // such digits.
  EXPECT_TRUE(
      ws_.exists("c/\xC3\x84"
                 "BC.TXT"));
  ASSERT_EQ(dos_->dos_open("C:\\\x8E"
                           "BC.TXT",
                           0, &handle),
            0);
  dos_->dos_close(handle);
  // Four characters become four bytes: C3 84 gives 8E, the shade E2 96 91 gives B0, z stays, and
  // the last, which the code page lacks, becomes one underscore.
  EXPECT_EQ(kestrix::server::utf8_to_cp437("\xC3\x84\xE2\x96\x91z\xF0\x9F\x98\x80"), "\x8E\xB0z_");
}

TEST_F(LocalDosTest, CurrentDirectories) {
  ws_.make_dir("c/sub/deeper");
  ws_.write_file("c/TOP.TXT", "top");
  EXPECT_EQ(cwd(0), "") << "the root is the empty text";
  EXPECT_EQ(cwd(3), "");
  ASSERT_EQ(dos_->dos_chdir("C:\\SUB\\DEEPER"), 0);
  EXPECT_EQ(cwd(0), "SUB\\DEEPER");
  EXPECT_EQ(cwd(3), "SUB\\DEEPER");
  uint16_t handle = 0;
  // ".." never climbs above the root of the drive.
  ASSERT_EQ(dos_->dos_open("..\\..\\..\\..\\TOP.TXT", 0, &handle), 0);
  EXPECT_EQ(read_all(handle), "top");
  dos_->dos_close(handle);
  ASSERT_EQ(dos_->dos_chdir("../../../.."), 0);
  EXPECT_EQ(cwd(0), "");
  ASSERT_EQ(dos_->dos_chdir("sub"), 0);
  ASSERT_EQ(dos_->dos_chdir("\\"), 0);
  EXPECT_EQ(cwd(0), "");
  EXPECT_EQ(dos_->dos_chdir("C:\\NOWHERE"), kestrix::dos_error::kPathNotFound);
  // An existing file is no directory, and gets the same code as a missing one.
  EXPECT_EQ(dos_->dos_chdir("C:\\TOP.TXT"), kestrix::dos_error::kPathNotFound);
  // Another drive's directory changes without changing the current drive.
  ws_.make_dir("d/other");
  ASSERT_EQ(dos_->dos_chdir("D:OTHER"), 0);
  EXPECT_EQ(cwd(4), "OTHER");
  EXPECT_EQ(dos_->dos_get_drive(), 2);
  char buffer[64] = "unchanged";
  // Drive 17 is Q, which is not mapped; the buffer must stay untouched on failure.
  EXPECT_EQ(dos_->dos_getcwd(17, buffer), kestrix::dos_error::kInvalidDrive);
  EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(LocalDosTest, CurrentDrive) {
  EXPECT_EQ(dos_->dos_get_drive(), 2);
  dos_->dos_set_drive(3);
  EXPECT_EQ(dos_->dos_get_drive(), 3);
  dos_->dos_set_drive(16);  // Q is not in use: nothing changes
  EXPECT_EQ(dos_->dos_get_drive(), 3);
  ws_.write_file("d/ON_D.TXT", "d");
  uint16_t handle = 0;
  ASSERT_EQ(dos_->dos_open("ON_D.TXT", 0, &handle), 0) << "no prefix: the current drive";
  dos_->dos_close(handle);
}

// A link whose target lies outside the drive's host directory looks like a missing file, while one
// that stays inside opens normally.
TEST_F(LocalDosTest, LinksOutOfTheDriveAreNotFollowed) {
  ws_.write_file("outside/secret.txt", "secret");
  ws_.write_file("c/inside.txt", "inside");
  ASSERT_EQ(symlink(ws_.path("outside/secret.txt").c_str(), ws_.path("c/out.txt").c_str()), 0);
  ASSERT_EQ(symlink(ws_.path("c/inside.txt").c_str(), ws_.path("c/in.txt").c_str()), 0);
  uint16_t handle = 0;
  EXPECT_EQ(dos_->dos_open("C:\\OUT.TXT", 0, &handle), kestrix::dos_error::kFileNotFound);
  ASSERT_EQ(dos_->dos_open("C:\\IN.TXT", 0, &handle), 0);
  EXPECT_EQ(read_all(handle), "inside");
  dos_->dos_close(handle);
}

TEST_F(LocalDosTest, HandleTableIsBoundedByOneByte) {
  ws_.write_file("c/F", "f");
  std::vector<uint16_t> handles;
  uint16_t handle = 0;
  uint16_t code = 0;
  while ((code = dos_->dos_open("F", 0, &handle)) == 0) {
    handles.push_back(handle);
    ASSERT_LE(handle, 255);
    // Stops the loop should the table never report that it is full.
    ASSERT_LT(handles.size(), 300u);
  }
  EXPECT_EQ(code, kestrix::dos_error::kTooManyOpenFiles);
  EXPECT_EQ(handles.size(), 251u) << "handles 5 to 255";
  ASSERT_EQ(dos_->dos_close(handles[10]), 0);
  // With the table full and one handle closed, that number is the only one free.
  ASSERT_EQ(dos_->dos_open("F", 0, &handle), 0);
  EXPECT_EQ(handle, handles[10]) << "a freed handle is given out again";
}

TEST_F(LocalDosTest, FreeSpace) {
  uint16_t spc = 1, avail = 2, bps = 3, total = 4;
  dos_->dos_free_space(17, &spc, &avail, &bps, &total);  // Q: not in use
  // 0xFFFF in the first figure is the sign of an invalid drive; the other three keep what the
  // caller put there. A number past the letters, such as 40, is answered alike.
  EXPECT_EQ(spc, 0xFFFF);
  EXPECT_EQ(avail, 2);
  EXPECT_EQ(bps, 3);
  EXPECT_EQ(total, 4);
  spc = 0;
  dos_->dos_free_space(40, &spc, &avail, &bps, &total);
  EXPECT_EQ(spc, 0xFFFF);
  // Drive D reports at most 60000 free bytes: exact in 16-bit figures.
  dos_->dos_free_space(4, &spc, &avail, &bps, &total);
  EXPECT_EQ(static_cast<uint32_t>(spc) * bps, 1u);
  EXPECT_EQ(avail, 60000);
  EXPECT_GE(total, avail);
}

// One case: the free bytes given, and the bytes per cluster (spc times bps) and free clusters
// expected.
struct Figures {
  uint64_t free_bytes;
  uint32_t cluster;
  uint16_t available;
};

// The cluster is the smallest power of two, up to 32768, that brings the free count within 16
// bits. 65536 bytes don't fit in clusters of 1, so they become 32768 clusters of 2; 100001 bytes
// round down to 50000. Beyond 65535 clusters of 32768 the count stays at 65535.
TEST(DosAllocationFigures, SmallestClusterThatFits) {
  const Figures cases[] = {
      {0, 1, 0},
      {60000, 1, 60000},
      {65535, 1, 65535},
      {65536, 2, 32768},
      {100000, 2, 50000},
      {100001, 2, 50000},
      {4096u * 4000, 256, 64000},
      {65535ull * 32768, 32768, 65535},
      {10ull << 30, 32768, 65535},  // saturated
      {UINT64_MAX, 32768, 65535},
  };
  for (const Figures& c : cases) {
    uint16_t spc = 0, avail = 0, bps = 0, total = 0;
    // The total is twice the free space, yet 60000 free bytes still expect a cluster of 1, so the
    // free figure alone picks the size. For UINT64_MAX the doubling wraps to one less than the
    // free value.
    kestrix::dos_allocation_figures(c.free_bytes, c.free_bytes * 2, &spc, &avail, &bps, &total);
    EXPECT_EQ(static_cast<uint32_t>(spc) * bps, c.cluster) << c.free_bytes;
    EXPECT_LE(static_cast<uint32_t>(spc) * bps, 32768u) << "a cluster fits 16 bits";
    EXPECT_EQ(avail, c.available) << c.free_bytes;
    EXPECT_GE(total, avail) << c.free_bytes;
  }
}

// A drive whose host directory contains the process's working directory starts at the matching
// place, in upper case; E doesn't contain it and starts at its root.
TEST(LocalDosStart, LocalDriveStartsInTheHostDirectory) {
  TempWorkstation ws;
  ws.make_dir("c/work/here");
  ws.map_local_drive('C', "c");
  ws.map_local_drive('E', "elsewhere");
  ws.config.current_drive = 'C';
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(ws.path("c/work/here").c_str()), 0);
  std::string error;
  bool started = ws.start(&error);
  // The old directory is restored before the result of the start is asserted, so a failed start
  // can't leave the process inside the temporary tree.
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_TRUE(started) << error;
  char buffer[64];
  ASSERT_EQ(ws.record()->dos_getcwd(3, buffer), 0);
  EXPECT_STREQ(buffer, "WORK\\HERE");
  ASSERT_EQ(ws.record()->dos_getcwd(5, buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(LocalDosStart, ClockAnswersInTheLocalZone) {
  // With the zone set to UTC, the local date can be compared with what gmtime_r gives.
  setenv("TZ", "UTC0", 1);
  tzset();
  TempWorkstation ws;
  ws.map_local_drive('C', "c");
  ASSERT_TRUE(ws.start());
  uint16_t year = 0;
  // Most of these start outside their valid range, so an output the calls leave unset fails its
  // check.
  uint8_t month = 0, day = 0, weekday = 9, hour = 99, minute = 99, second = 99, hundredths = 200;
  time_t before = time(nullptr);
  ws.record()->dos_get_date(&year, &month, &day, &weekday);
  ws.record()->dos_get_time(&hour, &minute, &second, &hundredths);
  struct tm utc;
  gmtime_r(&before, &utc);
  EXPECT_EQ(year, utc.tm_year + 1900);
  EXPECT_EQ(month, utc.tm_mon + 1);
  EXPECT_GE(day, 1);
  EXPECT_LE(weekday, 6);
  EXPECT_LE(hour, 23);
  EXPECT_LE(minute, 59);
  EXPECT_LE(second, 59);
  EXPECT_LE(hundredths, 99);
}

}  // namespace
