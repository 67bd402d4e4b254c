// Files on the server: the archive-needed rule, scans over large
// directories, and the DOS calls on server names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/server/requests/scans.h"
#include "server_test_helpers.h"
#include "shell/services.h"

namespace {

using namespace server_test;

constexpr uint8_t kReadOnlyArchiveNeeded = file_attribute::kReadOnly | kAttributeArchiveNeeded;

uint8_t attributes_of(kestrix::FileServer& server, const std::string& path) {
  ShellReply r = scan_file(server, path);
  EXPECT_EQ(r.code, 0) << path;
  return r.bytes[16];
}

TEST(ArchiveNeeded, SetByWritesClearedBySettingTheAttributes) {
  TempDir root;
  put_mac_file(root.path(), "Letter", "hello", "rsrc");
  put_mac_file(root.path(), "Other", "other", "");
  kestrix::FileServer server(test_config(root.path()), test_identity());
  ShellReply scan = scan_file(server, "SYS:L*");
  ASSERT_EQ(scan.code, 0);
  const std::string path = "SYS:" + text_at(scan.bytes, 2, 14);
  const auto clear = [&] {
    ASSERT_EQ(shell(server, kFileService, set_info_request(path, 0x00), 0).code, 0);
    EXPECT_EQ(attributes_of(server, path), 0x00);
  };

  EXPECT_EQ(attributes_of(server, path), kAttributeArchiveNeeded);  // never set
  clear();

  // The data fork written through a DOS handle.
  std::unique_ptr<kestrix::OpenFile> file;
  ASSERT_EQ(server.dos_open("SYS", path.substr(4), 1, &file), 0);
  ASSERT_EQ(file->write("HELLO", 5), 5);
  file.reset();
  EXPECT_EQ(attributes_of(server, path), kAttributeArchiveNeeded);
  clear();

  // The resource fork written through the Macintosh services.
  uint32_t id = entry_id(server, path);
  ShellReply open = open_fork(server, id, kForkResource, kAccessWrite);
  ASSERT_EQ(open.code, 0);
  uint16_t error = 0;
  auto fork = server.take_open_fork(open.bytes.data() + 8, 2, &error);
  ASSERT_NE(fork, nullptr);
  ASSERT_EQ(fork->write("R", 1), 1);  // same length: only the write tells
  fork.reset();
  EXPECT_EQ(attributes_of(server, path), kAttributeArchiveNeeded);
  clear();

  // The resource fork grown by the server copy straight into its region.
  open = open_fork(server, id, kForkResource, kAccessWrite);
  fork = server.take_open_fork(open.bytes.data() + 8, 2, &error);
  ASSERT_NE(fork, nullptr);
  ASSERT_EQ(pwrite(fork->host_fd(), "0123456789", 10, static_cast<off_t>(fork->region_offset())),
            10);
  ASSERT_EQ(fork->note_written_to(10), 0);
  EXPECT_EQ(fork->size(), 10);
  fork.reset();
  EXPECT_EQ(attributes_of(server, path), kAttributeArchiveNeeded);
  ShellReply info = mac_file_info(server, id);
  EXPECT_EQ(be32_at(info.bytes, 14), 10u);
  clear();

  // A change made on the host, outside the server: seen once the file is
  // put down (another file looked at).
  write_host_file(root / "Letter", "changed on the host");
  attributes_of(server, "SYS:OTHER");
  EXPECT_EQ(attributes_of(server, path), kAttributeArchiveNeeded);
  clear();

  // Reading changes nothing.
  ASSERT_EQ(server.dos_open("SYS", path.substr(4), 0, &file), 0);
  char buffer[8];
  EXPECT_GT(file->read(buffer, sizeof buffer), 0);
  file.reset();
  EXPECT_EQ(attributes_of(server, path), 0x00);

  // Attributes set with the bit read back with it.
  ASSERT_EQ(shell(server, kFileService, set_info_request(path, kReadOnlyArchiveNeeded), 0).code, 0);
  EXPECT_EQ(attributes_of(server, path), kReadOnlyArchiveNeeded);
}

TEST(ArchiveNeeded, SettingTheSameLastUpdateKeepsTheExactTime) {
  TempDir root;
  put_mac_file(root.path(), "KEEP", "x", "r");
  struct timespec times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "KEEP").c_str(), times, 0), 0);
  kestrix::FileServer server(test_config(root.path()), test_identity());
  ShellReply scan = scan_file(server, "SYS:KEEP");
  ASSERT_EQ(scan.code, 0);
  uint32_t update = be32_at(scan.bytes, 26);
  ASSERT_EQ(shell(server, kFileService, set_info_request("SYS:KEEP", 0, update), 0).code, 0);
  struct stat st {};
  ASSERT_EQ(stat((root / "KEEP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(attributes_of(server, "SYS:KEEP"), 0x00);
}

// The sequence bytes stand for positions in the kept listing, so a scan goes
// on correctly past 65535 files.
TEST(FileScan, ContinuesOverMoreFilesThanTheSequenceCounts) {
  TempDir root;
  std::filesystem::create_directory(root / "BIG");
  const int kFiles = 66000;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%06d", i);
    int fd = open((root / "BIG/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::filesystem::create_directory(root / "BIG/SUBDIR");
  kestrix::FileServer server(test_config(root.path()), test_identity());
  std::set<std::string> seen;
  std::string previous;
  ShellReply r = scan_file(server, "SYS:BIG/*");
  while (r.code == 0) {
    std::string name = text_at(r.bytes, 2, 14);
    EXPECT_LT(previous, name);
    EXPECT_TRUE(seen.insert(name).second) << name;
    previous = name;
    r = scan_file(server, "SYS:BIG/*", r.bytes[0], r.bytes[1]);
  }
  EXPECT_EQ(r.code, 0xFF);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles));
}

TEST(FileScan, SequencePositions) {
  struct Case {
    uint32_t remainder;
    size_t last_at;
    size_t position;
  } cases[] = {
      {0, 0, 0},           {5, 4, 5},         {65534, 65533, 65534},
      {0, 65534, 65535},   {1, 65535, 65536}, {65534, 65540, 65534},
      {7, 200000, 196612},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kestrix::scan_position_from_sequence(c.remainder, c.last_at), c.position)
        << c.remainder << " near " << c.last_at;
  }
}

class DosCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root / "ARCHIVE/SUB");
    put_mac_file(root / "ARCHIVE", "Mac File", "data", "rsrc");
    write_host_file(root / "ARCHIVE/Brenlow.log", "");
    server = std::make_unique<kestrix::FileServer>(test_config(root.path()), test_identity());
  }
  TempDir root;
  std::unique_ptr<kestrix::FileServer> server;
};

TEST_F(DosCalls, CreateStoresTheUpperCaseDosNameAndNeverTruncates) {
  std::unique_ptr<kestrix::OpenFile> file;
  ASSERT_EQ(server->dos_create("sys", "archive/picture.001", &file), 0);
  EXPECT_EQ(file->connection, 1);
  ASSERT_EQ(file->write("abc", 3), 3);
  file.reset();
  EXPECT_EQ(read_host_file(root / "ARCHIVE/PICTURE.001"), "abc");
  // Existing, in any letter case: refused, left alone.
  EXPECT_NE(server->dos_create("SYS", "ARCHIVE\\Picture.001", &file), 0);
  EXPECT_EQ(read_host_file(root / "ARCHIVE/PICTURE.001"), "abc");
  EXPECT_NE(server->dos_create("SYS", "ARCHIVE/BRENLOW.LOG", &file), 0);
  // Not an 8.3 name, a missing directory, a missing volume.
  EXPECT_NE(server->dos_create("SYS", "ARCHIVE/TOO LONG NAME", &file), 0);
  EXPECT_EQ(server->dos_create("SYS", "NONE/FILE", &file), 3);
  EXPECT_NE(server->dos_create("VOL2", "ARCHIVE/FILE", &file), 0);
  EXPECT_EQ(file, nullptr);
}

TEST_F(DosCalls, OpenFindsFilesByDosName) {
  std::unique_ptr<kestrix::OpenFile> file;
  ASSERT_EQ(server->dos_open("SYS", "ARCHIVE/brenlow.log", 2, &file), 0);
  EXPECT_TRUE(file->readable());
  EXPECT_TRUE(file->writable());
  ASSERT_EQ(file->write("0123456789", 10), 10);
  EXPECT_EQ(file->seek(-4, 2), 6);
  char b[4];
  EXPECT_EQ(file->read(b, 4), 4);
  EXPECT_EQ(std::string(b, 4), "6789");
  EXPECT_EQ(file->commit(), 0);
  file.reset();
  EXPECT_EQ(server->dos_open("SYS", "ARCHIVE/MISSING", 0, &file), 2);
  EXPECT_EQ(server->dos_open("SYS", "ARCHIVE/SUB", 0, &file), 5);
  EXPECT_EQ(server->dos_open("SYS", "NONE/BRENLOW.LOG", 0, &file), 3);
  EXPECT_NE(server->dos_open("SYS", "ARCHIVE/._Mac File", 0, &file), 0);
  EXPECT_NE(server->dos_open("SYS", "ARCHIVE/BRENLOW.LOG", 3, &file), 0);
  // A read-only open cannot write.
  ASSERT_EQ(server->dos_open("SYS", "ARCHIVE/BRENLOW.LOG", 0, &file), 0);
  EXPECT_EQ(file->write("x", 1), -1);
}

TEST_F(DosCalls, DeleteRemovesTheFileAndItsSidecar) {
  ShellReply scan = scan_file(*server, "SYS:ARCHIVE/MAC*");
  ASSERT_EQ(scan.code, 0);
  std::string dos = text_at(scan.bytes, 2, 14);
  ASSERT_TRUE(host_exists(root / "ARCHIVE/._Mac File"));
  EXPECT_EQ(server->dos_delete("SYS", "ARCHIVE/" + dos), 0);
  EXPECT_FALSE(host_exists(root / "ARCHIVE/Mac File"));
  EXPECT_FALSE(host_exists(root / "ARCHIVE/._Mac File"));
  EXPECT_EQ(server->dos_delete("SYS", "ARCHIVE/" + dos), 2);
  EXPECT_EQ(server->dos_delete("SYS", "ARCHIVE/SUB"), 5);
  EXPECT_NE(scan_file(*server, "SYS:ARCHIVE/MAC*").code, 0);
}

TEST_F(DosCalls, DirectoryExists) {
  EXPECT_EQ(server->dos_directory_exists("SYS", ""), 0);
  EXPECT_EQ(server->dos_directory_exists("SYS", "archive/sub"), 0);
  EXPECT_EQ(server->dos_directory_exists("SYS", "/ARCHIVE/"), 0);
  EXPECT_NE(server->dos_directory_exists("SYS", "ARCHIVE/BRENLOW.LOG"), 0);
  EXPECT_NE(server->dos_directory_exists("SYS", "NONE"), 0);
  EXPECT_NE(server->dos_directory_exists("NOVOL", ""), 0);
}

// Without the rights of its directory (by the mode bits, also for root) a file
// is neither created, deleted, written nor given new attributes.
TEST_F(DosCalls, RightsOfTheDirectoryAreKept) {
  ASSERT_EQ(chmod((root / "ARCHIVE").c_str(), 0555), 0);
  std::unique_ptr<kestrix::OpenFile> file;
  EXPECT_EQ(server->dos_create("SYS", "ARCHIVE/NEW.DAT", &file), 5);
  EXPECT_EQ(server->dos_delete("SYS", "ARCHIVE/BRENLOW.LOG"), 5);
  EXPECT_EQ(server->dos_open("SYS", "ARCHIVE/BRENLOW.LOG", 1, &file), 5);
  EXPECT_EQ(server->dos_open("SYS", "ARCHIVE/BRENLOW.LOG", 0, &file), 0);
  EXPECT_NE(shell(*server, kFileService, set_info_request("SYS:ARCHIVE/BRENLOW.LOG", 0), 0).code,
            0);
  uint32_t dir = entry_id(*server, "SYS:ARCHIVE");
  EXPECT_NE(mac(*server,
                Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x00}).zeros(32).name("New").mac(), 4)
                .code,
            0);
  EXPECT_FALSE(host_exists(root / "ARCHIVE/NEW.DAT"));
  EXPECT_FALSE(host_exists(root / "ARCHIVE/New"));
  chmod((root / "ARCHIVE").c_str(), 0755);
}

TEST_F(DosCalls, FreeBytesAndHandles) {
  EXPECT_GT(server->free_bytes("SYS"), 0u);
  EXPECT_EQ(server->free_bytes("NOVOL"), 0u);
  uint8_t h = server->alloc_handle("SYS:ARCHIVE", true);
  ASSERT_NE(h, 0);
  std::string volume, path;
  ASSERT_TRUE(server->handle_directory(h, &volume, &path));
  EXPECT_EQ(path, "ARCHIVE");
  ASSERT_TRUE(server->set_handle_directory(h, "SYS", "archive/sub"));
  ASSERT_TRUE(server->handle_directory(h, &volume, &path));
  EXPECT_EQ(path, "ARCHIVE/SUB");
  EXPECT_FALSE(server->set_handle_directory(h, "SYS", "NONE"));
  EXPECT_EQ(server->alloc_handle("SYS:NONE", true), 0);
  // 255 handles at most.
  int allocated = 1;
  while (server->alloc_handle("SYS:", false) != 0) ++allocated;
  EXPECT_EQ(allocated, 255);
}

// What the server writes shows in the free space it gives next, however
// often it was asked before.
TEST_F(DosCalls, FreeBytesFollowTheServersOwnWrites) {
  const uint64_t before = server->free_bytes("SYS");
  if (before < (uint64_t{8} << 30)) GTEST_SKIP() << "too little room on this disk to compare";
  for (int i = 0; i < 10; ++i) server->free_bytes("SYS");
  std::unique_ptr<kestrix::OpenFile> file;
  ASSERT_EQ(server->dos_create("SYS", "ARCHIVE/LARGE.DAT", &file), 0);
  const std::string piece(1 << 20, 'x');
  for (int i = 0; i < 16; ++i) ASSERT_EQ(file->write(piece.data(), piece.size()), 1 << 20);
  file.reset();
  EXPECT_LE(server->free_bytes("SYS"), before - (uint64_t{16} << 20));
  uint64_t total = 0;
  uint64_t free = 0;
  ASSERT_TRUE(server->volume_space("SYS", &free, &total));
  EXPECT_LE(free, before - (uint64_t{16} << 20));
  EXPECT_GE(total, free);
}

}  // namespace

namespace {

using namespace server_test;

// A created file stays under a temporary name until it is complete: the
// restore sets its attributes while its forks are still open, then it takes
// its place with both forks, and writes after that still reach it.
TEST(CreatedFiles, AttributesSetWhileTheResourceForkIsOpen) {
  TempDir root;
  kestrix::FileServer server(test_config(root.path()), test_identity());
  MadeAnew made = make_anew(server, "Open Fork", 0x00);
  auto& fork = made.fork;
  ASSERT_NE(fork, nullptr);
  ASSERT_EQ(fork->write("first ", 6), 6);
  // Not whole yet: nothing under its name, nothing a scan finds.
  EXPECT_FALSE(host_exists(root / "Open Fork"));
  EXPECT_FALSE(host_exists(root / "._Open Fork"));
  EXPECT_NE(scan_file(server, "SYS:OPEN*").code, 0);
  // The creating user owns the file.
  EXPECT_EQ(be32_at(mac_file_info(server, made.id).bytes, 96), 1u);
  const std::string path = finish_created(server, "SYS:", made.id);
  EXPECT_TRUE(host_exists(root / "Open Fork"));
  ASSERT_EQ(fork->write("second", 6), 6);
  fork.reset();
  ShellReply info = mac_file_info(server, entry_id(server, path));
  EXPECT_EQ(be32_at(info.bytes, 14), 12u);
  // Written after the attributes were set: needs archiving again.
  EXPECT_EQ(attributes_of(server, path), kAttributeArchiveNeeded);
}

// A replace whose "._" file comes out byte for byte as the old one's keeps
// the old one; a resource fork written on after its attributes were set
// (through a handle left open) is no longer the same: its "._" file goes in.
TEST(CreatedFiles, OldSidecarKeptOnlyWhileTheBytesAreTheSame) {
  for (const bool written_on : {false, true}) {
    SCOPED_TRACE(written_on ? "written on" : "the same bytes");
    TempDir root;
    kestrix::FileServer server(test_config(root.path()), test_identity());
    struct stat old_sidecar {};
    for (const uint8_t replace : {0x00, 0x01}) {
      MadeAnew made = make_anew(server, "Twice", replace);
      auto& fork = made.fork;
      ASSERT_NE(fork, nullptr);
      ASSERT_EQ(fork->write("rsrc", 4), 4);
      ShellReply info = mac_file_info(server, made.id);
      const std::string path = "SYS:" + text_at(info.bytes, 100, 12);
      ASSERT_EQ(shell(server, kFileService, set_info_request(path, 0x00), 0).code, 0);
      if (replace != 0 && written_on) {
        ASSERT_EQ(fork->write(" more", 5), 5);
      }
      ASSERT_EQ(server.commit_created_files(), 0);
      fork.reset();
      if (replace == 0) {
        ASSERT_EQ(stat((root / "._Twice").c_str(), &old_sidecar), 0);
      }
    }
    struct stat now {};
    ASSERT_EQ(stat((root / "._Twice").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == old_sidecar.st_ino, !written_on);
    const std::string sidecar = read_host_file(root / "._Twice");
    const std::string fork_bytes = written_on ? "rsrc more" : "rsrc";
    ASSERT_GE(sidecar.size(), fork_bytes.size());
    EXPECT_EQ(sidecar.substr(sidecar.size() - fork_bytes.size()), fork_bytes);
  }
}

}  // namespace
