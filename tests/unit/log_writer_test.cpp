// Writing and reading whole log records through the run's open log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/log.h"
#include "fake_dos_files.h"
#include "fake_platform.h"
#include "frontend/run_state.h"

namespace {

// Runs the log writers and read_log_record against a log held as a string in memory. They find it
// through run.log_handle, so the handle has to be open and set before any of them is called. Each
// writer sends one whole record and adds 128 to run.totals.log_bytes_written. A fault put in by
// the recorder must end the run with a message instead of returning to the caller.
constexpr uint16_t kLogHandle = 7;

// The log open in memory for reading and writing, with the recorder around
// the fake for faults.
class LogIo : public ::testing::Test {
 protected:
  RunState run{};

  void SetUp() override {
    run = RunState{};
    install_fake_platform();
    dos.install();
    dos.open_as(kLogHandle, "SYS:ARCHIVE/Brenlow.log", 2);
    install_recording_platform(platform);
    run.log_handle = kLogHandle;
  }
  void TearDown() override { install_fake_platform(); }

  std::string& file() { return dos.files["SYS:ARCHIVE/Brenlow.log"]; }

  FakeDosFiles dos;
};

TEST_F(LogIo, EachWriterWritesOneRecordAndCountsIt) {
  EXPECT_EQ(write_log_header(run), RunStep::kGoesOn);
  EXPECT_EQ(run.log_has_header, 1);
  EXPECT_EQ(write_log_directory_record(run, "SYS:PUBLIC/MAC"), RunStep::kGoesOn);
  LogFileFields f = {};
  std::strcpy(f.dos_name, "PICTURE");
  EXPECT_EQ(write_log_file_record(run, &f), RunStep::kGoesOn);
  fake().year = 1991;
  fake().month = 7;
  fake().day = 4;
  fake().hour = 9;
  fake().minute = 30;
  fake().second = 0;
  EXPECT_EQ(write_log_date_stamp(run), RunStep::kGoesOn);
  EXPECT_TRUE(dos.writes.empty()) << "records are kept until their archive files are committed";
  EXPECT_EQ(write_kept_log_records(run), RunStep::kGoesOn);

  EXPECT_EQ(dos.writes.size(), 1u);  // all four in one write
  const std::string& file = this->file();
  ASSERT_EQ(file.size(), 512u);
  EXPECT_EQ(run.totals.log_bytes_written, 512);
  EXPECT_EQ(static_cast<uint8_t>(file[0]), kLogTextRecord);
  EXPECT_EQ(file.compare(1, 24, "Brenlow v1.00 log file\r\n"), 0);
  EXPECT_EQ(file[128], kLogDirectoryRecord);
  EXPECT_EQ(file.compare(129, 15, std::string("SYS:PUBLIC/MAC\0", 15)), 0);
  EXPECT_EQ(file[256], kLogFileRecord);
  EXPECT_EQ(file.compare(257, 8, std::string("PICTURE\0", 8)), 0);
  EXPECT_EQ(static_cast<uint8_t>(file[384]), kLogTextRecord);
  EXPECT_EQ(file.compare(385, 20, std::string("07/04/1991 09:30:00\0", 20)), 0);
  EXPECT_EQ(fake().console_output, "");
}

TEST_F(LogIo, BytesWrittenWrapsAfter512Records) {
  run.totals.log_bytes_written = 0;
  for (int i = 0; i < 511; ++i)
    ASSERT_EQ(write_log_directory_record(run, "SYS:A"), RunStep::kGoesOn);
  EXPECT_EQ(run.totals.log_bytes_written, 65408);
  EXPECT_EQ(write_log_directory_record(run, "SYS:A"), RunStep::kGoesOn);
  EXPECT_EQ(run.totals.log_bytes_written, 0);
  EXPECT_EQ(write_kept_log_records(run), RunStep::kGoesOn);
  EXPECT_EQ(file().size(), 512u * 128u);
}

// A full keep runs the step set for it before it takes another record;
// when that step ends the run, the record is not taken and the writer says so.
TEST_F(LogIo, FullKeepRunsItsStepAndPassesAnEndingUp) {
  struct Case {
    const char* name;
    RunStep (*step)(RunState&);
    RunStep write_result;
    size_t records_on_disk;
  };
  const Case cases[] = {
      {"brings the kept records out", write_kept_log_records, RunStep::kGoesOn, kKeptLogRecords},
      {"ends the run", [](RunState&) -> RunStep { return RunStep::kEndsRunTold; },
       RunStep::kEndsRunTold, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    drop_kept_log_records(run);
    set_keep_full_step(run, c.step);
    const uint32_t end_before = run.log_end;
    for (size_t i = 0; i < kKeptLogRecords; ++i)
      ASSERT_EQ(write_log_directory_record(run, "SYS:A"), RunStep::kGoesOn);
    EXPECT_EQ(write_log_directory_record(run, "SYS:B"), c.write_result);
    EXPECT_EQ(file().size(), c.records_on_disk * kLogRecordSize);
    const auto full = static_cast<uint32_t>(kKeptLogRecords);
    const uint32_t taken = c.write_result == RunStep::kGoesOn ? full + 1 : full;
    EXPECT_EQ(run.log_end - end_before, taken * kLogRecordSize);
    set_keep_full_step(run, nullptr);
    drop_kept_log_records(run);
  }
}

TEST_F(LogIo, ShortOrFailedWriteEndsTheRun) {
  struct Case {
    const char* name;
    RunStep (*step)(RunState&);
  };
  const Case cases[] = {
      {"header",
       [](RunState& r) -> RunStep {
         EXPECT_EQ(write_log_header(r), RunStep::kGoesOn);
         return write_kept_log_records(r);
       }},
      {"date",
       [](RunState& r) -> RunStep {
         EXPECT_EQ(write_log_date_stamp(r), RunStep::kGoesOn);
         return write_kept_log_records(r);
       }},
      {"directory",
       [](RunState& r) -> RunStep {
         EXPECT_EQ(write_log_directory_record(r, "SYS:A"), RunStep::kGoesOn);
         return write_kept_log_records(r);
       }},
      {"file",
       [](RunState& r) -> RunStep {
         LogFileFields f = {};
         EXPECT_EQ(write_log_file_record(r, &f), RunStep::kGoesOn);
         return write_kept_log_records(r);
       }},
  };
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fail ? " fails" : " short"));
      SetUp();
      if (fail) {
        recording().fail_call(PlatformEntry::kDosWrite, 0, 5);
      } else {
        recording().fail_call(PlatformEntry::kDosWrite, 0, 0, FaultKind::kShortWrite);
      }
      EXPECT_EQ(c.step(run), RunStep::kEndsRunTold);
      EXPECT_EQ(fake().console_output, "File write error on file Brenlow.log\n\a");
      EXPECT_FALSE(log_records_kept()) << "nothing is written twice";
    }
  }
}

TEST_F(LogIo, ReadGivesWholeRecordsThenTheTornTailThenZero) {
  file() = std::string(128, 'A') + std::string(40, 'B');
  uint8_t buffer[kLogRecordSize];
  for (int expected : {128, 40, 0}) {
    int got = -1;
    EXPECT_EQ(read_log_record(run, buffer, &got), RunStep::kGoesOn);
    EXPECT_EQ(got, expected);
    if (expected == 128) {
      EXPECT_EQ(buffer[127], 'A');
    } else if (expected == 40) {
      EXPECT_EQ(buffer[0], 'B');
    }
  }
}

TEST_F(LogIo, FailedReadEndsTheRun) {
  recording().fail_call(PlatformEntry::kDosRead, 0, 6);
  uint8_t buffer[kLogRecordSize];
  int got = -1;
  EXPECT_EQ(read_log_record(run, buffer, &got), RunStep::kEndsRunTold);
  EXPECT_EQ(fake().console_output, "File read error on file Brenlow.log\n\a");
}

}  // namespace
