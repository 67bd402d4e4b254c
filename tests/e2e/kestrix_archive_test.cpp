// kestrix log and kestrix verify on archive directories: a log made by
// hand (the exact listing), archives brenlow made (whole names, newest
// versions, the selection, JSON lines), and each fault verify must name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "e2e_harness.h"

namespace {

using e2e::LogFileRecord;
using e2e::MacFile;
using e2e::TempWorkstation;

namespace fs = std::filesystem;

// The usual reflected CRC-32, as zlib computes it, worked out bit by bit without a table: it
// starts from all ones and is inverted at the end, so the text 123456789 gives CBF43926h. Taking
// the bytes as unsigned char matters: a signed byte of 80h or more would be sign-extended and
// disturb the upper 24 bits too.
uint32_t crc32_of(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Appends the low bytes of value, least significant first: 384 in 2 bytes becomes 80h 01h. Higher
// bits that do not fit are dropped without notice, so a field must be wide enough for its value.
void put_le(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// The length is given by hand and has to match the text: 13 letters, CR, LF and 1Ah make 16. The
// tests below count on the first entry starting at byte 16.
const std::string kNamesHeader("Brenlow names\r\n\x1a", 16);

// A names file entry bound to the record at offset (its bytes, for the CRC).
std::string names_entry(uint8_t kind, uint64_t offset, const std::string& record,
                        const std::string& text) {
  // The fixed parts take 22 bytes: length 2, kind 1, a zero byte, log offset 8, record CRC 4, text
  // length 2 and closing CRC 4. The length field counts the whole entry, itself included, so a
  // 40-byte text gives 62, and the text starts at byte 18 of the entry.
  std::string e;
  put_le(&e, 22 + text.size(), 2);
  e.push_back(static_cast<char>(kind));
  e.push_back('\0');
  put_le(&e, offset, 8);
  put_le(&e, crc32_of(record), 4);
  put_le(&e, text.size(), 2);
  e += text;
  // The closing CRC covers all that was appended before it, length field included, so it has to
  // come last. It is computed before put_le starts to append.
  put_le(&e, crc32_of(e), 4);
  return e;
}

// A newline at the end of the text adds no empty line, and an empty text gives no lines, so the
// size of the result can be compared directly with the number of lines printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Attributes, creator and the creation, access and update dates are the same for all records made
// here, so the listings differ just in what the caller passes. The attributes 21h are what the
// listing shows as R---A-.
LogFileRecord record(const std::string& dos, const std::string& long_name,
                     const std::string& archive, uint32_t data, uint32_t rsrc,
                     const std::string& type, uint32_t archived_at) {
  LogFileRecord f;
  f.dos_name = dos;
  f.long_name = long_name;
  f.archive_name = archive;
  f.data_fork_length = data;
  f.resource_fork_length = rsrc;
  f.finder = e2e::finder_info(type, "ttxt");
  f.attributes = 0x21;
  // A packed date and time holds the date in its upper 16 bits, so the shift drops the time.
  f.creation_date = static_cast<uint16_t>(e2e::pack_date_time(1991, 7, 3, 0, 0, 0) >> 16);
  f.last_access_date = f.creation_date;
  f.last_update = e2e::pack_date_time(1991, 7, 3, 14, 5, 8);
  f.archived_at = archived_at;
  return f;
}

// ---- kestrix log ----

TEST(KestrixLogTest, HandMadeLogListsEveryRecordInLogOrder) {
  TempWorkstation ws;
  const std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
  const uint32_t first = e2e::pack_date_time(1991, 7, 4, 9, 30, 0);
  const uint32_t second = e2e::pack_date_time(1991, 8, 1, 18, 0, 10);
  // The log record takes the first 32 of these 40 characters. The whole name can reach the listing
  // just through the names file, whose entry is bound to the record at byte 384 by offset and CRC.
  const std::string forty = "Forty characters of a long file name.txt";
  // Kept apart because its bytes are needed twice: in the log, and for the CRC in the names entry.
  // If the two differed, the entry would no longer belong to the record.
  const std::string file_b = e2e::make_file_record(
      record("FORT1A2B.TXT", forty.substr(0, 32), "FORT1A2B.TXT", 10, 0, "TEXT", first));
  // PICTURE is archived under the same directory in both runs, so its first record loses the star
  // to PICTURE.000: four file records, three newest. The text record with the maker is the log's
  // header and does not appear in the listing.
  const std::string log =
      e2e::make_text_record(0xFF, "Brenlow v1.00 log file\r\nmaker\r\n\x1a") +
      e2e::make_text_record(0x00, "SYS:PUBLIC/MAC") +
      e2e::make_file_record(record("PICTURE", "Picture", "PICTURE", 3000, 700, "PICT", first)) +
      file_b +                                              // at 384
      e2e::make_text_record(0xFF, "07/04/1991 09:30:02") +  // 512
      e2e::make_text_record(0x00, "SYS:PUBLIC/MAC/SUB") +   // 640
      e2e::make_file_record(record("RESUME", "R\x8Esum\x8E", "RESUME", 1, 2, "TEXT", second)) +
      e2e::make_text_record(0x00, "SYS:PUBLIC/MAC") +
      e2e::make_file_record(record("PICTURE", "Picture", "PICTURE.000", 3001, 0, "PICT", second)) +
      e2e::make_text_record(0xFF, "08/01/1991 18:00:12");
  ASSERT_TRUE(e2e::write_host_file(archive + "/BRENLOW.LOG", log));
  ASSERT_TRUE(e2e::write_host_file(archive + "/BRENLOW.NAM",
                                   kNamesHeader + names_entry(1, 384, file_b, forty)));

  e2e::RunResult r = ws.kestrix({"log", "sys:archive"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The byte 8Eh in the long name of RESUME is an e with an acute accent in the Mac character set
  // and is expected as the two UTF-8 bytes C3h A9h.
  EXPECT_EQ(r.out,
            "  Attr   Type Crea       Data   Resource Created    Last update         Archived    "
            "        DOS name     Archive file Long name\n"
            "SYS:PUBLIC/MAC\n"
            "  R---A- PICT ttxt       3000        700 1991-07-03 1991-07-03 14:05:08 1991-07-04 "
            "09:30:00 PICTURE      PICTURE      Picture\n"
            "* R---A- TEXT ttxt         10          0 1991-07-03 1991-07-03 14:05:08 1991-07-04 "
            "09:30:00 FORT1A2B.TXT FORT1A2B.TXT Forty characters of a long file name.txt\n"
            "== run ended 1991-07-04 09:30:02\n"
            "SYS:PUBLIC/MAC/SUB\n"
            "* R---A- TEXT ttxt          1          2 1991-07-03 1991-07-03 14:05:08 1991-08-01 "
            "18:00:10 RESUME       RESUME       R\xc3\xa9sum\xc3\xa9\n"
            "SYS:PUBLIC/MAC\n"
            "* R---A- PICT ttxt       3001          0 1991-07-03 1991-07-03 14:05:08 1991-08-01 "
            "18:00:10 PICTURE      PICTURE.000  Picture\n"
            "== run ended 1991-08-01 18:00:12\n"
            "4 file records, 3 newest (*)\n");

  // The same archive by its host directory, selected: a directory takes
  // those below it, a pattern the DOS names.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> dos_names;  // of the file lines, in order
  };
  // A selection that matches nothing is no error: the third case expects no file lines and still
  // status 0.
  const std::vector<Case> cases = {
      {{"sys:public/mac"}, {"PICTURE", "FORT1A2B.TXT", "RESUME", "PICTURE"}},
      {{"sys:public/mac/sub"}, {"RESUME"}},
      {{"sys:public/ma"}, {}},  // a prefix of a name is no directory
      {{"fs1/sys:public/mac", "P*"}, {"PICTURE", "PICTURE"}},
      {{"sys:", "*.TXT"}, {"FORT1A2B.TXT"}},
      {{"f:public/mac/sub", "*"}, {"RESUME"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"log", archive};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::RunResult s = ws.kestrix(args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(s.status, 0) << s.err;
    std::vector<std::string> names;
    for (const std::string& line : lines_of(s.out)) {
      // File lines are told from the rest by their third character, the R of the read-only
      // attribute that record() sets. The column heading has an A there, and directory, run-end
      // and total lines do not start with a star or a blank. A record made without the read-only
      // bit would be passed over.
      if (line.size() > 2 && (line[0] == '*' || line[0] == ' ') && line[2] == 'R') {
        std::istringstream fields(line.substr(2));
        std::string word;
        for (int i = 0; i < 11; ++i) fields >> word;  // attr to archived (10 words), DOS name
        names.push_back(word);
      }
    }
    EXPECT_EQ(names, c.dos_names) << s.out;
  }
}

// Two runs write to one archive, with Picture replaced between them. The harness's own reading of
// the log then supplies the values that the JSON lines are compared with, one log entry to one
// line.
TEST(KestrixLogTest, ArchivesBrenlowMadeShowWholeNamesAndNewestAsJson) {
  TempWorkstation ws;
  const std::string mac = ws.dir("FS1", "SYS", "PROJECTS/MAC");
  const std::string forty = "Forty characters of a long file name.txt";
  const std::string japanese =
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb8\xe9\xa1\x9e";
  ASSERT_TRUE(ws.put(mac, forty, {"forty", "rsrc", e2e::finder_info("TEXT", "ttxt"), true, true}));
  ASSERT_TRUE(ws.put(mac, japanese, {"nihongo", "", e2e::finder_info("TEXT", "MSWD"), true, true}));
  // The data fork is empty in the first run and 3 bytes long in the second, which lets the data
  // length tell the two records of Picture apart.
  ASSERT_TRUE(
      ws.put(mac, "Picture", {"", std::string(700, 'r'), e2e::finder_info("PICT", "8BIM")}));
  ws.dir("FS1", "SYS", "ARCHIVE");
  ASSERT_EQ(ws.brenlow({"sys:projects/mac", "to", "sys:archive"}).status, 0);
  ASSERT_TRUE(
      ws.put(mac, "Picture", {"new", std::string(9, 'r'), e2e::finder_info("PICT", "8BIM")}));
  ASSERT_EQ(ws.brenlow({"sys:projects/mac", "to", "sys:archive", "touched"}).status, 0);

  e2e::RunResult r = ws.kestrix({"log", "sys:archive", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const e2e::ParsedLog parsed = e2e::parse_log(
      e2e::read_host_file(ws.volume_dir("FS1", "SYS") + "/ARCHIVE/BRENLOW.LOG").value_or(""));
  // One JSON line per date, directory and file record, in log order (the
  // header left out).
  const std::vector<std::string> lines = lines_of(r.out);
  // These point into parsed.records, which therefore must stay unchanged while they are in use.
  // The header is recognised by its text, which starts with Brenlow.
  std::vector<const e2e::LogEntry*> shown;
  for (const e2e::LogEntry& e : parsed.records) {
    if (e.kind != e2e::kTextRecord || e.text.rfind("Brenlow", 0) != 0) shown.push_back(&e);
  }
  // This has to be an ASSERT: the loop uses the same index for both lists and would run past the
  // end of the shorter one.
  ASSERT_EQ(lines.size(), shown.size()) << r.out;
  std::map<std::string, int> newest;  // host name -> newest lines seen
  for (size_t i = 0; i < lines.size(); ++i) {
    const e2e::LogEntry& e = *shown[i];
    const std::string& line = lines[i];
    SCOPED_TRACE(line);
    if (e.kind == e2e::kDirectoryRecord) {
      EXPECT_NE(line.find("\"spec\": \"SYS:PROJECTS/MAC\""), std::string::npos);
      continue;
    }
    if (e.kind == e2e::kTextRecord) {
      EXPECT_EQ(line.rfind("{\"kind\": \"date\"", 0), 0u);
      continue;
    }
    const e2e::LogFileRecord& f = e.file;
    // The comma after each number closes it, so that a wanted length of 3 is not found in 3000.
    for (const std::string& want :
         {"\"dos_name\": \"" + f.dos_name + "\"", "\"archive_file\": \"" + f.archive_name + "\"",
          "\"data_length\": " + std::to_string(f.data_fork_length) + ",",
          "\"rsrc_length\": " + std::to_string(f.resource_fork_length) + ",",
          std::string("\"group\": \"SYS:PROJECTS/MAC\"")}) {
      EXPECT_NE(line.find(want), std::string::npos) << want;
    }
    // 14 is the length of the searched text with its opening quote, so at is the first character
    // of the name, which runs to the next quote.
    const size_t at = line.find("\"host_name\": \"") + 14;
    const std::string host = line.substr(at, line.find('"', at) - at);
    EXPECT_TRUE(host == forty || host == japanese || host == "Picture") << host;
    if (line.find("\"newest\": true") != std::string::npos) ++newest[host];
    if (host == "Picture" && line.find("\"newest\": true") != std::string::npos) {
      EXPECT_NE(line.find("\"data_length\": 3,"), std::string::npos) << "the second run's";
    }
  }
  // Comparing the whole map catches a name with two newest lines as well as one with none.
  EXPECT_EQ(newest, (std::map<std::string, int>{{forty, 1}, {japanese, 1}, {"Picture", 1}}));
}

// Status 2 answers a command line that is wrong in itself, a missing archive or an unknown option.
// Status 1 answers an archive that cannot be found or read whole.
TEST(KestrixLogTest, RefusalsAndALogThatIsNotWhole) {
  TempWorkstation ws;
  const std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
  e2e::RunResult none = ws.kestrix({"log", "sys:archive"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no Brenlow.log"), std::string::npos) << none.err;
  EXPECT_EQ(ws.kestrix({"log"}).status, 2);
  EXPECT_EQ(ws.kestrix({"log", "sys:archive", "--jsn"}).status, 2);
  EXPECT_EQ(ws.kestrix({"log", "sys:nosuch"}).status, 1);

  // The whole records are listed; the torn end is told, with status 1.
  ASSERT_TRUE(e2e::write_host_file(
      archive + "/BRENLOW.LOG",
      e2e::make_text_record(0x00, "SYS:MAC") +
          e2e::make_file_record(record("A", "A", "A", 1, 0, "TEXT", 0)) +
          e2e::make_file_record(record("B", "B", "B", 1, 0, "TEXT", 0)).substr(0, 50)));
  // Two whole records of 128 bytes come first, so the 50 bytes left of the third start at byte
  // 256. Record A is still listed and counted.
  e2e::RunResult torn = ws.kestrix({"log", "sys:archive"});
  EXPECT_EQ(torn.status, 1);
  EXPECT_NE(torn.out.find("\n1 file record, 1 newest (*)\n"), std::string::npos) << torn.out;
  EXPECT_EQ(torn.err,
            "kestrix log: Brenlow.log: a torn last record at byte 256 (50 bytes; an archive run "
            "ended while writing it)\n");
}

// ---- kestrix verify ----

class KestrixVerifyTest : public testing::Test {
 protected:
  // ws must be declared before archive, whose initialiser uses it. Each test gets a new fixture,
  // so damage done in one test does not reach another.
  TempWorkstation ws;
  std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");

  // Makes an archive of three files of 3700, 5 and 6 bytes, both forks counted: the 3711 bytes the
  // tests expect to be read. If an ASSERT fails here, gtest does not run the test body.
  void SetUp() override {
    const std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
    ASSERT_TRUE(
        ws.put(mac, "Picture",
               {std::string(3000, 'd'), std::string(700, 'r'), e2e::finder_info("PICT", "8BIM")}));
    ASSERT_TRUE(ws.put(mac, "NOTES", {"notes", "", e2e::finder_info("TEXT", "ttxt")}));
    ASSERT_TRUE(ws.put(mac, "Forty characters of a long file name.txt",
                       {"forty", "r", e2e::finder_info("TEXT", "ttxt"), true, true}));
    ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  }
  // A file that cannot be read gives an empty string, the same as an empty file.
  std::string file(const std::string& name) {
    return e2e::read_host_file(archive + "/" + name).value_or("");
  }
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(e2e::write_host_file(archive + "/" + name, bytes));
  }
};

TEST_F(KestrixVerifyTest, AWholeArchiveHasNoProblem) {
  for (const std::string& where :
       {std::string("sys:archive"), std::string("fs1/sys:archive"), archive}) {
    e2e::RunResult r = ws.kestrix({"verify", where});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // For the two network names the directory is taken from the output itself, so the text after
    // the first colon is what gets compared. The host directory case also fixes how the directory
    // is printed.
    EXPECT_EQ(r.out, where == archive
                         ? archive + ": 3 file records, 0 problems\n"
                         : r.out.substr(0, r.out.find(':')) + ": 3 file records, 0 problems\n");
  }
  e2e::RunResult data = ws.kestrix({"verify", "sys:archive", "--data"});
  EXPECT_EQ(data.status, 0) << data.out;
  EXPECT_NE(data.out.find("0 problems; 3711 bytes of archive files read, 3 checksums compared\n"),
            std::string::npos)
      << data.out;
  // An archive made before sums were kept is told so once, and is whole.
  fs::remove(archive + "/BRENLOW.SUM");
  // With the sums gone the files are still read, 3711 bytes as before, but none can be compared.
  // That is told in the first line and is not counted as a problem, so the status stays 0.
  e2e::RunResult old = ws.kestrix({"verify", "sys:archive", "--data"});
  EXPECT_EQ(old.status, 0) << old.out;
  EXPECT_EQ(lines_of(old.out).at(0),
            "Brenlow.sum: none (an archive made before sums were kept: no file's contents can be "
            "compared)");
  EXPECT_NE(old.out.find("0 problems; 3711 bytes of archive files read, 0 checksums compared\n"),
            std::string::npos)
      << old.out;
}

// Takes the faults one by one: the archive is put back as it was, one fault is planted, and verify
// must name it in its first line, with the number of further lines and the closing count checked
// as well.
TEST_F(KestrixVerifyTest, EachPlantedFaultIsNamed) {
  const std::string log = file("BRENLOW.LOG");
  const std::string names = file("BRENLOW.NAM");
  const std::string sums = file("BRENLOW.SUM");
  // A header of 16 bytes and one entry of 32 for each of the three files. The offsets used below
  // follow from this: the entries start at bytes 16, 48 and 80.
  ASSERT_EQ(sums.size(), 16u + 3 * 32);
  ASSERT_EQ(names.substr(0, 16), kNamesHeader);
  ASSERT_GT(names.size(), 16u + 22u);
  // Offsets of the file records: header 0, directory 128, then the files
  // in the scan's order.
  const e2e::ParsedLog parsed = e2e::parse_log(log);
  // Archive file name to the byte offset of its log record, which is the record's index times 128
  // since the records all have that size. One run made this log, so no name comes twice.
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < parsed.records.size(); ++i) {
    if (parsed.records[i].kind == e2e::kFileRecord)
      at[parsed.records[i].file.archive_name] = i * 128;
  }
  ASSERT_EQ(at.count("NOTES"), 1u);
  ASSERT_EQ(at.count("PICTURE"), 1u);
  const std::string notes_at = std::to_string(at["NOTES"]);
  // Set by the last fault when it is planted and read after verify has run. The lambda holds it by
  // reference.
  uint64_t entry_offset = 0;

  // An empty line means that the loop works out the expected text, or expects none. The loop also
  // picks out some faults by the text of what, so changing that text here means changing it there
  // too.
  struct Fault {
    const char* what;
    std::function<void()> plant;
    std::string line;   // the problem line verify prints
    bool data = false;  // verify --data
  };
  const std::vector<Fault> faults = {
      {"missing", [&] { fs::remove(archive + "/NOTES"); },
       "NOTES: missing (the file record at log byte " + notes_at + ")"},
      {"short", [&] { write("PICTURE", file("PICTURE").substr(0, 3699)); },
       "PICTURE: 3699 bytes, the record's forks add up to 3700 (3000 + 700; the file record at "
       "log byte " +
           std::to_string(at["PICTURE"]) + ")"},
      {"flipped byte, not read",
       [&] {
         // Byte 1234 lies in the 3000 bytes of the data fork, where a d becomes a D. The length
         // stays 3700, so verify without --data has nothing to report.
         std::string bad = file("PICTURE");
         bad[1234] ^= 0x20;
         write("PICTURE", bad);
       },
       "", false},
      {"flipped byte",
       [&] {
         // The same change as in the fault before, this time run with --data, so that the contents
         // are read and the checksum is compared.
         std::string bad = file("PICTURE");
         bad[1234] ^= 0x20;
         write("PICTURE", bad);
       },
       "PICTURE: checksum differs (its bytes are not those archived; the file record at log "
       "byte " +
           std::to_string(at["PICTURE"]) + ")",
       true},
      {"damaged sums file",
       [&] {
         std::string bad = sums;
         // Byte 68 is changed, but the report names byte 48, where the entry that holds it starts.
         bad[16 + 32 + 20] ^= 0x01;  // a byte of the second entry's digest
         write("BRENLOW.SUM", bad);
       },
       "Brenlow.sum: damaged at byte 48"},
      {"not a sums file", [&] { write("BRENLOW.SUM", "hello"); },
       "Brenlow.sum: not a sums file (its header is not there)"},
      {"torn sums file", [&] { write("BRENLOW.SUM", sums + "abc"); },
       "Brenlow.sum: a torn last entry at byte " + std::to_string(sums.size()) +
           " (an archive run ended while writing it)"},
      {"no sum entry", [&] { write("BRENLOW.SUM", sums.substr(0, 16) + sums.substr(48)); }, ""},
      {"orphan", [&] { write("STRAY.DAT", "x"); },
       "STRAY.DAT: an orphan (no file record names it)"},
      {"torn log", [&] { write("BRENLOW.LOG", log + std::string(40, '\x01')); },
       "Brenlow.log: a torn last record at byte " + std::to_string(log.size()) +
           " (40 bytes; an archive run ended while writing it)"},
      {"unknown kind", [&] { write("BRENLOW.LOG", log.substr(0, 256) + "\x5A" + log.substr(257)); },
       "Brenlow.log: a record of unknown kind 5Ah at byte 256"},
      {"damaged names file",
       [&] {
         std::string bad = names;
         // The text of the first entry starts at byte 34, so this changes its third character and
         // the entry's closing CRC no longer fits. The report gives the start of the entry, byte
         // 16.
         bad[16 + 20] ^= 0x01;  // a byte of the first entry's text
         write("BRENLOW.NAM", bad);
       },
       "Brenlow.nam: damaged at byte 16"},
      {"not a names file", [&] { write("BRENLOW.NAM", "hello"); },
       "Brenlow.nam: not a names file (its header is not there)"},
      {"names entry bound to nothing",
       [&] {
         // The first entry, its record CRC no longer that of the record it names.
         const uint64_t offset = static_cast<uint8_t>(names[20]) | static_cast<uint8_t>(names[21])
                                                                       << 8;
         // Two bytes are enough to read here because the values are small. The casts to uint8_t
         // keep a byte of 80h or more from turning negative, and the shift binds tighter than the
         // |.
         const size_t length = static_cast<uint8_t>(names[16]) | static_cast<uint8_t>(names[17])
                                                                     << 8;
         const std::string text = names.substr(16 + 18, length - 22);
         // The entry is built anew with the same kind, offset and text, but with the CRC of 128 x
         // bytes in place of the record's. Its own closing CRC is right, so it does not count as
         // damaged, and just the tie to the record fails. The entries after it follow unchanged.
         write("BRENLOW.NAM", kNamesHeader +
                                  names_entry(static_cast<uint8_t>(names[18]), offset,
                                              std::string(128, 'x'), text) +
                                  names.substr(16 + length));
         entry_offset = offset;
       },
       ""},
  };
  // Taken while the archive is still whole, before any fault is planted.
  const std::map<std::string, std::string> before = e2e::snapshot_tree(archive);
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    // Writing all files back undoes changes and removals, and the loop after it deletes what a
    // fault added, such as STRAY.DAT. Both must come before plant, or the faults would add up.
    for (const auto& [name, bytes] : before) write(name, bytes);
    for (const auto& entry : fs::directory_iterator(archive)) {
      if (before.count(entry.path().filename().string()) == 0) fs::remove(entry.path());
    }
    f.plant();
    const std::string what = f.what;
    e2e::RunResult r = f.data ? ws.kestrix({"verify", "sys:archive", "--data"})
                              : ws.kestrix({"verify", "sys:archive"});
    const std::vector<std::string> lines = lines_of(r.out);
    if (what == "flipped byte, not read") {
      // Its length is right: only the data tells it.
      EXPECT_EQ(r.status, 0) << r.out;
      // The one line is the closing count. Leaving the loop here also keeps this fault, whose line
      // is empty too, from reaching the branch for the names entry below.
      EXPECT_EQ(lines.size(), 1u) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    // At least one problem line and the closing count. As an ASSERT it also protects the use of
    // lines[0].
    ASSERT_GE(lines.size(), 2u) << r.out;
    std::string line = f.line;
    if (what == "no sum entry") {
      // A sum entry starts with the log offset of its record, low byte first. The fault cut out
      // the first entry, so the file whose record lies at that offset is the one left without a
      // sum.
      const size_t first = static_cast<uint8_t>(sums[16]) | static_cast<uint8_t>(sums[17]) << 8;
      std::string name;
      for (const auto& [archive_name, offset] : at) {
        if (offset == first) name = archive_name;
      }
      line = name + ": no sum entry (the file record at log byte " + std::to_string(first) + ")";
    } else if (line.empty()) {
      line = "Brenlow.nam: the entry at byte 16 does not match the record at log byte " +
             std::to_string(entry_offset) + " (its CRC differs)";
    }
    EXPECT_EQ(lines[0], line) << r.out;
    // A record of unknown kind is not read: the names and sums entries
    // bound to it and the records after it name nothing, its archive file
    // is an orphan. A sums file read no further than its damage leaves the
    // records after it without an entry, each named.
    const std::map<std::string, size_t> more_lines = {
        {"unknown kind", 5}, {"damaged sums file", 2}, {"not a sums file", 3}};
    // Two lines are the normal case, the problem and the closing count. With a sums file that is
    // not one, the three records without an entry add three lines, five in all.
    EXPECT_EQ(lines.size(), 2u + (more_lines.count(what) ? more_lines.at(what) : 0)) << r.out;
    // The last line must count the lines before it: five lines need 4 problem. Leaving off the s
    // lets the text match one problem as well as several.
    EXPECT_NE(lines.back().find(std::to_string(lines.size() - 1) + " problem"), std::string::npos)
        << r.out;
  }
}

}  // namespace

namespace {

// An archive on a local drive, named by its drive path or its host directory.
TEST(KestrixLocalArchiveTest, ADrivePathFindsTheHostDirectory) {
  // The host directory c/backup of the workstation serves as C:\BACKUP. Either slash and either
  // case must lead to it, and verify prints the host directory as it is really spelled, not the
  // path that was typed.
  TempWorkstation ws;
  const std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  ASSERT_TRUE(ws.put(mac, "NOTES", {"notes", "rsrc", e2e::finder_info("TEXT", "ttxt")}));
  // The target directory is made before the archive run that writes to it.
  e2e::make_host_dirs(ws.path("c/backup"));
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "c:/backup"}).status, 0);
  for (const std::string& where : {std::string("c:/backup"), std::string("C:\\BACKUP")}) {
    SCOPED_TRACE(where);
    e2e::RunResult v = ws.kestrix({"verify", where});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out, ws.path("c/backup") + ": 1 file record, 0 problems\n");
    e2e::RunResult l = ws.kestrix({"log", where, "--json"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("\"archive_file\": \"NOTES\""), std::string::npos) << l.out;
  }
  e2e::RunResult none = ws.kestrix({"verify", "c:/nosuch"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no directory"), std::string::npos) << none.err;
}

}  // namespace
