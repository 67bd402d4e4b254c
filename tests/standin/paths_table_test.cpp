// The parser and resolution tables, run against the stand-in on a temporary
// workstation: server FS1 (volume SYS) on connection 1, drive F on
// FS1/SYS:PUBLIC/MAC, drive C local with its current directory at the root,
// and C the current drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "paths/path_parse.h"
#include "paths/resolve.h"
#include "shell/transport.h"
#include "standin_fixture.h"

namespace {

// This text outlives a single test, so SetUp clears it, and the refusal table clears it again
// before each row.
std::string g_console;

// The stand-in's record with the end of the program turned into an exception
// and the screen collected, so a refusal can be looked at.
Platform g_record;

// The process-wide state that parsing and resolving must leave as they found it: the current
// drive, the directories of C and F, and the preferred connection. The defaulted comparison covers
// all four, so a field added here is checked by every test that compares snapshots.
struct Snapshot {
  uint16_t drive;
  std::string cwd_c;
  std::string cwd_f;
  ConnectionId preferred;
  bool operator==(const Snapshot&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator, so a mismatch shows
// which part of the state moved.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  return out << "drive " << s.drive << " C:\\" << s.cwd_c << " F:\\" << s.cwd_f << " preferred "
             << s.preferred;
}

// The two drive numberings differ: local_getcwd counts from A = 1, so 3 is C and 6 is F, while
// local_get_drive and local_set_drive count from A = 0, so F is 5. A "?" left in a buffer means
// the directory was not filled in.
Snapshot snapshot() {
  char c[64] = "?";
  char f[64] = "?";
  local_getcwd(3, c);
  local_getcwd(6, f);
  return {local_get_drive(), c, f, get_preferred_connection()};
}

class PathsTable : public ::testing::Test {
 protected:
  RunState run{};

  // The order matters: the workstation is described first, then started, and only then is its
  // record copied, altered and installed. The README file and the directories made here are what
  // the resolution rows find or miss.
  void SetUp() override {
    ws.add_server("FS1", {"SYS"});
    ws.map_server_drive('F', "FS1", "SYS", "PUBLIC/MAC");
    ws.map_local_drive('C', "c_drive");
    ws.make_dir("c_drive/tmp/sub");
    ws.make_dir("FS1/SYS/ARCHIVE");
    ws.write_file("FS1/SYS/PUBLIC/README", "read me");
    ws.config.current_drive = 'C';
    std::string error;
    ASSERT_TRUE(ws.start(&error)) << error;
    g_record = *ws.record();
    // The exception leaves the code that asked to exit without returning to it and without ending
    // the test process.
    g_record.dos_exit = [](uint8_t status) { throw FakeExit{status}; };
    g_record.console_write = [](const char* text, size_t length) {
      g_console.append(text, length);
    };
    install_platform(&g_record);
    run.saved_connection = get_preferred_connection();
    g_console.clear();
  }
  // GoogleTest calls this before the fixture's members are destroyed, so the altered record is
  // taken out while ws still exists.
  void TearDown() override { install_platform(nullptr); }

  standin_test::TempWorkstation ws;
};

// One parser case: the text as typed and the three parts expected from it. An empty server means a
// local drive, whose letter then stands as the volume.
struct ParseRow {
  const char* text;
  const char* server;
  const char* volume;
  const char* path;
};

// Parses the row's text and checks its server, volume and path.
void expect_parse(const ParseRow& row) {
  // The "?" fillers make an expected empty string count only if the parser wrote it.
  char server[kServerNameSize] = "?";
  char volume[kVolumeNameSize] = "?";
  char path[kPathSize] = "?";
  // A failed assertion here returns from this helper only, so the remaining rows are still run.
  ASSERT_EQ(parse_path_spec(row.text, server, volume, path), 0) << row.text;
  EXPECT_STREQ(server, row.server) << row.text;
  EXPECT_STREQ(volume, row.volume) << row.text;
  EXPECT_STREQ(path, row.path) << row.text;
}

TEST_F(PathsTable, ParserTable) {
  // Dots climb from the drive's current directory, one level fewer than their number: from
  // PUBLIC/MAC, ".." leaves PUBLIC, "..." leaves the root, and "...." also stops at the root, so
  // "f:....\x" gives X. The rooted local text "c:/a/../b" keeps its dots.
  const ParseRow rows[] = {
      {"sys:public/mac", "FS1", "SYS", "PUBLIC/MAC"},
      {"srv\\vol:a\\b", "SRV", "VOL", "A/B"},
      {"sys:", "FS1", "SYS", ""},
      {"sys:/public/", "FS1", "SYS", "PUBLIC/"},
      {"f:", "FS1", "SYS", "PUBLIC/MAC/"},
      {"f:..\\x", "FS1", "SYS", "PUBLIC/X"},
      {"f:.", "FS1", "SYS", "PUBLIC/MAC/"},
      {"f:...", "FS1", "SYS", ""},
      {"f:....\\x", "FS1", "SYS", "X"},
      {"f:/x", "FS1", "SYS", "X"},
      {"f:a//b", "FS1", "SYS", "PUBLIC/MAC/A//B"},
      {"f:.abc", "FS1", "SYS", "PUBLIC/MAC/.ABC"},
      {"f:*.dat", "FS1", "SYS", "PUBLIC/MAC/*.DAT"},
      {"srv/f:x", "SRV", "SYS", "PUBLIC/MAC/X"},
      {"c:", "", "C", "/"},
      {"c:tmp\\x", "", "C", "/TMP/X"},
      {"c:..", "", "C", "/"},
      {"c:/a/../b", "", "C", "/A/../B"},
      {"data", "", "C", "/DATA"},
      {"srv/sys", "", "C", "/SRV/SYS"},
      // Beyond the table: the other forms of the syntax.
      {":public", "", "C", "/PUBLIC"},  // the current drive is local
      {"/public", "", "C", "/PUBLIC"},
      {"F:MAC\\.\\X", "FS1", "SYS", "PUBLIC/MAC/MAC/X"},
      {"sys:caf\xe9", "FS1", "SYS", "CAF\xe9"},  // only a to z change case
  };
  Snapshot before = snapshot();
  for (const ParseRow& row : rows) {
    expect_parse(row);
    EXPECT_EQ(snapshot(), before) << row.text;
  }
}

TEST_F(PathsTable, ParserFormsOnTheServerDriveWhenItIsCurrent) {
  local_set_drive(5);  // F
  // With F current, a leading ':' or '/' starts at the volume's root, while a bare name is added
  // to PUBLIC/MAC. Three climbs from that two-level directory end at the root and are not an
  // error.
  const ParseRow rows[] = {
      {":public", "FS1", "SYS", "PUBLIC"},
      {"/public", "FS1", "SYS", "PUBLIC"},
      {"data", "FS1", "SYS", "PUBLIC/MAC/DATA"},
      {"..\\..\\..", "FS1", "SYS", ""},
  };
  // Taken after the drive change, so the comparison expects F to be current still.
  Snapshot before = snapshot();
  for (const ParseRow& row : rows) expect_parse(row);
  EXPECT_EQ(snapshot(), before);
}

// One resolution case: the text, then the place and the file pattern it must be split into.
struct ResolveRow {
  const char* text;
  const char* server;
  const char* volume;
  const char* directory;
  const char* pattern;
};

TEST_F(PathsTable, ResolutionTable) {
  // What exists decides the split. PUBLIC is a directory, so "sys:public" gives that directory
  // with the pattern "*", whereas README is a file, so "sys:public/readme" gives PUBLIC with the
  // pattern README. Both "*.*" and "*.*x" come out as "*".
  const ResolveRow rows[] = {
      {"sys:public/*.dat", "FS1", "SYS", "PUBLIC", "*.DAT"},
      {"sys:public", "FS1", "SYS", "PUBLIC", "*"},
      {"sys:public/readme", "FS1", "SYS", "PUBLIC", "README"},
      {"sys:public/*.*", "FS1", "SYS", "PUBLIC", "*"},
      {"sys:public/*.*x", "FS1", "SYS", "PUBLIC", "*"},
      {"sys:", "FS1", "SYS", "", "*"},
      {"sys:public/", "FS1", "SYS", "PUBLIC", "*"},
      {"fs1/sys:public/mac", "FS1", "SYS", "PUBLIC/MAC", "*"},
      {"f:", "FS1", "SYS", "PUBLIC/MAC", "*"},
      {"c:/tmp/*.txt", "", "C", "/TMP", "*.TXT"},
      {"c:/", "", "C", "", "*"},
      {"c:tmp", "", "C", "/TMP", "*"},
  };
  Snapshot before = snapshot();
  for (const ResolveRow& row : rows) {
    PathSpec spec;
    // Filling the structure with '?' exposes any field the resolution leaves unset.
    std::memset(&spec, '?', sizeof spec);
    EXPECT_EQ(resolve_path_spec(run, row.text, run.saved_connection, &spec), RunStep::kGoesOn)
        << row.text;
    EXPECT_STREQ(spec.server, row.server) << row.text;
    // The local rows expect 1 as well: they name no server, yet the result carries the default
    // connection passed in.
    EXPECT_EQ(spec.connection, 1) << row.text;
    EXPECT_STREQ(spec.volume, row.volume) << row.text;
    EXPECT_STREQ(spec.directory, row.directory) << row.text;
    EXPECT_STREQ(spec.pattern, row.pattern) << row.text;
    EXPECT_EQ(snapshot(), before) << row.text;
  }
  EXPECT_EQ(g_console, "");
}

TEST_F(PathsTable, LocalResolutionPutsDriveAndDirectoryBack) {
  // C is moved away from its root so that a resolution that merely reset the directory to the root
  // would be noticed.
  ASSERT_EQ(local_chdir("C:/TMP/SUB"), 0);
  local_set_drive(5);  // F current, C at TMP\SUB
  Snapshot before = snapshot();
  ASSERT_EQ(before.cwd_c, "TMP\\SUB");
  PathSpec spec;
  EXPECT_EQ(resolve_path_spec(run, "c:/tmp/*.txt", run.saved_connection, &spec), RunStep::kGoesOn);
  EXPECT_STREQ(spec.directory, "/TMP");
  EXPECT_EQ(snapshot(), before);
  // The refusal must put the drive and directory back too, not only the successful path above.
  EXPECT_EQ(resolve_path_spec(run, "c:/nosuch/x", run.saved_connection, &spec),
            RunStep::kEndsRunTold);
  EXPECT_EQ(snapshot(), before);
}

// The message repeats the text as typed, without the upper case of a parsed path, except for the
// unattached server, which is named as FS2.
struct RefusalRow {
  const char* text;
  const char* message;
};

TEST_F(PathsTable, RefusalsEndTheRun) {
  const RefusalRow rows[] = {
      {"sys:*.dat", "Path specification sys:*.dat not found\n\a"},
      {"sys:nosuch/x", "Path specification sys:nosuch/x not found\n\a"},
      {"c:/*.txt", "Path specification c:/*.txt not found\n\a"},
      {"c:/nosuch/x", "Path specification c:/nosuch/x not found\n\a"},
      {"q:/x", "Path specification q:/x not found\n\a"},
      {"fs2/sys:public", "Not attached to server FS2\n\a"},
      {"nosuch:x", "Path specification nosuch:x not found\n\a"},
      // Input the parser refuses.
      {"[:x", "Path specification [:x not found\n\a"},
      {"f:..abc", "Path specification f:..abc not found\n\a"},
      {"sixteen_chars_vo:x", "Path specification sixteen_chars_vo:x not found\n\a"},
  };
  Snapshot before = snapshot();
  for (const RefusalRow& row : rows) {
    g_console.clear();
    // Each row gets a fresh run state, so nothing an earlier refusal stored in it can affect the
    // next one.
    run = RunState{};
    run.saved_connection = before.preferred;
    PathSpec spec;
    EXPECT_EQ(resolve_path_spec(run, row.text, run.saved_connection, &spec), RunStep::kEndsRunTold)
        << row.text;
    EXPECT_EQ(g_console, row.message) << row.text;
    // Since the test puts the preferred connection back itself, the comparison after it really
    // checks the drive and the two directories.
    set_preferred_connection(run.saved_connection);  // as end_run does
    EXPECT_EQ(snapshot(), before) << row.text;
  }
}

TEST_F(PathsTable, OverlongSpecificationIsRefused) {
  // The four characters of "sys:" and 124 letters make 128.
  std::string spec_text = "sys:" + std::string(124, 'a');  // 128 characters
  PathSpec spec;
  EXPECT_EQ(resolve_path_spec(run, spec_text.c_str(), run.saved_connection, &spec),
            RunStep::kEndsRunTold);
  // Searching backwards from position 0 can only match at the start, so this asks whether the
  // screen begins with the text; the tail of the long name is left unchecked.
  EXPECT_EQ(g_console.rfind("Path specification sys:aaa", 0), 0u);
}

}  // namespace

namespace {

// A second server, named in the path, resolves to its own
// connection while the first one stays preferred around the call.
TEST(PathsSecondServer, NamedServerGetsItsConnection) {
  // This test builds its own workstation because the fixture has one server only. Connections are
  // expected in the order the servers are added, FS1 as 1 and FS2 as 2.
  standin_test::TempWorkstation ws;
  ws.add_server("FS1", {"SYS"});
  ws.add_server("FS2", {"SYS", "MAC"});
  ws.make_dir("FS2/MAC/ARCHIVE");
  ws.map_server_drive('F', "FS1", "SYS", "");
  ws.config.current_drive = 'F';
  std::string error;
  ASSERT_TRUE(ws.start(&error)) << error;
  RunState run{};
  run.saved_connection = get_preferred_connection();
  PathSpec spec;
  ASSERT_EQ(resolve_path_spec(run, "fs2/mac:archive/*.old", run.saved_connection, &spec),
            RunStep::kGoesOn);
  EXPECT_STREQ(spec.server, "FS2");
  EXPECT_EQ(spec.connection, 2);
  EXPECT_STREQ(spec.volume, "MAC");
  EXPECT_STREQ(spec.directory, "ARCHIVE");
  EXPECT_STREQ(spec.pattern, "*.OLD");
  EXPECT_EQ(get_preferred_connection(), run.saved_connection);
  // The same spec is used again without clearing, so FS1 and 1 must replace the FS2 and 2 of the
  // first call.
  ASSERT_EQ(resolve_path_spec(run, "sys:", run.saved_connection, &spec),
            RunStep::kGoesOn);  // no server named: the default connection's
  EXPECT_STREQ(spec.server, "FS1");
  EXPECT_EQ(spec.connection, 1);
}

}  // namespace
