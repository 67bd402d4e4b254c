// The sums file beside the log: one entry per file record, with the digest
// of its archive file, on a server and on a local drive; what an ended run
// left past its whole entries cut by the next run; its name never given to
// an archive file.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_harness.h"
#include "sum_file.h"

namespace {

using e2e::TempWorkstation;
namespace fs = std::filesystem;

// The sums file an archive directory must hold: an entry for each file
// record of its log, in log order, with the digest of the archive file.
std::string expected_sums(const std::string& archive) {
  const std::string log = e2e::read_host_file(archive + "/BRENLOW.LOG").value_or("");
  const e2e::ParsedLog parsed = e2e::parse_log(log);
  std::string sums = e2e::kSumHeader;
  for (size_t i = 0; i < parsed.records.size(); ++i) {
    const e2e::LogEntry& r = parsed.records[i];
    if (r.kind != e2e::kFileRecord) continue;
    sums += e2e::sum_entry(i * 128, r.raw,
                           e2e::read_host_file(archive + "/" + r.file.archive_name).value_or(""));
  }
  return sums;
}

class SumFileTest : public testing::Test {
 protected:
  TempWorkstation ws;
  std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");

  void SetUp() override {
    ASSERT_TRUE(ws.put(mac, "PICTURE",
                       {e2e::pattern_bytes(70000, 'P'), e2e::pattern_bytes(40000, 'R'),
                        e2e::finder_info("PICT", "8BIM")}));
    ASSERT_TRUE(ws.put(mac, "NOTES", {"notes", "", e2e::finder_info("TEXT", "ttxt")}));
    ASSERT_TRUE(ws.put(mac, "ICON", {"", "icon", e2e::finder_info("ICON", "ttxt")}));
  }
};

TEST_F(SumFileTest, EveryFileRecordHasTheDigestOfItsArchiveFile) {
  const std::string server = ws.dir("FS1", "SYS", "ARCHIVE");
  const std::string local = ws.path("c/BACKUP");
  e2e::make_host_dirs(local);
  for (const auto& [where, dir] :
       {std::pair<std::string, std::string>{"sys:archive", server}, {"c:/backup", local}}) {
    SCOPED_TRACE(where);
    ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", where}).status, 0);
    const std::string sums = e2e::read_host_file(dir + "/BRENLOW.SUM").value_or("");
    EXPECT_EQ(sums.size(), 16u + 3 * 32);
    EXPECT_EQ(sums, expected_sums(dir));
    e2e::RunResult v = ws.kestrix({"verify", where, "--data"});
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_NE(v.out.find("0 problems; 110009 bytes of archive files read, 3 checksums compared"),
              std::string::npos)
        << v.out;
  }
}

TEST_F(SumFileTest, ARunCutsWhatAnEndedRunLeftPastTheWholeEntries) {
  const std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  const std::string first = e2e::read_host_file(archive + "/BRENLOW.SUM").value_or("");
  const std::string log = e2e::read_host_file(archive + "/BRENLOW.LOG").value_or("");
  // An ended run's whole entry for a record it never wrote, then a piece of one.
  const std::string stale = e2e::sum_entry(log.size(), std::string(128, 'x'), "lost");
  ASSERT_TRUE(e2e::write_host_file(archive + "/BRENLOW.SUM", first + stale + stale.substr(0, 9)));
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  const std::string second = e2e::read_host_file(archive + "/BRENLOW.SUM").value_or("");
  EXPECT_EQ(second.substr(0, first.size()), first);
  EXPECT_EQ(second, expected_sums(archive));
  EXPECT_EQ(second.size(), 16u + 6 * 32);
  EXPECT_EQ(ws.kestrix({"verify", "sys:archive", "--data"}).status, 0);
}

TEST_F(SumFileTest, NoArchiveFileTakesTheSumsFilesName) {
  const std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
  ASSERT_TRUE(ws.put(mac, "BRENLOW.SUM", {"not sums", "", e2e::finder_info("TEXT", "ttxt")}));
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  EXPECT_EQ(e2e::read_host_file(archive + "/BRENLOW.000").value_or(""), "not sums");
  EXPECT_EQ(e2e::read_host_file(archive + "/BRENLOW.SUM").value_or(""), expected_sums(archive));
  // A restore reads the log only: the file comes back under its own name.
  fs::remove_all(mac);
  EXPECT_EQ(ws.brenlow({"sys:public/mac", "from", "sys:archive"}).status, 0);
  EXPECT_EQ(e2e::read_host_file(mac + "/BRENLOW.SUM").value_or(""), "not sums");
}

}  // namespace

namespace {

// Forks of several MiB go through the server copy piece by piece, hashed
// behind it: the digests are those of the archive files, and a restore into
// the emptied directory brings the forks back byte for byte (a resource fork
// far past what a "._" file keeps in memory).
TEST(LargeForkSums, DigestsOfLargeArchiveFilesAndTheirRestore) {
  TempWorkstation ws;
  const std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  const std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
  const e2e::MacFile big{e2e::pattern_bytes((9u << 20) + 333, 'L'),
                         e2e::pattern_bytes((5u << 20) + 77, 'r'),
                         e2e::finder_info("PICT", "8BIM")};
  ASSERT_TRUE(ws.put(mac, "LARGE", big));
  ASSERT_TRUE(ws.put(mac, "SMALL", {"small", "s", e2e::finder_info("TEXT", "ttxt")}));
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive"}).status, 0);
  EXPECT_EQ(e2e::read_host_file(archive + "/BRENLOW.SUM").value_or(""), expected_sums(archive));
  e2e::RunResult v = ws.kestrix({"verify", "sys:archive", "--data"});
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_NE(v.out.find("0 problems;"), std::string::npos) << v.out;

  for (const auto& entry : fs::directory_iterator(mac)) fs::remove(entry.path());
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto back = e2e::read_mac_file(mac, "LARGE");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->data == big.data);
  EXPECT_TRUE(back->resource == big.resource);
}

}  // namespace
