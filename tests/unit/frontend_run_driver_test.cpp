// The run driver: option words, the command line, the log opening and end_run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_walk.h"
#include "fake_platform.h"
#include "frontend/run_driver.h"
#include "frontend/run_state.h"

namespace {

const std::string kUsageScreen =
    "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n"
    "Usage: brenlow directory_path OPERATOR archive_directory_path [OPTIONS]\n"
    "     OPERATOR: to (archive) | from (restore)\n"
    "     OPTIONS: confirm, print, subdirectory, touched (on archive only)\n\n"
    "for example... brenlow sys:public/*.dat to sys:archive print subdirectory\n\a";

class RunDriver : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_platform(); }

  // Runs a step that ends the program; the exit status, or -1 if it returned.
  static int status_of(const std::function<void()>& step) {
    try {
      step();
    } catch (const FakeExit& e) {
      return e.status;
    }
    return -1;
  }

  static int run_main(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "brenlow");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return status_of([&] { brenlow_main(static_cast<int>(arguments.size()), argv.data()); });
  }

  static int read_words(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "brenlow");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return status_of(
        [&] { read_operator_and_options(static_cast<int>(arguments.size()), argv.data()); });
  }
};

TEST(MatchOptionWord, PrefixOfAtLeastTheMinimum) {
  const struct {
    const char* argument;
    const char* word;
    size_t minimum;
    bool expected;
  } cases[] = {
      {"c", "confirm", 1, true},       {"CONF", "confirm", 1, true},
      {"Confirm", "confirm", 1, true}, {"confirms", "confirm", 1, false},
      {"", "confirm", 1, false},       {"x", "confirm", 1, false},
      {"HELP", "help", 4, true},       {"hel", "help", 4, false},
      {"helpx", "help", 4, false},     {"To", "to", 2, true},
      {"t", "to", 2, false},           {"", "to", 0, true},
      {"c\xe9", "c\xe9z", 1, true},    {"C\xc9", "c\xe9z", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_option_word(c.argument, c.word, c.minimum), c.expected)
        << c.argument << " / " << c.word;
  }
}

TEST_F(RunDriver, UsageBeforeAnythingIsHeld) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"sys:public"}, {"sys:public", "to"}, {"HELP", "a", "b", "c"}, {"help"}, {"Help", "x"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    SetUp();
    EXPECT_EQ(run_main(arguments), 1);
    EXPECT_EQ(fake().console_output, kUsageScreen);
    EXPECT_EQ(fake().printer_output, "");
    EXPECT_TRUE(fake().preferred_selections.empty());
    EXPECT_TRUE(fake().requests.empty());
  }
}

TEST_F(RunDriver, OperatorAndOptionWords) {
  const struct {
    std::vector<std::string> arguments;
    int status;  // -1: accepted
    uint16_t operation, confirm, print, subdirectory, touched;
  } cases[] = {
      {{"a", "TO", "b"}, -1, 1, 0, 0, 0, 0},
      {{"a", "Archive", "b"}, -1, 1, 0, 0, 0, 0},
      {{"a", "from", "b"}, -1, 0, 0, 0, 0, 0},
      {{"a", "RESTORE", "b"}, -1, 0, 0, 0, 0, 0},
      {{"a", "t", "b"}, 1, 0, 0, 0, 0, 0},
      {{"a", "arch", "b"}, 1, 0, 0, 0, 0, 0},
      {{"a", "", "b"}, 1, 0, 0, 0, 0, 0},
      {{"a", "to", "b", "c"}, -1, 1, 1, 0, 0, 0},
      {{"a", "to", "b", "/CONF"}, -1, 1, 1, 0, 0, 0},
      {{"a", "to", "b", "\\confirm"}, -1, 1, 1, 0, 0, 0},
      {{"a", "to", "b", "s", "T", "/p", "sub", "s"}, -1, 1, 0, 1, 1, 1},
      {{"a", "to", "b", "confirms"}, 1, 0, 0, 0, 0, 0},
      {{"a", "to", "b", "/"}, 1, 0, 0, 0, 0, 0},
      {{"a", "to", "b", "x"}, 1, 0, 0, 0, 0, 0},
      {{"a", "to", "b", "//c"}, 1, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    SetUp();
    EXPECT_EQ(read_words(c.arguments), c.status);
    if (c.status == -1) {
      EXPECT_EQ(fake().console_output, "");
      EXPECT_EQ(run.options.operation, c.operation);
      EXPECT_EQ(run.options.confirm, c.confirm);
      EXPECT_EQ(run.options.print, c.print);
      EXPECT_EQ(run.options.subdirectory, c.subdirectory);
      EXPECT_EQ(run.options.touched, c.touched);
    } else {
      EXPECT_EQ(fake().console_output, kUsageScreen);
    }
  }
}

TEST_F(RunDriver, PrintBeforeABadOptionSendsTheUsageToThePrinter) {
  EXPECT_EQ(read_words({"a", "to", "b", "print", "bogus"}), 1);
  EXPECT_EQ(fake().console_output, kUsageScreen);
  EXPECT_EQ(fake().printer_output, kUsageScreen);
}

TEST_F(RunDriver, MallocErrorEndsAtOnce) {
  fake().allocate_fails = true;
  fake().preferred_connection = 2;
  EXPECT_EQ(run_main({"sys:public", "to", "sys:archive"}), 1);
  EXPECT_EQ(fake().console_output, "Malloc error\n\a");
  EXPECT_TRUE(fake().requests.empty());
}

TEST_F(RunDriver, OverlongPathArgumentIsRefusedAsAPathNotFound) {
  fake().preferred_connection = 2;
  const std::string long_path = "sys:" + std::string(124, 'p');  // 128 characters
  EXPECT_EQ(run_main({long_path, "to", "sys:archive"}), 1);
  EXPECT_EQ(fake().console_output, "Path specification " + long_path +
                                       " not found\n\aAbnormal termination of Brenlow\n\a");
  EXPECT_EQ(fake().preferred_connection, 2);
  EXPECT_EQ(fake().released.size(), 1u);
}

TEST_F(RunDriver, EndRunSetsTheConnectionBackAndReleasesTheBuffer) {
  for (uint16_t code : {0, 1}) {
    SCOPED_TRACE(code);
    SetUp();
    run.saved_connection = 4;
    fake().preferred_connection = 1;
    void* block = platform->dos_allocate(32768);
    run.copy_buffer = static_cast<uint8_t*>(block);
    EXPECT_EQ(status_of([code] { end_run(code); }), code);
    EXPECT_EQ(fake().console_output, code ? "Abnormal termination of Brenlow\n\a" : "");
    EXPECT_EQ(fake().preferred_connection, 4);
    ASSERT_EQ(fake().released.size(), 1u);
    EXPECT_EQ(fake().released[0], block);
  }
}

// Directories may hold more files than a 16-bit count: the summary shows the
// real counts, and a multiple of 65536 files not processed is still reported.
TEST_F(RunDriver, SummaryCountsDoNotWrap) {
  struct Case {
    uint16_t operation;
    uint32_t processed, not_processed;
    const char* screen;
  };
  const Case cases[] = {
      {1, 5, 0, "Brenlow completed, 5 files archived\n\a"},
      {1, 100000, 65536,
       "65536 files were not processed\n\aBrenlow completed, 100000 files archived\n\a"},
      {0, 70000, 2, "2 files were not processed\n\aBrenlow complete, 70000 files restored\n\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    SetUp();
    run.options.operation = c.operation;
    run.totals.files_processed = c.processed;
    run.totals.files_not_processed = c.not_processed;
    show_summary();
    EXPECT_EQ(fake().console_output, c.screen);
  }
}

TEST_F(RunDriver, EndRunMarksTheFilesArchivedSoFar) {
  for (uint16_t code : {0, 1}) {
    SCOPED_TRACE(code);
    SetUp();
    run.log_handle = 8;
    int commits = 0;
    fake().dos_commit = [&commits](uint16_t handle) -> uint16_t {
      EXPECT_EQ(handle, 8);
      ++commits;
      return 0;
    };
    fake().shell_request = [](uint8_t, const uint8_t*, uint8_t*) -> uint8_t { return 0; };
    PendingMark mark = {};
    std::strcpy(mark.path, "SYS:PUBLIC/MAC/PICTURE");
    mark.connection = 1;
    add_pending_mark(&mark);
    EXPECT_EQ(status_of([code] { end_run(code); }), code);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(pending_mark_count(), 0);
    ASSERT_EQ(fake().requests.size(), 1u);  // the mark, after the commit
  }
}

// The log as a file in memory behind the fake DOS calls.
class LogOpening : public RunDriver {
 protected:
  void SetUp() override {
    RunDriver::SetUp();
    exists = false;
    can_create = true;
    truncation_works = true;
    contents.clear();
    position = 0;
    writes = 0;
    opened_path.clear();
    created_path.clear();
    opened_access = -1;
    fake().dos_open = [this](const char* path, uint8_t access, uint16_t* handle) -> uint16_t {
      opened_path = path;
      opened_access = access;
      if (!exists) return 2;
      position = 0;
      *handle = 8;
      return 0;
    };
    fake().dos_create = [this](const char* path, uint16_t attributes,
                               uint16_t* handle) -> uint16_t {
      created_path = path;
      EXPECT_EQ(attributes, 0);
      if (exists || !can_create) return 5;
      exists = true;
      *handle = 9;
      return 0;
    };
    fake().dos_seek = [this](uint16_t, uint32_t offset, uint8_t origin, uint32_t* at) -> uint16_t {
      position = origin == 2 ? contents.size() + offset : offset;
      *at = static_cast<uint32_t>(position);
      return 0;
    };
    fake().dos_write = [this](uint16_t, const void* buffer, uint16_t count,
                              uint16_t* done) -> uint16_t {
      ++writes;
      if (count == 0) {
        if (truncation_works) contents.resize(position);
      } else {
        contents.resize(std::max(contents.size(), position + count));
        std::memcpy(contents.data() + position, buffer, count);
        position += count;
      }
      *done = count;
      return 0;
    };
  }

  bool exists = false;
  bool can_create = true;
  bool truncation_works = true;
  std::string contents;
  size_t position = 0;
  int writes = 0;
  std::string opened_path;
  std::string created_path;
  int opened_access = -1;
};

TEST_F(LogOpening, AnExistingLogIsAppendedToAfterItsLastWholeRecord) {
  const struct {
    size_t length;
    size_t kept;
    int writes;
  } cases[] = {{0, 0, 0}, {256, 256, 0}, {300, 256, 1}, {50, 0, 1}, {383, 256, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    SetUp();
    exists = true;
    contents = std::string(c.length, 'r');
    EXPECT_EQ(status_of([] { open_archive_log("SYS:ARCHIVE/Brenlow.log"); }), -1);
    EXPECT_EQ(opened_path, "SYS:ARCHIVE/Brenlow.log");
    EXPECT_EQ(opened_access, 1);
    EXPECT_EQ(run.log_handle, 8);
    EXPECT_EQ(run.log_has_header, 1);
    EXPECT_EQ(contents, std::string(c.kept, 'r'));
    EXPECT_EQ(position, c.kept);
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(created_path, "");
    EXPECT_EQ(run.totals.log_bytes_written, 0);
  }
}

TEST_F(LogOpening, ATornTailThatCannotBeCutEndsTheRun) {
  exists = true;
  truncation_works = false;
  contents = std::string(300, 'r');
  EXPECT_EQ(status_of([] { open_archive_log("SYS:ARCHIVE/Brenlow.log"); }), 1);
  EXPECT_EQ(fake().console_output,
            "File write error on file Brenlow.log\n\aAbnormal termination of Brenlow\n\a");
  EXPECT_EQ(contents.size(), 300u);
}

TEST_F(LogOpening, AMissingLogIsCreatedWithoutAHeader) {
  EXPECT_EQ(status_of([] { open_archive_log("SYS:ARCHIVE/Brenlow.log"); }), -1);
  EXPECT_EQ(created_path, "SYS:ARCHIVE/Brenlow.log");
  EXPECT_EQ(run.log_handle, 9);
  EXPECT_EQ(run.log_has_header, 0);
  EXPECT_EQ(writes, 0);
}

TEST_F(LogOpening, FailuresNameTheFullPath) {
  can_create = false;
  EXPECT_EQ(status_of([] { open_archive_log("SYS:ARCHIVE/Brenlow.log"); }), 1);
  EXPECT_EQ(fake().console_output,
            "Can't create file SYS:ARCHIVE/Brenlow.log\n\aAbnormal termination of Brenlow\n\a");

  SetUp();
  EXPECT_EQ(status_of([] { open_restore_log("SYS:ARCHIVE/Brenlow.log"); }), 1);
  EXPECT_EQ(opened_access, 0);
  EXPECT_EQ(fake().console_output,
            "Can't open file SYS:ARCHIVE/Brenlow.log\n\aAbnormal termination of Brenlow\n\a");
  EXPECT_EQ(created_path, "");
}

TEST_F(LogOpening, RestoreOpensForReadingOnly) {
  exists = true;
  contents = std::string(128, 'r');
  EXPECT_EQ(status_of([] { open_restore_log("SYS:ARCHIVE/Brenlow.log"); }), -1);
  EXPECT_EQ(opened_access, 0);
  EXPECT_EQ(run.log_handle, 8);
  EXPECT_EQ(writes, 0);
}

}  // namespace
