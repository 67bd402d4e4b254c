// Fork copy: the server copy request and the buffer copy in 32 KB pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/fork_copy.h"
#include "fake_dos_files.h"
#include "fake_platform.h"
#include "frontend/run_state.h"
#include "local/local.h"

namespace {

constexpr uint16_t kSource = 5;
constexpr uint16_t kDestination = 6;
const std::string kSourcePath = "SYS:PUBLIC/MAC/PICTURE";
const std::string kDestinationPath = "SYS:ARCHIVE/PICTURE";

// The two forks' files open in memory (the source for reading only, the
// archive file for writing only), with the recorder around the fake for faults.
class ForkCopy : public ::testing::Test {
 protected:
  RunState run{};

  void SetUp() override {
    run = RunState{};
    install_fake_platform();
    dos.install();
    dos.open_as(kSource, kSourcePath, kOpenRead);
    dos.open_as(kDestination, kDestinationPath, kOpenWrite);
    install_recording_platform(platform);
    run.copy_buffer = buffer.data();
  }
  void TearDown() override { install_fake_platform(); }
  // As a walk of the run asks for it.
  ForkCopyWay way() { return fork_copy_way(run.source, run.archive, run.copy_buffer); }

  void set_source(size_t length) {
    std::string& source = dos.files[kSourcePath];
    source.resize(length);
    // The i / 251 term keeps the pattern from repeating at piece boundaries. With i * 7 alone,
    // byte 32768 would equal byte 0, since 229376 is a multiple of 256; with the term it is 130
    // instead of 0, so a piece taken from the wrong offset shows up.
    for (size_t i = 0; i < length; ++i) source[i] = static_cast<char>(i * 7 + i / 251);
  }
  const std::string& source() { return dos.files[kSourcePath]; }
  std::string& destination() { return dos.files[kDestinationPath]; }

  // Every seek is from the start, and every read lands in the copy buffer.
  void expect_seeks_from_the_start_and_reads_into_the_buffer() {
    for (uint8_t origin : dos.seek_origins) EXPECT_EQ(origin, kSeekStart);
    for (const void* into : dos.read_buffers) EXPECT_EQ(into, buffer.data());
  }

  std::vector<uint8_t> buffer = std::vector<uint8_t>(kCopyBufferSize);
  FakeDosFiles dos;
};

TEST_F(ForkCopy, BufferCopyPieces) {
  struct Case {
    uint32_t length;
    std::vector<uint16_t> pieces;
  };
  const Case cases[] = {
      {32768, {32768}},
      {32769, {32768, 1}},
      {100000, {32768, 32768, 32768, 1696}},
      {1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SetUp();
    set_source(c.length);
    EXPECT_EQ(copy_fork(run, way(), kSource, kDestination, 0, 0, c.length, "SYS:ARCHIVE/PICTURE"),
              WalkStep::kDone);
    EXPECT_EQ(dos.reads, c.pieces);
    EXPECT_EQ(dos.writes, c.pieces);
    EXPECT_TRUE(destination() == source());
    EXPECT_EQ(fake().console_output, "");
    expect_seeks_from_the_start_and_reads_into_the_buffer();
  }
}

TEST_F(ForkCopy, OffsetsPlaceTheResourceForkAfterTheDataFork) {
  set_source(300);
  destination() = std::string(100, 'd');
  EXPECT_EQ(copy_fork(run, way(), kSource, kDestination, 50, 100, 250, "SYS:ARCHIVE/PICTURE"),
            WalkStep::kDone);
  EXPECT_EQ(destination().substr(0, 100), std::string(100, 'd'));
  EXPECT_TRUE(destination().substr(100) == source().substr(50));
  expect_seeks_from_the_start_and_reads_into_the_buffer();
}

TEST_F(ForkCopy, LengthZeroCopiesNothing) {
  EXPECT_EQ(copy_fork(run, way(), kSource, kDestination, 0, 0, 0, "X"), WalkStep::kDone);
  EXPECT_TRUE(dos.reads.empty());
  EXPECT_TRUE(dos.writes.empty());
}

TEST_F(ForkCopy, BufferCopyFailures) {
  struct Case {
    const char* what;
    size_t source_length;
    int short_write_at;  // this write comes out one byte short (1 = the first)
    bool read_fails;
    size_t reads_expected;
  };
  const Case cases[] = {
      {"short write", 70000, 2, false, 2},
      {"failed read", 70000, 0, true, 1},
      {"source ends early", 40000, 0, false, 3},  // 32768, 7232, then nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    set_source(c.source_length);
    if (c.short_write_at != 0) {
      recording()
          .fail_call(PlatformEntry::kDosWrite, c.short_write_at, 0, FaultKind::kShortWrite)
          .short_by = 1;
    }
    if (c.read_fails) recording().fail_call(PlatformEntry::kDosRead, 1, 5);
    EXPECT_EQ(copy_fork(run, way(), kSource, kDestination, 0, 0, 70000, "SYS:ARCHIVE/PICTURE"),
              WalkStep::kNotDoneTold);
    EXPECT_EQ(fake().console_output, "File write error on file SYS:ARCHIVE/PICTURE\n\a");
    EXPECT_EQ(recording().count(PlatformEntry::kDosRead), static_cast<int>(c.reads_expected));
  }
}

TEST_F(ForkCopy, AFailedSeekFailsTheCopyBeforeAnyByteMoves) {
  for (int handle : {kDestination, kSource}) {
    SCOPED_TRACE(handle);
    SetUp();
    set_source(100);
    recording().fail_call(PlatformEntry::kDosSeek, 0, 6).dos_handle = handle;
    EXPECT_EQ(copy_fork(run, way(), kSource, kDestination, 0, 40, 100, "SYS:ARCHIVE/PICTURE"),
              WalkStep::kNotDoneTold);
    EXPECT_EQ(fake().console_output, "File write error on file SYS:ARCHIVE/PICTURE\n\a");
    EXPECT_EQ(recording().count(PlatformEntry::kDosRead), 0);
    EXPECT_EQ(recording().count(PlatformEntry::kDosWrite), 0);
  }
}

TEST_F(ForkCopy, OtherServerOrLocalArchiveUsesTheBuffer) {
  const struct {
    const char* source_server;
    const char* archive_server;
  } cases[] = {{"FS1", ""}, {"FS1", "FS2"}, {"FS1", "FS1X"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source_server) + "->" + c.archive_server);
    SetUp();
    std::strcpy(run.source.server, c.source_server);
    std::strcpy(run.archive.server, c.archive_server);
    set_source(10);
    EXPECT_EQ(copy_fork(run, way(), kSource, kDestination, 0, 0, 10, "X"), WalkStep::kDone);
    EXPECT_EQ(dos.writes.size(), 1u);
    EXPECT_TRUE(fake().requests.empty());
  }
}

class SameServer : public ForkCopy {
 protected:
  void SetUp() override {
    ForkCopy::SetUp();
    std::strcpy(run.source.server, "FS1");
    std::strcpy(run.archive.server, "FS1");
  }
};

TEST_F(SameServer, OneRequestWithTheLength) {
  fake().server_file_copy = [](const uint8_t*, uint32_t* copied) -> uint8_t {
    *copied = 100000;
    return 0;
  };
  EXPECT_EQ(
      copy_fork(run, way(), kSource, kDestination, 0, 0x11223344, 100000, "SYS:ARCHIVE/PICTURE"),
      WalkStep::kDone);
  ASSERT_EQ(fake().requests.size(), 1u);
  EXPECT_EQ(fake().requests[0].kind, RequestKind::kServerFileCopy);
  const std::vector<uint8_t> block = {0x05, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x44, 0x33, 0x22, 0x11, 0xA0, 0x86, 0x01, 0x00};
  EXPECT_EQ(fake().requests[0].request, block);
  EXPECT_TRUE(dos.reads.empty());
  EXPECT_TRUE(dos.writes.empty());
  EXPECT_EQ(fake().console_output, "");
}

TEST_F(SameServer, FailuresAreReportedWithoutFallingBack) {
  const struct {
    uint8_t code;
    uint32_t copied;
  } cases[] = {{0, 99999}, {0, 100001}, {0xFF, 100000}, {0x01, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SetUp();
    const uint8_t code = c.code;
    const uint32_t copied = c.copied;
    fake().server_file_copy = [code, copied](const uint8_t*, uint32_t* out) -> uint8_t {
      *out = copied;
      return code;
    };
    EXPECT_EQ(copy_fork(run, way(), kSource, kDestination, 0, 0, 100000, "SYS:ARCHIVE/PICTURE"),
              WalkStep::kNotDoneTold);
    EXPECT_EQ(fake().console_output, "Server file copy to file SYS:ARCHIVE/PICTURE failed\n\a");
    EXPECT_EQ(fake().requests.size(), 1u);
    EXPECT_TRUE(dos.reads.empty());
  }
}

TEST_F(SameServer, ServerFileCopyStoresTheCountOnlyOnSuccess) {
  // The fake stores 5 and still fails with 0x9C, so server_file_copy has to hold the count back
  // and leave the caller's 77 alone.
  fake().server_file_copy = [](const uint8_t*, uint32_t* out) -> uint8_t {
    *out = 5;
    return 0x9C;
  };
  uint32_t copied = 77;
  EXPECT_EQ(server_file_copy(1, 2, 3, 4, 5, &copied), 0x9C);
  EXPECT_EQ(copied, 77u);
}

}  // namespace
