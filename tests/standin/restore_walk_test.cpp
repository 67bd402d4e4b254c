// Restore walk: whole restore runs in this process over the stand-in on a
// temporary workstation, from logs written by hand (and one written by an
// archive run), with the free blocks, the rights and the server copy faulted
// on the recorder where a rule needs it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/log.h"
#include "e2e_harness.h"
#include "fake_platform.h"
#include "frontend/run_state.h"
#include "request_codes.h"
#include "restore/restore_walk.h"
#include "shell/mac_services.h"
#include "shell/services.h"
#include "walk_run.h"

namespace {

using namespace request_code;
using standin_test::WalkFaults;

const std::string kAbnormal = "Abnormal termination of Brenlow\n\a";
const char* kMac = "FS1/SYS/PUBLIC/MAC";
const char* kArchive = "FS1/SYS/ARCHIVE";

// 3 July 1991, 14:05:08.
const uint32_t kArchivedAt = e2e::pack_date_time(1991, 7, 3, 14, 5, 8);
const std::string kOn = " archived on 07/03/1991 14:05:08 ";

e2e::LogFileRecord file_record(const std::string& dos_name, uint32_t data, uint32_t resource,
                               const std::string& long_name = "",
                               const std::string& archive_name = "") {
  e2e::LogFileRecord r;
  r.dos_name = dos_name;
  r.long_name = long_name.empty() ? dos_name : long_name;
  r.archive_name = archive_name.empty() ? dos_name : archive_name;
  r.data_fork_length = data;
  r.resource_fork_length = resource;
  r.finder = e2e::finder_info("TEXT", "ttxt", 0x8100);
  r.attributes = file_attribute::kReadOnly | kAttributeArchiveNeeded;
  r.creation_date = static_cast<uint16_t>(e2e::pack_date_time(1990, 1, 2, 0, 0, 0) >> 16);
  r.last_access_date = static_cast<uint16_t>(e2e::pack_date_time(1991, 6, 1, 0, 0, 0) >> 16);
  r.last_update = e2e::pack_date_time(1991, 5, 4, 10, 20, 30);
  r.archived_at = kArchivedAt;
  return r;
}

std::string directory(const std::string& spec) {
  return e2e::make_text_record(kLogDirectoryRecord, spec);
}
std::string text_record() {
  return e2e::make_text_record(kLogTextRecord, "Brenlow v1.00 log file\r\n");
}
std::string file(const e2e::LogFileRecord& r) {
  return e2e::make_file_record(r);
}

struct Scanned {
  bool found = false;
  uint8_t attributes = 0;
  uint32_t last_update = 0;
  uint32_t archived_at = 0;
  uint32_t owner = 0;
};

class RestoreRun : public standin_test::WalkRun {
 protected:
  RestoreRun() : WalkRun(standin_test::Walk::kRestore) {}

  int restore(const std::string& source, const std::string& options = "",
              const std::string& keys = "") {
    std::vector<std::string> arguments = {source, "from", "sys:archive"};
    if (!options.empty()) arguments.push_back(options);
    return run_main(arguments, keys);
  }

  // What the walk showed: from after the start prompt to before the summary.
  std::string walk_screen() const { return between_start_and_summary("Brenlow complete,"); }

  std::string summary() const {
    const size_t at = console_output().find("Brenlow complete,");
    return at == std::string::npos ? "" : console_output().substr(at);
  }

  // A log of FILE.DAT under the long name Kept, and a file Kept on the
  // server already, holding "old contents".
  void log_over_an_existing_file() {
    write_log(directory("SYS:PUBLIC/MAC") + file(file_record("FILE.DAT", 3, 0, "Kept")));
    e2e::MacFile old;
    old.data = "old contents";
    old.finder = e2e::finder_info("TEXT", "ttxt");
    ASSERT_TRUE(e2e::write_mac_file(ws.path(kMac), "Kept", old));
  }

  void write_log(const std::string& bytes) {
    ws.write_file(std::string(kArchive) + "/BRENLOW.LOG", bytes);
  }

  // The server's own view of a restored file.
  Scanned scan(const std::string& path) {
    Scanned s;
    const ConnectionId before = get_preferred_connection();
    set_preferred_connection(1);
    uint8_t sequence[2] = {0xFF, 0xFF};
    char name[15];
    s.found = scan_file_info(0, path.c_str(), 0x06, sequence, name, &s.attributes, nullptr, nullptr,
                             nullptr, nullptr, &s.last_update, &s.archived_at, &s.owner) == 0;
    set_preferred_connection(before);
    return s;
  }
};

TEST_F(RestoreRun, RestoresForksFinderInfoAttributesAndDates) {
  ws.write_file(std::string(kArchive) + "/FILE.DAT",
                "hello"
                "RSRC");
  ws.write_file(std::string(kArchive) + "/RES.ONE", std::string(2000, 'r'));
  ws.write_file(std::string(kArchive) + "/EMPTY", "");
  e2e::LogFileRecord both = file_record("FILE.DAT", 5, 4);
  e2e::LogFileRecord resource_only = file_record("RES.ONE", 0, 2000);
  resource_only.finder[8] = 0x20;  // bit 0 clear: sent unchanged
  e2e::LogFileRecord empty = file_record("EMPTY", 0, 0);
  write_log(text_record() + directory("SYS:PUBLIC/MAC") + file(both) + file(resource_only) +
            file(empty) + text_record());
  start();

  EXPECT_EQ(restore("sys:public/mac"), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC/FILE.DAT" + kOn + "\n" + "SYS:PUBLIC/MAC/RES.ONE" + kOn +
                               "\n" + "SYS:PUBLIC/MAC/EMPTY" + kOn + "\n");
  EXPECT_EQ(summary(), "Brenlow complete, 3 files restored\n\a");

  auto two = e2e::read_mac_file(ws.path(kMac), "FILE.DAT");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->data, "hello");
  EXPECT_EQ(two->resource, "RSRC");
  e2e::FinderInfo sent = both.finder;
  sent[8] = 0x80;  // 81h archived, bit 0 cleared
  EXPECT_TRUE(two->finder == sent);
  auto resource = e2e::read_mac_file(ws.path(kMac), "RES.ONE");
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(resource->data, "");
  EXPECT_EQ(resource->resource, std::string(2000, 'r'));
  EXPECT_EQ(resource->finder[8], 0x20);
  auto nothing = e2e::read_mac_file(ws.path(kMac), "EMPTY");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->data, "");

  // Attributes and dates as the record holds them; the owner is the restoring user.
  const Scanned s = scan("SYS:PUBLIC/MAC/FILE.DAT");
  ASSERT_TRUE(s.found);
  const uint8_t read_only_needed = file_attribute::kReadOnly | kAttributeArchiveNeeded;
  EXPECT_EQ(s.attributes & read_only_needed, read_only_needed);
  EXPECT_EQ(s.archived_at, kArchivedAt);
  EXPECT_EQ(s.owner, 1u);
}

TEST_F(RestoreRun, GroupSelection) {
  for (const char* d : {"PUBLIC/MAC/OLD", "PUBLIC2", "PUB"})
    ws.make_dir(std::string("FS1/SYS/") + d);
  // No archive file exists: a selected file shows its line and the open failure.
  write_log(directory("SYS:PUBLIC") + file(file_record("A.DAT", 1, 0)) + text_record() +
            file(file_record("AFTER.DAT", 1, 0)) +  // a text record ended the group
            directory("SYS:PUBLIC/MAC") + file(file_record("B.DAT", 1, 0)) +
            directory("SYS:PUBLIC/MAC/OLD") + file(file_record("C.DAT", 1, 0)) +
            directory("SYS:PUBLIC2") + file(file_record("D.DAT", 1, 0)) + directory("SYS:PUB") +
            file(file_record("E.DAT", 1, 0)) + directory("SYS:PUBLIC/../X") +
            file(file_record("F.DAT", 1, 0)) + directory("SYS:PUBLIC\\X") +
            file(file_record("G.DAT", 1, 0)) + directory("SYS:PUBLIC/A:B") +
            file(file_record("H.DAT", 1, 0)) + directory("VOL2:PUBLIC") +
            file(file_record("I.DAT", 1, 0)) + directory("SYS:PUBLIC/\x1b[2J") +
            file(file_record("J.DAT", 1, 0)) + directory("SYS:/PUBLIC") +
            file(file_record("K.DAT", 1, 0)));
  start();
  struct Case {
    std::string source;
    std::string options;
    std::vector<std::string> files;  // "SPEC/NAME" of every selected file
  };
  const Case cases[] = {
      {"sys:public", "", {"SYS:PUBLIC/A.DAT"}},
      // The directories below SYS:PUBLIC, not SYS:PUBLIC2 beside it.
      {"sys:public",
       "subdirectory",
       {"SYS:PUBLIC/A.DAT", "SYS:PUBLIC/MAC/B.DAT", "SYS:PUBLIC/MAC/OLD/C.DAT"}},
      {"sys:public/mac", "", {"SYS:PUBLIC/MAC/B.DAT"}},
      {"sys:public/*.dat", "", {"SYS:PUBLIC/A.DAT"}},
      {"sys:public/b*", "subdirectory", {"SYS:PUBLIC/MAC/B.DAT"}},
      {"sys:", "", {}},
      {"sys:",
       "subdirectory",
       {"SYS:PUBLIC/A.DAT", "SYS:PUBLIC/MAC/B.DAT", "SYS:PUBLIC/MAC/OLD/C.DAT", "SYS:PUBLIC2/D.DAT",
        "SYS:PUB/E.DAT", "SYS:/PUBLIC/K.DAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + c.options);
    EXPECT_EQ(restore(c.source, c.options), c.files.empty() ? 0 : 2);  // not processed: 2
    std::string expected;
    for (const std::string& f : c.files) {
      const std::string name = f.substr(f.rfind('/') + 1);
      expected += f + kOn + "\nCan't open file SYS:ARCHIVE/" + name + "\n\a";
    }
    EXPECT_EQ(walk_screen(), expected);
  }
}

TEST_F(RestoreRun, RefusesRecordsThatWouldLeaveTheirDirectories) {
  struct Case {
    e2e::LogFileRecord record;
    std::string screen;  // after the file's line
  };
  const Case cases[] = {
      {file_record("../EVIL", 1, 0), "Can't create file ../EVIL\n\a"},
      {file_record("A/B", 1, 0), "Can't create file A/B\n\a"},
      {file_record("A\\B", 1, 0), "Can't create file A\\B\n\a"},
      {file_record("A:B", 1, 0), "Can't create file A:B\n\a"},
      {file_record(".", 1, 0), "Can't create file .\n\a"},
      {file_record("*.*", 1, 0), "Can't create file *.*\n\a"},
      {file_record("A\x1b"
                   "B",
                   1, 0),
       "Can't create file A?B\n\a"},
      // A control character is no fault of a long name ("Icon\r"): only the
      // missing archive file stops this one.
      {file_record("LONG.DAT", 1, 0, "Bad\x07name"), "Can't open file SYS:ARCHIVE/LONG.DAT\n\a"},
      {file_record("ARC.DAT", 1, 0, "", "../X.LOG"), "Can't open file SYS:ARCHIVE/../X.LOG\n\a"},
      {file_record("ARC.DAT", 1, 0, "", "X\\Y"), "Can't open file SYS:ARCHIVE/X\\Y\n\a"},
  };
  std::string log = directory("SYS:PUBLIC/MAC");
  std::string expected;
  for (const Case& c : cases) {
    log += file(c.record);
    std::string shown = c.record.dos_name;
    for (char& ch : shown) {
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
    }
    expected += "SYS:PUBLIC/MAC/" + shown + kOn + "\n" + c.screen;
  }
  // An empty DOS name matches "*" too.
  log += file(file_record("", 1, 0, "Empty name", "X"));
  expected += "SYS:PUBLIC/MAC/" + kOn + "\nCan't create file \n\a";
  ws.write_file(std::string(kArchive) + "/X", "x");
  // A record whose fields hold no NUL at all is read within its fields.
  std::string unterminated = file(file_record("X", 1, 0));
  std::memset(unterminated.data() + 1, 'A', 59);
  log += unterminated;
  expected +=
      "SYS:PUBLIC/MAC/AAAAAAAAAAAA" + kOn + "\nCan't open file SYS:ARCHIVE/AAAAAAAAAAAA\n\a";
  // A directory record whose 127 bytes hold no NUL: another directory, so
  // the file after it is not selected.
  std::string full = directory("SYS:PUBLIC/MAC");
  std::memset(full.data() + 15, 'Q', 113);
  log += full + file(file_record("NOT.ME", 1, 0));
  write_log(log);
  const auto before = e2e::snapshot_tree(ws.path("FS1"));
  start();

  EXPECT_EQ(restore("sys:public/mac"), 2);
  EXPECT_EQ(walk_screen(), expected);
  EXPECT_NE(console_output().find("12 files were not processed\n\a"), std::string::npos);
  // Nothing was created or changed on the server.
  EXPECT_TRUE(e2e::snapshot_tree(ws.path("FS1")) == before);
}

TEST_F(RestoreRun, SpaceRules) {
  ws.write_file(std::string(kArchive) + "/FILE.DAT", std::string(8191, 'd'));
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("FILE.DAT", 8191, 0, "Spaced")) +
            file(file_record("FILE.DAT", 8191, 0, "Spaced")));
  start();
  const std::string line = "SYS:PUBLIC/MAC/FILE.DAT" + kOn + "\n";
  const std::string skipped = "File skipped due to lack of space\n";
  struct Case {
    const char* what;
    int free_blocks;
    bool fails;
    int status;
    std::string screen;
  };
  // The cases run in turn on one volume.
  const Case cases[] = {
      // 8191 bytes need 1 + 0 + 4 = 5 blocks.
      {"need of 5 in 6 restored", 6, false, 0, line + line + "Replace existing file Y/N?N\n"},
      {"need of 5 in 5 skipped", 5, false, 2, line + skipped + line + skipped},
      {"room for the log only stops", 4, false, 1, line + "There is no disk space left\n\a"},
      // The largest figure the reply carries refuses nothing; the file is
      // there from the first case now.
      {"largest figure refuses nothing", 0xFFFF, false, 0,
       line + "Replace existing file Y/N?N\n" + line + "Replace existing file Y/N?N\n"},
      // No figure: a read error of the volume, not a lack of space.
      {"no figure is a read error", -1, true, 1,
       line + "File read error on file SYS:\n\a" + line + "File read error on file SYS:\n\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults.free_blocks = c.free_blocks;
    faults.volume_info_fails = c.fails;
    EXPECT_EQ(restore("sys:public/mac", "", "n"), c.status);
    EXPECT_EQ(walk_screen(), c.screen);
  }
}

TEST_F(RestoreRun, ReplaceQuestion) {
  ws.write_file(std::string(kArchive) + "/FILE.DAT", "new");
  ASSERT_NO_FATAL_FAILURE(log_over_an_existing_file());
  start();
  const std::string line = "SYS:PUBLIC/MAC/FILE.DAT" + kOn + "\n";

  EXPECT_EQ(restore("sys:public/mac", "", "n"), 0);
  EXPECT_EQ(walk_screen(), line + "Replace existing file Y/N?N\n");
  EXPECT_EQ(summary(), "Brenlow complete, 0 files restored\n\a");
  EXPECT_EQ(ws.read_file("FS1/SYS/PUBLIC/MAC/Kept"), "old contents");

  EXPECT_EQ(restore("sys:public/mac", "", "y"), 0);
  EXPECT_EQ(walk_screen(), line + "Replace existing file Y/N?Y\n");
  EXPECT_EQ(summary(), "Brenlow complete, 1 files restored\n\a");
  EXPECT_EQ(ws.read_file("FS1/SYS/PUBLIC/MAC/Kept"), "new");
}

TEST_F(RestoreRun, MissingArchiveFileLeavesTheServerAsItWas) {
  ASSERT_NO_FATAL_FAILURE(log_over_an_existing_file());
  start();
  EXPECT_EQ(restore("sys:public/mac", "", "y"), 2);
  EXPECT_EQ(walk_screen(),
            "SYS:PUBLIC/MAC/FILE.DAT" + kOn + "\nCan't open file SYS:ARCHIVE/FILE.DAT\n\a");
  EXPECT_EQ(ws.read_file("FS1/SYS/PUBLIC/MAC/Kept"), "old contents");
}

TEST_F(RestoreRun, InsufficientRightsPassOverTheRestOfTheGroup) {
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("ONE.DAT", 1, 0)) +
            file(file_record("TWO.DAT", 1, 0)) + directory("SYS:PUBLIC/MAC") +
            file(file_record("THREE.DAT", 1, 0)));
  faults.no_rights = true;
  start();
  const std::string rights =
      "Insuffucient rights (Read, write, open, create, search, modify needed)\n\a";
  EXPECT_EQ(restore("sys:public/mac"), 2);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC/ONE.DAT" + kOn + "\n" + rights +
                               "SYS:PUBLIC/MAC/THREE.DAT" + kOn + "\n" + rights);
  EXPECT_EQ(summary(), "Brenlow complete, 0 files restored\n\a");
}

TEST_F(RestoreRun, FailedCopyIsNotCountedAsRestored) {
  ws.write_file(std::string(kArchive) + "/FILE.DAT",
                "hello"
                "RSRC");
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("FILE.DAT", 5, 4)));
  faults.fail_server_copy_at = 2;
  start();
  EXPECT_EQ(restore("sys:public/mac"), 2);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC/FILE.DAT" + kOn + "\n" +
                               "Server file copy to file SYS:PUBLIC/MAC/FILE.DAT failed\n\a");
  EXPECT_EQ(summary(), "Brenlow complete, 0 files restored\n\a");
  EXPECT_NE(console_output().find("1 files were not processed\n\a"), std::string::npos);
  // A file that is not whole is never left under its name.
  EXPECT_FALSE(scan("SYS:PUBLIC/MAC/FILE.DAT").found);
  EXPECT_FALSE(e2e::read_mac_file(ws.path(kMac), "FILE.DAT").has_value());
}

TEST_F(RestoreRun, FailuresOfOneFile) {
  ws.write_file(std::string(kArchive) + "/FILE.DAT",
                "hello"
                "RSRC");
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("FILE.DAT", 5, 4)));
  start();
  const std::string line = "SYS:PUBLIC/MAC/FILE.DAT" + kOn + "\n";
  const std::string cant_create = "Can't create file FILE.DAT\n\a";
  const std::string cant_open = "Can't open file SYS:PUBLIC/MAC/FILE.DAT\n\a";
  struct Case {
    const char* what;
    void (*set)(WalkFaults*);
    std::string message;
    int restored;
  };
  const Case cases[] = {
      {"volume number",
       [](WalkFaults* k) {
         k->fail_service = kDirectoryService, k->fail_subfunction = kVolumeNumber;
       },
       cant_create, 0},
      {"directory entry id", [](WalkFaults* k) { k->fail_mac = kMacEntryId; }, cant_create, 0},
      {"create", [](WalkFaults* k) { k->fail_mac = kMacCreateFile; }, cant_create, 0},
      {"data fork", [](WalkFaults* k) { k->fail_mac = kMacOpenFork, k->fail_fork = kForkData; },
       cant_open, 0},
      {"resource fork",
       [](WalkFaults* k) { k->fail_mac = kMacOpenFork, k->fail_fork = kForkResource; }, cant_open,
       0},
      // The attributes are the file's last step: without them it is not whole.
      {"attributes",
       [](WalkFaults* k) { k->fail_service = kFileService, k->fail_subfunction = kSetFileInfo; },
       "File write error on file SYS:PUBLIC/MAC/FILE.DAT\n\a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults = WalkFaults{};
    c.set(&faults);
    // A file left from an earlier case is replaced.
    EXPECT_EQ(restore("sys:public/mac", "", "yyy"), c.restored == 0 ? 2 : 0);
    std::string screen = walk_screen();
    const std::string replace = "Replace existing file Y/N?Y\n";
    if (screen.find(replace) != std::string::npos)
      screen.erase(screen.find(replace), replace.size());
    EXPECT_EQ(screen, line + c.message);
    EXPECT_EQ(summary(), "Brenlow complete, " + std::to_string(c.restored) + " files restored\n\a");
    EXPECT_EQ(console_output().find("1 files were not processed") != std::string::npos,
              c.restored == 0);
  }
  // Every handle was closed on the way out: a last run restores the file whole.
  faults = WalkFaults{};
  EXPECT_EQ(restore("sys:public/mac", "", "y"), 0);
  EXPECT_EQ(summary(), "Brenlow complete, 1 files restored\n\a");
  auto back = e2e::read_mac_file(ws.path(kMac), "FILE.DAT");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->data, "hello");
  EXPECT_EQ(back->resource, "RSRC");
}

TEST_F(RestoreRun, StopDuringACopyFinishesThatFileOnly) {
  ws.write_file(std::string(kArchive) + "/ONE.DAT", "one");
  ws.write_file(std::string(kArchive) + "/TWO.DAT", "two");
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("ONE.DAT", 3, 0)) +
            file(file_record("TWO.DAT", 3, 0)));
  faults.stop_at_copy = 1;
  start();
  EXPECT_EQ(restore("sys:public/mac"), 1);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC/ONE.DAT" + kOn + "\n");
  EXPECT_EQ(summary(), "Brenlow complete, 1 files restored\n\a" + kAbnormal);
  EXPECT_EQ(ws.read_file(std::string(kMac) + "/ONE.DAT"), "one");
  EXPECT_EQ(scan("SYS:PUBLIC/MAC/ONE.DAT").archived_at, kArchivedAt);
  EXPECT_FALSE(ws.exists(std::string(kMac) + "/TWO.DAT"));
}

TEST_F(RestoreRun, ShortFinalPieceEndsTheLog) {
  ws.write_file(std::string(kArchive) + "/FILE.DAT", "x");
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("FILE.DAT", 1, 0)) +
            file(file_record("TORN.DAT", 1, 0)).substr(0, 100));
  faults.connection_info_fails = true;  // restored with owner 0
  start();
  // The torn record is told, the whole ones are restored; the run ends with 2.
  EXPECT_EQ(restore("sys:public/mac"), 2);
  EXPECT_EQ(walk_screen(),
            "Brenlow.log ends in a record cut short at byte 256 (100 of 128 bytes): it is not "
            "restored\n\aSYS:PUBLIC/MAC/FILE.DAT" +
                kOn + "\n");
  EXPECT_EQ(summary(), "Brenlow complete, 1 files restored\n\a");
  EXPECT_EQ(scan("SYS:PUBLIC/MAC/FILE.DAT").owner, 0u);
}

TEST_F(RestoreRun, DeepDirectoryComesBack) {
  // SYS:PUBLIC/MAC (14) and 12 levels of "/ABCDEFGH": 122 characters, so the
  // server file path is 135.
  std::string host = kMac;
  std::string spec = "SYS:PUBLIC/MAC";
  for (int i = 0; i < 12; ++i) {
    host += "/ABCDEFGH";
    spec += "/ABCDEFGH";
  }
  ws.make_dir(host);
  ws.write_file(std::string(kArchive) + "/ABCDEFGH.TXT", "deep");
  write_log(directory(spec) + file(file_record("ABCDEFGH.TXT", 4, 0, "Deep one")));
  start();
  EXPECT_EQ(restore("sys:public/mac", "subdirectory"), 0);
  EXPECT_EQ(walk_screen(), spec + "/ABCDEFGH.TXT" + kOn + "\n");
  EXPECT_EQ(ws.read_file(host + "/Deep one"), "deep");
}

TEST_F(RestoreRun, ArchivedFilesComeBack) {
  e2e::MacFile picture;
  picture.data = "";
  picture.resource = std::string(70000, 'p');
  picture.finder = e2e::finder_info("PICT", "MDRW", 0x0100);
  ASSERT_TRUE(e2e::write_mac_file(ws.path(kMac), "Picture", picture));
  e2e::MacFile notes;
  notes.data = "some notes";
  notes.resource = "res";
  notes.finder = e2e::finder_info("TEXT", "KXED");
  ASSERT_TRUE(e2e::write_mac_file(ws.path(kMac), "Read Me", notes));
  start();
  EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 0);
  ASSERT_TRUE(std::filesystem::remove(ws.path(kMac) + "/Picture"));
  ASSERT_TRUE(std::filesystem::remove(ws.path(kMac) + "/._Picture"));
  ASSERT_TRUE(std::filesystem::remove(ws.path(kMac) + "/Read Me"));
  ASSERT_TRUE(std::filesystem::remove(ws.path(kMac) + "/._Read Me"));

  EXPECT_EQ(restore("sys:public/mac"), 0);
  EXPECT_EQ(summary(), "Brenlow complete, 2 files restored\n\a");
  auto back = e2e::read_mac_file(ws.path(kMac), "Picture");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->resource, picture.resource);
  e2e::FinderInfo sent = picture.finder;
  sent[8] = 0x00;
  EXPECT_TRUE(back->finder == sent);
  auto notes_back = e2e::read_mac_file(ws.path(kMac), "Read Me");
  ASSERT_TRUE(notes_back.has_value());
  EXPECT_EQ(notes_back->data, "some notes");
  EXPECT_EQ(notes_back->resource, "res");
}

// A restore over a file that fails before the new file is whole leaves the
// old one as it was, both forks and Finder info, under its name; nothing of
// the new one is left once the server has stopped.
TEST_F(RestoreRun, FailureOverAnExistingFileKeepsTheOldFileWhole) {
  ws.write_file(std::string(kArchive) + "/FILE.DAT", "helloRSRC");
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("FILE.DAT", 5, 4, "Kept")));
  e2e::MacFile old;
  old.data = "old contents";
  old.resource = "old resource fork";
  old.finder = e2e::finder_info("APPL", "KXED", 0x2100);
  ASSERT_TRUE(e2e::write_mac_file(ws.path(kMac), "Kept", old));
  const auto before = e2e::snapshot_tree(ws.path(kMac));
  ASSERT_EQ(before.size(), 2u);  // the file and its "._" file
  const std::string line = "SYS:PUBLIC/MAC/FILE.DAT" + kOn + "\n" + "Replace existing file Y/N?Y\n";
  struct Case {
    const char* what;
    void (*set)(WalkFaults*);
    std::string message;
  };
  const Case cases[] = {
      {"copy of the resource fork", [](WalkFaults* k) { k->fail_server_copy_at = 2; },
       "Server file copy to file SYS:PUBLIC/MAC/FILE.DAT failed\n\a"},
      {"resource fork open",
       [](WalkFaults* k) { k->fail_mac = kMacOpenFork, k->fail_fork = kForkResource; },
       "Can't open file SYS:PUBLIC/MAC/FILE.DAT\n\a"},
      {"attributes",
       [](WalkFaults* k) { k->fail_service = kFileService, k->fail_subfunction = kSetFileInfo; },
       // Named as the server named the file it made: the one it replaces, KEPT.
       "File write error on file SYS:PUBLIC/MAC/KEPT\n\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults = WalkFaults{};
    c.set(&faults);
    start();
    // One file's fault: reported and counted, and the run goes on to its end.
    EXPECT_EQ(restore("sys:public/mac", "", "y"), 2);
    EXPECT_EQ(walk_screen(), line + c.message);
    EXPECT_EQ(summary(), "Brenlow complete, 0 files restored\n\a");
    EXPECT_NE(console_output().find("1 files were not processed\n\aBrenlow complete"),
              std::string::npos);
    auto kept = e2e::read_mac_file(ws.path(kMac), "Kept");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->data, old.data);
    EXPECT_EQ(kept->resource, old.resource);
    EXPECT_TRUE(kept->finder == old.finder);
    ws.stop();
    // No temporary file left: the tree is as it was, byte for byte.
    EXPECT_EQ(e2e::snapshot_tree(ws.path(kMac)), before);
    EXPECT_TRUE(e2e::read_mac_file(ws.path(kMac), "Kept")->finder == old.finder);
  }
}

// The record's DOS name belongs now to a plain file that has nothing to do
// with the one restored: the restored file gets its own DOS name, and the
// attributes, dates and owner go to it, not to the plain file.
TEST_F(RestoreRun, AttributesGoToTheFileCreatedNotToTheRecordedDosName) {
  ws.write_file(std::string(kArchive) + "/REPORT.TXT", "hello");
  e2e::LogFileRecord record = file_record("REPORT.TXT", 5, 0, "Quarterly Report");
  write_log(directory("SYS:PUBLIC/MAC") + file(record));
  const std::string unrelated = ws.write_file(std::string(kMac) + "/REPORT.TXT", "unrelated");
  ASSERT_TRUE(
      e2e::set_host_times(unrelated, e2e::utc(2001, 2, 3, 4, 5, 6), e2e::utc(2001, 2, 3, 4, 5, 6)));
  start();
  const Scanned plain_before = scan("SYS:PUBLIC/MAC/REPORT.TXT");
  ASSERT_TRUE(plain_before.found);
  const auto host_before = e2e::snapshot_tree(ws.path(kMac));

  EXPECT_EQ(restore("sys:public/mac"), 0);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC/REPORT.TXT" + kOn + "\n");
  EXPECT_EQ(summary(), "Brenlow complete, 1 files restored\n\a");

  const Scanned restored = scan("SYS:PUBLIC/MAC/Q*");
  ASSERT_TRUE(restored.found);
  const uint8_t read_only_needed = file_attribute::kReadOnly | kAttributeArchiveNeeded;
  EXPECT_EQ(restored.attributes & read_only_needed, read_only_needed);
  EXPECT_EQ(restored.last_update, record.last_update);
  EXPECT_EQ(restored.archived_at, kArchivedAt);
  EXPECT_EQ(restored.owner, 1u);
  auto back = e2e::read_mac_file(ws.path(kMac), "Quarterly Report");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->data, "hello");

  const Scanned plain_after = scan("SYS:PUBLIC/MAC/REPORT.TXT");
  ASSERT_TRUE(plain_after.found);
  EXPECT_EQ(plain_after.attributes, plain_before.attributes);
  EXPECT_EQ(plain_after.last_update, plain_before.last_update);
  EXPECT_EQ(plain_after.archived_at, plain_before.archived_at);
  EXPECT_EQ(plain_after.owner, plain_before.owner);
  auto host_after = e2e::snapshot_tree(ws.path(kMac));
  host_after.erase("Quarterly Report");
  EXPECT_EQ(host_after, host_before);  // no "._" file or other change for the plain file
}

// The files restored are on stable storage, in place under their names,
// before the summary is shown: one commit through the last of them, every
// group of files and at the end of the walk.
TEST_F(RestoreRun, RestoredFilesAreCommittedBeforeTheSummary) {
  ws.write_file(std::string(kArchive) + "/ONE.DAT", "one");
  ws.write_file(std::string(kArchive) + "/TWO.DAT", "tworsrc");
  write_log(directory("SYS:PUBLIC/MAC") + file(file_record("ONE.DAT", 3, 0)) +
            file(file_record("TWO.DAT", 3, 4)));
  start();
  auto last_commit = [] {
    const std::vector<PlatformEntry>& order = recording().order;
    size_t at = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == PlatformEntry::kDosCommit) at = i;
    }
    return at;
  };
  const std::string lines =
      "SYS:PUBLIC/MAC/ONE.DAT" + kOn + "\n" + "SYS:PUBLIC/MAC/TWO.DAT" + kOn + "\n";

  EXPECT_EQ(restore("sys:public/mac"), 0);
  EXPECT_EQ(walk_screen(), lines);
  EXPECT_EQ(recording().count(PlatformEntry::kDosCommit), 1);
  EXPECT_EQ(console_output_after(last_commit()), "Brenlow complete, 2 files restored\n\a");
  // In place while the server still runs: the commit put them there.
  EXPECT_EQ(ws.read_file(std::string(kMac) + "/ONE.DAT"), "one");
  auto two = e2e::read_mac_file(ws.path(kMac), "TWO.DAT");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->resource, "rsrc");
  for (const auto& [name, bytes] : e2e::snapshot_tree(ws.path(kMac)))
    EXPECT_EQ(name.find("._._"), std::string::npos) << name;

  // A commit that fails says nothing of which files it put in place: each
  // file it covered is reported and counted as not restored, and the run fails.
  faults.commit_fails = true;
  EXPECT_EQ(restore("sys:public/mac", "", "yy"), 1);
  EXPECT_EQ(walk_screen(), "SYS:PUBLIC/MAC/ONE.DAT" + kOn + "\nReplace existing file Y/N?Y\n" +
                               "SYS:PUBLIC/MAC/TWO.DAT" + kOn + "\nReplace existing file Y/N?Y\n" +
                               "File write error on file SYS:PUBLIC/MAC/ONE.DAT\n\a" +
                               "File write error on file SYS:PUBLIC/MAC/TWO.DAT\n\a");
  EXPECT_NE(console_output().find("2 files were not processed\n\aBrenlow complete"),
            std::string::npos);
  EXPECT_EQ(summary(), "Brenlow complete, 0 files restored\n\a" + kAbnormal);
}

TEST_F(RestoreRun, RestoredFilesAreCommittedInGroups) {
  std::string log = directory("SYS:PUBLIC/MAC");
  const int group = static_cast<int>(kRestoredPerCommit);
  for (int i = 0; i <= group; ++i) {
    char name[13];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    ws.write_file(std::string(kArchive) + "/" + name, "x");
    log += file(file_record(name, 1, 0));
  }
  write_log(log);
  start();
  EXPECT_EQ(restore("sys:public/mac"), 0);
  std::vector<size_t> commits;
  const std::vector<PlatformEntry>& order = recording().order;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == PlatformEntry::kDosCommit) commits.push_back(i);
  }
  ASSERT_EQ(commits.size(), 2u);
  // The first after a group's last file, before the next one is shown.
  char next[32];
  std::snprintf(next, sizeof next, "SYS:PUBLIC/MAC/F%04d.DAT", group);
  EXPECT_EQ(console_output_after(commits[0]).rfind(next + kOn + "\n", 0), 0u);
  EXPECT_EQ(console_output_after(commits[1]),
            "Brenlow complete, " + std::to_string(group + 1) + " files restored\n\a");
}

}  // namespace
