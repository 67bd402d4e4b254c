// Whole brenlow runs in this process over the stand-in on a temporary
// workstation, for unit tests of the run sequence and the two walks.
//
// The workstation: server FS1 with volume SYS holding PUBLIC/MAC and ARCHIVE,
// drive F mapped to the volume's root and current, and (when asked for) local
// drive C rooted at <root>/c_drive holding LOCAL. A test may change ws.config
// before start().
//
// start() starts the stand-in and installs the recording platform
// (fake_platform.h) around a copy of its record in which dos_exit throws
// FakeExit, the console is captured into console_output() and keys come from
// the string given to run_main (the default key once it is empty). Each run
// begins with an empty record; faults set on recording() act on the runs
// (walk_run.h sets the faults a walk meets).
//
//   class MyRun : public standin_test::InProcessRun {
//    protected:
//     MyRun() : InProcessRun(/*local_drive=*/true, /*default_key=*/'N') {}
//   };
//   ...
//   start();
//   recording().fail_call(PlatformEntry::kDosCommit, 1, 5);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/platform.h"
#include "standin_fixture.h"

namespace standin_test {

class InProcessRun : public ::testing::Test {
 protected:
  // local_drive: map drive C as well; default_key: what read_key answers
  // once the keys are used up.
  InProcessRun(bool local_drive, uint8_t default_key);
  ~InProcessRun() override;  // stops the stand-in before the wrapped record goes

  // Lays out the workstation.
  void SetUp() override;

  // Starts the stand-in and installs the recorder around the wrapped record (see above).
  void start();

  // Runs brenlow_main with "brenlow" and the arguments, answering its key
  // reads from keys; the exit status (-1 when it returned without exiting).
  // The recorder's record is emptied first; its faults stay.
  // Checks that the run left the preferred connection as it found it; fails
  // the test when start() has not succeeded.
  int run_main(std::vector<std::string> arguments, const std::string& keys = "");

  // Everything the last run wrote to the console.
  const std::string& console_output() const { return console_output_; }
  // What a walk showed: the console output from after the start prompt to
  // before the summary, which begins with summary_start or with the count
  // of files not processed (the whole rest when neither comes; "<no start>"
  // when the prompt never came).
  std::string between_start_and_summary(const std::string& summary_start) const;
  // What the last run wrote to the console after the call numbered call in
  // the recorder's order (recording().order).
  std::string console_output_after(size_t call) const;

  TempWorkstation ws;
  uint8_t preferred_before = 0;  // the preferred connection as the last run began

 private:
  static void capture(const char* text, size_t length);
  static uint8_t next_key();

  const bool local_drive_;
  const uint8_t default_key_;
  Platform record_ = {};
  const Platform* inner_ = nullptr;
  std::string console_output_;
  // Per console write: its number in the recorder's order, and where its
  // text begins in console_output_.
  std::vector<std::pair<size_t, size_t>> console_writes_;
  std::string keys_;
};

}  // namespace standin_test
