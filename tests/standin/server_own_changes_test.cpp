// The server's own changes of a directory take no look at it: the listing
// stays current in place, and the next look a request takes anyway tells
// the server's change from one made beside it by the directory's time.
// Whatever is made beside the server between two of its creates, nothing is
// lost or overwritten and the host's answer decides.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/server/namespace/directory_cache.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;
using kestrix::server::DirectoryCache;
using kestrix::server::Listing;

constexpr uint16_t kFileNotFound = 0x02;
constexpr uint16_t kFileExists = 0x50;

// The directory's modification time moved by seconds (a change made beside
// the server later than its own, or one within its clock tick when put back).
void move_mtime(const std::string& dir, long seconds) {
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

TEST(OwnChanges, ListingKeptAcrossOwnChangesAndReadAgainAfterOneBeside) {
  TempDir tree("brenlow-own");
  tree.write_file("A.DAT", "a");
  DirectoryCache cache;
  Listing* l = cache.get(tree.root());
  ASSERT_NE(l, nullptr);
  l->file_scan_at = 0;

  // The server's own creates: the listing as kept, also through a fresh look.
  for (const char* name : {"B.DAT", "C.DAT"}) {
    tree.write_file(name, "x");
    cache.added(tree.root(), name, false);
    ASSERT_EQ(cache.get(tree.root()), l);
  }
  cache.look_again(tree.root());
  ASSERT_EQ(cache.get(tree.root()), l);
  EXPECT_NE(l->find_host("C.DAT"), nullptr);
  // One not recorded, made with the time of a change of the server's own:
  // the listing is kept (no read).
  tree.write_file("D.DAT", "x");
  cache.touched(tree.root());
  move_mtime(tree.root(), -1);
  cache.look_again(tree.root());
  ASSERT_EQ(cache.get(tree.root()), l);
  EXPECT_EQ(l->find_host("D.DAT"), nullptr);

  // Made beside the server after its own change: the next look reads it.
  cache.added(tree.root(), "E.DAT", false);
  tree.write_file("E.DAT", "x");
  tree.write_file("F.DAT", "beside");
  move_mtime(tree.root(), 1);
  cache.look_again(tree.root());
  l = cache.get(tree.root());
  ASSERT_NE(l, nullptr);
  EXPECT_NE(l->find_host("D.DAT"), nullptr);
  EXPECT_NE(l->find_host("F.DAT"), nullptr);
  EXPECT_NE(l->find_host("E.DAT"), nullptr);

  // A directory gone after the server's own change is no listing.
  cache.added(tree.root(), "G.DAT", false);
  const std::string sub = tree.make_dir("SUB");
  ASSERT_NE(cache.get(sub), nullptr);
  cache.added(sub, "H.DAT", false);
  ASSERT_EQ(rmdir(sub.c_str()), 0);
  cache.look_again(sub);
  EXPECT_EQ(cache.get(sub), nullptr);
  EXPECT_FALSE(cache.read_failed());
}

// A file made beside the server within the clock tick of its own create is
// missing from the listing: the next create of its name fails on the host's
// answer (the file made beside stays whole), and the listing is read again,
// so that the file is found from then on.
TEST(OwnChanges, CreateOfANameMadeBesideFindsItTaken) {
  TempDir root;
  kestrix::FileServer server(test_config(root.path()), test_identity());
  std::unique_ptr<kestrix::OpenFile> file;
  ASSERT_EQ(server.dos_create("SYS", "FIRST.DAT", &file), 0);
  file.reset();
  write_host_file(root / "BESIDE.DAT", "made beside");
  move_mtime(root.path(), -1);  // as the server's own change left it
  EXPECT_EQ(server.dos_open("SYS", "BESIDE.DAT", 0, &file), kFileNotFound);
  EXPECT_EQ(server.dos_create("SYS", "BESIDE.DAT", &file), kFileExists);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(read_host_file(root / "BESIDE.DAT"), "made beside");
  ASSERT_EQ(server.dos_open("SYS", "BESIDE.DAT", 0, &file), 0);
  file.reset();
  // And a file made beside later than the server's own create is found at once.
  ASSERT_EQ(server.dos_create("SYS", "SECOND.DAT", &file), 0);
  file.reset();
  write_host_file(root / "LATER.DAT", "later");
  move_mtime(root.path(), 1);
  EXPECT_EQ(server.dos_create("SYS", "LATER.DAT", &file), kFileExists);
  EXPECT_EQ(read_host_file(root / "LATER.DAT"), "later");
}

// A restore's burst on each new file: the rights in its directory (a look
// at it now), then the create, whose miss takes that look as its own. A
// file made beside the server before the rights are asked for is found by
// the create; one made after them (or within the tick of the server's own
// change) may be missed by it, but is never replaced: the file made anew
// is given up when it would take that name, and the file made beside is
// served from then on.
TEST(OwnChanges, TheRightsLookServesTheCreateAndAFileMadeBesideStays) {
  enum class When { kBeforeRights, kAfterRights, kWithinTheTick };
  struct Case {
    const char* name;
    When when;
  };
  const Case cases[] = {{"before the rights", When::kBeforeRights},
                        {"after the rights", When::kAfterRights},
                        {"within the tick of the server's own change", When::kWithinTheTick}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    kestrix::FileServer server(test_config(root.path()), test_identity());
    MadeAnew first = make_anew(server, "First", 0x00);
    ASSERT_NE(first.fork, nullptr);
    first.fork.reset();
    finish_created(server, "SYS:", first.id);
    const auto rights = [&] {
      return shell(server, kDirectoryService,
                   Req().b({kEffectiveRights, 0x00}).name("SYS:").shell(), 1);
    };
    const auto beside = [&] { ASSERT_TRUE(write_host_file(root / "Report", "theirs")); };
    if (c.when == When::kBeforeRights) {
      beside();
      move_mtime(root.path(), 1);  // later than the server's own change
    }
    ASSERT_EQ(rights().code, 0);
    if (c.when == When::kAfterRights) beside();
    if (c.when == When::kWithinTheTick) {
      beside();
      move_mtime(root.path(), -1);
    }
    const uint32_t dir = entry_id(server, "SYS:");
    ShellReply created =
        mac(server,
            Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x00}).zeros(32).name("Report").mac(), 4);
    if (c.when == When::kBeforeRights) {
      EXPECT_EQ(created.code, 0xFF);
    } else if (created.code == 0) {
      const uint32_t id = be32_at(created.bytes, 0);
      ShellReply info = mac_file_info(server, id);
      ASSERT_EQ(info.code, 0);
      const std::string path = "SYS:" + text_at(info.bytes, 100, 12);
      ASSERT_EQ(shell(server, kFileService, set_info_request(path, 0x00), 0).code, 0);
      EXPECT_EQ(server.commit_created_files(), -1);
    }
    EXPECT_EQ(read_host_file(root / "Report"), "theirs");
    EXPECT_FALSE(host_exists(root / "._Report"));
    EXPECT_NE(entry_id(server, "SYS:REPORT"), 0u);
    EXPECT_EQ(server.commit_created_files(), 0);
  }
}

}  // namespace
