// kestrix export: the newest versions of an archive as a tar that bsdtar
// extracts with each file's "._" AppleDouble member as macOS's tar writes
// it (checked against the macOS-made fixtures), and that archives again to
// the same log fields.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "e2e_harness.h"

namespace {

using e2e::MacFile;
using e2e::TempWorkstation;

namespace fs = std::filesystem;

const std::string kFixtures = BRENLOW_SOURCE_DIR "/../shared/fixtures/appledouble/";
const std::string kForty = "Forty characters of a long file name.txt";

e2e::RunResult bsdtar(const std::vector<std::string>& args, const std::string& cwd) {
  e2e::RunSpec spec;
  spec.binary = "/usr/bin/bsdtar";
  spec.args = args;
  spec.cwd = cwd;
  spec.env = {{"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}};  // names are UTF-8, as on a Mac
  return e2e::run_program(spec);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Source {
  std::string dir;  // below the volume root
  std::string name;
  MacFile file;
};

class KestrixExportTest : public testing::Test {
 protected:
  TempWorkstation ws;
  std::string sys = ws.volume_dir("FS1", "SYS");
  std::string out = ws.path("out.tar");
  std::vector<Source> sources = {
      {"projects/mac",
       "Picture",
       {e2e::pattern_bytes(3000, 'a'), e2e::pattern_bytes(700, 'b'),
        e2e::finder_info("PICT", "8BIM", 0x0100), true, true}},
      {"projects/mac", "NOTES", {"notes", "", e2e::finder_info("TEXT", "ttxt"), true, true}},
      {"projects/mac",
       kForty,
       {e2e::pattern_bytes(10, 'c'), "r", e2e::finder_info("TEXT", "MSWD"), true, true}},
      {"projects/mac/Sub folder",
       "R\xc3\xa9sum\xc3\xa9 1991",
       {"", e2e::pattern_bytes(20, 'd'), e2e::finder_info("TEXT", "ttxt"), true, true}},
  };

  void SetUp() override {
    ws.dir("FS1", "SYS", "ARCHIVE");
    // A first version of Picture, archived, then the one the export takes.
    place({"projects/mac", "Picture", {"old", "", e2e::finder_info("PICT", "8BIM"), true, true}});
    ASSERT_EQ(ws.brenlow({"sys:projects/mac", "to", "sys:archive"}).status, 0);
    for (const Source& s : sources) place(s);
    ASSERT_EQ(ws.brenlow({"sys:projects/mac", "to", "sys:archive", "subdirectory"}).status, 0);
  }
  void place(const Source& s) {
    const std::string dir = ws.dir("FS1", "SYS", s.dir);
    ASSERT_TRUE(ws.put(dir, s.name, s.file)) << s.name;
    ASSERT_TRUE(e2e::set_host_times(dir + "/" + s.name, e2e::utc(1991, 7, 3, 14, 5, 8),
                                    e2e::utc(1991, 7, 3, 14, 5, 8)));
  }
  // The file records of a log by long name (the newest of each).
  std::map<std::string, e2e::LogFileRecord> records(const std::string& archive_dir) {
    std::map<std::string, e2e::LogFileRecord> by_name;
    const e2e::ParsedLog log =
        e2e::parse_log(e2e::read_host_file(archive_dir + "/BRENLOW.LOG").value_or(""));
    for (const e2e::LogEntry& e : log.records) {
      if (e.kind == e2e::kFileRecord) by_name[e.file.long_name] = e.file;
    }
    return by_name;
  }
};

TEST_F(KestrixExportTest, BsdtarExtractsForksAndFinderInfoAsMacOsWritesThem) {
  if (!fs::exists(kFixtures + "macos-dsstore.sidecar")) GTEST_SKIP() << "no " << kFixtures;
  const std::string dsstore = e2e::read_host_file(kFixtures + "macos-dsstore.sidecar").value();
  const std::string quarantine =
      e2e::read_host_file(kFixtures + "macos-quarantine-only.sidecar").value();

  e2e::RunResult r = ws.kestrix({"export", "sys:archive", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out + ": 4 files exported\n");

  // Each "._" member just before its data, under the host path and the
  // whole name; the newest Picture only.
  e2e::RunResult list = bsdtar({"-tf", out}, ws.root());
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(lines_of(list.out),
            (std::vector<std::string>{"projects/mac/._" + kForty, "projects/mac/" + kForty,
                                      "projects/mac/._NOTES", "projects/mac/NOTES",
                                      "projects/mac/._Picture", "projects/mac/Picture",
                                      "projects/mac/Sub folder/._R\xc3\xa9sum\xc3\xa9 1991",
                                      "projects/mac/Sub folder/R\xc3\xa9sum\xc3\xa9 1991"}))
      << list.out;

  const std::string x = ws.path("x");
  fs::create_directories(x);
  e2e::RunResult extract = bsdtar({"-xf", out}, x);
  ASSERT_EQ(extract.status, 0) << extract.err;
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string path = x + "/" + s.dir + "/" + s.name;
    EXPECT_EQ(e2e::read_host_file(path).value_or("?"), s.file.data);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, e2e::utc(1991, 7, 3, 14, 5, 8));

    const std::string image = e2e::read_host_file(x + "/" + s.dir + "/._" + s.name).value_or("");
    ASSERT_EQ(image.size(), 0xEE2 + (s.file.resource.empty() ? 286 : s.file.resource.size()));
    // Header and both entry descriptors as macOS writes them, but the
    // resource fork's length.
    EXPECT_EQ(image.substr(0, 46), dsstore.substr(0, 46));
    const uint32_t rsrc_length =
        static_cast<uint8_t>(image[46]) << 24 | static_cast<uint8_t>(image[47]) << 16 |
        static_cast<uint8_t>(image[48]) << 8 | static_cast<uint8_t>(image[49]);
    EXPECT_EQ(rsrc_length, image.size() - 0xEE2);
    EXPECT_EQ(image.substr(0x32, 32), std::string(s.file.finder.begin(), s.file.finder.end()));
    // The padding and the empty ATTR block (its debug tag, at 58h, is
    // macOS's own and left 0), then nothing up to the resource fork.
    EXPECT_EQ(image.substr(0x52, 6), dsstore.substr(0x52, 6));
    EXPECT_EQ(image.substr(0x5C, 0xEE2 - 0x5C), dsstore.substr(0x5C, 0xEE2 - 0x5C));
    const std::string fork = image.substr(0xEE2);
    if (s.file.resource.empty()) {
      // macOS's placeholder, byte for byte (both fixtures have it).
      EXPECT_EQ(fork, dsstore.substr(0xEE2));
      EXPECT_EQ(fork, quarantine.substr(0xEE2));
    } else {
      EXPECT_EQ(fork, s.file.resource);
    }
  }
}

TEST_F(KestrixExportTest, AnExtractedExportArchivesAgainToTheSameLogFields) {
  ASSERT_EQ(ws.kestrix({"export", "sys:archive", out}).status, 0);
  const std::string again = ws.dir("FS1", "SYS", "AGAIN");
  ASSERT_EQ(bsdtar({"-xf", out}, again).status, 0);
  ws.dir("FS1", "SYS", "ARCHIVE2");
  e2e::RunResult a = ws.brenlow({"sys:again/projects/mac", "to", "sys:archive2", "subdirectory"});
  ASSERT_EQ(a.status, 0) << a.out;

  const auto before = records(sys + "/ARCHIVE");
  const auto after = records(sys + "/ARCHIVE2");
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, b] : before) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    const e2e::LogFileRecord& f = after.at(name);
    EXPECT_EQ(f.dos_name, b.dos_name);
    EXPECT_EQ(f.data_fork_length, b.data_fork_length);
    EXPECT_EQ(f.resource_fork_length, b.resource_fork_length);
    EXPECT_EQ(f.finder, b.finder);
    EXPECT_EQ(f.last_update, b.last_update);
  }
  // The whole long name came back too (the names file holds it again).
  EXPECT_NE(e2e::read_host_file(sys + "/ARCHIVE2/BRENLOW.NAM").value_or("").find(kForty),
            std::string::npos);
}

TEST_F(KestrixExportTest, SelectionAndAMissingArchiveFile) {
  struct Case {
    std::vector<std::string> selection;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {{"sys:projects/mac/sub*"}, {}},  // no directory of that spec
      {{"sys:projects/mac", "N*"}, {"projects/mac/._NOTES", "projects/mac/NOTES"}},
      {{"f:projects/mac", "*.TXT"}, {"projects/mac/._" + kForty, "projects/mac/" + kForty}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "sys:archive", out};
    args.insert(args.end(), c.selection.begin(), c.selection.end());
    e2e::RunResult r = ws.kestrix(args);
    SCOPED_TRACE(c.selection[0]);
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::RunResult list = bsdtar({"-tf", out}, ws.root());
    EXPECT_EQ(lines_of(list.out), c.members);
  }

  fs::remove(sys + "/ARCHIVE/NOTES");
  e2e::RunResult r = ws.kestrix({"export", "sys:archive", out, "sys:projects/mac"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrix export: NOTES (NOTES): its archive file is missing; not exported\n");
  EXPECT_EQ(bsdtar({"-tf", out}, ws.root()).out.find("NOTES"), std::string::npos);
  EXPECT_EQ(r.out, out + ": 3 files exported\n");
}

}  // namespace
