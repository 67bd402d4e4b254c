// Archive walk: whole archive runs in this process over the stand-in on a
// temporary workstation, with the free-space figures, the rights, the server
// copy and the commit faulted on the recorder where a rule needs it. The
// walk's rules on their own are unit tests on the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_walk.h"
#include "archive/log.h"
#include "e2e_harness.h"
#include "fake_platform.h"
#include "frontend/run_state.h"
#include "request_codes.h"
#include "shell/services.h"
#include "walk_run.h"

namespace {

using namespace request_code;
using standin_test::WalkFaults;

const std::string kAbnormal = "Abnormal termination of Brenlow\n\a";

class ArchiveRun : public standin_test::WalkRun {
 protected:
  ArchiveRun() : WalkRun(standin_test::Walk::kArchive) {}

  // What the walk showed: from after the start prompt to before the summary.
  std::string walk_screen() const { return between_start_and_summary("Brenlow completed"); }

  void put_mac(const std::string& dir, const std::string& name, const std::string& data,
               const std::string& resource,
               const e2e::FinderInfo& finder = e2e::finder_info("TEXT", "ttxt")) {
    e2e::MacFile file;
    file.data = data;
    file.resource = resource;
    file.finder = finder;
    ws.make_dir(dir);
    ASSERT_TRUE(e2e::write_mac_file(ws.path(dir), name, file));
    // Last updated long before the run: the touched rule counts a last update
    // in the same two seconds as the archive time as a change.
    const time_t long_ago = e2e::utc(1991, 7, 3, 14, 5, 8);
    ASSERT_TRUE(e2e::set_host_times(ws.path(dir) + "/" + name, long_ago, long_ago));
  }

  e2e::ParsedLog log(const std::string& dir = "FS1/SYS/ARCHIVE") const {
    return e2e::parse_log(ws.read_file(dir + "/BRENLOW.LOG"));
  }
};

const char* kMac = "FS1/SYS/PUBLIC/MAC";

TEST_F(ArchiveRun, ArchivesMacintoshFilesRecordsAndMarksThem) {
  put_mac(kMac, "FILE.DAT", "hello", "RSRC");
  put_mac(kMac, "EMPTY.RES", "", std::string(2000, 'r'), e2e::finder_info("APPL", "KXED"));
  ASSERT_TRUE(e2e::write_host_file(ws.path(kMac) + "/PLAIN.TXT", "not a Macintosh file"));
  put_mac(kMac, "NET$BIND.SYS", "x", "server's own");
  start();

  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 0);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n"
            "--------------\n"
            "EMPTY.RES    \n"
            "FILE.DAT     \n"
            "\n");
  EXPECT_NE(console_output().find("Brenlow completed, 2 files archived\n\a"), std::string::npos);
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/FILE.DAT"), "helloRSRC");
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/EMPTY.RES"), std::string(2000, 'r'));
  EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/PLAIN.TXT"));
  EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/NET$BIND.SYS"));

  e2e::ParsedLog first = log();
  ASSERT_EQ(first.records.size(), 5u);
  EXPECT_EQ(first.records[0].kind, kLogTextRecord);
  EXPECT_EQ(first.records[1].kind, kLogDirectoryRecord);
  EXPECT_EQ(first.records[1].text, "SYS:PUBLIC/MAC");
  const e2e::LogFileRecord& empty = first.records[2].file;
  EXPECT_EQ(empty.dos_name, "EMPTY.RES");
  EXPECT_EQ(empty.archive_name, "EMPTY.RES");
  EXPECT_EQ(empty.data_fork_length, 0u);
  EXPECT_EQ(empty.resource_fork_length, 2000u);
  const e2e::LogFileRecord& file = first.records[3].file;
  EXPECT_EQ(file.dos_name, "FILE.DAT");
  EXPECT_EQ(file.long_name, "FILE.DAT");
  EXPECT_EQ(file.archive_name, "FILE.DAT");
  EXPECT_EQ(file.data_fork_length, 5u);
  EXPECT_EQ(file.resource_fork_length, 4u);
  EXPECT_TRUE(file.finder == e2e::finder_info("TEXT", "ttxt"));
  // The attributes as scanned: a new file needs archiving.
  EXPECT_EQ(file.attributes & kAttributeArchiveNeeded, kAttributeArchiveNeeded);
  EXPECT_NE(file.archived_at, 0u);
  EXPECT_EQ(first.records[4].kind, kLogTextRecord);
  // The archive files were committed before the records were written, the
  // records before the marks.
  EXPECT_EQ(commits_and_marks(), (std::vector<std::string>{"commit", "commit", "mark", "mark"}));

  // Marked: a touched run passes both over and adds only its date record.
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "touched"}), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC\n--------------\nno files\n\n");
  EXPECT_EQ(log().records.size(), 6u);

  // Without touched they are archived again, under numbered names.
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 0);
  e2e::ParsedLog third = log();
  ASSERT_EQ(third.records.size(), 10u);
  EXPECT_EQ(third.records[7].file.archive_name, "EMPTY.000");
  EXPECT_EQ(third.records[8].file.dos_name, "FILE.DAT");
  EXPECT_EQ(third.records[8].file.archive_name, "FILE.000");
  EXPECT_EQ(third.records[8].file.attributes & kAttributeArchiveNeeded, 0);
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/FILE.000"), "helloRSRC");
}

TEST_F(ArchiveRun, ConfirmDeclinedFileIsNotCountedAndLeavesNoRecord) {
  put_mac(kMac, "FILE.DAT", "hello", "");
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "confirm"}, "n"), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC\n--------------\nFILE.DAT     Y/N?N\nno files\n\n");
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/BRENLOW.LOG"), "");
  EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/FILE.DAT"));

  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "confirm"}, "y"), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC\n--------------\nFILE.DAT     Y/N?Y\n\n");
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/FILE.DAT"), "hello");
}

TEST_F(ArchiveRun, InsufficientRightsPassOverTheDirectoryAndAllBelow) {
  put_mac(kMac, "FILE.DAT", "hello", "");
  put_mac("FS1/SYS/PUBLIC/MAC/SUB", "DEEP.DAT", "deep", "");
  // No rights: the directory is passed over, and the run tells it by its status.
  faults.no_rights = true;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "subdirectory"}), 2);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\n"
            "Insuffucient rights (Read, write, open, create, search, modify needed)\n\a");
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/BRENLOW.LOG"), "");
}

TEST_F(ArchiveRun, FailedRightsRequestIsAReadErrorNotMissingRights) {
  put_mac(kMac, "FILE.DAT", "hello", "");
  faults.rights_fail = true;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "subdirectory"}), 1);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\nFile read error on file SYS:PUBLIC/MAC\n\a");
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/BRENLOW.LOG"), "");
}

TEST_F(ArchiveRun, SubdirectoriesDepthFirstWithTheTooLongRule) {
  put_mac(kMac, "TOP.DAT", "t", "");
  put_mac("FS1/SYS/PUBLIC/MAC/A", "A.DAT", "a", "");
  put_mac("FS1/SYS/PUBLIC/MAC/A/DEEP", "DEEP.DAT", "d", "");
  put_mac("FS1/SYS/PUBLIC/MAC/A/DEEP", "SKIP.TXT", "s", "");  // not matched by *.DAT
  ws.make_dir("FS1/SYS/PUBLIC/MAC/B");
  // SYS:PUBLIC/MAC/B (16) and 12 levels of "/ABCDEFGH" make 124 characters;
  // one more level would make 133.
  std::string deep = "FS1/SYS/PUBLIC/MAC/B";
  std::string deep_spec = "SYS:PUBLIC/MAC/B";
  for (int i = 0; i < 12; ++i) {
    deep += "/ABCDEFGH";
    deep_spec += "/ABCDEFGH";
  }
  ws.make_dir(deep + "/ABCDEFGH");
  start();

  EXPECT_EQ(run_main({"sys:public/mac/*.dat", "to", "sys:archive"}), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC\n--------------\nTOP.DAT      \n\n");

  EXPECT_EQ(run_main({"sys:public/mac/*.dat", "to", "sys:archive", "subdirectory"}), 2);
  std::string expected =
      "SYS:PUBLIC/MAC\n--------------\nTOP.DAT      \n\n"
      "SYS:PUBLIC/MAC/A\n----------------\nA.DAT        \n\n"
      "SYS:PUBLIC/MAC/A/DEEP\n---------------------\nDEEP.DAT     \n\n";
  std::string spec = "SYS:PUBLIC/MAC/B";
  for (int i = 0; i <= 12; ++i) {
    expected += spec + "\n" + std::string(spec.size(), '-') + "\nno files\n\n";
    if (i < 12) spec += "/ABCDEFGH";
  }
  expected += "***** " + deep_spec + "/ABCDEFGH is too long to be backed up *****\n\a";
  EXPECT_EQ(walk_screen(), expected);

  // One directory record per directory that archived a file, in walk order.
  std::vector<std::string> groups;
  for (const e2e::LogEntry& e : log().records) {
    if (e.kind == kLogDirectoryRecord) groups.push_back(e.text);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"SYS:PUBLIC/MAC", "SYS:PUBLIC/MAC",
                                              "SYS:PUBLIC/MAC/A", "SYS:PUBLIC/MAC/A/DEEP"}));
}

TEST_F(ArchiveRun, TopDirectoryTooLongForItsRecordIsRefused) {
  // 13 levels of 8-character names and one of 6: a 123-character directory,
  // the longest the command line takes after "sys:"; its directory spec has 127.
  std::string path = "ABCDEFGH";
  for (int i = 1; i < 13; ++i) path += "/ABCDEFGH";
  path += "/ABCDEF";
  put_mac("FS1/SYS/" + path, "FILE.DAT", "hello", "");
  start();
  EXPECT_EQ(run_main({"sys:" + path, "to", "sys:archive"}), 2) << console_output();
  EXPECT_EQ(walk_screen(), "***** SYS:" + path + " is too long to be backed up *****\n\a");
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/BRENLOW.LOG"), "");
}

// The free space of the archive directory, case by case: a server volume
// counts 4096-byte blocks, a local drive bytes; a file that does not fit is
// skipped, a directory without room for the log stops the walk, and a
// figure that cannot be had is a read error of the volume or drive.
struct SpacePut {
  const char* name;
  size_t data, resource;  // bytes of the file's lower-case and upper-case initial
  std::string archived() const {
    return std::string(data, static_cast<char>(name[0] - 'A' + 'a')) +
           std::string(resource, name[0]);
  }
};

struct SpaceCase {
  const char* name;
  const char* archive;  // the archive directory argument
  void (*set)(WalkFaults*);
  int status;
  std::string screen;  // the walk's screen
  std::string tail;    // the console from the count or summary to the end
  int server_copies;
  std::vector<std::string> archived;  // the files that have an archive file
};

// Named in test listings by the case.
void PrintTo(const SpaceCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<SpacePut> kServerFiles = {{"A.DAT", 16383, 8191}, {"B.DAT", 20480, 4096}};
const std::vector<SpacePut> kLocalFiles = {{"BIG.DAT", 58000, 1000}, {"FITS.DAT", 57999, 1000}};
const std::string kTop = "SYS:PUBLIC/MAC\n--------------\n";

class ArchiveSpace : public ArchiveRun, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(ArchiveSpace, FilesTakenSkippedOrTheWalkStopped) {
  const SpaceCase& c = GetParam();
  const bool local = std::string(c.archive) == "c:/local";
  const std::vector<SpacePut>& files = local ? kLocalFiles : kServerFiles;
  for (const SpacePut& f : files) {
    put_mac(kMac, f.name, std::string(f.data, static_cast<char>(f.name[0] - 'A' + 'a')),
            std::string(f.resource, f.name[0]));
  }
  c.set(&faults);
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", c.archive}), c.status);
  EXPECT_EQ(walk_screen(), c.screen);
  const std::string& screen = console_output();
  ASSERT_GE(screen.size(), c.tail.size()) << screen;
  EXPECT_EQ(screen.substr(screen.size() - c.tail.size()), c.tail);
  EXPECT_EQ(recording().count(PlatformEntry::kServerFileCopy), c.server_copies);
  const std::string archive_dir = local ? "c_drive/LOCAL/" : "FS1/SYS/ARCHIVE/";
  for (const SpacePut& f : files) {
    const bool archived =
        std::find(c.archived.begin(), c.archived.end(), f.name) != c.archived.end();
    SCOPED_TRACE(f.name);
    EXPECT_EQ(ws.exists(archive_dir + f.name), archived);
    if (archived) {
      EXPECT_EQ(ws.read_file(archive_dir + f.name), f.archived());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FreeSpace, ArchiveSpace,
    ::testing::Values(
        // 10 free blocks: 16383 + 8191 bytes need 3 + 1 + 4 = 8 blocks (taken),
        // 20480 + 4096 need 5 + 1 + 4 = 10 (skipped).
        SpaceCase{"ServerFileThatDoesNotFitIsSkipped",
                  "sys:archive",
                  [](WalkFaults* k) { k->free_blocks = 10; },
                  2,
                  kTop + "A.DAT        \nB.DAT        \nFile skipped due to lack of space\n\n",
                  "1 files were not processed\n\aBrenlow completed, 1 files archived\n\a",
                  2,
                  {"A.DAT"}},
        // 4 free blocks: the walk stops before anything is opened.
        SpaceCase{"ServerWithoutRoomForTheLogStops",
                  "sys:archive",
                  [](WalkFaults* k) { k->free_blocks = 4; },
                  1,
                  kTop + "A.DAT        \nThere is no disk space left\n\a",
                  "Brenlow completed, 0 files archived\n\a" + kAbnormal,
                  0,
                  {}},
        // No figure at all: no lack of space but a read error of the volume;
        // each file is counted and the run fails.
        SpaceCase{
            "ServerWithoutAFigureIsAReadError",
            "sys:archive",
            [](WalkFaults* k) { k->volume_info_fails = true; },
            1,
            kTop + "A.DAT        \nFile read error on file SYS:\n\a"
                   "B.DAT        \nFile read error on file SYS:\n\ano files\n\n",
            "2 files were not processed\n\aBrenlow completed, 0 files archived\n\a" + kAbnormal,
            0,
            {}},
        // 60000 free bytes: 59000 bytes in all is skipped (59000 + 1000 >=
        // 60000), 58999 is taken; a local archive copies through the buffer.
        SpaceCase{"LocalFileThatDoesNotFitIsSkipped",
                  "c:/local",
                  [](WalkFaults* k) { k->free_clusters = 60000; },
                  2,
                  kTop + "BIG.DAT      \nFile skipped due to lack of space\nFITS.DAT     \n\n",
                  "1 files were not processed\n\aBrenlow completed, 1 files archived\n\a",
                  0,
                  {"FITS.DAT"}},
        // The saturated DOS figure (65535 clusters of 32768 bytes) refuses nothing.
        SpaceCase{"LocalSaturatedFigureRefusesNothing",
                  "c:/local",
                  [](WalkFaults* k) {
                    k->free_clusters = 65535;
                    k->cluster_sectors = 64;
                    k->sector_bytes = 512;
                  },
                  0,
                  kTop + "BIG.DAT      \nFITS.DAT     \n\n",
                  "Brenlow completed, 2 files archived\n\a",
                  0,
                  {"BIG.DAT", "FITS.DAT"}},
        // A drive that gives no figure: a read error of the drive, counted.
        SpaceCase{
            "LocalWithoutAFigureIsAReadError",
            "c:/local",
            [](WalkFaults* k) { k->free_space_fails = true; },
            1,
            kTop + "BIG.DAT      \nFile read error on file C:\n\a"
                   "FITS.DAT     \nFile read error on file C:\n\ano files\n\n",
            "2 files were not processed\n\aBrenlow completed, 0 files archived\n\a" + kAbnormal,
            0,
            {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ArchiveRun, FailedCopyRemovesTheArchiveFile) {
  put_mac(kMac, "FILE.DAT", "hello", "RSRC");
  faults.fail_server_copy_at = 2;  // the resource fork, after the data fork was copied
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 2);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\n"
            "FILE.DAT     \n"
            "Server file copy to file SYS:ARCHIVE/FILE.DAT failed\n\a"
            "File skipped due to lack of space\n"
            "no files\n\n");
  EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/FILE.DAT"));
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/BRENLOW.LOG"), "");

  // Not marked: the next touched run takes it, under its own name again.
  faults.fail_server_copy_at = 0;
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "touched"}), 0);
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/FILE.DAT"), "helloRSRC");
}

TEST_F(ArchiveRun, FailuresOfOneFile) {
  put_mac(kMac, "FILE.DAT", "hello", "RSRC");
  start();
  const std::string head = "SYS:PUBLIC/MAC\n--------------\nFILE.DAT     \n";
  const std::string cant_open = "Can't open file SYS:PUBLIC/MAC/FILE.DAT\n\a";
  struct Case {
    const char* what;
    void (*set)(WalkFaults*);
    std::string message;
    bool counted;
  };
  // A file shown that cannot be read is reported and counted: nothing of it
  // is taken for a file without Macintosh data.
  const Case cases[] = {
      {"volume number",
       [](WalkFaults* k) {
         k->fail_service = kDirectoryService, k->fail_subfunction = kVolumeNumber;
       },
       cant_open, true},
      {"entry id", [](WalkFaults* k) { k->fail_mac = kMacEntryId; }, cant_open, true},
      {"Macintosh information", [](WalkFaults* k) { k->fail_mac = kMacFileInfo; }, cant_open, true},
      {"data fork", [](WalkFaults* k) { k->fail_open = "SYS:PUBLIC/MAC/FILE.DAT"; }, cant_open,
       true},
      {"resource fork", [](WalkFaults* k) { k->fail_mac = kMacOpenFork; }, cant_open, true},
      {"archive file", [](WalkFaults* k) { k->fail_create = true; },
       "Can't create file SYS:ARCHIVE/FILE.DAT\n\a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults = WalkFaults{};
    c.set(&faults);
    EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), c.counted ? 2 : 0);
    EXPECT_EQ(walk_screen(), head + c.message + "no files\n\n");
    EXPECT_EQ(console_output().find("1 files were not processed\n\a") != std::string::npos,
              c.counted);
    EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/FILE.DAT"));
    // Only date records: the empty log of the first run counts as having its header.
    for (const e2e::LogEntry& e : log().records) EXPECT_EQ(e.kind, kLogTextRecord);
  }
  // Every file opened on the way was closed: the next run archives it.
  faults = WalkFaults{};
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 0);
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/FILE.DAT"), "helloRSRC");
}

TEST_F(ArchiveRun, StopDuringACopyFinishesThatFileOnly) {
  put_mac(kMac, "A.DAT", "a", "");
  put_mac(kMac, "B.DAT", "b", "");
  put_mac("FS1/SYS/PUBLIC/MAC/SUB", "C.DAT", "c", "");
  faults.stop_at_copy = 1;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "subdirectory"}), 1);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC\n--------------\nA.DAT        \n");
  EXPECT_NE(console_output().find("Brenlow completed, 1 files archived\n\a" + kAbnormal),
            std::string::npos);
  e2e::ParsedLog stopped = log();
  ASSERT_EQ(stopped.records.size(), 4u);  // header, directory, A.DAT, date
  EXPECT_EQ(stopped.records[2].file.dos_name, "A.DAT");
  EXPECT_EQ(stopped.records[3].kind, kLogTextRecord);
  EXPECT_EQ(commits_and_marks(), (std::vector<std::string>{"commit", "commit", "mark"}));

  // A.DAT was marked; the others still need archiving.
  faults.stop_at_copy = 0;
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "subdirectory", "touched"}), 0);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\nB.DAT        \n\n"
            "SYS:PUBLIC/MAC/SUB\n------------------\nC.DAT        \n\n");
}

TEST_F(ArchiveRun, FailedCommitLeavesFilesNeedingArchiving) {
  put_mac(kMac, "FILE.DAT", "hello", "");
  faults.commit_fails = true;
  start();
  // The archive file may not be on stable storage: no record names it, the
  // run says so and fails.
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 1);
  EXPECT_NE(console_output().find("File write error on file Brenlow.log\n\a"
                                  "1 files were not processed\n\a"
                                  "Brenlow completed, 0 files archived\n\a" +
                                  kAbnormal),
            std::string::npos)
      << console_output();
  EXPECT_EQ(commits_and_marks(), (std::vector<std::string>{"commit"}));
  EXPECT_EQ(log().records.size(), 0u);

  faults.commit_fails = false;
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "touched"}), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC\n--------------\nFILE.DAT     \n\n");
  // The file archived anew beside the archive file no record names.
  EXPECT_EQ(log().records[1].file.archive_name, "FILE.000");
}

// A failed commit drops the records kept with it; the log's header among
// them is written again before the next record, and the directory record of
// the group in hand before its next file record, so that the records after
// the failure stand in a whole log, under their own directory.
struct CommitDropCase {
  const char* name;
  const char* second_directory;      // where B.DAT is
  std::vector<std::string> records;  // file records by DOS name, else the text
};

void PrintTo(const CommitDropCase& c, std::ostream* out) {
  *out << c.name;
}

class FailedCommitLog : public ArchiveRun, public ::testing::WithParamInterface<CommitDropCase> {};

TEST_P(FailedCommitLog, RecordsAfterItStandInAWholeLog) {
  const CommitDropCase& c = GetParam();
  put_mac(kMac, "A.DAT", "a", "");
  put_mac(c.second_directory, "B.DAT", "b", "");
  // The question for B.DAT brings out A.DAT's mark: that commit fails, and
  // the header, MAC's directory record and A.DAT's record are dropped.
  faults.commit_fails_at = 1;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "confirm", "subdirectory"}, "yy"), 1);
  std::vector<std::string> got;
  for (const auto& r : log().records) {
    if (r.kind == 1) {
      got.push_back(r.file.dos_name);
    } else if (r.text.rfind("Brenlow", 0) == 0) {
      got.push_back("header");
    } else {
      got.push_back(r.kind == 0 ? r.text : "date");
    }
  }
  EXPECT_EQ(got, c.records);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, FailedCommitLog,
    ::testing::Values(CommitDropCase{"SameDirectoryGoesOn",
                                     "FS1/SYS/PUBLIC/MAC",
                                     {"header", "SYS:PUBLIC/MAC", "B.DAT", "date"}},
                      CommitDropCase{"DirectoryBelowComesNext",
                                     "FS1/SYS/PUBLIC/MAC/SUB",
                                     {"header", "SYS:PUBLIC/MAC/SUB", "B.DAT", "date"}}),
    [](const ::testing::TestParamInfo<CommitDropCase>& p) { return std::string(p.param.name); });

// A scan that fails with anything but "no more" (FFh) is a directory that
// cannot be read: reported, and the run ends failed once the walk has gone
// on over the rest of the tree.
TEST_F(ArchiveRun, UnreadableDirectoryIsReportedAndFailsTheRun) {
  put_mac(kMac, "A.DAT", "a", "");
  put_mac(kMac, "B.DAT", "b", "");
  put_mac("FS1/SYS/PUBLIC/MAC/SUB", "C.DAT", "c", "");
  start();
  const std::string top = "SYS:PUBLIC/MAC\n--------------\n";
  const std::string sub = "SYS:PUBLIC/MAC/SUB\n------------------\nC.DAT        \n\n";
  const std::string unreadable = "File read error on file SYS:PUBLIC/MAC\n\a";
  struct Case {
    const char* what;
    uint8_t service, subfunction, code;
    int at;
    std::string screen;
    int archived;
  };
  const Case cases[] = {
      {"first file scan", kFileService, kScanFileInfo, 0xA1, 1,
       top + unreadable + "no files\n\n" + sub, 1},
      // Files found before the fault are archived and marked; the rest of
      // the directory is not taken for none.
      {"file scan after a file", kFileService, kScanFileInfo, 0xA1, 2,
       top + "A.DAT        \n" + unreadable + "\n" + sub, 2},
      {"subdirectory scan", kDirectoryService, kScanDirectory, 0xA1, 1,
       top + "A.DAT        \nB.DAT        \n\n" + unreadable, 2},
      {"other code", kFileService, kScanFileInfo, 0x89, 1, top + unreadable + "no files\n\n" + sub,
       1},
      // "No more" is the end of the directory, no fault.
      {"no more", kFileService, kScanFileInfo, 0xFF, 1, top + "no files\n\n" + sub, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults = WalkFaults{};
    faults.fail_service = c.service;
    faults.fail_subfunction = c.subfunction;
    faults.fail_code = c.code;
    faults.fail_at = c.at;
    const bool failed = c.code != 0xFF;
    EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "subdirectory"}), failed ? 1 : 0);
    EXPECT_EQ(walk_screen(), c.screen);
    const std::string summary =
        "Brenlow completed, " + std::to_string(c.archived) + " files archived\n\a";
    EXPECT_EQ(console_output().substr(console_output().find("Brenlow completed")),
              summary + (failed ? kAbnormal : ""));
    std::vector<std::string> marked = {"commit", "commit"};
    marked.insert(marked.end(), c.archived, "mark");
    EXPECT_EQ(commits_and_marks(), marked);
  }
}

// A file shown whose Macintosh information cannot be read is reported,
// counted, and neither archived nor marked; the files after it are.
TEST_F(ArchiveRun, UnreadableMacintoshInformationLeavesTheFileUnmarked) {
  put_mac(kMac, "A.DAT", "a", "");
  put_mac(kMac, "B.DAT", "b", "");
  // The information the Macintosh file test read is the walk's too; the
  // file's host path is the walk's own request.
  faults.fail_mac = kMacHostPath;
  faults.fail_code = 0xA1;
  faults.fail_at = 1;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 2);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\n"
            "A.DAT        \nCan't open file SYS:PUBLIC/MAC/A.DAT\n\a"
            "B.DAT        \n\n");
  EXPECT_EQ(console_output().substr(console_output().find("1 files were not processed")),
            "1 files were not processed\n\aBrenlow completed, 1 files archived\n\a");
  EXPECT_EQ(commits_and_marks(), (std::vector<std::string>{"commit", "commit", "mark"}));
  std::vector<std::string> recorded;
  for (const e2e::LogEntry& e : log().records) {
    if (e.kind == kLogFileRecord) recorded.push_back(e.file.dos_name);
  }
  EXPECT_EQ(recorded, std::vector<std::string>{"B.DAT"});
  EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/A.DAT"));

  // Still needing archiving: the next touched run takes it, and it alone.
  faults = WalkFaults{};
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive", "touched"}), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC\n--------------\nA.DAT        \n\n");
  EXPECT_EQ(ws.read_file("FS1/SYS/ARCHIVE/A.DAT"), "a");
}

}  // namespace
