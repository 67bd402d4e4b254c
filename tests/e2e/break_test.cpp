// Ctrl-Break (SIGINT) and SIGTERM sent to the running program at a prompt,
// where it is waiting, so that the moment of the signal is known.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e_harness.h"

namespace {

using e2e::archived_summary;
using e2e::heading;
using e2e::kAbnormal;
using e2e::prelude;
using e2e::Step;
using e2e::TempWorkstation;

const char kToArchive[] = "Archiving from FS1/SYS:PUBLIC/MAC/* to FS1/SYS:ARCHIVE\n";
const std::vector<std::string> kConfirmArgs = {"sys:public/mac", "to", "sys:archive", "confirm"};

struct BreakCase {
  const char* name;
  std::vector<Step> steps;
  std::string lines;  // after the heading
  int status;
  int term_signal;
  std::vector<std::string> archived;  // DOS names marked archived on the server
  size_t log_size;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
  *os << c.name;
}

class BreakTest : public testing::TestWithParam<BreakCase> {};

TEST_P(BreakTest, SignalAtAPrompt) {
  const BreakCase& c = GetParam();
  TempWorkstation ws;
  std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
    ASSERT_TRUE(ws.put(mac, name, {"data", "rsrc", e2e::finder_info("TEXT", "ttxt")}));
  }
  e2e::RunResult r = ws.brenlow_steps(kConfirmArgs, c.steps);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_TRUE(r.steps_done) << r.out;
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.term_signal, c.term_signal);
  if (c.term_signal == 0) {
    EXPECT_EQ(r.transcript(), prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + c.lines);
  } else if (!c.lines.empty()) {
    EXPECT_EQ(r.transcript(), c.lines);
  }
  EXPECT_EQ(e2e::read_host_file(archive + "/BRENLOW.LOG").value_or("").size(), c.log_size);
  auto entries = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", nullptr);
  ASSERT_EQ(entries.size(), 3u);
  for (const e2e::ServerView& v : entries) {
    bool marked = false;
    for (const std::string& a : c.archived) marked |= a == v.dos_name;
    EXPECT_EQ(v.attributes & e2e::kArchiveNeeded, marked ? 0 : e2e::kArchiveNeeded) << v.dos_name;
  }
}

const Step kStart = {"Press any key to begin...", "x", 0, false};
const Step kYesToA = {"A.DAT        Y/N?", "y", 0, false};

INSTANTIATE_TEST_SUITE_P(
    Signals, BreakTest,
    testing::Values(
        // The stop question at the end of input answers yes; the interrupted
        // prompt then takes one more key and answers no without echo.
        BreakCase{"BreakAnsweredYes",
                  {kStart,
                   kYesToA,
                   {"B.DAT        Y/N?", "", SIGINT, false},
                   {"Stop Brenlow Y/N?", "", 0, true}},
                  std::string("A.DAT        Y/N?Y\nB.DAT        Y/N?\nStop Brenlow Y/N?Y\n") +
                      archived_summary(1) + kAbnormal,
                  1,
                  0,
                  {"A.DAT"},
                  512},
        BreakCase{"BreakAnsweredYesByKey",
                  {kStart,
                   kYesToA,
                   {"B.DAT        Y/N?", "", SIGINT, false},
                   {"Stop Brenlow Y/N?", "y", 0, false},
                   {"Y\n", "y", 0, true}},
                  std::string("A.DAT        Y/N?Y\nB.DAT        Y/N?\nStop Brenlow Y/N?Y\n") +
                      archived_summary(1) + kAbnormal,
                  1,
                  0,
                  {"A.DAT"},
                  512},
        // Answered no: the prompt waits for its own key again and the run goes on.
        BreakCase{"BreakAnsweredNo",
                  {kStart,
                   kYesToA,
                   {"B.DAT        Y/N?", "", SIGINT, false},
                   {"Stop Brenlow Y/N?", "ny", 0, false},
                   {"C.DAT        Y/N?", "n", 0, true}},
                  std::string("A.DAT        Y/N?Y\nB.DAT        Y/N?\nStop Brenlow Y/N?N\nY\n"
                              "C.DAT        Y/N?N\n\n") +
                      archived_summary(2),
                  0,
                  0,
                  {"A.DAT", "B.DAT"},
                  640},
        // SIGTERM stops without asking; the open prompt answers no.
        BreakCase{
            "TerminateAtPrompt",
            {kStart, kYesToA, {"B.DAT        Y/N?", "", SIGTERM, false}},
            std::string("A.DAT        Y/N?Y\nB.DAT        Y/N?") + archived_summary(1) + kAbnormal,
            1,
            0,
            {"A.DAT"},
            512},
        // Before the start key Ctrl-Break ends the program at once.
        BreakCase{"BreakBeforeStart",
                  {{"Press any key to begin...", "", SIGINT, false}},
                  std::string(e2e::kBanner) + kToArchive + "Executed on <date>\n" +
                      "Press any key to begin...",
                  -1,
                  SIGINT,
                  {},
                  0},
        // A second Ctrl-Break while the stop question is open ends it at once;
        // what was archived before the question waited is in the log and marked.
        BreakCase{"SecondBreakEndsAtOnce",
                  {kStart,
                   kYesToA,
                   {"B.DAT        Y/N?", "", SIGINT, false},
                   {"Stop Brenlow Y/N?", "", SIGINT, false}},
                  "",
                  -1,
                  SIGINT,
                  {"A.DAT"},
                  384}),
    [](const testing::TestParamInfo<BreakCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// A signal during the copy of a large file: the file in hand is finished
// (archive file, record, mark), then the walk stops before the next file.
struct CopyBreakCase {
  const char* name;
  int signal;
  std::string question;  // what the signal shows
};

void PrintTo(const CopyBreakCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyBreakTest : public testing::TestWithParam<CopyBreakCase> {};

TEST_P(CopyBreakTest, FileInHandIsFinished) {
  const CopyBreakCase& c = GetParam();
  TempWorkstation ws;
  std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  std::string local = ws.path("c/ARCHIVE");
  e2e::make_host_dirs(local);
  std::string big(24 << 20, 'b');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  ASSERT_TRUE(ws.put(mac, "BIG", {big, "rsrc", e2e::finder_info("TEXT", "ttxt")}));
  ASSERT_TRUE(ws.put(mac, "SMALL", {"s", "r", e2e::finder_info("TEXT", "ttxt")}));
  // The buffer copy to a local drive passes through the program piece by piece.
  e2e::RunResult r = ws.brenlow_steps(
      {"sys:public/mac", "to", "c:/archive"},
      {{"Press any key to begin...", "x", 0, true}, {"BIG          \n", "", c.signal, false}});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.transcript(), prelude("Archiving from FS1/SYS:PUBLIC/MAC/* to C:/ARCHIVE\n") +
                                heading("SYS:PUBLIC/MAC") + "BIG          \n" + c.question +
                                archived_summary(1) + kAbnormal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(e2e::read_host_file(local + "/BIG").value_or("") == big + "rsrc", true);
  EXPECT_FALSE(e2e::host_exists(local + "/SMALL"));
  e2e::ParsedLog log = e2e::parse_log(e2e::read_host_file(local + "/BRENLOW.LOG").value_or(""));
  ASSERT_EQ(log.records.size(), 4u);
  EXPECT_EQ(log.records[2].file.dos_name, "BIG");
  auto entries = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", nullptr);
  const e2e::ServerView* b = e2e::find_entry(entries, "BIG");
  const e2e::ServerView* s = e2e::find_entry(entries, "SMALL");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(b->attributes & e2e::kArchiveNeeded, 0);
  EXPECT_EQ(b->archived_at, log.records[2].file.archived_at);
  EXPECT_EQ(s->attributes & e2e::kArchiveNeeded, e2e::kArchiveNeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CopyBreakTest,
    testing::Values(CopyBreakCase{"BreakAtEndOfInputAnswersYes", SIGINT, "\nStop Brenlow Y/N?Y\n"},
                    CopyBreakCase{"TerminateAsksNothing", SIGTERM, ""}),
    [](const testing::TestParamInfo<CopyBreakCase>& p) { return std::string(p.param.name); });

}  // namespace
