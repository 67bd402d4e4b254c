// Whole runs of the driver in this process, over the stand-in on a temporary
// workstation: the endings of the run sequence and the log it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/log.h"
#include "inprocess_run.h"

namespace {

// The stand-in's record with the ending, the screen and the keys taken over
// by the test; every key read past the given keys answers a space.
class DriverRun : public standin_test::InProcessRun {
 protected:
  DriverRun() : InProcessRun(/*local_drive=*/true, /*default_key=*/' ') {}

  std::string log() const { return ws.read_file("FS1/SYS/ARCHIVE/BRENLOW.LOG"); }
  bool log_exists() const { return ws.exists("FS1/SYS/ARCHIVE/BRENLOW.LOG"); }
};

const std::string kAbnormal = "Abnormal termination of Brenlow\n\a";

TEST_F(DriverRun, FaultsBeforeTheWorkEndAbnormally) {
  start();
  const struct {
    std::vector<std::string> arguments;
    std::string screen;
  } cases[] = {
      // The source path is resolved before the operator is looked at.
      {{"sys:nowhere", "bogus", "sys:archive"},
       "Path specification sys:nowhere not found\n\a" + kAbnormal},
      // A leading '/' does not make the help word.
      {{"/help", "a", "b"}, "Path specification /help not found\n\a" + kAbnormal},
      {{"c:local", "to", "sys:archive"}, "Local source drive not allowed\n\a" + kAbnormal},
      {{"sys:public/mac", "to", "sys:archive/*.dat"},
       "The destination path spec cannot have a file spec (*.DAT)\n\a" + kAbnormal},
      {{"sys:public/mac", "to", "sys:nowhere"},
       "Path specification sys:nowhere not found\n\a" + kAbnormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[2]);
    EXPECT_EQ(run_main(c.arguments), 1);
    EXPECT_EQ(console_output(), c.screen);
  }
  EXPECT_FALSE(log_exists());
}

TEST_F(DriverRun, OldShellIsRefused) {
  ws.config.shell_major = 2;
  ws.config.shell_minor = 14;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 1);
  EXPECT_EQ(console_output(),
            "Kestrix 2.15 on server FS1 and workstation shell 2.15 required\n\a" + kAbnormal);
}

// What the screen shows from the banner to the start prompt's line ends.
std::string description_prefix(const std::string& description) {
  return "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n" + description;
}

TEST_F(DriverRun, EmptyArchiveRunsAndTheLogTheyLeave) {
  start();
  // First run into an empty archive directory: the log is created and stays empty.
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 0);
  const std::string head =
      description_prefix("Archiving from FS1/SYS:PUBLIC/MAC/* to FS1/SYS:ARCHIVE\n");
  EXPECT_EQ(console_output().substr(0, head.size()), head);
  EXPECT_NE(console_output().find("\nPress any key to begin...\n\n"), std::string::npos);
  EXPECT_NE(console_output().find("\nExecuted on "), std::string::npos);
  const std::string tail = "Brenlow completed, 0 files archived\n\a";
  ASSERT_GE(console_output().size(), tail.size());
  EXPECT_EQ(console_output().substr(console_output().size() - tail.size()), tail);
  EXPECT_TRUE(log_exists());
  EXPECT_EQ(log().size(), 0u);

  // A second run counts the empty log as having its header: one date record.
  EXPECT_EQ(run_main({"sys:public/mac", "archive", "sys:archive"}), 0);
  std::string second = log();
  ASSERT_EQ(second.size(), 128u);
  EXPECT_EQ(static_cast<uint8_t>(second[0]), kLogTextRecord);
  EXPECT_EQ(second[20], '\0');

  // A torn record left by an earlier crash is cut before the run appends.
  ws.write_file("FS1/SYS/ARCHIVE/BRENLOW.LOG", second + std::string(50, 'x'));
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 0);
  const std::string third = log();
  ASSERT_EQ(third.size(), 256u);
  EXPECT_EQ(third.substr(0, 128), second);
  EXPECT_EQ(static_cast<uint8_t>(third[128]), kLogTextRecord);
}

TEST_F(DriverRun, RestoreWithoutALogCannotOpenIt) {
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "from", "sys:archive"}), 1);
  const std::string end = "Can't open file SYS:ARCHIVE/Brenlow.log\n\a" + kAbnormal;
  ASSERT_GE(console_output().size(), end.size());
  EXPECT_EQ(console_output().substr(console_output().size() - end.size()), end);
  EXPECT_EQ(console_output().rfind(
                description_prefix("Restoring to FS1/SYS:PUBLIC/MAC/* from FS1/SYS:ARCHIVE\n"), 0),
            0u);
  EXPECT_FALSE(log_exists());
}

TEST_F(DriverRun, ArchiveOnALocalDrive) {
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "c:local"}), 0) << console_output();
  EXPECT_EQ(console_output().rfind(
                description_prefix("Archiving from FS1/SYS:PUBLIC/MAC/* to C:/LOCAL\n"), 0),
            0u)
      << console_output();
  EXPECT_TRUE(ws.exists("c_drive/LOCAL/BRENLOW.LOG") || ws.exists("c_drive/LOCAL/Brenlow.log"));
}

}  // namespace

namespace {

TEST_F(DriverRun, PrintCopiesTheWholeRunToThePrinter) {
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "/p", "s"}), 0);
  EXPECT_NE(console_output().find("Brenlow completed, 0 files archived\n\a"), std::string::npos);
  EXPECT_EQ(ws.read_file("printer.prn"), console_output());
}

}  // namespace
