// The run driver: option words, the command line, the log opening and end_run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_walk.h"
#include "archive/pending_marks.h"
#include "fake_dos_files.h"
#include "fake_platform.h"
#include "frontend/run_driver.h"
#include "frontend/run_state.h"
#include "local/local.h"

namespace {

// The refusal screen is three messages in a row: the banner, the usage text and the example, whose
// bell ends it.
const std::string kUsageScreen =
    "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n"
    "Usage: brenlow directory_path OPERATOR archive_directory_path [OPTIONS]\n"
    "     OPERATOR: to (archive) | from (restore)\n"
    "     OPTIONS: confirm, print, subdirectory, touched (on archive only)\n\n"
    "for example... brenlow sys:public/*.dat to sys:archive print subdirectory\n\a";

class RunDriver : public ::testing::Test {
 protected:
  RunState run{};

  void SetUp() override {
    run = RunState{};
    install_fake_platform();
  }

  // The list starts with the directory path, not the program name. The result is the exit status,
  // or -1 when the command returns without ending the run.
  static int run_main(std::vector<std::string> arguments) {
    return exit_status_of_command(brenlow_main, std::move(arguments));
  }

  int read_words(std::vector<std::string> arguments) {
    return exit_status_of_command(
        [this](int argc, char** argv) { read_operator_and_options(run, argc, argv); },
        std::move(arguments));
  }
};

TEST(MatchOptionWord, PrefixOfAtLeastTheMinimum) {
  // The argument has to be a prefix of the word with at least minimum characters: "hel" fails with
  // minimum 4, "confirms" is longer than its word, and an empty argument passes with minimum 0.
  // Case is ignored for ASCII letters but not for 0xC9 and 0xE9, which are a letter pair in
  // Latin-1.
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
  // Fewer than three words, or help as the first word, gives the usage screen. No connection may
  // have been selected and no request sent by then, so there is nothing to undo.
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
  // Options take effect as they are read, left to right: print is already set when "bogus" is
  // refused, so the usage text goes to both outputs.
  EXPECT_EQ(read_words({"a", "to", "b", "print", "bogus"}), 1);
  EXPECT_EQ(fake().console_output, kUsageScreen);
  EXPECT_EQ(fake().printer_output, kUsageScreen);
}

TEST_F(RunDriver, MallocErrorEndsAtOnce) {
  // The three words are valid, so the run gets as far as the allocation. Its failure shows no
  // abnormal termination line, unlike end_run(1), and comes before any request is sent.
  fake().allocate_fails = true;
  fake().preferred_connection = 2;
  EXPECT_EQ(run_main({"sys:public", "to", "sys:archive"}), 1);
  EXPECT_EQ(fake().console_output, "Malloc error\n\a");
  EXPECT_TRUE(fake().requests.empty());
}

TEST_F(RunDriver, OverlongPathArgumentIsRefusedAsAPathNotFound) {
  // The buffer is already allocated when the path is refused, so this end has to clean up: the
  // buffer is released once and the connection is 2 afterwards.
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
    EXPECT_EQ(exit_status_of([this, code] { end_run(run, code); }), code);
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
    show_summary(run);
    EXPECT_EQ(fake().console_output, c.screen);
  }
}

TEST_F(RunDriver, EndRunMarksTheFilesArchivedSoFar) {
  for (uint16_t code : {0, 1}) {
    SCOPED_TRACE(code);
    SetUp();
    FakeDosFiles dos;
    dos.install();
    dos.open_as(8, "SYS:ARCHIVE/Brenlow.log", kOpenWrite);
    run.log_handle = 8;
    fake().shell_request = [](uint8_t, const uint8_t*, uint8_t*) -> uint8_t { return 0; };
    PendingMark mark = {};
    std::strcpy(mark.path, "SYS:PUBLIC/MAC/PICTURE");
    mark.connection = 1;
    EXPECT_EQ(add_pending_mark(run, &mark), RunStep::kGoesOn);
    run.end_step = flush_pending_marks;  // as the archive walk sets it
    EXPECT_EQ(exit_status_of([this, code] { end_run(run, code); }), code);
    // The archive files' commit, the log's, then the mark.
    EXPECT_EQ(dos.commits, (std::vector<uint16_t>{8, 8}));
    EXPECT_EQ(pending_mark_count(), 0);
    ASSERT_EQ(fake().requests.size(), 1u);
  }
}

// The end step a walk registered runs once on the way out; one that ends
// the run turns any ending into an abnormal one, told once.
TEST_F(RunDriver, EndRunRunsTheRegisteredEndStepOnce) {
  static int runs;
  RunStep (*goes_on)(RunState&) = [](RunState&) {
    ++runs;
    return RunStep::kGoesOn;
  };
  RunStep (*ends)(RunState&) = [](RunState&) {
    ++runs;
    return RunStep::kEndsRunTold;
  };
  struct Case {
    RunStep (*step)(RunState&);
    uint16_t code;
    int status;
    const char* screen;
  };
  const Case cases[] = {
      {nullptr, 0, 0, ""},
      {goes_on, 2, 2, ""},
      {ends, 0, 1, "Abnormal termination of Brenlow\n\a"},
      {ends, 1, 1, "Abnormal termination of Brenlow\n\a"},
  };
  for (const Case& c : cases) {
    SetUp();
    runs = 0;
    run.end_step = c.step;
    const uint16_t code = c.code;
    EXPECT_EQ(exit_status_of([this, code] { end_run(run, code); }), c.status);
    EXPECT_EQ(fake().console_output, c.screen);
    EXPECT_EQ(runs, c.step != nullptr ? 1 : 0);
  }
}

// The log as a file in memory behind the fake DOS calls, with the recorder
// around the fake for faults.
class LogOpening : public RunDriver {
 protected:
  void SetUp() override {
    RunDriver::SetUp();
    dos.install();
    install_recording_platform(platform);
  }
  void TearDown() override { install_fake_platform(); }

  static constexpr const char* kLog = "SYS:ARCHIVE/Brenlow.log";
  std::string& contents() { return dos.files[kLog]; }
  // The one open of the log, as it was asked for.
  FakeDosFiles::Open only_open() {
    EXPECT_EQ(dos.opens.size(), 1u);
    // EXPECT_EQ does not stop the test, so with no open recorded this returns an empty path and
    // access 0xFF instead of calling back() on an empty vector.
    return dos.opens.empty() ? FakeDosFiles::Open{"", 0xFF} : dos.opens.back();
  }

  FakeDosFiles dos;
};

TEST_F(LogOpening, AnExistingLogIsAppendedToAfterItsLastWholeRecord) {
  const struct {
    size_t length;
    size_t kept;
    size_t writes;
  } cases[] = {{0, 0, 0}, {256, 256, 0}, {300, 256, 1}, {50, 0, 1}, {383, 256, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    SetUp();
    contents() = std::string(c.length, 'r');
    EXPECT_EQ(exit_status_of([this] { open_archive_log(run, kLog); }), -1);
    EXPECT_EQ(only_open().path, kLog);
    EXPECT_EQ(only_open().access, kOpenWrite);
    EXPECT_EQ(run.log_handle, dos.handle_of(kLog));
    EXPECT_EQ(run.log_has_header, 1);
    EXPECT_EQ(contents(), std::string(c.kept, 'r'));
    EXPECT_EQ(dos.position(static_cast<uint16_t>(run.log_handle)), c.kept);
    EXPECT_EQ(dos.writes.size(), c.writes);
    EXPECT_TRUE(dos.creates.empty());
    EXPECT_EQ(run.totals.log_bytes_written, 0);
  }
}

TEST_F(LogOpening, ATornTailThatCannotBeCutEndsTheRun) {
  dos.zero_write_truncates = false;
  contents() = std::string(300, 'r');
  EXPECT_EQ(exit_status_of([this] { open_archive_log(run, kLog); }), 1);
  EXPECT_EQ(fake().console_output,
            "File write error on file Brenlow.log\n\aAbnormal termination of Brenlow\n\a");
  EXPECT_EQ(contents().size(), 300u);
}

TEST_F(LogOpening, AMissingLogIsCreatedWithoutAHeader) {
  EXPECT_EQ(exit_status_of([this] { open_archive_log(run, kLog); }), -1);
  ASSERT_EQ(dos.creates.size(), 1u);
  EXPECT_EQ(dos.creates[0].path, kLog);
  EXPECT_EQ(dos.creates[0].attributes, 0);
  EXPECT_EQ(run.log_handle, dos.handle_of(kLog));
  EXPECT_EQ(run.log_has_header, 0);
  EXPECT_TRUE(dos.writes.empty());
}

TEST_F(LogOpening, FailuresNameTheFullPath) {
  recording().fail_call(PlatformEntry::kDosCreate, 0, 5);
  EXPECT_EQ(exit_status_of([this] { open_archive_log(run, kLog); }), 1);
  EXPECT_EQ(fake().console_output,
            "Can't create file SYS:ARCHIVE/Brenlow.log\n\aAbnormal termination of Brenlow\n\a");

  SetUp();
  EXPECT_EQ(exit_status_of([this] { open_restore_log(run, kLog); }), 1);
  EXPECT_EQ(only_open().access, kOpenRead);
  EXPECT_EQ(fake().console_output,
            "Can't open file SYS:ARCHIVE/Brenlow.log\n\aAbnormal termination of Brenlow\n\a");
  EXPECT_TRUE(dos.creates.empty());
}

TEST_F(LogOpening, RestoreOpensForReadingOnly) {
  contents() = std::string(128, 'r');
  EXPECT_EQ(exit_status_of([this] { open_restore_log(run, kLog); }), -1);
  EXPECT_EQ(only_open().access, kOpenRead);
  EXPECT_EQ(run.log_handle, dos.handle_of(kLog));
  EXPECT_TRUE(dos.writes.empty());
}

}  // namespace
