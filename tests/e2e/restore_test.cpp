// Restore runs of the built program: round trips through the archive, group
// and file selection, the questions, the space rules and crafted logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e_harness.h"

namespace {

using e2e::kAbnormal;
using e2e::MacFile;
using e2e::prelude;
using e2e::restored_summary;
using e2e::TempWorkstation;

// Arguments of the plain archive run. kFromArchive below is the matching description line of a
// restore of the same directory, where a request without a file pattern is shown as "*".
const std::vector<std::string> kToArchiveArgs = {"sys:public/mac", "to", "sys:archive"};
const char kFromArchive[] = "Restoring to FS1/SYS:PUBLIC/MAC/* from FS1/SYS:ARCHIVE\n";

using e2e::restore_line;

// Removes the files (and sidecars) of a host directory tree, keeping the directories.
void remove_files(const std::string& dir) {
  namespace fs = std::filesystem;
  // The paths are gathered before the first removal, because a directory iterator need not cope
  // with entries that vanish while it walks. Keeping the directories lets a later restore put
  // files back where they were.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  for (const fs::path& p : files) fs::remove(p);
}

// What add() stored, kept so that the round trip can compare the restored forks and Finder
// information with the source and not with the program's own log.
struct Original {
  std::string dir;        // host directory
  std::string host_name;  // UTF-8 long name
  MacFile file;
};

class RestoreTest : public testing::Test {
 protected:
  // ws must stay declared before mac and archive: members are initialized in declaration order,
  // and both directory strings come from calls on ws.
  TempWorkstation ws;
  std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
  std::vector<Original> originals;

  // Stores a file, fixes its host times and remembers it. The first time, 1991-07-03 14:05:08, is
  // the one the round trip expects back as last_update. Adding a name again writes over the file
  // and appends a second entry to originals. A failed ASSERT leaves just this helper, with the
  // file not remembered.
  void add(const std::string& dir, const std::string& name, const MacFile& f) {
    ASSERT_TRUE(ws.put(dir, name, f));
    ASSERT_TRUE(e2e::set_host_times(dir + "/" + name, e2e::utc(1991, 7, 3, 14, 5, 8),
                                    e2e::utc(1992, 1, 2, 3, 4, 6)));
    originals.push_back({dir, name, f});
  }
  void add_simple(const std::string& name, const std::string& data, const std::string& rsrc) {
    add(mac, name, {data, rsrc, e2e::finder_info("TEXT", "ttxt")});
  }
  // A log that can't be read is parsed as an empty string, so its absence shows up as missing
  // records rather than as a failed access to an empty optional.
  e2e::ParsedLog log_in(const std::string& dir) {
    return e2e::parse_log(e2e::read_host_file(dir + "/BRENLOW.LOG").value_or(""));
  }
  e2e::ParsedLog log() { return log_in(archive); }
  // Keeps the order of the log, which the tests use to predict the order of the restore lines. The
  // directory records are dropped, so a caller that needs each file's directory has to walk
  // parsed.records itself.
  std::vector<e2e::LogFileRecord> file_records(const e2e::ParsedLog& parsed) {
    std::vector<e2e::LogFileRecord> files;
    for (const e2e::LogEntry& e : parsed.records)
      if (e.kind == e2e::kFileRecord) files.push_back(e.file);
    return files;
  }
  // Archives SYS:PUBLIC/MAC into SYS:ARCHIVE, then removes its files; the
  // file records of the log.
  void archive_and_remove(std::vector<e2e::LogFileRecord>* files) {
    // ASSERT macros can only return from a void function, hence the result through a pointer. They
    // leave just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test
    // as well.
    ASSERT_EQ(ws.brenlow(kToArchiveArgs).status, 0);
    *files = file_records(log());
    remove_files(mac);
  }
  void write_log(const std::string& bytes) {
    ASSERT_TRUE(e2e::write_host_file(archive + "/BRENLOW.LOG", bytes));
  }
};

// A tree of every kind of Macintosh file, archived, removed and restored.
class RoundTripTest : public RestoreTest, public testing::WithParamInterface<bool> {};

// Archives seven files of two directories, restores first without and then with the subdirectory
// option, and checks the result three ways: the transcript against the log, the forks against
// originals, and the server's listing against the one taken before.
TEST_P(RoundTripTest, ForksFinderInfoAttributesAndDatesComeBack) {
  const bool local_archive = GetParam();
  std::string sub = ws.dir("FS1", "SYS", "PUBLIC/MAC/SUB");
  // Both forks are large, and the data fork of 70000 bytes is above 65535, so a length cut to 16
  // bits would show.
  add(mac, "BOTH",
      {e2e::pattern_bytes(70000, 'a'), e2e::pattern_bytes(40000, 'b'),
       e2e::finder_info("TEXT", "ttxt", 0x8100)});
  add(mac, "RSRC",
      {"", e2e::pattern_bytes(2000, 'c'), e2e::finder_info("PICT", "8BIM"), true, true});
  add(mac, "DATA", {e2e::pattern_bytes(3000, 'd'), "", e2e::finder_info("TEXT", "R*ch", 0x2000)});
  add(mac, "EMPTY", {"", "", e2e::finder_info("TEXT", "ttxt")});
  add(mac, "A long file name.txt",
      {e2e::pattern_bytes(10, 'e'), e2e::pattern_bytes(11, 'f'), e2e::finder_info("TEXT", "ttxt")});
  // The accented letters are two UTF-8 bytes each on the host, C3 A9, and the single Mac Roman
  // byte 8E in the log. The "s" and the space after them also end the hex escapes; a following hex
  // digit would be taken into the escape.
  add(mac, "R\xc3\xa9sum\xc3\xa9 1991",
      {e2e::pattern_bytes(20, 'g'), "", e2e::finder_info("TEXT", "MSWD")});
  add(sub, "INSUB",
      {e2e::pattern_bytes(5, 'h'), e2e::pattern_bytes(6, 'i'), e2e::finder_info("APPL", "EXPL")});

  std::string target = local_archive ? "c:/archive" : "sys:archive";
  std::string archive_dir = local_archive ? ws.path("c/ARCHIVE") : archive;
  e2e::make_host_dirs(archive_dir);
  // Taken before the archive run, so these listings hold the names the server gave the source
  // files. The attributes are compared with the log records further down, not with these.
  auto before_mac = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", nullptr);
  auto before_sub = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC/SUB", nullptr);
  ASSERT_EQ(before_mac.size(), 7u) << "six files and SUB";

  e2e::RunResult a = ws.brenlow({"sys:public/mac", "to", target, "subdirectory"});
  ASSERT_EQ(a.status, 0) << a.out;
  e2e::ParsedLog parsed = log_in(archive_dir);
  auto files = file_records(parsed);
  // Seven again, but counted differently from the listing: the six files of MAC and INSUB. The
  // directory SUB has no file record.
  ASSERT_EQ(files.size(), 7u);
  // The long names in the log are Mac Roman.
  bool resume = false;
  for (const auto& f : files) resume |= f.long_name == "R\x8Esum\x8E 1991";
  EXPECT_TRUE(resume);

  // The removal goes down into SUB too, which the next line confirms, so whatever is found there
  // later was put there by a restore.
  remove_files(mac);
  ASSERT_TRUE(e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC/SUB", nullptr).empty());

  // Without the option only the group of the top directory.
  e2e::RunResult top = ws.brenlow({"sys:public/mac", "from", target});
  EXPECT_EQ(top.status, 0);
  // Six because INSUB belongs to the group of SUB. Only the end of the transcript is compared
  // here; the full text is checked for the second restore.
  EXPECT_EQ(top.transcript().substr(top.transcript().size() - restored_summary(6).size()),
            restored_summary(6));
  EXPECT_TRUE(e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC/SUB", nullptr).empty());
  // Emptied again so that the next restore meets no existing file. Otherwise it would ask to
  // replace the six files, and the expected transcript has no such questions.
  remove_files(mac);

  // Uses "restore" and "sub" where the run above used "from" and other tests "subdirectory", so
  // the other spellings of the keywords are covered as well.
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "restore", target, "sub"});
  std::string description = std::string("Restoring to FS1/SYS:PUBLIC/MAC/* from ") +
                            (local_archive ? "C:/ARCHIVE\n" : "FS1/SYS:ARCHIVE\n");
  std::string expected = prelude(description);
  // A directory record applies to the file records after it until the next directory record, so
  // spec carries the current directory along while the expected lines are built.
  std::string spec;
  for (const e2e::LogEntry& e : parsed.records) {
    if (e.kind == e2e::kDirectoryRecord) spec = e.text;
    if (e.kind == e2e::kFileRecord) expected += restore_line(spec, e.file) + "\n";
  }
  EXPECT_EQ(r.transcript(), expected + restored_summary(7));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  for (const Original& o : originals) {
    auto back = e2e::read_mac_file(o.dir, o.host_name);
    ASSERT_TRUE(back) << o.host_name;
    EXPECT_EQ(back->data, o.file.data) << o.host_name;
    EXPECT_EQ(back->resource, o.file.resource) << o.host_name;
    e2e::FinderInfo expected_finder = o.file.finder;
    // Byte 8 is the high byte of the Finder flags, and its lowest bit is expected to be clear
    // after a restore. For BOTH, with flags 0x8100, the byte goes from 0x81 to 0x80; for DATA,
    // with 0x2000, it stays 0x20.
    expected_finder[8] &= 0xFE;
    EXPECT_EQ(back->finder, expected_finder) << o.host_name;
  }
  auto after_mac = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", nullptr);
  auto after_sub = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC/SUB", nullptr);
  ASSERT_EQ(after_mac.size(), before_mac.size());
  ASSERT_EQ(after_sub.size(), 1u);
  // Entries are looked up by the DOS name of the log in both the old and the new listing, so a
  // restored file that got a different DOS name fails here even if its long name is right.
  for (const auto& f : files) {
    const auto& list = f.dos_name == "INSUB" ? after_sub : after_mac;
    const auto& old_list = f.dos_name == "INSUB" ? before_sub : before_mac;
    const e2e::ServerView* v = e2e::find_entry(list, f.dos_name);
    const e2e::ServerView* old = e2e::find_entry(old_list, f.dos_name);
    ASSERT_NE(v, nullptr) << f.dos_name;
    ASSERT_NE(old, nullptr) << f.dos_name;
    EXPECT_EQ(v->long_name, old->long_name);
    EXPECT_EQ(v->long_name, f.long_name);
    EXPECT_EQ(v->data_fork_length, f.data_fork_length);
    EXPECT_EQ(v->resource_fork_length, f.resource_fork_length);
    EXPECT_EQ(v->attributes, f.attributes) << f.dos_name << ": as scanned when archived";
    EXPECT_EQ(v->last_update, e2e::pack_date_time(1991, 7, 3, 14, 5, 8)) << f.dos_name;
    EXPECT_EQ(v->archived_at, f.archived_at) << f.dos_name;
  }
}

// false archives to the server itself and true to drive C:. The generator turns the values into
// name suffixes, which have to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Archive, RoundTripTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "LocalDrive" : "SameServer");
                         });

TEST_F(RestoreTest, PatternAndConfirmSelectFiles) {
  add_simple("BOTH", "both", "b");
  add_simple("BLUE", "blue", "");
  add_simple("OTHER", "other", "o");
  std::vector<e2e::LogFileRecord> files;
  ASSERT_NO_FATAL_FAILURE(archive_and_remove(&files));

  // The keys are used in order: x starts the run, n refuses the first file offered and y accepts
  // the second. OTHER doesn't match B*, so it uses up no key.
  e2e::RunResult r = ws.brenlow({"sys:public/mac/b*", "from", "sys:archive", "confirm"}, "xny");
  std::string expected = prelude("Restoring to FS1/SYS:PUBLIC/MAC/B* from FS1/SYS:ARCHIVE\n");
  std::vector<std::string> answers = {"Y/N?N\n", "Y/N?Y\n"};
  size_t asked = 0;
  std::string restored;
  // The order of BOTH and BLUE is taken from the log rather than assumed. The second one offered
  // is remembered as the file that must come back. No line break follows restore_line here,
  // because the confirm question continues on the same line.
  for (const auto& f : files) {
    if (f.dos_name[0] != 'B') continue;
    expected += restore_line("SYS:PUBLIC/MAC", f) + answers[asked];
    if (asked == 1) restored = f.dos_name;
    ++asked;
  }
  EXPECT_EQ(r.transcript(), expected + restored_summary(1));
  auto listing = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", nullptr);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].dos_name, restored);
}

// Two archive runs give two groups; the second meets the first's file.
struct ReplaceCase {
  const char* name;
  // The first key answers the prompt to begin, and the others answer the replace questions in
  // turn. A string that runs out stands for the end of input.
  std::string keys;
  std::vector<std::string> answers;  // echo of each replace question
  // Content of the data fork after the run: "first" and "second" come from the two archived
  // copies, "current" is the file that was never archived.
  std::string final_data;
  int restored;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the type.
// Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplaceTest : public RestoreTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, ReplaceQuestion) {
  const ReplaceCase& c = GetParam();
  add_simple("X.DAT", "first", "rsrc1");
  ASSERT_EQ(ws.brenlow(kToArchiveArgs).status, 0);
  // Only the data fork is rewritten between the runs. The second run adds to the log and leaves
  // the first record in place, so the log ends with two records of X.DAT, oldest first, each with
  // its own archived copy.
  ASSERT_TRUE(e2e::write_host_file(mac + "/X.DAT", "second"));
  ASSERT_EQ(ws.brenlow(kToArchiveArgs).status, 0);
  ASSERT_TRUE(e2e::write_host_file(mac + "/X.DAT", "current"));
  auto files = file_records(log());
  ASSERT_EQ(files.size(), 2u);

  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"}, c.keys);
  std::string expected = prelude(kFromArchive);
  for (size_t i = 0; i < 2; ++i)
    expected +=
        restore_line("SYS:PUBLIC/MAC", files[i]) + "\nReplace existing file " + c.answers[i];
  EXPECT_EQ(r.transcript(), expected + restored_summary(c.restored));
  // A file the user chooses to keep is no error: the status is 0 even when both questions are
  // answered N and nothing is restored.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::read_host_file(mac + "/X.DAT").value_or(""), c.final_data);
}

// With "xyn" the first group overwrites "current" with "first", then the second is refused: data
// "first", count 1. With "xyy" the second group wins and both restores are counted, though they
// write the same file. With "x" alone both questions read as N.
INSTANTIATE_TEST_SUITE_P(
    Replace, ReplaceTest,
    testing::Values(ReplaceCase{"YesYes", "xyy", {"Y/N?Y\n", "Y/N?Y\n"}, "second", 2},
                    ReplaceCase{"YesNo", "xyn", {"Y/N?Y\n", "Y/N?N\n"}, "first", 1},
                    ReplaceCase{"EndOfInputKeeps", "x", {"Y/N?N\n", "Y/N?N\n"}, "current", 0}),
    [](const testing::TestParamInfo<ReplaceCase>& p) { return std::string(p.param.name); });

struct RestoreSpaceCase {
  const char* name;
  std::string limit;
  // One of "restored", "skipped" and "stopped". The test treats any other word as "stopped" when
  // it builds the transcript, but as "restored" when it picks the status.
  std::string outcome;
};

void PrintTo(const RestoreSpaceCase& c, std::ostream* os) {
  *os << c.name;
}

class RestoreSpaceTest : public RestoreTest,
                         public testing::WithParamInterface<RestoreSpaceCase> {};

TEST_P(RestoreSpaceTest, FreeBlocksOfTheRestoreVolume) {
  const RestoreSpaceCase& c = GetParam();
  // The archive lies on another volume than the restored files, so the limit put on SYS is that of
  // the volume being written to.
  std::string vol2 = ws.dir("FS1", "VOL2", "ARCHIVE");
  // 8191 bytes need two blocks of 4096, the second one byte short of full.
  add_simple("BIG", e2e::pattern_bytes(8191, 'z'), "");
  add_simple("NEXT", "n", "");
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "vol2:archive"}).status, 0);
  auto files = file_records(log_in(vol2));
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[0].dos_name, "BIG");
  remove_files(mac);
  // Set after the archive run, so the limit bears on the restore alone.
  ws.def.volume("FS1", "SYS")->free_limit = c.limit;

  e2e::RunResult r = ws.brenlow({"sys:public/mac/big", "from", "vol2:archive"});
  std::string expected = prelude("Restoring to FS1/SYS:PUBLIC/MAC/BIG from FS1/VOL2:ARCHIVE\n") +
                         restore_line("SYS:PUBLIC/MAC", files[0]);
  if (c.outcome == "restored") {
    expected += "\n" + restored_summary(1);
    EXPECT_EQ(e2e::read_host_file(mac + "/BIG").value_or(""), e2e::pattern_bytes(8191, 'z'));
  } else if (c.outcome == "skipped") {
    expected +=
        "\nFile skipped due to lack of space\n1 files were not processed\n\a" + restored_summary(0);
    EXPECT_FALSE(e2e::host_exists(mac + "/BIG"));
  } else {
    // Running out of space ends the whole run as abnormal, with no count of unprocessed files,
    // while a skipped file is counted and the run reaches its normal end.
    expected += "\nThere is no disk space left\n\a" + restored_summary(0) + kAbnormal;
    EXPECT_FALSE(e2e::host_exists(mac + "/BIG"));
  }
  EXPECT_EQ(r.transcript(), expected);
  // The status tells the three endings apart: 0 when all went well, 2 when the run finished but
  // left a file out, 1 when it was broken off.
  EXPECT_EQ(r.status, c.outcome == "stopped" ? 1 : c.outcome == "skipped" ? 2 : 0);
}

// The limits are 6, 5 and 4 blocks of 4096 bytes. BIG itself fills two, yet it is skipped with
// five free and the run stops with four, so the cases sit right on both edges of the rule.
INSTANTIATE_TEST_SUITE_P(Space, RestoreSpaceTest,
                         testing::Values(RestoreSpaceCase{"SixBlocksRestore", "24576", "restored"},
                                         RestoreSpaceCase{"FiveBlocksSkip", "20480", "skipped"},
                                         RestoreSpaceCase{"FourBlocksStop", "16384", "stopped"}),
                         [](const testing::TestParamInfo<RestoreSpaceCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(RestoreTest, NoRightsPassesOverTheRestOfTheGroup) {
  add_simple("A.DAT", "a", "");
  add_simple("B.DAT", "b", "");
  std::vector<e2e::LogFileRecord> files;
  ASSERT_NO_FATAL_FAILURE(archive_and_remove(&files));
  ASSERT_EQ(chmod(mac.c_str(), 0), 0);
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"});
  // The mode is put back before any check, as snapshot_tree below has to read the directory. It
  // isn't an ASSERT, so nothing can return in between.
  chmod(mac.c_str(), 0755);
  // Only the first file is shown: one message stands for the whole group, and B.DAT gets neither a
  // line nor a count. The text is compared letter for letter, spelling included.
  EXPECT_EQ(r.transcript(),
            prelude(kFromArchive) + restore_line("SYS:PUBLIC/MAC", files[0]) +
                "\nInsuffucient rights (Read, write, open, create, search, modify needed)\n\a" +
                restored_summary(0));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(e2e::snapshot_tree(mac).empty());
}

// A file restored with the archive bit clear in its record (archived by a
// run that archives every file) reads as archived: the server's stamp of its
// forks is of the forks as written, whether the file is new, replaces one
// (whose "._" file stays where it holds the same bytes) or replaces one whose
// resource fork changed since.
TEST_F(RestoreTest, RestoredWithoutArchiveBitReadsAsArchived) {
  add_simple("NEW", e2e::pattern_bytes(3000, 'n'), e2e::pattern_bytes(1500, 'r'));
  add_simple("OVER", e2e::pattern_bytes(2000, 'o'), e2e::pattern_bytes(700, 's'));
  add_simple("CHANGED", e2e::pattern_bytes(100, 'c'), e2e::pattern_bytes(300, 'x'));
  add_simple("PLAIN", e2e::pattern_bytes(900, 'p'), "");
  ASSERT_EQ(ws.brenlow(kToArchiveArgs).status, 0);
  std::string cleared;
  // Binding the loop to the records member keeps the temporary log alive until the loop ends.
  // Records other than file records are copied as raw bytes, so the new log differs from the old
  // one in the file records alone.
  for (const e2e::LogEntry& e : log().records) {
    if (e.kind != e2e::kFileRecord) {
      cleared += e.raw;
      continue;
    }
    e2e::LogFileRecord f = e.file;
    // The operator ~ yields an int; the cast brings the mask back to one byte, which clears the
    // one flag and keeps the other attributes.
    f.attributes &= static_cast<uint8_t>(~e2e::kArchiveNeeded);
    cleared += e2e::make_file_record(f);
  }
  write_log(cleared);
  ASSERT_EQ(unlink((mac + "/NEW").c_str()), 0);
  ASSERT_EQ(unlink((mac + "/._NEW").c_str()), 0);
  ASSERT_EQ(unlink((mac + "/PLAIN").c_str()), 0);
  // Same data, and a resource fork of the same 300 bytes in length but filled with 'y' instead of
  // 'x'. A comparison of lengths alone would wrongly keep the old "._" file.
  add_simple("CHANGED", e2e::pattern_bytes(100, 'c'), e2e::pattern_bytes(300, 'y'));
  struct stat over_sidecar {
  }, changed_sidecar{};
  ASSERT_EQ(stat((mac + "/._OVER").c_str(), &over_sidecar), 0);
  ASSERT_EQ(stat((mac + "/._CHANGED").c_str(), &changed_sidecar), 0);
  // Two answers for four files: OVER and CHANGED still exist and are asked about, while NEW and
  // PLAIN were removed and are restored without a question.
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"}, "xyy");
  ASSERT_EQ(r.status, 0) << r.out;
  auto entries = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", nullptr);
  const struct {
    const char* name;
    uint64_t data, rsrc;
    char rsrc_fill;
  } expected[] = {{"NEW", 3000, 1500, 'r'},
                  {"OVER", 2000, 700, 's'},
                  {"CHANGED", 100, 300, 'x'},
                  {"PLAIN", 900, 0, 0}};
  for (const auto& c : expected) {
    const e2e::ServerView* v = e2e::find_entry(entries, c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->data_fork_length, c.data) << c.name;
    EXPECT_EQ(v->resource_fork_length, c.rsrc) << c.name;
    EXPECT_EQ(v->attributes & e2e::kArchiveNeeded, 0) << c.name;
    auto back = e2e::read_mac_file(mac, c.name);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->resource, c.rsrc == 0 ? "" : e2e::pattern_bytes(c.rsrc, c.rsrc_fill)) << c.name;
  }
  struct stat after {};
  ASSERT_EQ(stat((mac + "/._OVER").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, over_sidecar.st_ino) << "the same bytes: the old \"._\" file stays";
  ASSERT_EQ(stat((mac + "/._CHANGED").c_str(), &after), 0);
  // A replacement made while the old file still exists can't share its inode number, so a
  // different number shows that the "._" file was exchanged rather than kept.
  EXPECT_NE(after.st_ino, changed_sidecar.st_ino);
  for (const auto& [path, bytes] : e2e::snapshot_tree(mac)) {
    EXPECT_EQ(path.find("._._"), std::string::npos) << path << ": no temporary file left";
  }
}

// Files made anew hold nothing open once they are complete: a restore of
// more files than the process may hold open at once, with empty data forks
// (never opened for writing), restores them all.
TEST_F(RestoreTest, MoreFilesThanDescriptorsWithEmptyDataForks) {
  // Must stay well above the limit of 64 set below, so that even one descriptor left open per file
  // would exhaust it.
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) add_simple("E" + std::to_string(i), "", "r");
  std::vector<e2e::LogFileRecord> files;
  ASSERT_NO_FATAL_FAILURE(archive_and_remove(&files));
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
  // one again afterwards. The program inherits the limit when it is started.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"});
  // Restored straight after the run and before the checks, so that a failure can't leave the test
  // process and later tests with the low limit.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(r.status, 0);
  const std::string summary = restored_summary(kFiles);
  ASSERT_GE(r.transcript().size(), summary.size());
  EXPECT_EQ(r.transcript().substr(r.transcript().size() - summary.size()), summary);
}

// A restore over more files of one directory than a commit holds at once
// (the old files are held while the renames replace them, a few at a time):
// every file and "._" file is the archived one, and the files it replaced
// are gone (no temporary file, no descriptor left open), with a low limit
// of descriptors too.
TEST_F(RestoreTest, ReplacesManyFilesOfOneDirectory) {
  constexpr int kFiles = 150;
  const auto named = [](const char* what, int i) { return what + std::to_string(i); };
  // Both passes share one workstation, and the second archive run adds its group to the log of the
  // first. The two groups hold the same contents, so the checks at the end hold whichever of them
  // wrote a file last.
  for (const bool few_descriptors : {false, true}) {
    SCOPED_TRACE(few_descriptors ? "64 descriptors" : "descriptors as they are");
    for (int i = 0; i < kFiles; ++i)
      add_simple(named("R", i), named("data ", i), named("rsrc ", i));
    ASSERT_EQ(ws.brenlow(kToArchiveArgs).status, 0);
    for (int i = 0; i < kFiles; ++i) {
      // Half of them with another resource fork: a new "._" file replaces the old.
      add_simple(named("R", i), "changed", i % 2 == 0 ? "other" : named("rsrc ", i));
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    if (few_descriptors) low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // One y for each of the 150 files. In the second pass the log offers them twice; the questions
    // after the last key meet the end of input and count as no, so the summary stays at 150.
    e2e::RunResult r =
        ws.brenlow({"sys:public/mac", "from", "sys:archive"}, "x" + std::string(kFiles, 'y'));
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string summary = restored_summary(kFiles);
    // Checked first because the subtraction below is unsigned: with a shorter transcript it would
    // wrap round and substr would throw.
    ASSERT_GE(r.transcript().size(), summary.size());
    EXPECT_EQ(r.transcript().substr(r.transcript().size() - summary.size()), summary);
    for (int i = 0; i < kFiles; ++i) {
      auto back = e2e::read_mac_file(mac, named("R", i));
      ASSERT_TRUE(back) << i;
      EXPECT_EQ(back->data, named("data ", i));
      EXPECT_EQ(back->resource, named("rsrc ", i));
    }
    for (const auto& [path, bytes] : e2e::snapshot_tree(mac)) {
      EXPECT_EQ(path.find("._._"), std::string::npos) << path << ": no temporary file left";
    }
  }
}

TEST_F(RestoreTest, MissingArchiveFileIsCounted) {
  add_simple("GONE", "gone", "g");
  add_simple("KEPT", "kept", "k");
  std::vector<e2e::LogFileRecord> files;
  ASSERT_NO_FATAL_FAILURE(archive_and_remove(&files));
  // The log still lists GONE, so the run finds out only when it tries to open the archived file.
  // The message is expected right after that file's line, wherever the log puts it, and KEPT must
  // still be restored.
  ASSERT_EQ(unlink((archive + "/GONE").c_str()), 0);
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"});
  std::string expected = prelude(kFromArchive);
  for (const auto& f : files) {
    expected += restore_line("SYS:PUBLIC/MAC", f) + "\n";
    if (f.dos_name == "GONE") expected += "Can't open file SYS:ARCHIVE/GONE\n\a";
  }
  EXPECT_EQ(r.transcript(), expected + "1 files were not processed\n\a" + restored_summary(1));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(e2e::read_host_file(mac + "/KEPT").value_or(""), "kept");
}

// Without a directory record there is no group to match, so even the subdirectory option selects
// nothing, and that is a normal end with status 0.
TEST_F(RestoreTest, LogOfTextRecordsOnlyRestoresNothing) {
  write_log(e2e::make_text_record(e2e::kTextRecord, "Brenlow v1.00 log file\r\nsomeone\r\n\x1a") +
            e2e::make_text_record(e2e::kTextRecord, "07/04/1991 09:30:00"));
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive", "subdirectory"});
  EXPECT_EQ(r.transcript(), prelude(kFromArchive) + restored_summary(0));
  EXPECT_EQ(r.status, 0);
}

// A log is outside input: no record may make the restore reach outside the
// restore volume and the archive directory, and the run still ends normally.
TEST_F(RestoreTest, CraftedLogCannotEscape) {
  // Bait where escaping names would lead.
  std::string etc = ws.dir("FS1", "SYS", "ETC");
  // "secret" is 6 bytes long, the length the EVIL records give, so a mismatch of lengths can't be
  // what keeps these files from being read. "good data" likewise matches the 9 of the other
  // records.
  ASSERT_TRUE(e2e::write_host_file(etc + "/PASSWD", "secret"));
  ASSERT_TRUE(e2e::write_host_file(ws.path("fs1/PASSWD"), "secret"));
  ASSERT_TRUE(e2e::write_host_file(ws.path("PASSWD"), "secret"));
  ASSERT_TRUE(e2e::write_host_file(archive + "/GOOD", "good data"));
  // A file already in the restore directory, whose sidecar a long name could aim at.
  ASSERT_TRUE(
      ws.put(mac, "PICTURE", {"pict", "its resource fork", e2e::finder_info("PICT", "ttxt")}));

  // Builds one file record. With no long name given the DOS name is used for both, so a record
  // spoils either the names, the archive name or just the long name.
  auto record = [](const std::string& dos, const std::string& archive_name, uint32_t data,
                   const std::string& long_name = "") {
    e2e::LogFileRecord f;
    f.dos_name = dos;
    f.long_name = long_name.empty() ? dos : long_name;
    f.archive_name = archive_name;
    f.data_fork_length = data;
    f.finder = e2e::finder_info("TEXT", "ttxt");
    f.last_update = e2e::pack_date_time(1991, 7, 3, 14, 5, 8);
    f.archived_at = e2e::pack_date_time(1991, 7, 3, 14, 5, 8);
    return e2e::make_file_record(f);
  };
  e2e::LogFileRecord unterminated;
  // 13 characters are one more than the longest 8.3 name with its dot, and 33 are more than a
  // classic Macintosh file name may have.
  unterminated.dos_name = std::string(13, 'Q');
  unterminated.long_name = std::string(33, 'L');
  unterminated.archive_name = std::string(13, 'R');
  // The ten refusals are three EVIL archive names, the two DOS names "..", and "../../X", the
  // overlong record and four LONG names. The ESC records lie in groups that aren't taken, so they
  // add nothing to the count. GOOD comes last to show that the run carries on, and the 60 stray
  // bytes after it must not change the ending.
  std::string log_bytes =
      e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC") +
      record("EVIL1", "../../etc/passwd", 6) + record("EVIL2", "..\\..\\PASSWD", 6) +
      record("EVIL3", "SYS:ETC/PASSWD", 6) + record("..", "GOOD", 9) +
      record("../../X", "GOOD", 9) + e2e::make_file_record(unterminated) +
      record("LONG1", "GOOD", 9, "._PICTURE") + record("LONG2", "GOOD", 9, "._") +
      record("LONG3", "GOOD", 9, ".") + record("LONG4", "GOOD", 9, "..") +
      e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC/../..") +
      record("ESC1", "GOOD", 9) +
      e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC/../../ETC") +
      record("ESC2", "GOOD", 9) + e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/../..") +
      record("ESC3", "GOOD", 9) + e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC") +
      record("GOOD", "GOOD", 9) + std::string(60, '\x01');
  write_log(log_bytes);
  // Written before the snapshot, so that the configuration files are part of the state before and
  // aren't mistaken for files the restore created.
  ws.write_config();
  auto before = e2e::snapshot_tree(ws.root());

  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive", "subdirectory"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 2) << r.out;
  std::string out = r.transcript();
  // Every crafted file record is refused and counted; only the good one is restored.
  const std::string ending = "10 files were not processed\n\a" + restored_summary(1);
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending) << out;
  // The groups whose directories climb out of the requested one show nothing.
  EXPECT_EQ(out.find("ESC"), std::string::npos) << out;

  auto after = e2e::snapshot_tree(ws.root());
  // The only new file is the good one, in the restore directory, with its archive's bytes.
  for (const auto& [path, bytes] : after) {
    // The count is tested before before[path] is used, since operator[] would insert a missing
    // path and spoil the check for removed files below.
    if (before.count(path) != 0) {
      EXPECT_EQ(bytes, before[path]) << path << " changed";
      continue;
    }
    // rfind with position 0 tests for a prefix. The content check after it catches a file that
    // lands in the right directory but was filled from the bait.
    EXPECT_EQ(path.rfind("fs1/sys/PUBLIC/MAC/", 0), 0u) << path << " created outside";
    EXPECT_NE(bytes, "secret") << path;
  }
  for (const auto& [path, bytes] : before) EXPECT_EQ(after.count(path), 1u) << path << " removed";
  EXPECT_EQ(e2e::read_host_file(mac + "/GOOD").value_or(""), "good data");
}

// What was archived from the deepest directory comes back (paths above 127 characters).
TEST_F(RestoreTest, DeepDirectoryRoundTrip) {
  std::string path = "PUBLIC/MAC";
  // Numbers from 101 on keep each level at 9 characters with its slash: 10 + 12 * 9 = 118. With
  // "SYS:" and "/ABCDEFGH.TXT" the full name has 118 + 4 + 13 = 135 characters.
  for (int level = 1; level <= 12; ++level) path += "/LEVEL" + std::to_string(100 + level);
  std::string deep = ws.dir("FS1", "SYS", path);
  add(deep, "ABCDEFGH.TXT", {"deep data", "deep rsrc", e2e::finder_info("TEXT", "ttxt")});
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive", "subdirectory"}).status, 0);
  remove_files(mac);
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive", "subdirectory"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - restored_summary(1).size()), restored_summary(1)) << r.out;
  auto back = e2e::read_mac_file(deep, "ABCDEFGH.TXT");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, "deep data");
  EXPECT_EQ(back->resource, "deep rsrc");
}

TEST_F(RestoreTest, VolumeRootWithSubdirectoryTakesEveryGroupOfTheVolume) {
  std::string other = ws.dir("FS1", "SYS", "OTHER");
  add_simple("A.DAT", "a", "");
  add(other, "B.DAT", {"b", "", e2e::finder_info("TEXT", "ttxt")});
  ASSERT_EQ(ws.brenlow(kToArchiveArgs).status, 0);
  // A second run into the same archive directory, so one log holds a group for PUBLIC/MAC and one
  // for OTHER.
  ASSERT_EQ(ws.brenlow({"sys:other", "to", "sys:archive"}).status, 0);
  remove_files(mac);
  remove_files(other);
  // Without the option the root itself has no group.
  e2e::RunResult r = ws.brenlow({"sys:", "from", "sys:archive"});
  EXPECT_EQ(r.transcript(),
            prelude("Restoring to FS1/SYS:/* from FS1/SYS:ARCHIVE\n") + restored_summary(0));
  // The run before restored nothing, so no file exists yet and no replace question needs a key.
  r = ws.brenlow({"sys:", "from", "sys:archive", "subdirectory"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - restored_summary(2).size()), restored_summary(2)) << r.out;
  EXPECT_EQ(e2e::read_host_file(mac + "/A.DAT").value_or(""), "a");
  EXPECT_EQ(e2e::read_host_file(other + "/B.DAT").value_or(""), "b");
}

TEST_F(RestoreTest, BreakDuringRestoreConfirmStopsTheWalk) {
  add_simple("A.DAT", "a", "");
  add_simple("B.DAT", "b", "");
  std::vector<e2e::LogFileRecord> files;
  ASSERT_NO_FATAL_FAILURE(archive_and_remove(&files));
  // The interrupt is sent only once the question about A.DAT is on the screen. The last y comes
  // after the stop is confirmed and would answer a question about B.DAT; the transcript must show
  // that none is asked.
  e2e::RunResult r = ws.brenlow_steps({"sys:public/mac", "from", "sys:archive", "confirm"},
                                      {{"Press any key to begin...", "x", 0, false},
                                       {"/A.DAT archived on", "", 0, false},
                                       {"Y/N?", "", SIGINT, false},
                                       {"Stop Brenlow Y/N?", "y", 0, false},
                                       {"Y\n", "y", 0, true}});
  EXPECT_TRUE(r.steps_done);
  EXPECT_EQ(r.transcript(), prelude(kFromArchive) + restore_line("SYS:PUBLIC/MAC", files[0]) +
                                "Y/N?\nStop Brenlow Y/N?Y\n" + restored_summary(0) + kAbnormal);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(e2e::snapshot_tree(mac).empty());
}

TEST_F(RestoreTest, BreakAtTheReplaceQuestionLeavesTheFile) {
  add_simple("X.DAT", "archived", "r");
  add_simple("Y.DAT", "archived", "r");
  ASSERT_EQ(ws.brenlow(kToArchiveArgs).status, 0);
  ASSERT_TRUE(e2e::write_host_file(mac + "/X.DAT", "current"));
  auto files = file_records(log());
  // No key is given for the stop question, yet its expected echo is Y and the run ends as
  // abnormal. Y.DAT, next in the log, must not appear at all.
  e2e::RunResult r = ws.brenlow_steps({"sys:public/mac", "from", "sys:archive"},
                                      {{"Press any key to begin...", "x", 0, false},
                                       {"Replace existing file Y/N?", "", SIGINT, false},
                                       {"Stop Brenlow Y/N?", "", 0, true}});
  EXPECT_TRUE(r.steps_done);
  EXPECT_EQ(r.transcript(), prelude(kFromArchive) + restore_line("SYS:PUBLIC/MAC", files[0]) +
                                "\nReplace existing file Y/N?\nStop Brenlow Y/N?Y\n" +
                                restored_summary(0) + kAbnormal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(e2e::read_host_file(mac + "/X.DAT").value_or(""), "current");
}

// Which groups a requested directory takes: the directory itself, and with the
// option every group of a directory below it.
struct GroupCase {
  const char* name;
  std::string requested;
  bool subdirectory;
  // Listed in the order of dirs in the test, because the directories found are collected in that
  // order and the two vectors are compared element by element.
  std::vector<std::string> restored;  // host paths below SYS
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.name;
}

class GroupTest : public RestoreTest, public testing::WithParamInterface<GroupCase> {};

TEST_P(GroupTest, SelectsGroups) {
  const GroupCase& c = GetParam();
  // PUBLIC2 begins with PUBLIC and PUBLIC with PUB, so a match by bare string prefix would take
  // the wrong groups. Each directory is archived by its own run, and its file holds the
  // directory's name, which shows where a restored copy came from.
  const std::vector<std::string> dirs = {"PUBLIC", "PUBLIC/MAC", "PUBLIC/MAC/OLD", "PUBLIC2",
                                         "PUB"};
  for (const std::string& d : dirs) {
    add(ws.dir("FS1", "SYS", d), "F.DAT", {d, "", e2e::finder_info("TEXT", "ttxt")});
    ASSERT_EQ(ws.brenlow({"sys:" + d, "to", "sys:archive"}).status, 0) << d;
  }
  for (const std::string& d : dirs)
    ASSERT_EQ(unlink(ws.dir("FS1", "SYS", d).append("/F.DAT").c_str()), 0);
  std::vector<std::string> args = {c.requested, "from", "sys:archive"};
  if (c.subdirectory) args.push_back("subdirectory");
  e2e::RunResult r = ws.brenlow(args);
  EXPECT_EQ(r.status, 0);
  int count = static_cast<int>(c.restored.size());
  EXPECT_EQ(r.out.substr(r.out.size() - restored_summary(count).size()), restored_summary(count))
      << r.out;
  std::vector<std::string> back;
  for (const std::string& d : dirs) {
    auto data = e2e::read_host_file(ws.dir("FS1", "SYS", d) + "/F.DAT");
    if (data) {
      EXPECT_EQ(*data, d) << "a file goes back to its own directory";
      back.push_back(d);
    }
  }
  EXPECT_EQ(back, c.restored);
}

// "Sys:Pub" checks two things at once: case doesn't matter, and PUB alone comes back although
// PUBLIC and PUBLIC2 start with the same letters. The deeper request must leave PUBLIC above it
// empty.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupTest,
    testing::Values(
        GroupCase{"DirectoryOnly", "sys:public", false, {"PUBLIC"}},
        // The directories below SYS:PUBLIC, not SYS:PUBLIC2 beside it.
        GroupCase{
            "WithSubdirectories", "sys:public", true, {"PUBLIC", "PUBLIC/MAC", "PUBLIC/MAC/OLD"}},
        GroupCase{"DeeperRequest", "sys:public/mac", true, {"PUBLIC/MAC", "PUBLIC/MAC/OLD"}},
        GroupCase{"LowerCaseRequest", "Sys:Pub", false, {"PUB"}}),
    [](const testing::TestParamInfo<GroupCase>& p) { return std::string(p.param.name); });

}  // namespace
