// The "._" file of a file made anew, kept as an image until the file is put
// in place: what reaches the disk, and when.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server_test_helpers.h"
#include "shell/services.h"

namespace {

using namespace server_test;

// Sets the made file's attributes (it is complete then): its path.
std::string set_attributes(kestrix::FileServer& server, uint32_t id) {
  const std::string path = "SYS:" + text_at(mac_file_info(server, id).bytes, 100, 12);
  EXPECT_EQ(shell(server, kFileService, set_info_request(path, 0x00), 0).code, 0) << path;
  return path;
}

// A file made with this resource fork and put in place, nothing left open.
void made_and_in_place(kestrix::FileServer& server, const std::string& name,
                       const std::string& resource) {
  MadeAnew made = make_anew(server, name);
  ASSERT_NE(made.fork, nullptr);
  ASSERT_EQ(made.fork->write(resource.data(), resource.size()),
            static_cast<int64_t>(resource.size()));
  set_attributes(server, made.id);
  made.fork.reset();
  ASSERT_EQ(server.commit_created_files(), 0);
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The server's temporary "._" files in a directory.
int temporary_sidecars(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name).rfind("._._._", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The old "._" file found the same stays, and the stamp is taken of it; a
// fork still open when the file is put in place writes on into that file,
// and the length follows.
TEST(SidecarImages, OldSidecarFoundTheSameStays) {
  TempDir root;
  kestrix::FileServer server(test_config(root.path()), test_identity());
  ASSERT_NO_FATAL_FAILURE(made_and_in_place(server, "Kept", "rsrc"));
  const ino_t old_sidecar = inode_of(root / "._Kept");
  ASSERT_NE(old_sidecar, 0u);
  ASSERT_NO_FATAL_FAILURE(made_and_in_place(server, "Kept", "rsrc"));
  EXPECT_EQ(inode_of(root / "._Kept"), old_sidecar);
  ShellReply scan = scan_file(server, "SYS:KEPT");
  ASSERT_EQ(scan.code, 0);
  EXPECT_EQ(scan.bytes[16], 0x00) << "nothing to archive: the stamp is the kept file's";

  MadeAnew again = make_anew(server, "Kept");
  ASSERT_NE(again.fork, nullptr);
  ASSERT_EQ(again.fork->write("rsrc", 4), 4);
  EXPECT_EQ(temporary_sidecars(root.path()), 0) << "in memory until the file goes in place";
  const std::string path = set_attributes(server, again.id);
  ASSERT_EQ(server.commit_created_files(), 0);
  EXPECT_EQ(inode_of(root / "._Kept"), old_sidecar);
  ASSERT_EQ(again.fork->write(" late", 5), 5);
  again.fork.reset();
  EXPECT_EQ(inode_of(root / "._Kept"), old_sidecar);
  EXPECT_TRUE(ends_with(read_host_file(root / "._Kept"), "rsrc late"));
  EXPECT_EQ(be32_at(mac_file_info(server, entry_id(server, path)).bytes, 14), 9u);
  EXPECT_EQ(temporary_sidecars(root.path()), 0);
}

// A fork larger than an image holds goes to the disk as it grows, for a new
// file and for one that replaces another, and comes out whole.
TEST(SidecarImages, LargeForkGoesToTheDiskAsItGrows) {
  for (const bool replaces : {false, true}) {
    SCOPED_TRACE(replaces ? "replacing" : "new");
    TempDir root;
    kestrix::FileServer server(test_config(root.path()), test_identity());
    std::string resource;
    for (int i = 0; i < 40000; ++i) resource.push_back(static_cast<char>('a' + i % 26));
    if (replaces) {
      ASSERT_NO_FATAL_FAILURE(made_and_in_place(server, "Big", resource));
    }
    MadeAnew made = make_anew(server, "Big");
    ASSERT_NE(made.fork, nullptr);
    for (size_t at = 0; at < resource.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, resource.size() - at);
      ASSERT_EQ(made.fork->write(resource.data() + at, n), static_cast<int64_t>(n));
    }
    EXPECT_EQ(temporary_sidecars(root.path()), 1) << "on the disk once past the image's most";
    const std::string path = set_attributes(server, made.id);
    made.fork.reset();
    ASSERT_EQ(server.commit_created_files(), 0);
    EXPECT_TRUE(ends_with(read_host_file(root / "._Big"), resource));
    EXPECT_EQ(be32_at(mac_file_info(server, entry_id(server, path)).bytes, 14), 40000u);
    EXPECT_EQ(temporary_sidecars(root.path()), 0);
  }
}

// The resource fork of a file not yet in place reads as written; the file
// then goes in place with it.
TEST(SidecarImages, ReadBeforeTheFileIsInPlace) {
  TempDir root;
  kestrix::FileServer server(test_config(root.path()), test_identity());
  MadeAnew made = make_anew(server, "Early");
  ASSERT_NE(made.fork, nullptr);
  ASSERT_EQ(made.fork->write("abc", 3), 3);
  const uint32_t dir = entry_id(server, "SYS:");
  ShellReply open =
      mac(server, Req().b({kMacOpenFork, 0x00}).be32(dir).b({0x01, 0x01}).name("Early").mac(), 14);
  ASSERT_EQ(open.code, 0);
  uint16_t error = 0;
  auto reader = server.take_open_fork(open.bytes.data() + 8, 1, &error);
  ASSERT_NE(reader, nullptr);
  char got[8] = {};
  EXPECT_EQ(reader->read(got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  ASSERT_EQ(made.fork->write("d", 1), 1) << "the writer goes on into the file on the disk";
  reader.reset();
  set_attributes(server, made.id);
  made.fork.reset();
  ASSERT_EQ(server.commit_created_files(), 0);
  EXPECT_TRUE(ends_with(read_host_file(root / "._Early"), "abcd"));
}

// The old "._" file changed by another program after the new one's bytes
// were written (before its attributes are set, or after): the new one goes
// in, with the bytes restored.
TEST(SidecarImages, OldSidecarChangedMeanwhileIsReplaced) {
  for (const bool before_attributes : {true, false}) {
    SCOPED_TRACE(before_attributes ? "changed before the attributes are set" : "changed after");
    TempDir root;
    kestrix::FileServer server(test_config(root.path()), test_identity());
    ASSERT_NO_FATAL_FAILURE(made_and_in_place(server, "Moved", "rsrc"));
    const ino_t old_sidecar = inode_of(root / "._Moved");
    const auto change_old = [&] {
      // The same length, another last byte, in place.
      const int fd = open((root / "._Moved").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      struct stat st {};
      ASSERT_EQ(fstat(fd, &st), 0);
      ASSERT_EQ(pwrite(fd, "X", 1, st.st_size - 1), 1);
      close(fd);
    };
    MadeAnew made = make_anew(server, "Moved");
    ASSERT_NE(made.fork, nullptr);
    ASSERT_EQ(made.fork->write("rsrc", 4), 4);
    if (before_attributes) {
      ASSERT_NO_FATAL_FAILURE(change_old());
    }
    set_attributes(server, made.id);
    made.fork.reset();
    if (!before_attributes) {
      ASSERT_NO_FATAL_FAILURE(change_old());
    }
    ASSERT_EQ(server.commit_created_files(), 0);
    EXPECT_NE(inode_of(root / "._Moved"), old_sidecar);
    EXPECT_TRUE(ends_with(read_host_file(root / "._Moved"), "rsrc"));
  }
}

}  // namespace
