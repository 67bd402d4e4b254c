// Pending marks over the fake: files are marked archived in groups, after
// the archive files and the log are committed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_walk.h"
#include "archive/pending_marks.h"
#include "fake_platform.h"
#include "frontend/run_state.h"
#include "request_codes.h"

namespace {

using namespace request_code;

class PendingMarks : public ::testing::Test {
 protected:
  RunState run{};

  void SetUp() override {
    run = RunState{};
    install_fake_platform();
    EXPECT_EQ(flush_pending_marks(run), RunStep::kGoesOn);  // nothing left from another test
    run = RunState{};
    run.log_handle = 7;
    fake().dos_commit = [this](uint16_t handle) -> uint16_t {
      EXPECT_EQ(handle, 7);
      events.push_back("commit");
      return commit_code;
    };
    fake().shell_request = [this](uint8_t service, const uint8_t* request, uint8_t* reply) {
      if (service == kFileService && request[2] == kSetFileInfo) {
        events.push_back("mark " + std::to_string(fake().preferred_connection));
        if (++marks == failing_mark) return uint8_t{0xA1};
      }
      reply[0] = reply[1] = 0;
      return uint8_t{0};
    };
    fake().preferred_connection = 1;
  }
  void add(int n, ConnectionId connection = 2, uint64_t fork_bytes = 0) {
    for (int i = 0; i < n; ++i) {
      PendingMark mark{};
      std::snprintf(mark.path, sizeof mark.path, "SYS:PUBLIC/F%d", i);
      mark.connection = connection;
      mark.fork_bytes = fork_bytes;
      EXPECT_EQ(add_pending_mark(run, &mark), RunStep::kGoesOn);
    }
  }
  std::vector<std::string> events;
  uint16_t commit_code = 0;
  int marks = 0;
  int failing_mark = 0;  // the mark that fails, from 1 (0: none)
};

TEST_F(PendingMarks, MarkedInGroupsAfterTheCommit) {
  add(kPendingMarkCapacity - 1);
  EXPECT_TRUE(events.empty());  // nothing marked before the commit
  add(1);  // the list is full: the archive files' commit, the log's, then every mark
  ASSERT_EQ(events.size(), static_cast<size_t>(kPendingMarkCapacity) + 2);
  EXPECT_EQ(events[0], "commit");
  EXPECT_EQ(events[1], "commit");
  EXPECT_EQ(events[2], "mark 2");  // on the source connection
  EXPECT_EQ(pending_mark_count(), 0);
  // The previous selection is put back.
  EXPECT_EQ(fake().preferred_connection, 1);

  events.clear();
  add(3);
  EXPECT_EQ(flush_pending_marks(run), RunStep::kGoesOn);
  EXPECT_EQ(events, (std::vector<std::string>{"commit", "commit", "mark 2", "mark 2", "mark 2"}));
  EXPECT_EQ(flush_pending_marks(run), RunStep::kGoesOn);  // nothing pending: no commit
  EXPECT_EQ(events.size(), 5u);
}

// Large files end their group sooner: once the forks archived in it reach
// kCommitGroupBytes, and the next group counts from nothing.
TEST_F(PendingMarks, GroupOfLargeFilesEndsAtItsBytes) {
  const uint64_t third = kCommitGroupBytes / 3 + 1;
  add(2, 2, third);
  EXPECT_TRUE(events.empty());
  add(1, 2, third);
  EXPECT_EQ(events, (std::vector<std::string>{"commit", "commit", "mark 2", "mark 2", "mark 2"}));
  events.clear();
  add(2, 2, third);
  EXPECT_TRUE(events.empty());
  add(1, 2, kCommitGroupBytes - 2 * third - 1);  // one byte short
  EXPECT_TRUE(events.empty());
  add(1, 2, 1);
  EXPECT_EQ(events.size(), 6u);
}

TEST_F(PendingMarks, FailedMarkIsReportedAndTheOthersAreMarked) {
  failing_mark = 2;
  add(3);
  EXPECT_EQ(flush_pending_marks(run), RunStep::kGoesOn);
  EXPECT_EQ(events, (std::vector<std::string>{"commit", "commit", "mark 2", "mark 2", "mark 2"}));
  EXPECT_EQ(fake().console_output, "File write error on file SYS:PUBLIC/F1\n\a");
  EXPECT_EQ(run.run_failed, 1);
}

TEST_F(PendingMarks, FailedCommitMarksNothing) {
  commit_code = 5;
  add(3);
  EXPECT_EQ(flush_pending_marks(run), RunStep::kGoesOn);
  EXPECT_EQ(events, (std::vector<std::string>{"commit"}));
  EXPECT_EQ(pending_mark_count(), 0);
  EXPECT_EQ(run.run_failed, 1);
}

}  // namespace
