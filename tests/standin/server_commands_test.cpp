// kestrix put and kestrix dir.
#include <stdlib.h>

#include <cstdio>

#include "e2e_harness.h"
#include "platform/kestrix/commands.h"
#include "platform/kestrix/directory_listing.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;

// Drives the put and dir commands in-process through their argc and argv entry points, and the
// path resolver and directory printer beneath dir directly. Arguments are taken by value, so the
// pointers handed to a command stay valid, and writable, until it returns. Results are judged by
// exit status, captured output and the files left on the host. The listing tests share a small
// tree and a configuration of two servers, in which drive letters, volume names and server names
// all lead to directories.
int run(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Ends argv as main's would be; args.size() leaves this null out of the count.
  argv.push_back(nullptr);
  return command(static_cast<int>(args.size()), argv.data());
}

TEST(KestrixPut, MakesAMacintoshFile) {
  TempDir dir;
  // The length is given because the first byte is zero and would end a plain C string.
  write_host_file(dir / "rsrc.bin", std::string("\x00\x01\x02", 3));
  ASSERT_EQ(run(kestrix::command_put,
                {"put", dir.path(), "R\xC3\xA9sum\xC3\xA9 1991", "--data-text", "hello", "--rsrc",
                 dir / "rsrc.bin", "--type", "TEXT", "--creator", "ttxt", "--flags", "0100"}),
            0);
  EXPECT_EQ(read_host_file(dir / "R\xC3\xA9sum\xC3\xA9 1991"), "hello");
  auto file = e2e::read_mac_file(dir.path(), "R\xC3\xA9sum\xC3\xA9 1991");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file->finder.data()), 8), "TEXTttxt");
  // "0100" is read as hexadecimal: 0x0100 puts 0x01 in the high byte. Read as decimal, 100 would
  // leave that byte zero.
  EXPECT_EQ(file->finder[8], 0x01);
  EXPECT_EQ(file->resource, std::string("\x00\x01\x02", 3));
}

// A refusal takes both a nonzero status and a message on stderr.
TEST(KestrixPut, RefusesBadArguments) {
  TempDir dir;
  const std::vector<std::vector<std::string>> bad = {
      {"put", dir.path()},
      {"put", dir.path(), "X", "--type", "TOOLONG"},
      {"put", dir.path(), "X", "--flags", "12345"},
      {"put", dir.path(), "X", "--flags", "zz"},
      {"put", dir.path(), "X", "--data", dir / "missing"},
      {"put", dir.path(), "X", "--data-text", "a", "--data-text", "b"},
      {"put", dir.path(), "X", "--colour", "red"},
      {"put", dir.path(), "X", "--type"},
      {"put", dir.path(), "\xE6\x97\xA5"},  // not in Mac Roman
      {"put", dir.path(), "._X"},
      {"put", dir / "missing", "X"},
  };
  for (const auto& args : bad) {
    testing::internal::CaptureStderr();
    // EXPECT rather than ASSERT, so a failure does not leave the test before the capture is ended.
    EXPECT_NE(run(kestrix::command_put, args), 0) << args.back();
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  }
  // One check after the loop is enough, since the cases share the directory and nothing removes X
  // between them.
  EXPECT_FALSE(host_exists(dir / "X"));
}

// SYS is on both servers, which makes a server prefix meaningful. F starts inside PUBLIC, G at the
// root of its volume, and C is local, so it belongs to no server.
kestrix::WorkstationConfig two_servers(const std::string& fs1, const std::string& fs2) {
  kestrix::WorkstationConfig c;
  c.servers.push_back(test_config(fs1));
  kestrix::ServerConfig second = test_config(fs2);
  second.name = "FS2";
  second.volumes = {{"SYS", fs2}, {"MAC", fs2}};
  c.servers.push_back(second);
  kestrix::DriveConfig f;
  f.server = "FS1";
  f.volume = "SYS";
  f.path = "PUBLIC";
  c.drives['F'] = f;
  kestrix::DriveConfig g;
  g.server = "FS2";
  g.volume = "MAC";
  c.drives['G'] = g;
  kestrix::DriveConfig local;
  local.local = true;
  local.host_root = "/";
  c.drives['C'] = local;
  c.current_drive = 'F';
  return c;
}

TEST(KestrixDir, ResolvesPathsAsUsersTypeThem) {
  kestrix::WorkstationConfig c = two_servers("/a", "/b");
  struct Case {
    const char* path;
    size_t server;
    const char* volume_path;
  } cases[] = {
      {"sys:public/mac", 0, "SYS:public/mac"},
      {"fs2/sys:x", 1, "SYS:x"},
      {"f:mac", 0, "SYS:PUBLIC/mac"},
      {"f:/other", 0, "SYS:other"},
      {"mac", 0, "SYS:PUBLIC/mac"},
      {"g:", 1, "MAC:"},
      {"mac:deep", 1, "MAC:deep"},
  };
  // A bare "mac" starts from the current drive F, giving SYS:PUBLIC/mac, while the slash in
  // "f:/other" drops the drive's PUBLIC. The letters after the volume keep their case. No
  // directories are made, so the answers come from the configuration alone.
  for (const Case& k : cases) {
    // No case expects 9, so a resolver that succeeds without setting the server is caught.
    size_t server = 9;
    std::string volume_path, error;
    ASSERT_TRUE(kestrix::resolve_listing_path(c, k.path, &server, &volume_path, &error))
        << k.path << ": " << error;
    EXPECT_EQ(server, k.server) << k.path;
    EXPECT_EQ(volume_path, k.volume_path) << k.path;
  }
  // In turn: a local drive, a drive not mapped, an unknown server and an unknown volume.
  for (const char* bad : {"c:/tmp", "h:x", "fs9/sys:x", "nov:x"}) {
    size_t server = 0;
    std::string volume_path, error;
    EXPECT_FALSE(kestrix::resolve_listing_path(c, bad, &server, &volume_path, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

class KestrixDirListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the time zone before anything is listed, so dates do not depend on the host's setting.
    setenv("TZ", "UTC", 1);
    std::filesystem::create_directories(root / "PUBLIC/MAC/OLDER");
    put_mac_file(root / "PUBLIC/MAC", "R\xC3\xA9sum\xC3\xA9 1991", "data!", "rsrc", "TEXT", "ttxt");
    write_host_file(root / "PUBLIC/MAC/PLAIN.TXT", "plain text");
  }
  TempDir root;
};

TEST_F(KestrixDirListing, ShowsMacFilesPlainFilesAndSubdirectories) {
  kestrix::WorkstationConfig c = two_servers(root.path(), root.path());
  std::string error;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(kestrix::print_directory(c, 0, "SYS:PUBLIC/MAC", false, out, &error)) << error;
  // A stream just written must be repositioned before it is read, and the text is wanted from its
  // start.
  std::rewind(out);
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  std::fclose(out);
  EXPECT_NE(text.find("Directory of FS1/SYS:PUBLIC/MAC"), std::string::npos) << text;
  EXPECT_NE(text.find("R\xC3\xA9sum\xC3\xA9 1991"), std::string::npos) << text;
  EXPECT_NE(text.find("TEXT ttxt"), std::string::npos) << text;
  EXPECT_NE(text.find("PLAIN.TXT"), std::string::npos) << text;
  EXPECT_NE(text.find("<DIR>"), std::string::npos) << text;
  EXPECT_NE(text.find("2 files, 1 directory"), std::string::npos) << text;
  // The Macintosh file has a sidecar on the host; it must be neither listed nor counted among the
  // two files.
  EXPECT_EQ(text.find("._"), std::string::npos) << text;
  // The columns line up: the Mac file's line has its lengths and the archive flag.
  size_t at = text.find("R\xC3\xA9sum");
  // Cuts out the row between two line ends: with breaks at 40 and 95, it takes 95 - 40 - 1 = 54
  // characters from 41.
  std::string line =
      text.substr(text.rfind('\n', at) + 1, text.find('\n', at) - text.rfind('\n', at) - 1);
  EXPECT_NE(line.find("----A-"), std::string::npos) << line;
  EXPECT_NE(line.find("never"), std::string::npos) << line;
  size_t header_at = text.find("Long name");
  size_t header_line = text.rfind('\n', header_at) + 1;
  // Heading and row are measured from their own line starts, and both must put the long name at
  // offset 14.
  EXPECT_EQ(header_at - header_line, 14u);
  EXPECT_EQ(line.find("R\xC3\xA9sum"), 14u);

  EXPECT_FALSE(kestrix::print_directory(c, 0, "SYS:PUBLIC/NONE", false, stdout, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(KestrixDirListing, CommandReadsTheWorkstationFile) {
  std::string toml = "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"" + root.path() +
                     "\" }\n\n[drives]\nF = \"FS1/SYS:PUBLIC\"\n";
  // Must be set before the command runs, as this is how it is pointed to the test's file.
  setenv("KESTRIX_WORKSTATION", root.write_workstation_file(toml).c_str(), 1);
  testing::internal::CaptureStdout();
  int status = run(kestrix::command_dir, {"dir", "f:mac"});
  // The capture ends before the status is checked, so that a failure message is printed and not
  // swallowed.
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("PLAIN.TXT"), std::string::npos) << text;
  testing::internal::CaptureStderr();
  EXPECT_NE(run(kestrix::command_dir, {"dir", "sys:nowhere"}), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nowhere"), std::string::npos);
  // The environment belongs to the whole process; left set, it would lead later tests to this
  // test's file.
  unsetenv("KESTRIX_WORKSTATION");
}

}  // namespace
