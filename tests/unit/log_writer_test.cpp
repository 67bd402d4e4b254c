// Writing and reading whole log records through the run's open log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/log.h"
#include "fake_platform.h"
#include "frontend/run_state.h"

namespace {

constexpr uint16_t kLogHandle = 7;

class LogIo : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    file.clear();
    read_at = 0;
    writes = 0;
    short_write = false;
    read_fails = false;
    run.log_handle = kLogHandle;
    fake().dos_write = [this](uint16_t handle, const void* buffer, uint16_t count,
                              uint16_t* done) -> uint16_t {
      EXPECT_EQ(handle, kLogHandle);
      ++writes;
      if (short_write) count = static_cast<uint16_t>(count / 2);
      file.append(static_cast<const char*>(buffer), count);
      *done = count;
      return 0;
    };
    fake().dos_read = [this](uint16_t, void* buffer, uint16_t count, uint16_t* done) -> uint16_t {
      if (read_fails) return 6;
      const size_t n = std::min<size_t>(count, file.size() - read_at);
      std::memcpy(buffer, file.data() + read_at, n);
      read_at += n;
      *done = static_cast<uint16_t>(n);
      return 0;
    };
  }

  int exit_status(void (*step)()) {
    try {
      step();
    } catch (const FakeExit& e) {
      return e.status;
    }
    return -1;
  }

  std::string file;
  size_t read_at = 0;
  int writes = 0;
  bool short_write = false;
  bool read_fails = false;
};

TEST_F(LogIo, EachWriterWritesOneRecordAndCountsIt) {
  write_log_header();
  EXPECT_EQ(run.log_has_header, 1);
  write_log_directory_record("SYS:PUBLIC/MAC");
  LogFileFields f = {};
  std::strcpy(f.dos_name, "PICTURE");
  write_log_file_record(&f);
  fake().year = 1991;
  fake().month = 7;
  fake().day = 4;
  fake().hour = 9;
  fake().minute = 30;
  fake().second = 0;
  write_log_date_stamp();

  EXPECT_EQ(writes, 4);
  ASSERT_EQ(file.size(), 512u);
  EXPECT_EQ(run.totals.log_bytes_written, 512);
  EXPECT_EQ(static_cast<uint8_t>(file[0]), 0xFF);
  EXPECT_EQ(file.compare(1, 24, "Brenlow v1.00 log file\r\n"), 0);
  EXPECT_EQ(file[128], 0x00);
  EXPECT_EQ(file.compare(129, 15, std::string("SYS:PUBLIC/MAC\0", 15)), 0);
  EXPECT_EQ(file[256], 0x01);
  EXPECT_EQ(file.compare(257, 8, std::string("PICTURE\0", 8)), 0);
  EXPECT_EQ(static_cast<uint8_t>(file[384]), 0xFF);
  EXPECT_EQ(file.compare(385, 20, std::string("07/04/1991 09:30:00\0", 20)), 0);
  EXPECT_EQ(fake().console_output, "");
}

TEST_F(LogIo, BytesWrittenWrapsAfter512Records) {
  run.totals.log_bytes_written = 0;
  for (int i = 0; i < 511; ++i) write_log_directory_record("SYS:A");
  EXPECT_EQ(run.totals.log_bytes_written, 65408);
  write_log_directory_record("SYS:A");
  EXPECT_EQ(run.totals.log_bytes_written, 0);
  EXPECT_EQ(file.size(), 512u * 128u);
}

TEST_F(LogIo, ShortOrFailedWriteEndsTheRun) {
  struct Case {
    const char* name;
    void (*step)();
  };
  const Case cases[] = {
      {"header", [] { write_log_header(); }},
      {"date", [] { write_log_date_stamp(); }},
      {"directory", [] { write_log_directory_record("SYS:A"); }},
      {"file",
       [] {
         LogFileFields f = {};
         write_log_file_record(&f);
       }},
  };
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fail ? " fails" : " short"));
      SetUp();
      short_write = !fail;
      if (fail) {
        fake().dos_write = [](uint16_t, const void*, uint16_t, uint16_t*) -> uint16_t { return 5; };
      }
      EXPECT_EQ(exit_status(c.step), 1);
      EXPECT_EQ(fake().console_output,
                "File write error on file Brenlow.log\n\aAbnormal termination of Brenlow\n\a");
    }
  }
}

TEST_F(LogIo, ReadGivesWholeRecordsThenTheTornTailThenZero) {
  file = std::string(128, 'A') + std::string(40, 'B');
  uint8_t buffer[kLogRecordSize];
  EXPECT_EQ(read_log_record(buffer), 128);
  EXPECT_EQ(buffer[127], 'A');
  EXPECT_EQ(read_log_record(buffer), 40);
  EXPECT_EQ(buffer[0], 'B');
  EXPECT_EQ(read_log_record(buffer), 0);
}

TEST_F(LogIo, FailedReadEndsTheRun) {
  read_fails = true;
  EXPECT_EQ(exit_status([] {
              uint8_t buffer[kLogRecordSize];
              read_log_record(buffer);
            }),
            1);
  EXPECT_EQ(fake().console_output,
            "File read error on file Brenlow.log\n\aAbnormal termination of Brenlow\n\a");
}

}  // namespace
