// The server's create-directory request (E2h 0Ah): a directory made under
// the host name given or the path's last name, the DOS name it got, and each
// reason it is refused; the listing knows the new directory at once.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/server/namespace/dos_names.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;

mode_t process_umask() {
  const mode_t m = umask(0);
  umask(m);
  return m;
}

class CreateDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root / "PARENT/OLD");
    std::filesystem::create_directories(root / "PARENT/Caf\xC3\xA9");
    write_host_file(root / "PARENT/README.TXT", "plain");
    server = std::make_unique<kestrix::FileServer>(test_config(root.path()), test_identity());
  }
  ShellReply create(const std::string& path, const std::string& host = "", uint8_t handle = 0) {
    return shell(*server, kDirectoryService,
                 Req().b({kCreateDirectory, handle}).name(path).name(host).shell(), 16);
  }
  // The host names in PARENT, sidecars and all.
  std::set<std::string> host_entries() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root / "PARENT"))
      names.insert(e.path().filename().string());
    return names;
  }
  // The DOS names of PARENT's subdirectories, through scan_directory.
  std::set<std::string> scanned_directories() {
    std::set<std::string> names;
    uint16_t sequence = 1;
    for (;;) {
      ShellReply r = shell(*server, kDirectoryService,
                           Req()
                               .b({kScanDirectory, 0x00, sequence >> 8, sequence & 0xFF})
                               .name("SYS:PARENT/*")
                               .shell(),
                           28);
      if (r.code != 0) break;
      names.insert(text_at(r.bytes, 0, 16));
      sequence = static_cast<uint16_t>(be16_at(r.bytes, 26) + 1);
    }
    return names;
  }
  TempDir root;
  std::unique_ptr<kestrix::FileServer> server;
};

TEST_F(CreateDirectory, MadeUnderTheHostNameWithTheDosNameItGot) {
  struct Case {
    const char* path;
    std::string host;     // "" for none
    const char* made;     // the host name it takes
    const char* natural;  // its DOS name when the host name is one, else nullptr
  } cases[] = {
      {"SYS:PARENT/NEWDIR", "", "NEWDIR", "NEWDIR"},
      {"sys:parent/lower", "", "lower", "LOWER"},
      {"SYS:PARENT/NEWF1234", "New folder", "New folder", nullptr},
      // Characters Mac Roman lacks, and a name of 200 bytes.
      {"SYS:PARENT/X", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", nullptr},
      {"SYS:PARENT/Y", std::string(196, 'L') + ".dir", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string made = c.made != nullptr ? c.made : c.host;
    SCOPED_TRACE(made);
    ShellReply r = create(c.path, c.host);
    ASSERT_EQ(r.code, 0);
    const std::string dos = text_at(r.bytes, 0, 16);
    for (size_t i = dos.size(); i < 16; ++i) EXPECT_EQ(r.bytes[i], 0) << i;  // zero-padded
    if (c.natural != nullptr) {
      EXPECT_EQ(dos, c.natural);
    } else {
      EXPECT_TRUE(kestrix::server::is_dos_name(dos)) << dos;
    }
    struct stat st {};
    ASSERT_EQ(lstat((root / ("PARENT/" + made)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~process_umask());
    // Found by its DOS name, as every directory is.
    EXPECT_TRUE(scanned_directories().count(dos)) << dos;
    EXPECT_NE(entry_id(*server, "SYS:PARENT/" + dos), 0u);
  }
}

TEST_F(CreateDirectory, FromADirectoryHandle) {
  ShellReply handle =
      shell(*server, kDirectoryService,
            Req().b({kAllocTemporaryHandle, 0x00, 'G'}).name("SYS:PARENT").shell(), 2);
  ASSERT_EQ(handle.code, 0);
  ShellReply r = create("SUB", "", handle.bytes[0]);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(text_at(r.bytes, 0, 16), "SUB");
  EXPECT_TRUE(std::filesystem::is_directory(root / "PARENT/SUB"));
  EXPECT_EQ(create("SUB", "", 0x77).code, 0x9B);  // no such handle
}

// A name there already: a directory (FFh, nothing in the reply) or a file
// (9Eh), found by DOS name in any letter case, by host name, or by the long
// name a host name stands for in another letter case or Unicode form.
TEST_F(CreateDirectory, NameThereAlready) {
  struct Case {
    const char* path;
    const char* host;
    uint8_t code;
  } cases[] = {
      {"SYS:PARENT/OLD", "", 0xFF},
      {"SYS:PARENT/old", "", 0xFF},
      {"SYS:PARENT/X", "OLD", 0xFF},
      {"SYS:PARENT/X", "old", 0xFF},
      {"SYS:PARENT/X", "CAF\xC3\xA9", 0xFF},
      // The same long name decomposed.
      {"SYS:PARENT/X", "cafe\xCC\x81", 0xFF},
      {"SYS:PARENT/README.TXT", "", 0x9E},
      {"SYS:PARENT/readme.txt", "", 0x9E},
      {"SYS:PARENT/X", "readme.txt", 0x9E},
  };
  const std::set<std::string> before = host_entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.host);
    ShellReply r = create(c.path, c.host);
    EXPECT_EQ(r.code, c.code);
    for (uint8_t b : r.bytes) EXPECT_EQ(b, 0xEE);
  }
  EXPECT_EQ(host_entries(), before);
  // Made beside the server after its listing was read: the host says so.
  ASSERT_EQ(create("SYS:PARENT/FIRST").code, 0);
  std::filesystem::create_directory(root / "PARENT/BESIDE");
  write_host_file(root / "PARENT/BFILE", "x");
  EXPECT_EQ(create("SYS:PARENT/X", "BESIDE").code, 0xFF);
  EXPECT_EQ(create("SYS:PARENT/X", "BFILE").code, 0x9E);
}

// A file made anew and not in place yet holds its names as a file there.
TEST_F(CreateDirectory, FileMadeAnewIsThere) {
  MadeAnew made = make_anew(*server, "Notes");
  ASSERT_NE(made.fork, nullptr);
  EXPECT_EQ(create("SYS:NOTES").code, 0x9E);
  EXPECT_EQ(create("SYS:X", "Notes").code, 0x9E);
  EXPECT_EQ(create("SYS:X", "NOTES").code, 0x9E);
  EXPECT_FALSE(std::filesystem::exists(root / "Notes"));
  EXPECT_FALSE(std::filesystem::exists(root / "NOTES"));
}

TEST_F(CreateDirectory, NamesThatCannotBeStored) {
  const std::string cases[][2] = {
      {"SYS:PARENT/X", "a/b"},
      {"SYS:PARENT/X", std::string("a\0b", 3)},
      {"SYS:PARENT/X", "."},
      {"SYS:PARENT/X", ".."},
      {"SYS:PARENT/X", "._X"},
      // Not UTF-8, and an overlong form of "/".
      {"SYS:PARENT/X", "caf\xE9"},
      {"SYS:PARENT/X", "\xC0\xAF"},
      // The path's last name when no host name is given.
      {"SYS:PARENT/", ""},
      {"SYS:PARENT/.", ""},
      {"SYS:PARENT/..", ""},
      {"SYS:PARENT/._OLD", ""},
      {"SYS:PARENT/\xFF", ""},
      {"SYS:", ""},
  };
  const std::set<std::string> before = host_entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    EXPECT_EQ(create(c[0], c[1]).code, 0x9E);
  }
  EXPECT_EQ(host_entries(), before);
}

TEST_F(CreateDirectory, NoParentNoVolumeNoRights) {
  EXPECT_EQ(create("SYS:NOWHERE/NEW").code, 0x9C);
  EXPECT_EQ(create("SYS:PARENT/README.TXT/NEW").code, 0x9C);  // a file, not a directory
  EXPECT_EQ(create("VOL2:NEW").code, 0x98);
  EXPECT_EQ(create("OTHER/SYS:NEW").code, 0x9C);  // another server's path
  // A read-only parent: no create right, whoever the process is (the rights
  // follow the mode bits, root included).
  ASSERT_EQ(chmod((root / "PARENT").c_str(), 0555), 0);
  EXPECT_EQ(create("SYS:PARENT/NEW").code, 0x84);
  EXPECT_EQ(create("SYS:PARENT/OLD").code, 0xFF);  // there already says so first
  chmod((root / "PARENT").c_str(), 0755);
  EXPECT_FALSE(std::filesystem::exists(root / "PARENT/NEW"));
}

// The listing learns the new directory without reading the directory again:
// an entry made beside the server (the directory's time put back, so that
// only a read would show it) stays unseen while the new one is found.
TEST_F(CreateDirectory, ListingLearnsTheNewDirectory) {
  const std::set<std::string> before = scanned_directories();
  const std::string parent = root / "PARENT";
  const auto beside_unseen = [&](const std::string& name, bool directory) {
    struct stat st {};
    ASSERT_EQ(stat(parent.c_str(), &st), 0);
    if (directory) {
      std::filesystem::create_directory(parent + "/" + name);
    } else {
      write_host_file(parent + "/" + name, "x");
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, parent.c_str(), times, 0), 0);
  };
  beside_unseen("EARLY", true);
  ShellReply r = create("SYS:PARENT/X", "Neuer Ordner");
  ASSERT_EQ(r.code, 0);
  const std::string dos = text_at(r.bytes, 0, 16);
  std::set<std::string> expected = before;
  expected.insert(dos);
  EXPECT_EQ(scanned_directories(), expected);
  EXPECT_NE(entry_id(*server, "SYS:PARENT/" + dos), 0u);
  // A name the listing does not show but the host has: what is there decides.
  EXPECT_EQ(create("SYS:PARENT/X", "EARLY").code, 0xFF);
  beside_unseen("LATE", false);
  EXPECT_EQ(create("SYS:PARENT/X", "LATE").code, 0x9E);
}

}  // namespace
