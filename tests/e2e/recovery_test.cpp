// What a restore after a loss needs: a deleted tree brought back whole with
// its host names, long names the log cannot hold, logs that are not whole,
// an archive into itself refused, and exit statuses that tell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "e2e_harness.h"

namespace {

using e2e::kAbnormal;
using e2e::MacFile;
using e2e::prelude;
using e2e::restore_line;
using e2e::restored_summary;
using e2e::TempWorkstation;

namespace fs = std::filesystem;

// Every file of a host tree, sidecars left out: relative path -> data.
std::map<std::string, std::string> data_files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [path, bytes] : e2e::snapshot_tree(dir)) {
    // rfind with position 0 can only match at the very start, so this is a prefix test on the last
    // path component: "mac/._NOTES" is dropped, while a name with "._" further in stays.
    if (fs::path(path).filename().string().rfind("._", 0) == 0) continue;
    out[path] = bytes;
  }
  return out;
}

// One file to put on the volume and later look for. dir is joined to the volume root with "/", so
// it has no leading or trailing slash.
struct Placed {
  std::string dir;  // below the volume root
  std::string name;
  MacFile file;
};

class RecoveryTest : public testing::Test {
 protected:
  // Must stay the first member: sys and archive are initialised from it, and members are
  // initialised in declaration order.
  TempWorkstation ws;
  std::string sys = ws.volume_dir("FS1", "SYS");
  std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");

  // The expected transcripts spell paths as FS1/SYS:..., so the server's name is set before a test
  // body runs any command.
  void SetUp() override { ws.def.servers[0].name = "FS1"; }

  // The times are set after the put because writing a file would move them. A failed ASSERT here
  // returns from this helper only; the calling test records the failure and runs on.
  void place(const std::vector<Placed>& files) {
    for (const Placed& p : files) {
      const std::string dir = ws.dir("FS1", "SYS", p.dir);
      ASSERT_TRUE(ws.put(dir, p.name, p.file)) << p.name;
      ASSERT_TRUE(e2e::set_host_times(dir + "/" + p.name, e2e::utc(1991, 7, 3, 14, 5, 8),
                                      e2e::utc(1992, 1, 2, 3, 4, 6)));
    }
  }
  // Reads the log of SYS:ARCHIVE alone, as it stands at the call, so take it after the archive run
  // and before the log is altered. A log that can't be read is parsed as an empty string.
  e2e::ParsedLog log() {
    return e2e::parse_log(e2e::read_host_file(archive + "/BRENLOW.LOG").value_or(""));
  }
  void write_log(const std::string& bytes) {
    ASSERT_TRUE(e2e::write_host_file(archive + "/BRENLOW.LOG", bytes));
  }
  // The transcript lines of every file record of the log, in log order.
  std::string restore_lines(const e2e::ParsedLog& parsed, const std::string& answer = "\n") {
    // spec carries the latest directory record forward, since a file record is printed with the
    // directory of its group. The answer is what follows each line: a bare newline when nothing is
    // asked, or the replace question with its reply.
    std::string lines, spec;
    for (const e2e::LogEntry& e : parsed.records) {
      if (e.kind == e2e::kDirectoryRecord) spec = e.text;
      if (e.kind == e2e::kFileRecord) lines += restore_line(spec, e.file) + answer;
    }
    return lines;
  }
  // Compares both forks and the Finder info with what was placed, but not the dates. A missing
  // file ends the check at once, so the files after it are not looked at.
  void expect_back(const std::vector<Placed>& files) {
    for (const Placed& p : files) {
      SCOPED_TRACE(p.dir + "/" + p.name);
      auto back = e2e::read_mac_file(sys + "/" + p.dir, p.name);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->data, p.file.data);
      EXPECT_EQ(back->resource, p.file.resource);
      e2e::FinderInfo finder = p.file.finder;
      // Byte 8 is the high byte of the big-endian Finder flags. Flags of 0x0100 are stored as 01
      // 00 at bytes 8 and 9, and masking with FE leaves 00 00; the other flag bits must come back
      // as placed.
      finder[8] &= 0xFE;  // a restore clears the "inited" flag
      EXPECT_EQ(back->finder, finder);
    }
  }
};

// Exactly 32 characters, the longest name in these tests that is expected in the log itself; the
// tree test checks that it has no entry in the names file.
const std::string kLong32 = "Quarterly Budget Report 1991 v32";
const std::string kLong40 = "Forty characters of a long file name.txt";
// 196 + 4 = 200 bytes, which leaves room for a "._" prefix within the usual 255-byte limit on a
// host file name.
const std::string kLong200 = std::string(196, 'n') + ".doc";
// Six characters of three UTF-8 bytes each, 18 bytes in all. It is shorter than kLong32 and yet is
// expected in the names file, so length alone does not decide which names go there.
const std::string kJapanese =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb8\xe9\xa1\x9e";
// The accents are separate combining characters. The name must come back with these same bytes, as
// a composed spelling would be another key in the host snapshot.
const std::string kDecomposed = "Re\xcc\x81sume\xcc\x81 1991";  // NFD, as macOS writes it

// The tree mixes what a restore has to rebuild: a file without a resource fork, one without data,
// nested directories, one with a long name of its own, and file names both inside and outside what
// the log can hold.
std::vector<Placed> lost_tree() {
  // Written the way Samba keeps them, under host names as they stand.
  auto f = [](char seed, size_t data, size_t rsrc, const char* type) {
    // The resource fork is seeded one higher than the data fork, so that forks swapped on the way
    // back would not compare equal.
    return MacFile{e2e::pattern_bytes(data, seed), e2e::pattern_bytes(rsrc, seed + 1),
                   e2e::finder_info(type, "ttxt", 0x0100), true, true};
  };
  return {
      {"projects/mac", "PICTURE", f('a', 3000, 700, "PICT")},
      {"projects/mac", kLong32, f('b', 10, 20, "TEXT")},
      {"projects/mac", kDecomposed, f('c', 30, 0, "TEXT")},
      {"projects/mac/Second level folder", kLong40, f('d', 0, 40, "TEXT")},
      {"projects/mac/Second level folder/third", kLong200, f('e', 50, 5, "WDBN")},
      {"projects/mac/Second level folder/third", kJapanese, f('f', 60, 6, "TEXT")},
  };
}

TEST_F(RecoveryTest, DeletedTreeComesBackWholeWithItsNames) {
  const std::vector<Placed> tree = lost_tree();
  place(tree);
  // Taken before the archive run and the removal; both later comparisons need the tree as it first
  // stood.
  const auto before = data_files(sys + "/projects");
  e2e::RunResult a = ws.brenlow({"sys:projects/mac", "to", "sys:archive", "subdirectory"});
  ASSERT_EQ(a.status, 0) << a.out;
  const e2e::ParsedLog parsed = log();

  // A long name of 32 characters is logged whole, its NUL at offset 46; the
  // names the log cannot hold are in the names file beside it.
  bool logged_whole = false;
  for (const e2e::LogEntry& e : parsed.records) {
    if (e.kind == e2e::kFileRecord && e.file.long_name == kLong32) {
      logged_whole = true;
      // With the terminator at 46, the 32 characters fill bytes 14 to 45 of the record. A name cut
      // by one character would put the NUL at 45.
      EXPECT_EQ(e.raw[46], '\0');
    }
  }
  EXPECT_TRUE(logged_whole);
  const std::string names = e2e::read_host_file(archive + "/BRENLOW.NAM").value_or("");
  // 13 characters, CR, LF and 1Ah make 16 bytes, so the first entry starts at byte 16. The damaged
  // names file test relies on that offset.
  EXPECT_EQ(names.substr(0, 16), std::string("Brenlow names\r\n\x1a"));
  // The last of these is a directory's name: directories need their long names back as much as
  // files do.
  for (const std::string& n :
       {kLong40, kLong200, kJapanese, kDecomposed, std::string("Second level folder")}) {
    EXPECT_NE(names.find(n), std::string::npos) << n;
  }
  EXPECT_EQ(names.find(kLong32), std::string::npos) << "a name the log holds needs no entry";

  // The whole tree is lost, its top directory too.
  fs::remove_all(sys + "/projects");
  e2e::RunResult r = ws.brenlow({"sys:projects/mac", "from", "sys:archive", "subdirectory"});
  EXPECT_EQ(r.transcript(), prelude("Restoring to FS1/SYS:PROJECTS/MAC/* from FS1/SYS:ARCHIVE\n") +
                                restore_lines(parsed) +
                                restored_summary(static_cast<int>(tree.size())));
  EXPECT_EQ(r.status, 0);
  expect_back(tree);
  // Nothing more and nothing less on the host, under the names they had.
  EXPECT_EQ(data_files(sys + "/projects"), before);

  // Restored again over what is there: one question each, no second file,
  // every DOS name as it was.
  auto listing = [&](const std::string& dir) {
    std::map<std::string, std::string> names_of;
    for (const auto& v : e2e::server_listing(ws.def, "FS1", dir, nullptr))
      names_of[v.dos_name] = v.long_name;
    return names_of;
  };
  const auto top = listing("SYS:PROJECTS/MAC");
  // The other files already equal their archived copies, so this one is what proves that the
  // second restore really replaces contents. It is written after the listing is taken.
  ASSERT_TRUE(e2e::write_host_file(sys + "/projects/mac/" + kLong32, "changed"));
  // Seven keys for six files: one is spent before the first replace question, and the other six
  // answer one question each.
  e2e::RunResult again = ws.brenlow({"sys:projects/mac", "from", "sys:archive", "subdirectory"},
                                    std::string(1 + tree.size(), 'y'));
  EXPECT_EQ(again.transcript(),
            prelude("Restoring to FS1/SYS:PROJECTS/MAC/* from FS1/SYS:ARCHIVE\n") +
                restore_lines(parsed, "\nReplace existing file Y/N?Y\n") +
                restored_summary(static_cast<int>(tree.size())));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(listing("SYS:PROJECTS/MAC"), top);
  EXPECT_EQ(data_files(sys + "/projects"), before);
}

TEST_F(RecoveryTest, TreeBelowAVolumeRootComesBackUnderItsHostNames) {
  const std::vector<Placed> tree = {
      {"projects/mac", "PICTURE", {"p", "r", e2e::finder_info("PICT", "ttxt")}},
      {"projects/mac/Old Stuff", "NOTES", {"n", "", e2e::finder_info("TEXT", "ttxt")}}};
  place(tree);
  // The source is the whole SYS volume, so the archive has to be on another one; with this option,
  // an archive directory inside SYS would be refused.
  const std::string vol2 = ws.dir("FS1", "VOL2", "ARCHIVE");
  ASSERT_EQ(ws.brenlow({"sys:", "to", "vol2:archive", "subdirectory"}).status, 0);
  fs::remove_all(sys + "/projects");
  e2e::RunResult r = ws.brenlow({"sys:", "from", "vol2:archive", "subdirectory"});
  EXPECT_EQ(r.status, 0) << r.out;
  expect_back(tree);
}

TEST_F(RecoveryTest, RequestedDirectoryNeitherOnTheServerNorInTheLogIsNotFound) {
  place({{"public/mac", "PICTURE", {"p", "r", e2e::finder_info("PICT", "ttxt")}}});
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  fs::remove_all(sys + "/public");
  // The log has SYS:PUBLIC/MAC; SYS:GONE/OTHER is nowhere, nor SYS:GONE.
  e2e::RunResult r = ws.brenlow({"sys:gone/other", "from", "sys:archive"});
  // The refusal comes before the usual opening: no "Restoring to" line and no summary, just the
  // message and the abnormal ending that goes with status 1.
  EXPECT_EQ(r.transcript(),
            "Path specification sys:gone/other not found\n\a" + std::string(kAbnormal));
  EXPECT_EQ(r.status, 1);
  // The directory above a lost one, with the option, takes the groups below it.
  e2e::RunResult up = ws.brenlow({"sys:public", "from", "sys:archive", "subdirectory"});
  EXPECT_EQ(up.status, 0) << up.out;
  EXPECT_EQ(e2e::read_host_file(sys + "/public/mac/PICTURE").value_or(""), "p");
}

TEST_F(RecoveryTest, DirectoryThatCannotBeMadeCountsItsFiles) {
  place({{"pub/mac", "ONE", {"1", "", e2e::finder_info("TEXT", "ttxt")}},
         {"pub/mac", "TWO", {"2", "", e2e::finder_info("TEXT", "ttxt")}}});
  ASSERT_EQ(ws.brenlow({"sys:pub/mac", "to", "sys:archive"}).status, 0);
  const e2e::ParsedLog parsed = log();
  fs::remove_all(sys + "/pub/mac");
  // Without write permission on the parent, pub/mac can't be made again. Permission bits don't
  // bind root, so the case depends on running as an ordinary user.
  ASSERT_EQ(chmod((sys + "/pub").c_str(), 0555), 0);
  e2e::RunResult r = ws.brenlow({"sys:pub/mac", "from", "sys:archive"});
  // Put back before the checks, so that a failing one can't leave behind a directory that the
  // cleanup is unable to empty.
  chmod((sys + "/pub").c_str(), 0755);
  std::string lines = restore_lines(parsed);
  // Only the first file's line is expected: the directory fails there, and the second file is
  // counted without being announced. Hence one line but "2 files were not processed".
  const std::string first_line = lines.substr(0, lines.find('\n') + 1);
  EXPECT_EQ(r.transcript(), prelude("Restoring to FS1/SYS:PUB/MAC/* from FS1/SYS:ARCHIVE\n") +
                                first_line + "Can't create directory SYS:PUB/MAC\n\a" +
                                "2 files were not processed\n\a" + restored_summary(0));
  // Status 2 marks a run that reached its summary with something left undone; status 1 goes with
  // the abnormal ending.
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(e2e::host_exists(sys + "/pub/mac"));
}

// Logs that are not whole: each is told in one line before anything is restored.
struct DamageCase {
  // Also becomes the test's name through the generator at the end of the suite, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture. It is called twice per
  // case and must give the same bytes both times.
  std::string (*make)(const std::string& whole);  // from a whole log of a group and two files
  std::string notice;
  int status;
  // How many files come back, counted from the start of the log. 0 still expects a summary line;
  // -1 expects neither file lines nor a summary, as for an empty log.
  int restored;
};

// googletest finds this by its name and the argument's namespace; without it a failing case would
// be shown as a dump of the struct's bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class DamagedLogTest : public RecoveryTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedLogTest, IsToldAndOnlyTheWholePartIsRestored) {
  const DamageCase& c = GetParam();
  place({{"PUBLIC/MAC", "ONE", {"one", "1", e2e::finder_info("TEXT", "ttxt")}},
         {"PUBLIC/MAC", "TWO", {"two", "2", e2e::finder_info("TEXT", "ttxt")}}});
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  const std::string whole = e2e::read_host_file(archive + "/BRENLOW.LOG").value_or("");
  // The records start at 0, 128, 256 (ONE), 384 (TWO) and 512. The damage cases cut and splice at
  // these offsets, so any other size would make their notices wrong.
  ASSERT_EQ(whole.size(), 5u * 128);  // header, directory, two files, date
  write_log(c.make(whole));
  // The expected lines are built from the same damaged bytes that the restore reads, not from the
  // whole log.
  const e2e::ParsedLog parsed = e2e::parse_log(c.make(whole));
  // Files and sidecars go but the directory stays, so a file found there afterwards can only have
  // come from the restore. Removing a sidecar that doesn't exist is not an error.
  fs::remove(sys + "/PUBLIC/MAC/ONE");
  fs::remove(sys + "/PUBLIC/MAC/TWO");
  fs::remove(sys + "/PUBLIC/MAC/._ONE");
  fs::remove(sys + "/PUBLIC/MAC/._TWO");

  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"});
  std::string expected =
      prelude("Restoring to FS1/SYS:PUBLIC/MAC/* from FS1/SYS:ARCHIVE\n") + c.notice;
  if (c.restored >= 0) {
    std::string lines, spec;
    int n = 0;
    for (const e2e::LogEntry& e : parsed.records) {
      if (e.kind == e2e::kDirectoryRecord) spec = e.text;
      // n moves on only at file records, because the kind is tested first. With restored at 1, ONE
      // passes as 0 < 1 and TWO stops at 1 < 1, even if the parser still returns records beyond
      // the damage.
      if (e.kind == e2e::kFileRecord && n++ < c.restored)
        lines += restore_line(spec, e.file) + "\n";
    }
    expected += lines + restored_summary(c.restored);
  }
  if (c.status == 1) expected += kAbnormal;
  EXPECT_EQ(r.transcript(), expected);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(e2e::host_exists(sys + "/PUBLIC/MAC/ONE"), c.restored >= 1);
  // No case in the table restores two files, so TWO has to be absent in each of them.
  EXPECT_EQ(e2e::host_exists(sys + "/PUBLIC/MAC/TWO"), c.restored >= 2);
}

// A fixed seed makes the bytes the same on every call, which the two calls per case need. The
// unsigned product wraps by definition, and bits 16 to 23 are taken because the low bits of such a
// generator repeat quickly.
std::string random_bytes(const std::string&) {
  std::string s(300, '\0');
  uint32_t x = 12345;
  for (char& ch : s) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 16);
  }
  // The first byte is what the expected notice reports as the record's kind, so it is set outright
  // instead of being left to the generator.
  s[0] = '\x7e';
  return s;
}

// Offsets in the notices follow from the cuts. 3 * 128 + 60 keeps 444 bytes, so the record at 384
// has 60 of its 128. Dropping bytes 128 to 255 takes the directory record out and moves ONE's
// record to 128. A record cut short gives status 2; an unknown kind, a misplaced record or an
// empty log gives 1.
INSTANTIATE_TEST_SUITE_P(
    Logs, DamagedLogTest,
    testing::Values(
        DamageCase{"RandomBytes", random_bytes,
                   "Brenlow.log is damaged at byte 0: a record of unknown kind 7Eh; nothing from "
                   "there on is restored\n\a",
                   1, 0},
        DamageCase{"Empty", [](const std::string&) { return std::string(); },
                   "Brenlow.log is empty: it holds no archived file\n\a", 1, -1},
        DamageCase{"CutInTheSecondFile",
                   [](const std::string& w) { return w.substr(0, 3 * 128 + 60); },
                   "Brenlow.log ends in a record cut short at byte 384 (60 of 128 bytes): it is "
                   "not restored\n\a",
                   2, 1},
        DamageCase{"FileRecordBeforeAnyDirectory",
                   [](const std::string& w) { return w.substr(0, 128) + w.substr(256); },
                   "Brenlow.log is damaged at byte 128: a file record before any directory "
                   "record; nothing from there on is restored\n\a",
                   1, 0},
        DamageCase{"UnknownKindBetweenTheFiles",
                   [](const std::string& w) {
                     // The filler is one whole record long, so TWO's record stays intact and
                     // aligned at 512. It still must not be restored: reading stops at the damage
                     // and does not pick up again after it.
                     return w.substr(0, 3 * 128) + std::string(128, '\x55') + w.substr(3 * 128);
                   },
                   "Brenlow.log is damaged at byte 384: a record of unknown kind 55h; nothing "
                   "from there on is restored\n\a",
                   1, 1}),
    [](const testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.name); });

TEST_F(RecoveryTest, DamagedNamesFileFallsBackToTheLogsNames) {
  place({{"PUBLIC/MAC", kLong40, {"forty", "", e2e::finder_info("TEXT", "ttxt"), true, true}}});
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  const e2e::ParsedLog parsed = log();
  std::string names = e2e::read_host_file(archive + "/BRENLOW.NAM").value_or("");
  // Guards the write to index 30 below.
  ASSERT_GT(names.size(), 40u);
  // Flips a single bit 14 bytes into the entry that starts at 16. The file's size is unchanged,
  // and the notice names the start of the entry, not the altered byte.
  names[30] ^= 0x20;  // a byte of the entry's name
  ASSERT_TRUE(e2e::write_host_file(archive + "/BRENLOW.NAM", names));
  fs::remove(sys + "/PUBLIC/MAC/" + kLong40);

  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"});
  EXPECT_EQ(r.transcript(),
            prelude("Restoring to FS1/SYS:PUBLIC/MAC/* from FS1/SYS:ARCHIVE\n") +
                "Brenlow.nam is damaged at byte 16: the long names from there on are taken from "
                "the log\n\a" +
                restore_lines(parsed) + restored_summary(1));
  // The file itself is restored and counted, but losing its long name is enough to keep the status
  // from being 0.
  EXPECT_EQ(r.status, 2);
  // Back under the name the log holds: its DOS name.
  const e2e::LogFileRecord& f = parsed.records[2].file;
  EXPECT_EQ(e2e::read_host_file(sys + "/PUBLIC/MAC/" + f.dos_name).value_or(""), "forty");
}

TEST_F(RecoveryTest, LongNamesComeBackFromAnArchiveOnALocalDrive) {
  place({{"PUBLIC/MAC", kLong40, {"forty", "rsrc", e2e::finder_info("TEXT", "ttxt"), true, true}},
         {"PUBLIC/MAC", kJapanese, {"nihon", "", e2e::finder_info("TEXT", "ttxt"), true, true}}});
  // The directory is made in upper case on the host, while the commands below name it in lower
  // case as c:/backup.
  e2e::make_host_dirs(ws.path("c/BACKUP"));
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "c:/backup"}).status, 0);
  EXPECT_TRUE(e2e::host_exists(ws.path("c/BACKUP/BRENLOW.NAM")));
  fs::remove_all(sys + "/PUBLIC");
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "c:/backup"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(e2e::read_host_file(sys + "/PUBLIC/MAC/" + kLong40).value_or(""), "forty");
  EXPECT_EQ(e2e::read_host_file(sys + "/PUBLIC/MAC/" + kJapanese).value_or(""), "nihon");
}

TEST_F(RecoveryTest, NoArchiveFileTakesTheNamesFilesName) {
  // The first file bears the very name the archive uses for its names file. The second has a name
  // too long for the log, so a names file is really needed and the two compete for BRENLOW.NAM.
  place({{"PUBLIC/MAC", "BRENLOW.NAM", {"not names", "", e2e::finder_info("TEXT", "ttxt")}},
         {"PUBLIC/MAC", kLong40, {"forty", "", e2e::finder_info("TEXT", "ttxt"), true, true}}});
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  // The archived file gives way and is stored under a substitute name; the last check of the test
  // shows that it still returns under its own.
  EXPECT_EQ(e2e::read_host_file(archive + "/BRENLOW.000").value_or(""), "not names");
  fs::remove_all(sys + "/PUBLIC");
  EXPECT_EQ(ws.brenlow({"sys:public/mac", "from", "sys:archive"}).status, 0);
  EXPECT_EQ(e2e::read_host_file(sys + "/PUBLIC/MAC/" + kLong40).value_or(""), "forty");
  EXPECT_EQ(e2e::read_host_file(sys + "/PUBLIC/MAC/BRENLOW.NAM").value_or(""), "not names");
}

TEST_F(RecoveryTest, ArchiveIntoItselfIsRefusedBeforeAnythingIsWritten) {
  ws.dir("FS1", "SYS", "PUBLIC/ARCHIVE");
  place({{"PUBLIC", "PICTURE", {"p", "r", e2e::finder_info("PICT", "ttxt")}}});
  struct Case {
    std::vector<std::string> args;
    std::string archive_spec, source_spec;
  };
  // Three ways for the archive to lie inside the source: the same directory, a directory below it
  // with subdirectories taken in, and a directory below a volume root, here with the option
  // shortened to "sub".
  const Case refused[] = {
      {{"sys:public", "to", "sys:public"}, "SYS:PUBLIC", "SYS:PUBLIC"},
      {{"sys:public", "to", "sys:public/archive", "subdirectory"},
       "SYS:PUBLIC/ARCHIVE",
       "SYS:PUBLIC"},
      {{"sys:", "to", "sys:archive", "sub"}, "SYS:ARCHIVE", "SYS:"},
  };
  const auto before = e2e::snapshot_tree(sys);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.archive_spec);
    e2e::RunResult r = ws.brenlow(c.args);
    EXPECT_EQ(r.transcript(), "The archive directory " + c.archive_spec +
                                  " lies in the directory being archived (" + c.source_spec +
                                  ")\n\a" + kAbnormal);
    EXPECT_EQ(r.status, 1);
    // Compares the whole volume, so even a log file started before the refusal would show.
    EXPECT_EQ(e2e::snapshot_tree(sys), before);
  }
  // Below the source without the option: the archive directory is not walked.
  e2e::RunResult fine = ws.brenlow({"sys:public", "to", "sys:public/archive"});
  EXPECT_EQ(fine.status, 0) << fine.out;
  EXPECT_TRUE(e2e::host_exists(sys + "/PUBLIC/ARCHIVE/PICTURE"));
}

}  // namespace
