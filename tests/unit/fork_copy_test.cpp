// Fork copy: the server copy request and the buffer copy in 32 KB pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/fork_copy.h"
#include "fake_platform.h"
#include "frontend/run_state.h"

namespace {

constexpr uint16_t kSource = 5;
constexpr uint16_t kDestination = 6;

class ForkCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    source.clear();
    destination.clear();
    source_at = destination_at = 0;
    reads.clear();
    writes.clear();
    short_write_at = 0;
    read_fails = false;
    seek_fails_on = -1;
    run.copy_buffer = buffer.data();
    fake().dos_seek = [this](uint16_t handle, uint32_t offset, uint8_t origin,
                             uint32_t* position) -> uint16_t {
      EXPECT_EQ(origin, 0);
      if (handle == seek_fails_on) return 6;
      (handle == kSource ? source_at : destination_at) = offset;
      *position = offset;
      return 0;
    };
    fake().dos_read = [this](uint16_t handle, void* out, uint16_t count,
                             uint16_t* done) -> uint16_t {
      EXPECT_EQ(handle, kSource);
      EXPECT_EQ(out, buffer.data());
      reads.push_back(count);
      if (read_fails) return 5;
      const size_t n =
          source_at >= source.size() ? 0 : std::min<size_t>(count, source.size() - source_at);
      std::memcpy(out, source.data() + source_at, n);
      source_at += n;
      *done = static_cast<uint16_t>(n);
      return 0;
    };
    fake().dos_write = [this](uint16_t handle, const void* in, uint16_t count,
                              uint16_t* done) -> uint16_t {
      EXPECT_EQ(handle, kDestination);
      writes.push_back(count);
      if (destination.size() < destination_at + count) destination.resize(destination_at + count);
      const uint16_t n = writes.size() == short_write_at ? static_cast<uint16_t>(count - 1) : count;
      std::memcpy(destination.data() + destination_at, in, n);
      destination_at += n;
      *done = n;
      return 0;
    };
  }

  void set_source(size_t length) {
    source.resize(length);
    for (size_t i = 0; i < length; ++i) source[i] = static_cast<char>(i * 7 + i / 251);
  }

  std::vector<uint8_t> buffer = std::vector<uint8_t>(kCopyBufferSize);
  std::string source;
  std::string destination;
  size_t source_at = 0;
  size_t destination_at = 0;
  std::vector<uint16_t> reads;
  std::vector<uint16_t> writes;
  size_t short_write_at = 0;  // 1 = the first write comes out one byte short
  bool read_fails = false;
  int seek_fails_on = -1;  // the handle whose seek fails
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
    EXPECT_TRUE(copy_fork(kSource, kDestination, 0, 0, c.length, "SYS:ARCHIVE/PICTURE"));
    EXPECT_EQ(reads, c.pieces);
    EXPECT_EQ(writes, c.pieces);
    EXPECT_TRUE(destination == source);
    EXPECT_EQ(fake().console_output, "");
  }
}

TEST_F(ForkCopy, OffsetsPlaceTheResourceForkAfterTheDataFork) {
  set_source(300);
  destination = std::string(100, 'd');
  EXPECT_TRUE(copy_fork(kSource, kDestination, 50, 100, 250, "SYS:ARCHIVE/PICTURE"));
  EXPECT_EQ(destination.substr(0, 100), std::string(100, 'd'));
  EXPECT_TRUE(destination.substr(100) == source.substr(50));
}

TEST_F(ForkCopy, LengthZeroCopiesNothing) {
  EXPECT_TRUE(copy_fork(kSource, kDestination, 0, 0, 0, "X"));
  EXPECT_TRUE(reads.empty());
  EXPECT_TRUE(writes.empty());
}

TEST_F(ForkCopy, BufferCopyFailures) {
  struct Case {
    const char* what;
    size_t source_length;
    size_t short_write_at;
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
    short_write_at = c.short_write_at;
    read_fails = c.read_fails;
    EXPECT_FALSE(copy_fork(kSource, kDestination, 0, 0, 70000, "SYS:ARCHIVE/PICTURE"));
    EXPECT_EQ(fake().console_output, "File write error on file SYS:ARCHIVE/PICTURE\n\a");
    EXPECT_EQ(reads.size(), c.reads_expected);
  }
}

TEST_F(ForkCopy, AFailedSeekFailsTheCopyBeforeAnyByteMoves) {
  for (int handle : {kDestination, kSource}) {
    SCOPED_TRACE(handle);
    SetUp();
    set_source(100);
    seek_fails_on = handle;
    EXPECT_FALSE(copy_fork(kSource, kDestination, 0, 40, 100, "SYS:ARCHIVE/PICTURE"));
    EXPECT_EQ(fake().console_output, "File write error on file SYS:ARCHIVE/PICTURE\n\a");
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(writes.empty());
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
    EXPECT_TRUE(copy_fork(kSource, kDestination, 0, 0, 10, "X"));
    EXPECT_EQ(writes.size(), 1u);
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
  EXPECT_TRUE(copy_fork(kSource, kDestination, 0, 0x11223344, 100000, "SYS:ARCHIVE/PICTURE"));
  ASSERT_EQ(fake().requests.size(), 1u);
  EXPECT_EQ(fake().requests[0].kind, RequestKind::kServerFileCopy);
  const std::vector<uint8_t> block = {0x05, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x44, 0x33, 0x22, 0x11, 0xA0, 0x86, 0x01, 0x00};
  EXPECT_EQ(fake().requests[0].request, block);
  EXPECT_TRUE(reads.empty());
  EXPECT_TRUE(writes.empty());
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
    EXPECT_FALSE(copy_fork(kSource, kDestination, 0, 0, 100000, "SYS:ARCHIVE/PICTURE"));
    EXPECT_EQ(fake().console_output, "Server file copy to file SYS:ARCHIVE/PICTURE failed\n\a");
    EXPECT_EQ(fake().requests.size(), 1u);
    EXPECT_TRUE(reads.empty());
  }
}

TEST_F(SameServer, ServerFileCopyStoresTheCountOnlyOnSuccess) {
  fake().server_file_copy = [](const uint8_t*, uint32_t* out) -> uint8_t {
    *out = 5;
    return 0x9C;
  };
  uint32_t copied = 77;
  EXPECT_EQ(server_file_copy(1, 2, 3, 4, 5, &copied), 0x9C);
  EXPECT_EQ(copied, 77u);
}

}  // namespace
