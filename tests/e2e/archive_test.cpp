// Archive runs of the built program on temporary workstations: transcript,
// exit status, log records, archive files and the marks on the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "e2e_harness.h"
#include "sum_file.h"

namespace {

using e2e::archived_summary;
using e2e::heading;
using e2e::kAbnormal;
using e2e::MacFile;
using e2e::name_line;
using e2e::prelude;
using e2e::TempWorkstation;

// Tests put Macintosh files with two forks into a temporary source directory, run the built
// program with ws.brenlow and compare its transcript with one joined from prelude, heading,
// name_line and archived_summary. They then read back what the run left: the log as 128-byte
// records, the archive files, and the attributes the server lists. Runs within one test share the
// workstation, so an earlier run's cleared archive-needed bits, log and archive names shape what
// the next run must give. The parameterized suites reuse the same fixture for archive names,
// confirm answers and free space.
const char kToArchive[] = "Archiving from FS1/SYS:PUBLIC/MAC/* to FS1/SYS:ARCHIVE\n";
const std::vector<std::string> kArgs = {"sys:public/mac", "to", "sys:archive"};

class ArchiveTest : public testing::Test {
 protected:
  // Must stay ahead of mac and archive: members are initialized in the order of their declaration,
  // and both call ws.dir.
  TempWorkstation ws;
  std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");

  // A missing log and an empty one both read as "", so a test that must tell them apart also asks
  // host_exists.
  std::string log_bytes() { return e2e::read_host_file(archive + "/BRENLOW.LOG").value_or(""); }
  e2e::ParsedLog log() { return e2e::parse_log(log_bytes()); }
  // The first letter of the name seeds the data fork and the letter after it the resource fork, so
  // BOTH gets the patterns of 'B' and 'C' and a mix-up of forks or files shows in the bytes. The
  // name must not be empty. The function returns void because the ASSERT macros need it.
  void put(const std::string& dir, const std::string& name, size_t data, size_t rsrc) {
    ASSERT_TRUE(ws.put(dir, name,
                       {e2e::pattern_bytes(data, name[0]), e2e::pattern_bytes(rsrc, name[0] + 1),
                        e2e::finder_info("TEXT", "ttxt")}));
    // Old dates, so that a file's last update never falls in the second of its archiving.
    ASSERT_TRUE(e2e::set_host_times(dir + "/" + name, e2e::utc(1991, 7, 3, 14, 5, 8),
                                    e2e::utc(1991, 7, 3, 14, 5, 8)));
  }
  // A listing error fails the test without ending it, and the entries are still returned; callers
  // that need an entry check for it themselves.
  std::vector<e2e::ServerView> listing(const std::string& path) {
    std::string error;
    auto entries = e2e::server_listing(ws.def, "FS1", path, &error);
    EXPECT_EQ(error, "");
    return entries;
  }
  // The DOS names of the file records of a log, in order.
  static std::vector<std::string> archived_names(const e2e::ParsedLog& parsed) {
    // Each name has the form "dos>archive", such as "B.DAT>B.000", so one comparison covers which
    // files were taken, their order and the names they were given.
    std::vector<std::string> names;
    for (const e2e::LogEntry& e : parsed.records)
      if (e.kind == e2e::kFileRecord) names.push_back(e.file.dos_name + ">" + e.file.archive_name);
    return names;
  }
};

// The first line with its CR LF is 24 characters and the ending CR LF 1Ah is 3, so 27 is the least
// size for which the two substr calls below do not overlap.
void expect_header_record(const e2e::LogEntry& e) {
  ASSERT_EQ(e.kind, e2e::kTextRecord);
  EXPECT_EQ(e.text.rfind("Brenlow v1.00 log file\r\n", 0), 0u) << e.text;
  ASSERT_GE(e.text.size(), 27u);
  EXPECT_EQ(e.text.substr(e.text.size() - 3), "\r\n\x1a");
  // Exactly one line naming the maker between the first line and the 1Ah.
  std::string second = e.text.substr(24, e.text.size() - 24 - 3);
  EXPECT_FALSE(second.empty());
  EXPECT_EQ(second.find("\r\n"), std::string::npos);
  // The raw record is one kind byte, the text and zeros up to 128 bytes; after the kind byte 127
  // remain for text and filling together.
  EXPECT_EQ(e.raw.substr(1 + e.text.size()), std::string(127 - e.text.size(), '\0'));
}

// The text is 19 characters, as in 07/03/1991 14:05:08. With the kind byte before it the filling
// starts at offset 20, which leaves 108 zeros of the 128 bytes.
void expect_date_record(const e2e::LogEntry& e, const e2e::RunResult& r) {
  ASSERT_EQ(e.kind, e2e::kTextRecord);
  static const std::regex form("(\\d\\d)/(\\d\\d)/(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(e.text, m, form)) << e.text;
  // The text gives month, day, year but e2e::utc takes the year first, hence the order of groups
  // 3, 1, 2.
  time_t at = e2e::utc(std::stoi(m[3]), std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[4]),
                       std::stoi(m[5]), std::stoi(m[6]));
  // The date comes from the clock during the run, so it can only be held between the run's start
  // and end.
  EXPECT_GE(at, r.started);
  EXPECT_LE(at, r.ended);
  EXPECT_EQ(e.raw.substr(20), std::string(108, '\0'));
}

TEST_F(ArchiveTest, FirstArchiveOfOneFileIntoEmptyDirectory) {
  // Forks of different length and pattern, so that swapped forks, or a length taken from the wrong
  // one, cannot pass.
  const std::string data = e2e::pattern_bytes(5000, 'd');
  const std::string rsrc = e2e::pattern_bytes(2000, 'r');
  const e2e::FinderInfo finder = e2e::finder_info("PICT", "ttxt", 0x8100);
  // A sidecar as another system writes it (not the file server's own maker).
  ASSERT_TRUE(ws.put(mac, "PICTURE", {data, rsrc, finder, true, true}));
  // The access time falls on another day than the update, so a record that took one for the other
  // would fail below.
  ASSERT_TRUE(e2e::set_host_times(mac + "/PICTURE", e2e::utc(1991, 7, 3, 14, 5, 9),
                                  e2e::utc(1991, 7, 4, 9, 30, 0)));

  e2e::RunResult r = ws.brenlow(kArgs);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.transcript(), prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + name_line("PICTURE") +
                                "\n" + archived_summary(1));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // Header, directory, file and date records: 512 bytes.
  std::string bytes = log_bytes();
  // Four records of 128 bytes. The size is asserted before parsing, and the record count before
  // the records are indexed.
  ASSERT_EQ(bytes.size(), 512u);
  e2e::ParsedLog parsed = e2e::parse_log(bytes);
  ASSERT_EQ(parsed.records.size(), 4u);
  expect_header_record(parsed.records[0]);
  EXPECT_EQ(parsed.records[1].raw, e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC"));
  const e2e::LogFileRecord& f = parsed.records[2].file;
  ASSERT_EQ(parsed.records[2].kind, e2e::kFileRecord);
  EXPECT_TRUE(f.fields_terminated);
  EXPECT_EQ(f.dos_name, "PICTURE");
  EXPECT_EQ(f.long_name, "PICTURE");
  EXPECT_EQ(f.archive_name, "PICTURE");
  EXPECT_EQ(f.data_fork_length, 5000u);
  EXPECT_EQ(f.resource_fork_length, 2000u);
  EXPECT_EQ(f.finder, finder);
  // The record keeps the attributes as they were before the file was archived, so the bit is still
  // set here although the server's listing further down shows it cleared.
  EXPECT_EQ(f.attributes & e2e::kArchiveNeeded, e2e::kArchiveNeeded)
      << "archive-needed bit as scanned";
  EXPECT_EQ(f.extended_attributes, 0);
  EXPECT_EQ(f.last_update, e2e::pack_date_time(1991, 7, 3, 14, 5, 9));
  // The upper 16 bits of a packed date and time are the date. The record holds just that half for
  // the last access and the creation, so the time of day given to the host file is lost.
  EXPECT_EQ(f.last_access_date, e2e::pack_date_time(1991, 7, 4, 0, 0, 0) >> 16);
  // No creation time kept with the file: the file system's birth time.
  EXPECT_EQ(f.creation_date, e2e::packed_from_time(e2e::birth_time(mac + "/PICTURE")) >> 16);
  EXPECT_GE(f.archived_at, e2e::packed_from_time(r.started));
  EXPECT_LE(f.archived_at, e2e::packed_from_time(r.ended));
  EXPECT_TRUE(f.reserved_zero);
  expect_date_record(parsed.records[3], r);

  // The archive file: data fork, then resource fork; beside it only the log
  // and the sums file, whose one entry holds the file record's CRC and the
  // archive file's digest.
  EXPECT_EQ(e2e::read_host_file(archive + "/PICTURE").value_or(""), data + rsrc);
  auto tree = e2e::snapshot_tree(archive);
  EXPECT_EQ(tree.size(), 3u) << "only PICTURE, the log and the sums file";
  // 256 is where the file record begins in the log: two records of 128 bytes, header and
  // directory, come before it.
  EXPECT_EQ(tree["BRENLOW.SUM"],
            e2e::kSumHeader + e2e::sum_entry(256, parsed.records[2].raw, data + rsrc));

  // On the server: archive bit cleared, archive date set to the record's.
  auto entries = listing("SYS:PUBLIC/MAC");
  const e2e::ServerView* v = e2e::find_entry(entries, "PICTURE");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->attributes & e2e::kArchiveNeeded, 0);
  // The log and the server must carry the same moment, not merely two close ones, so this is an
  // exact comparison and not a range.
  EXPECT_EQ(v->archived_at, f.archived_at);
  EXPECT_EQ(v->last_update, f.last_update);
  // The forks and Finder info of the source are unchanged.
  auto after = e2e::read_mac_file(mac, "PICTURE");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data, data);
  EXPECT_EQ(after->resource, rsrc);
  EXPECT_EQ(after->finder, finder);
}

TEST_F(ArchiveTest, EmbeddedDefaultWorkstationArchivesTheCurrentDirectory) {
  // No workstation file anywhere: volume SYS is the current directory.
  std::string here = ws.path("here");
  e2e::make_host_dirs(here + "/public/mac");
  e2e::make_host_dirs(here + "/archive");
  put(here + "/public/mac", "PICTURE", 10, 20);
  // With use_config off and the current directory set, the relative names public/mac and archive
  // must still resolve to FS1/SYS: paths, so the transcript is the same as with a workstation
  // file.
  ws.use_config = false;
  ws.cwd = here;
  e2e::RunResult r = ws.brenlow({"public/mac", "to", "archive"});
  EXPECT_EQ(r.transcript(), prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + name_line("PICTURE") +
                                "\n" + archived_summary(1));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::read_host_file(here + "/archive/PICTURE").value_or("").size(), 30u);
  EXPECT_EQ(e2e::read_host_file(here + "/archive/BRENLOW.LOG").value_or("").size(), 512u);
}

TEST_F(ArchiveTest, PrintCopyHoldsTheScreenBytes) {
  put(mac, "PICTURE", 10, 10);
  // The word archive stands here where other runs have to, and /p asks for the printer copy;
  // neither may change the transcript.
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "archive", "sys:archive", "/p"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript(), prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + name_line("PICTURE") +
                                "\n" + archived_summary(1));
  EXPECT_EQ(e2e::read_host_file(ws.printer_path()).value_or("<none>"), r.out);
}

TEST_F(ArchiveTest, NothingToArchiveLeavesEmptyLogAndLaterRunsAppendWithoutHeader) {
  // A plain file, a system file and a file without Macintosh data are passed over.
  ASSERT_TRUE(ws.put(mac, "PLAIN.TXT", {"plain", "", {}, false}));
  // This one has a resource fork and ordinary Finder info, so only its being a system file can
  // keep it out.
  ASSERT_TRUE(ws.put(mac, "NET$BIND.SYS", {"x", "rsrc", e2e::finder_info("TEXT", "ttxt")}));
  // The mdos info matters here, not the empty resource fork: a file with ttxt info is archived
  // even when both its forks are empty, as EMPTY is in a later test.
  ASSERT_TRUE(ws.put(mac, "DOSLIKE", {"x", "", e2e::finder_info("TEXT", "mdos")}));
  e2e::RunResult r = ws.brenlow(kArgs);
  EXPECT_EQ(r.transcript(),
            prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + "no files\n\n" + archived_summary(0));
  EXPECT_EQ(r.status, 0);
  // Checked apart from the contents, since log_bytes gives "" for a missing log as well.
  ASSERT_TRUE(e2e::host_exists(archive + "/BRENLOW.LOG"));
  EXPECT_EQ(log_bytes(), "");

  // The empty log counts as having its header: group and date record only.
  put(mac, "PICTURE", 3, 4);
  r = ws.brenlow(kArgs);
  EXPECT_EQ(r.status, 0);
  e2e::ParsedLog parsed = log();
  // Directory, file and date record. A header would make it four and move every index below by
  // one.
  ASSERT_EQ(parsed.records.size(), 3u);
  EXPECT_EQ(parsed.records[0].raw, e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC"));
  EXPECT_EQ(parsed.records[1].file.dos_name, "PICTURE");
  expect_date_record(parsed.records[2], r);

  // A run that archives nothing into an existing log adds exactly the date record.
  std::string before = log_bytes();
  // The pattern none* matches no file, so neither a directory nor a file record is due, only the
  // 128 bytes of the date record.
  r = ws.brenlow({"sys:public/mac/none*", "to", "sys:archive"});
  EXPECT_EQ(r.status, 0);
  std::string after = log_bytes();
  ASSERT_EQ(after.size(), before.size() + 128);
  EXPECT_EQ(after.substr(0, before.size()), before);
  expect_date_record(e2e::parse_log(after).records.back(), r);
}

// Without the touched option the second run takes PICTURE again although its archive-needed bit is
// clear. It must leave the first 512 bytes of the log alone and add three records, without a
// second header, for 896 bytes in all.
TEST_F(ArchiveTest, SecondRunAppendsItsGroupAndNamesAroundTheFirstArchive) {
  put(mac, "PICTURE", 100, 50);
  ASSERT_EQ(ws.brenlow(kArgs).status, 0);
  std::string first = log_bytes();
  ASSERT_EQ(first.size(), 512u);

  e2e::RunResult r = ws.brenlow(kArgs);
  EXPECT_EQ(r.status, 0);
  std::string second = log_bytes();
  ASSERT_EQ(second.size(), 512u + 3 * 128);
  EXPECT_EQ(second.substr(0, 512), first);
  e2e::ParsedLog parsed = e2e::parse_log(second);
  // Records 0 to 3 belong to the first run, so index 4 is the second run's directory record.
  EXPECT_EQ(parsed.records[4].raw, e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC"));
  EXPECT_EQ(parsed.records[5].file.dos_name, "PICTURE");
  // PICTURE is taken by the first archive and has no extension to replace, so the number is added:
  // PICTURE.000.
  EXPECT_EQ(parsed.records[5].file.archive_name, "PICTURE.000");
  EXPECT_EQ(parsed.records[5].file.attributes & e2e::kArchiveNeeded, 0)
      << "cleared by the first run";
  expect_date_record(parsed.records[6], r);
  EXPECT_EQ(e2e::read_host_file(archive + "/PICTURE.000"),
            e2e::read_host_file(archive + "/PICTURE"));
}

TEST_F(ArchiveTest, TornLogTailIsCutBeforeAppending) {
  put(mac, "PICTURE", 10, 10);
  ASSERT_EQ(ws.brenlow(kArgs).status, 0);
  std::string whole = log_bytes();
  ASSERT_EQ(whole.size(), 512u);
  // Fifty bytes are less than one record, as a write broken off midway would leave. The next run
  // must cut back to 512 before it appends; appending behind the tail would give 946 bytes and
  // shift every later record off its 128-byte boundary.
  ASSERT_TRUE(e2e::write_host_file(archive + "/BRENLOW.LOG", whole + std::string(50, '\x01')));

  ASSERT_EQ(ws.brenlow(kArgs).status, 0);
  std::string after = log_bytes();
  ASSERT_EQ(after.size(), 512u + 3 * 128);
  EXPECT_EQ(after.substr(0, 512), whole);
  e2e::ParsedLog parsed = e2e::parse_log(after);
  // An empty tail shows that the log again divides into whole records.
  EXPECT_EQ(parsed.tail, "");
  EXPECT_EQ(parsed.records[4].kind, e2e::kDirectoryRecord);
  EXPECT_EQ(parsed.records[5].file.archive_name, "PICTURE.000");
}

struct NamingCase {
  // Also becomes the last part of the test's name, where GoogleTest accepts letters and digits but
  // no spaces or dashes.
  const char* name;
  std::vector<std::string> present;  // plain files already in the archive directory
  std::string dos_name;
  std::string archive_name;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const NamingCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the workstation fixture with GetParam, so that a parameterized test has the same helpers
// as a plain one.
class NamingTest : public ArchiveTest, public testing::WithParamInterface<NamingCase> {};

TEST_P(NamingTest, ArchiveNameAvoidsExistingFiles) {
  const NamingCase& c = GetParam();
  // Each file already present holds its own name after "old ", so the last loop of the test sees
  // both an overwritten file and one replaced by another.
  for (const std::string& p : c.present)
    ASSERT_TRUE(e2e::write_host_file(archive + "/" + p, "old " + p));
  put(mac, c.dos_name, 20, 20);
  e2e::RunResult r = ws.brenlow(kArgs);
  EXPECT_EQ(r.status, 0);
  e2e::ParsedLog parsed = log();
  // The files put into the archive directory beforehand include no log, so this is a first run
  // with its header record.
  ASSERT_EQ(parsed.records.size(), 4u);
  EXPECT_EQ(parsed.records[2].file.dos_name, c.dos_name);
  EXPECT_EQ(parsed.records[2].file.archive_name, c.archive_name);
  EXPECT_EQ(e2e::read_host_file(archive + "/" + c.archive_name).value_or("").size(), 40u);
  for (const std::string& p : c.present)
    EXPECT_EQ(e2e::read_host_file(archive + "/" + p).value_or(""), "old " + p);
}

// A free name is kept. Otherwise the extension gives way to the first free number from 000: with
// FILE.DAT and FILE.000 present the result is FILE.001, and with FILE.DAT and FILE.001 present it
// is FILE.000, since the count does not go on from the highest number in use.
INSTANTIATE_TEST_SUITE_P(
    Naming, NamingTest,
    testing::Values(NamingCase{"Free", {}, "FILE.DAT", "FILE.DAT"},
                    NamingCase{"DatAndZeroTaken", {"FILE.DAT", "FILE.000"}, "FILE.DAT", "FILE.001"},
                    NamingCase{"NoExtension", {"README"}, "README", "README.000"},
                    NamingCase{"GapIsUsed", {"FILE.DAT", "FILE.001"}, "FILE.DAT", "FILE.000"}),
    [](const testing::TestParamInfo<NamingCase>& p) { return std::string(p.param.name); });

TEST_F(ArchiveTest, TouchedTakesOnlyFilesChangedSinceTheirArchiving) {
  put(mac, "A.DAT", 10, 10);
  put(mac, "B.DAT", 10, 10);
  // This run clears the archive-needed bit of both files; the touched runs below depend on it.
  ASSERT_EQ(ws.brenlow(kArgs).status, 0);

  e2e::RunResult r = ws.brenlow({"sys:public/mac", "to", "sys:archive", "touched"});
  EXPECT_EQ(r.transcript(),
            prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + "no files\n\n" + archived_summary(0));

  // Writing the data fork on the host marks the file as needing archiving.
  ASSERT_TRUE(e2e::write_host_file(mac + "/B.DAT", "changed"));
  // The single letter t must work as the touched option.
  r = ws.brenlow({"sys:public/mac", "to", "sys:archive", "t"});
  EXPECT_EQ(r.transcript(), prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + name_line("B.DAT") +
                                "\n" + archived_summary(1));
  auto names = archived_names(log());
  ASSERT_FALSE(names.empty());
  // The log also holds both files of the first run, so the new entry is the last. B.DAT is taken
  // in the archive, hence B.000.
  EXPECT_EQ(names.back(), "B.DAT>B.000");
  // Only the first seven bytes are the new data fork; the resource fork follows them in the
  // archive file.
  EXPECT_EQ(e2e::read_host_file(archive + "/B.000").value_or("").substr(0, 7), "changed");
}

struct ConfirmCase {
  const char* name;
  // The bytes given to the program as its input. The lone x at the start of each case answers for
  // no file.
  std::string keys;
  std::string lines;  // what follows the heading
  std::vector<std::string> archived;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfirmTest : public ArchiveTest, public testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmTest, AnswersDecideEachFile) {
  const ConfirmCase& c = GetParam();
  put(mac, "A.DAT", 10, 10);
  put(mac, "B.DAT", 10, 10);
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "to", "sys:archive", "confirm"}, c.keys);
  int count = static_cast<int>(c.archived.size());
  EXPECT_EQ(r.transcript(),
            prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + c.lines + archived_summary(count));
  EXPECT_EQ(r.status, 0);
  // The order counts too: the records must follow the order in which the files were offered.
  EXPECT_EQ(archived_names(log()), c.archived);
  // A declined file keeps its archive-needed bit.
  for (const e2e::ServerView& v : listing("SYS:PUBLIC/MAC")) {
    bool taken = false;
    // The ">" closes the name, so a listed file matches only an entry for exactly that name and
    // not one that merely begins with it.
    for (const std::string& a : c.archived) taken |= a.rfind(v.dos_name + ">", 0) == 0;
    EXPECT_EQ(v.attributes & e2e::kArchiveNeeded, taken ? 0 : e2e::kArchiveNeeded) << v.dos_name;
  }
}

// In the second case x, space, 1 and return decide nothing, N declines A.DAT, z and the NUL are
// passed over, and y takes B.DAT and is shown as Y. The length 8 is given because a string made
// from the literal alone would end at the NUL. In the last case the input runs out after x, so
// both files are declined and the "no files" line appears.
INSTANTIATE_TEST_SUITE_P(
    Confirm, ConfirmTest,
    testing::Values(ConfirmCase{"YesThenNo",
                                "xyn",
                                "A.DAT        Y/N?Y\nB.DAT        Y/N?N\n\n",
                                {"A.DAT>A.DAT"}},
                    ConfirmCase{"LowerAndIgnoredKeys",
                                std::string("x 1\rNz\0y", 8),
                                std::string("A.DAT        Y/N?N\nB.DAT        Y/N?Y\n\n"),
                                {"B.DAT>B.DAT"}},
                    ConfirmCase{"EndOfInputAnswersNo",
                                "x",
                                "A.DAT        Y/N?N\nB.DAT        Y/N?N\nno files\n\n",
                                {}}),
    [](const testing::TestParamInfo<ConfirmCase>& p) { return std::string(p.param.name); });

TEST_F(ArchiveTest, SubdirectoriesDepthFirstWithRightsAndEmptyDirectories) {
  put(mac, "A.DAT", 5, 5);
  put(ws.dir("FS1", "SYS", "PUBLIC/MAC/ONE"), "B.DAT", 5, 5);
  ws.dir("FS1", "SYS", "PUBLIC/MAC/ONE/DEEP");
  put(ws.dir("FS1", "SYS", "PUBLIC/MAC/ONE/DEEP/DEEPER"), "D.DAT", 5, 5);
  std::string locked = ws.dir("FS1", "SYS", "PUBLIC/MAC/SHUT");
  put(locked, "S.DAT", 5, 5);
  put(ws.dir("FS1", "SYS", "PUBLIC/MAC/TWO"), "C.DAT", 5, 5);
  // Done only after S.DAT is in place, since the directory cannot be written afterwards. Mode 0
  // shuts the program out only when the tests run as an ordinary user; root passes permission
  // checks.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);

  // Without the option only the top directory.
  e2e::RunResult r = ws.brenlow(kArgs);
  EXPECT_EQ(r.transcript(), prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + name_line("A.DAT") +
                                "\n" + archived_summary(1));

  e2e::RunResult all = ws.brenlow({"sys:public/mac", "to", "sys:archive", "subdirectory"});
  // The rights come back before any check, so that an early failure does not leave a closed
  // directory behind and the listing of SHUT at the end can read it.
  chmod(locked.c_str(), 0755);
  // One directory without rights makes the status 2, yet the walk goes on to TWO and the summary
  // counts the four files that were archived.
  EXPECT_EQ(all.status, 2);
  EXPECT_EQ(all.transcript(),
            prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + name_line("A.DAT") + "\n" +
                heading("SYS:PUBLIC/MAC/ONE") + name_line("B.DAT") + "\n" +
                heading("SYS:PUBLIC/MAC/ONE/DEEP") + "no files\n\n" +
                heading("SYS:PUBLIC/MAC/ONE/DEEP/DEEPER") + name_line("D.DAT") + "\n" +
                heading("SYS:PUBLIC/MAC/SHUT") +
                "Insuffucient rights (Read, write, open, create, search, modify needed)\n\a" +
                heading("SYS:PUBLIC/MAC/TWO") + name_line("C.DAT") + "\n" + archived_summary(4));
  // Groups follow the walk; an empty directory leaves no record.
  std::vector<std::string> kinds;
  for (const e2e::LogEntry& e : log().records) {
    if (e.kind == e2e::kDirectoryRecord) kinds.push_back(e.text);
    if (e.kind == e2e::kFileRecord) kinds.push_back(e.file.dos_name + ">" + e.file.archive_name);
  }
  // The list spans both runs: the first pair is from the run without the option, and the second
  // run's A.DAT therefore becomes A.000. DEEP, which holds only a directory, and SHUT, which could
  // not be read, have no directory record.
  EXPECT_EQ(kinds, (std::vector<std::string>{"SYS:PUBLIC/MAC", "A.DAT>A.DAT", "SYS:PUBLIC/MAC",
                                             "A.DAT>A.000", "SYS:PUBLIC/MAC/ONE", "B.DAT>B.DAT",
                                             "SYS:PUBLIC/MAC/ONE/DEEP/DEEPER", "D.DAT>D.DAT",
                                             "SYS:PUBLIC/MAC/TWO", "C.DAT>C.DAT"}));
  // The file behind the directory without rights is still to be archived.
  auto shut = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC/SHUT", nullptr);
  const e2e::ServerView* s = e2e::find_entry(shut, "S.DAT");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->attributes & e2e::kArchiveNeeded, e2e::kArchiveNeeded);
}

TEST_F(ArchiveTest, SourcePatternSelectsFilesNotDirectories) {
  put(mac, "PICTURE", 5, 5);
  put(mac, "OTHER", 5, 5);
  put(ws.dir("FS1", "SYS", "PUBLIC/MAC/SUB"), "PAINT", 5, 5);
  put(ws.dir("FS1", "SYS", "PUBLIC/MAC/SUB"), "ZAP", 5, 5);
  // SUB does not match p* but must still be entered, where PAINT matches and ZAP does not. The
  // option is shortened to sub.
  e2e::RunResult r = ws.brenlow({"sys:public/mac/p*", "to", "sys:archive", "sub"});
  EXPECT_EQ(r.transcript(), prelude("Archiving from FS1/SYS:PUBLIC/MAC/P* to FS1/SYS:ARCHIVE\n") +
                                heading("SYS:PUBLIC/MAC") + name_line("PICTURE") + "\n" +
                                heading("SYS:PUBLIC/MAC/SUB") + name_line("PAINT") + "\n" +
                                archived_summary(2));
}

// Free space: a local archive drive counts bytes, a server volume 4096-byte blocks.
struct SpaceCase {
  const char* name;
  bool local;
  // A count of bytes as text, set as the free space of drive C or of volume VOL2.
  std::string limit;
  size_t data, rsrc;
  std::string outcome;  // "archived", "skipped" or "stopped"
};

void PrintTo(const SpaceCase& c, std::ostream* os) {
  *os << c.name;
}

class SpaceTest : public ArchiveTest, public testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceTest, FreeSpaceRules) {
  const SpaceCase& c = GetParam();
  std::string target_dir;
  std::vector<std::string> args;
  std::string description;
  if (c.local) {
    // The limit goes into the workstation's definition, so it has to be set before ws.brenlow
    // starts the program.
    ws.def.drives['C'].free_limit = c.limit;
    target_dir = ws.path("c/ARCHIVE");
    e2e::make_host_dirs(target_dir);
    args = {"sys:public/mac", "to", "c:/archive"};
    description = "Archiving from FS1/SYS:PUBLIC/MAC/* to C:/ARCHIVE\n";
  } else {
    ws.def.volume("FS1", "VOL2")->free_limit = c.limit;
    target_dir = ws.dir("FS1", "VOL2", "ARCHIVE");
    args = {"sys:public/mac", "to", "vol2:archive"};
    description = "Archiving from FS1/SYS:PUBLIC/MAC/* to FS1/VOL2:ARCHIVE\n";
  }
  put(mac, "BIG", c.data, c.rsrc);
  e2e::RunResult r = ws.brenlow(args);
  // The heading and the file's name come out in all three outcomes; the space message follows the
  // name.
  std::string expected = prelude(description) + heading("SYS:PUBLIC/MAC") + name_line("BIG");
  std::string log_text = e2e::read_host_file(target_dir + "/BRENLOW.LOG").value_or("<none>");
  if (c.outcome == "archived") {
    expected += "\n" + archived_summary(1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log_text.size(), 512u);
    EXPECT_EQ(e2e::read_host_file(target_dir + "/BIG").value_or("").size(), c.data + c.rsrc);
  } else if (c.outcome == "skipped") {
    // A skipped file does not end the run: the summary still follows and the status is 2. The log
    // has been made but stays empty, as nothing was archived.
    expected +=
        "File skipped due to lack of space\nno files\n\n"
        "1 files were not processed\n\a" +
        archived_summary(0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(log_text, "");
    EXPECT_FALSE(e2e::host_exists(target_dir + "/BIG"));
  } else {
    // With no space left the run ends abnormally with status 1, and neither "no files" nor the
    // count of unprocessed files is printed.
    expected += "There is no disk space left\n\a" + archived_summary(0) + kAbnormal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(log_text, "");
    EXPECT_FALSE(e2e::host_exists(target_dir + "/BIG"));
  }
  EXPECT_EQ(r.transcript(), expected);
}

// With 60000 bytes free on the local drive, forks of 58999 bytes together are archived and 59000
// are skipped. With 1000 free even 2 bytes stop the run. On the server 40960 bytes are 10 blocks:
// 16383 and 8191 bytes, holding 3 and 1 full blocks, are archived, while 20480 and 4096, holding 5
// and 1, are skipped although the total is just 2 bytes more. With 16384 bytes, 4 blocks, the run
// stops.
INSTANTIATE_TEST_SUITE_P(
    Space, SpaceTest,
    testing::Values(SpaceCase{"LocalJustFits", true, "60000", 58000, 999, "archived"},
                    SpaceCase{"LocalOneByteShort", true, "60000", 58000, 1000, "skipped"},
                    SpaceCase{"LocalNoRoomAtAll", true, "1000", 1, 1, "stopped"},
                    SpaceCase{"ServerEightOfTenBlocks", false, "40960", 16383, 8191, "archived"},
                    SpaceCase{"ServerTenOfTenBlocks", false, "40960", 20480, 4096, "skipped"},
                    SpaceCase{"ServerFourBlocksStops", false, "16384", 1, 1, "stopped"}),
    [](const testing::TestParamInfo<SpaceCase>& p) { return std::string(p.param.name); });

TEST_F(ArchiveTest, SameServerAndLocalDriveGiveIdenticalArchives) {
  // The four files cover both forks, a resource fork alone, a data fork alone (one byte over
  // 32768) and no bytes at all, so a copy that mishandles a missing fork or a last short piece
  // would show.
  put(mac, "BOTH", 70000, 40000);
  put(mac, "RSRC", 0, 33000);
  put(mac, "DATA", 32769, 0);
  ASSERT_TRUE(ws.put(mac, "EMPTY", {"", "", e2e::finder_info("TEXT", "ttxt")}));
  std::string local = ws.path("c/ARCHIVE");
  e2e::make_host_dirs(local);
  std::string vol2 = ws.dir("FS1", "VOL2", "ARCHIVE");
  // This run clears the archive-needed bits, so the second run records other attributes for the
  // same files. That is why the logs are compared by chosen fields at the end and not byte for
  // byte.
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "c:/archive"}).status, 0);
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "vol2:archive"}).status, 0);

  auto a = e2e::snapshot_tree(local);
  auto b = e2e::snapshot_tree(vol2);
  // The sums differ only in the records' CRCs (the logs' dates): the
  // digests are the same, however the bytes were copied.
  auto digests = [](const std::string& sums) {
    std::string out;
    // After a 16-byte header come entries of 32 bytes, each with its 16-byte digest at offset 12;
    // the first digest is therefore at byte 28.
    for (size_t at = 16; at + 32 <= sums.size(); at += 32) out += sums.substr(at + 12, 16);
    return out;
  };
  EXPECT_EQ(digests(a["BRENLOW.SUM"]), digests(b["BRENLOW.SUM"]));
  // Four entries make 144 bytes. EMPTY has one as well, though its archive file holds nothing.
  EXPECT_EQ(a["BRENLOW.SUM"].size(), 16u + 4 * 32);
  // Both files depend on the time of the run, so they leave the maps before the archives are
  // compared as a whole.
  for (const char* name : {"BRENLOW.LOG", "BRENLOW.SUM"}) {
    a.erase(name);
    b.erase(name);
  }
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a["BOTH"], e2e::pattern_bytes(70000, 'B') + e2e::pattern_bytes(40000, 'C'));
  EXPECT_EQ(a["RSRC"], e2e::pattern_bytes(33000, 'S'));
  EXPECT_EQ(a["DATA"], e2e::pattern_bytes(32769, 'D'));
  EXPECT_EQ(a["EMPTY"], "");
  // The two logs differ only in what the first run changed on the server and the times.
  auto la = e2e::parse_log(e2e::read_host_file(local + "/BRENLOW.LOG").value_or(""));
  auto lb = e2e::parse_log(e2e::read_host_file(vol2 + "/BRENLOW.LOG").value_or(""));
  // Asserted because the loop indexes the second log with the first one's count.
  ASSERT_EQ(la.records.size(), lb.records.size());
  for (size_t i = 0; i < la.records.size(); ++i) {
    if (la.records[i].kind != e2e::kFileRecord) continue;
    e2e::LogFileRecord x = la.records[i].file, y = lb.records[i].file;
    EXPECT_EQ(x.dos_name, y.dos_name);
    EXPECT_EQ(x.archive_name, y.archive_name);
    EXPECT_EQ(x.data_fork_length, y.data_fork_length);
    EXPECT_EQ(x.resource_fork_length, y.resource_fork_length);
    EXPECT_EQ(x.finder, y.finder);
  }
}

TEST_F(ArchiveTest, NamesWithPercentAndEveryPromptReachThePrinter) {
  // Percent signs are legal in these names and B%S would read as a conversion if a name were ever
  // used as a print format, so both must reach the screen, printer and log unchanged.
  put(mac, "100%.DAT", 3, 3);
  put(mac, "B%S.DAT", 3, 3);
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "to", "sys:archive", "print", "confirm"}, "xyn");
  // The name is filled to 13 columns before the prompt: 100%.DAT gets five spaces and B%S.DAT six.
  EXPECT_EQ(r.transcript(), prelude(kToArchive) + heading("SYS:PUBLIC/MAC") +
                                "100%.DAT     Y/N?Y\nB%S.DAT      Y/N?N\n\n" + archived_summary(1));
  EXPECT_EQ(e2e::read_host_file(ws.printer_path()).value_or("<none>"), r.out);
  EXPECT_EQ(archived_names(log()), (std::vector<std::string>{"100%.DAT>100%.DAT"}));
}

TEST_F(ArchiveTest, EveryFileOfALargeDirectoryIsMarked) {
  // More files than the marks kept between two flushes to stable storage.
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // Four digits keep the names equally long: F0000.DAT is 9 characters and fits the 16-byte
    // buffer with its NUL.
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    put(mac, name, 1, 1);
  }
  e2e::RunResult r = ws.brenlow(kArgs);
  EXPECT_EQ(r.status, 0);
  // Only the end of the output is compared, enough to show that the count reached 300 without
  // building all the name lines.
  EXPECT_EQ(r.out.substr(r.out.size() - archived_summary(300).size()), archived_summary(300));
  // 300 file records with the header, directory and date records make 303, or 38784 bytes.
  EXPECT_EQ(log_bytes().size(), (300u + 3) * 128);
  auto entries = listing("SYS:PUBLIC/MAC");
  ASSERT_EQ(entries.size(), 300u);
  int unmarked = 0;
  // Each comparison adds 0 or 1, so this counts the files whose bit is still set; the last marks
  // of the run must have been written too.
  for (const e2e::ServerView& v : entries) unmarked += (v.attributes & e2e::kArchiveNeeded) != 0;
  EXPECT_EQ(unmarked, 0);
  // Nothing changed since: a touched run takes nothing.
  r = ws.brenlow({"sys:public/mac", "to", "sys:archive", "touched"});
  EXPECT_EQ(r.transcript(),
            prelude(kToArchive) + heading("SYS:PUBLIC/MAC") + "no files\n\n" + archived_summary(0));
}

TEST_F(ArchiveTest, DirectorySpecificationsStopAt126Characters) {
  // SYS:PUBLIC/MAC and 12 levels of 8-character names make 122 characters; a
  // 13th level would make 131.
  std::string path = "PUBLIC/MAC";
  std::string spec = "SYS:PUBLIC/MAC";
  std::string expected = prelude(kToArchive) + heading(spec) + "no files\n\n";
  for (int level = 1; level <= 12; ++level) {
    // Counting from 101 keeps every name at 8 characters, so each level adds 9 with its slash: 14
    // + 12 * 9 = 122.
    std::string name = "LEVEL" + std::to_string(100 + level);
    path += "/" + name;
    spec += "/" + name;
    // The twelfth level is left out because it holds a file; its heading is added after the loop
    // with the file's name.
    if (level < 12) expected += heading(spec) + "no files\n\n";
  }
  ASSERT_EQ(spec.size(), 122u);
  std::string deep = ws.dir("FS1", "SYS", path);
  // With this name the whole path would be 135 characters, yet the file must be archived: the
  // limit applies to the directory's specification alone.
  put(deep, "ABCDEFGH.TXT", 4, 4);
  put(ws.dir("FS1", "SYS", path + "/TOOLONGX"), "X", 1, 1);
  // The directory past the limit is reported after the files of its parent and is not entered, so
  // X appears nowhere and the status becomes 2 with one file archived.
  expected += heading(spec) + name_line("ABCDEFGH.TXT") + "\n" + "***** " + spec +
              "/TOOLONGX is too long to be backed up *****\n\a" + archived_summary(1);
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "to", "sys:archive", "subdirectory"});
  EXPECT_EQ(r.transcript(), expected);
  EXPECT_EQ(r.status, 2);
  e2e::ParsedLog parsed = log();
  // The eleven empty levels and the top directory leave no record, so the one directory record is
  // that of the deepest level.
  ASSERT_EQ(parsed.records.size(), 4u);
  EXPECT_EQ(parsed.records[1].text, spec);
}

// A second attached server as the archive: the buffer copy between two servers.
TEST_F(ArchiveTest, ArchiveToASecondServer) {
  put(mac, "PICTURE", 40000, 30000);
  std::string fs2 = ws.dir("FS2", "SYS", "ARCHIVE");
  // Drive G is mapped to the root of FS2's SYS volume, so g:/archive and fs2/sys:archive name the
  // same directory and must give the same transcript, with the server's name and not the drive
  // letter.
  ws.def.drives['G'] = e2e::DriveDef{"FS2/SYS:", "", ""};
  for (const char* target : {"fs2/sys:archive", "g:/archive"}) {
    e2e::RunResult r = ws.brenlow({"sys:public/mac", "to", target});
    EXPECT_EQ(r.transcript(), prelude("Archiving from FS1/SYS:PUBLIC/MAC/* to FS2/SYS:ARCHIVE\n") +
                                  heading("SYS:PUBLIC/MAC") + name_line("PICTURE") + "\n" +
                                  archived_summary(1))
        << target;
    EXPECT_EQ(r.status, 0);
  }
  // The second pass finds PICTURE already there, so this file is still the one from the first
  // pass, and its 70000 bytes must be the data fork followed by the resource fork.
  EXPECT_EQ(e2e::read_host_file(fs2 + "/PICTURE").value_or(""),
            e2e::pattern_bytes(40000, 'P') + e2e::pattern_bytes(30000, 'Q'));
}

}  // namespace
