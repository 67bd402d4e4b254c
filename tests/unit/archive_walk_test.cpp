// Archive walk: whole archive runs in this process over the stand-in on a
// temporary workstation, with the free-space figures, the rights, the server
// copy and the commit faulted on the recorder where a rule needs it; and the
// walk's rules on their own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/archive_name.h"
#include "archive/archive_walk.h"
#include "archive/log.h"
#include "archive/pending_marks.h"
#include "archive/walk_shared.h"
#include "e2e_harness.h"
#include "fake_dos_files.h"
#include "fake_platform.h"
#include "frontend/run_state.h"
#include "local/local.h"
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

TEST_F(ArchiveRun, ServerSpaceRules) {
  // 10 free blocks: 16383 + 8191 bytes need 3 + 1 + 4 = 8 blocks (taken),
  // 20480 + 4096 need 5 + 1 + 4 = 10 (skipped).
  put_mac(kMac, "A.DAT", std::string(16383, 'a'), std::string(8191, 'A'));
  put_mac(kMac, "B.DAT", std::string(20480, 'b'), std::string(4096, 'B'));
  faults.free_blocks = 10;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 2);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\n"
            "A.DAT        \n"
            "B.DAT        \n"
            "File skipped due to lack of space\n"
            "\n");
  EXPECT_NE(console_output().find("1 files were not processed\n\a"), std::string::npos);
  EXPECT_TRUE(ws.exists("FS1/SYS/ARCHIVE/A.DAT"));
  EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/B.DAT"));

  // 4 free blocks: the walk stops before anything is opened.
  faults.free_blocks = 4;
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 1);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\nA.DAT        \nThere is no disk space left\n\a");
  EXPECT_NE(console_output().find("Brenlow completed, 0 files archived\n\a" + kAbnormal),
            std::string::npos);
  EXPECT_FALSE(ws.exists("FS1/SYS/ARCHIVE/A.000"));

  // No figure at all: no lack of space but a read error of the volume; each
  // file is counted and the run fails.
  faults.free_blocks = -1;
  faults.volume_info_fails = true;
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 1);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\n"
            "A.DAT        \nFile read error on file SYS:\n\a"
            "B.DAT        \nFile read error on file SYS:\n\a"
            "no files\n\n");
  EXPECT_NE(console_output().find("2 files were not processed\n\a"), std::string::npos);
}

TEST_F(ArchiveRun, LocalDriveSpaceRulesAndBufferCopy) {
  // 60000 free bytes: 59000 bytes in all is skipped (59000 + 1000 >= 60000),
  // 58999 is taken.
  put_mac(kMac, "BIG.DAT", std::string(58000, 'b'), std::string(1000, 'B'));
  put_mac(kMac, "FITS.DAT", std::string(57999, 'f'), std::string(1000, 'F'));
  faults.free_clusters = 60000;
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "c:/local"}), 2);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC\n--------------\n"
            "BIG.DAT      \nFile skipped due to lack of space\n"
            "FITS.DAT     \n"
            "\n");
  EXPECT_EQ(recording().count(PlatformEntry::kServerFileCopy), 0);
  EXPECT_EQ(ws.read_file("c_drive/LOCAL/FITS.DAT"),
            std::string(57999, 'f') + std::string(1000, 'F'));
  EXPECT_FALSE(ws.exists("c_drive/LOCAL/BIG.DAT"));

  // The saturated DOS figure (65535 clusters of 32768 bytes) refuses nothing.
  faults.free_clusters = 65535;
  faults.cluster_sectors = 64;
  faults.sector_bytes = 512;
  EXPECT_EQ(run_main({"sys:public/mac", "to", "c:/local"}), 0);
  EXPECT_NE(console_output().find("Brenlow completed, 2 files archived"), std::string::npos);

  // A drive that gives no figure: a read error of the drive, counted.
  faults.free_space_fails = true;
  EXPECT_EQ(run_main({"sys:public/mac", "to", "c:/local"}), 1);
  EXPECT_NE(console_output().find("File read error on file C:\n\a"), std::string::npos);
  EXPECT_NE(console_output().find("2 files were not processed\n\a"), std::string::npos);
}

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

// ---- The rules on their own ----

TEST(ArchiveRules, LocalSpace) {
  struct Case {
    uint32_t free_bytes;
    uint16_t log_bytes;
    uint32_t data, resource;
    SpaceVerdict verdict;
  };
  const Case cases[] = {
      {60000, 0, 58000, 1000, kSpaceSkip},  // 59000 + 0 + 1000 >= 60000
      {60000, 0, 57999, 1000, kSpaceTake},
      {60000, 128, 57999, 1000, kSpaceSkip},
      {1000, 0, 0, 0, kSpaceStop},  // 0 + 1000 >= 1000
      {1001, 0, 0, 0, kSpaceTake},
      {1128, 128, 0, 0, kSpaceStop},
      // Sums beyond 32 bits do not wrap round to a small need.
      {0x7FFF0000u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceSkip},
      // The saturated figure refuses no need.
      {kSaturatedFreeBytes, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceTake},
      {kSaturatedFreeBytes - 1, 0, 0x7FFFFFFFu, 0, kSpaceSkip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_bytes) + " " + std::to_string(c.data));
    EXPECT_EQ(local_space_verdict(c.free_bytes, c.log_bytes, c.data, c.resource), c.verdict);
  }
}

TEST(ArchiveRules, ServerSpace) {
  struct Case {
    uint16_t free_blocks;
    uint16_t log_bytes;
    uint32_t data, resource;
    SpaceVerdict verdict;
  };
  const Case cases[] = {
      {10, 0, 16383, 8191, kSpaceTake},  // 3 + 1 + 0 + 4 = 8
      {10, 0, 20480, 4096, kSpaceSkip},  // 5 + 1 + 4 = 10
      {9, 0, 16383, 8191, kSpaceTake},
      {8, 0, 16383, 8191, kSpaceSkip},
      {10, 0, 4095, 4095, kSpaceTake},      // each fork counts whole blocks only
      {10, 8192, 16383, 8191, kSpaceSkip},  // 3 + 1 + 2 + 4 = 10
      {4, 0, 0, 0, kSpaceStop},
      {5, 0, 0, 0, kSpaceTake},
      {6, 8192, 0, 0, kSpaceStop},  // 2 + 4 >= 6
      {0, 0, 0, 0, kSpaceStop},
      {0xFFFE, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceSkip},
      {kSaturatedFreeBlocks, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceTake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_blocks) + " " + std::to_string(c.data));
    EXPECT_EQ(server_space_verdict(c.free_blocks, c.log_bytes, c.data, c.resource), c.verdict);
  }
}

TEST(ArchiveRules, Touched) {
  const uint32_t noon = e2e::pack_date_time(1991, 7, 3, 12, 0, 0);
  const uint32_t later = e2e::pack_date_time(1991, 7, 3, 12, 0, 2);
  // Years from 2044 on set the top bit: the compare is signed, as the rule says.
  const uint32_t far = e2e::pack_date_time(2045, 1, 1, 0, 0, 0);
  struct Case {
    uint8_t attributes;
    uint32_t last_update, archived_at;
    bool taken;
  };
  const uint8_t kNeeded = kAttributeArchiveNeeded;
  const uint8_t kReadOnlyNeeded = file_attribute::kReadOnly | kAttributeArchiveNeeded;
  const Case cases[] = {
      {0, later, noon, true},  {0, noon, noon, true},  // equal counts as changed
      {0, noon, later, false}, {kNeeded, noon, later, true}, {kReadOnlyNeeded, 0, later, true},
      {0, far, noon, false},  // negative as a signed value
      {0, noon, far, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_touched(c.attributes, c.last_update, c.archived_at), c.taken)
        << std::hex << int{c.attributes} << " " << c.last_update << " " << c.archived_at;
  }
}

// The naming rule over files in memory: a set of archive paths exists.
class NamingRule : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    dos.install();
    std::snprintf(run.archive.volume, sizeof run.archive.volume, "SYS");
    std::snprintf(run.archive.directory, sizeof run.archive.directory, "ARCHIVE");
  }
  void set_existing(const std::vector<std::string>& paths) {
    dos.files.clear();
    for (const std::string& p : paths) dos.files[p] = "";
  }
  // Every probe opens for writing, and its handle is closed at once.
  void expect_write_probes_all_closed() {
    for (const FakeDosFiles::Open& o : dos.opens) EXPECT_EQ(o.access, kOpenWrite) << o.path;
    EXPECT_EQ(dos.open_count(), 0);
  }
  FakeDosFiles dos;
};

TEST_F(NamingRule, NumberedNames) {
  struct Case {
    std::vector<std::string> existing;
    const char* dos_name;
    const char* archive_name;
  };
  const Case cases[] = {
      {{}, "FILE.DAT", "FILE.DAT"},
      {{"SYS:ARCHIVE/FILE.DAT"}, "FILE.DAT", "FILE.000"},
      {{"SYS:ARCHIVE/FILE.DAT", "SYS:ARCHIVE/FILE.000"}, "FILE.DAT", "FILE.001"},
      {{"SYS:ARCHIVE/README"}, "README", "README.000"},
      // The name is cut at its first ".".
      {{"SYS:ARCHIVE/A.B"}, "A.B", "A.000"},
      // A name longer than eight characters before its "." keeps eight, so
      // that the numbered name is a DOS name.
      {{"SYS:ARCHIVE/ABCDEFGHIJKL"}, "ABCDEFGHIJKL", "ABCDEFGH.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    set_existing(c.existing);
    char name[13];
    char path[160];
    ASSERT_TRUE(choose_archive_name(run.archive, c.dos_name, name, path, sizeof path));
    EXPECT_STREQ(name, c.archive_name);
    EXPECT_EQ(std::string(path), std::string("SYS:ARCHIVE/") + c.archive_name);
    expect_write_probes_all_closed();
  }
}

TEST_F(NamingRule, EveryNumberTaken) {
  std::vector<std::string> existing = {"SYS:ARCHIVE/FILE.DAT"};
  for (int k = 0; k <= 999; ++k) {
    char numbered[40];
    std::snprintf(numbered, sizeof numbered, "SYS:ARCHIVE/FILE.%03d", k);
    existing.push_back(numbered);
  }
  set_existing(existing);
  char name[13];
  char path[160];
  EXPECT_FALSE(choose_archive_name(run.archive, "FILE.DAT", name, path, sizeof path));
  EXPECT_STREQ(path, "SYS:ARCHIVE/FILE.999");
  EXPECT_EQ(dos.opens.size(), 1001u);
  expect_write_probes_all_closed();
}

// ---- Pending marks over the fake ----

class PendingMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    EXPECT_EQ(flush_pending_marks(), RunStep::kGoesOn);  // nothing left from another test
    reset_run_state();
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
  void add(int n, ConnectionId connection = 2) {
    for (int i = 0; i < n; ++i) {
      PendingMark mark{};
      std::snprintf(mark.path, sizeof mark.path, "SYS:PUBLIC/F%d", i);
      mark.connection = connection;
      EXPECT_EQ(add_pending_mark(&mark), RunStep::kGoesOn);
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
  EXPECT_EQ(flush_pending_marks(), RunStep::kGoesOn);
  EXPECT_EQ(events, (std::vector<std::string>{"commit", "commit", "mark 2", "mark 2", "mark 2"}));
  EXPECT_EQ(flush_pending_marks(), RunStep::kGoesOn);  // nothing pending: no commit
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(PendingMarks, FailedMarkIsReportedAndTheOthersAreMarked) {
  failing_mark = 2;
  add(3);
  EXPECT_EQ(flush_pending_marks(), RunStep::kGoesOn);
  EXPECT_EQ(events, (std::vector<std::string>{"commit", "commit", "mark 2", "mark 2", "mark 2"}));
  EXPECT_EQ(fake().console_output, "File write error on file SYS:PUBLIC/F1\n\a");
  EXPECT_EQ(run.run_failed, 1);
}

TEST_F(PendingMarks, FailedCommitMarksNothing) {
  commit_code = 5;
  add(3);
  EXPECT_EQ(flush_pending_marks(), RunStep::kGoesOn);
  EXPECT_EQ(events, (std::vector<std::string>{"commit"}));
  EXPECT_EQ(pending_mark_count(), 0);
  EXPECT_EQ(run.run_failed, 1);
}

}  // namespace
