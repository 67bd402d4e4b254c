// Records the server has read before are used again only while the files
// are unchanged: every change made beside the server shows in the next
// request once the file is put down (another file looked at), also one that
// keeps the "._" file's size and puts its modification time back, and one
// within the clock tick of the last change; every change by the server
// shows at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "e2e_harness.h"
#include "platform/server/server_impl.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;

class KnownRecords : public ::testing::Test {
 public:
  // The file CHART as it starts, on a new server.
  void start() {
    put_mac_file(root.path(), "CHART", "data", "RSRC", "PICT", "MDRW");
    put_mac_file(root.path(), "OTHER", "other", "", "TEXT", "ttxt");
    server = std::make_unique<kestrix::FileServer>(test_config(root.path()), test_identity());
  }

  ShellReply info(const char* path = "SYS:CHART") {
    uint32_t id = entry_id(*server, path);
    return mac_file_info(*server, id);
  }

  TempDir root;
  std::unique_ptr<kestrix::FileServer> server;
};

// Rewrites bytes [at, at + bytes.size()) of a file in place.
void write_in_place(const std::string& path, size_t at, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST_F(KnownRecords, EveryChangeShowsInTheNextRequest) {
  const auto new_finder_info = [](KnownRecords& t) {
    const std::string path = t.root / "CHART";
    std::string metadata = e2e::read_attribute(path, "user.org.netatalk.Metadata").value_or("");
    ASSERT_EQ(metadata.size(), 402u);
    metadata.replace(122, 8, "TEXTttxt");
    ASSERT_TRUE(e2e::write_attribute(path, "user.org.netatalk.Metadata", metadata));
  };
  const auto resource_in_place = [](KnownRecords& t) {
    const std::string sidecar = t.root / "._CHART";
    struct stat before {};
    ASSERT_EQ(stat(sidecar.c_str(), &before), 0);
    write_in_place(sidecar, 0x52, "rsrc");
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, sidecar.c_str(), times, 0), 0);
  };
  struct Case {
    const char* name;
    std::function<void(KnownRecords&)> change;
    const char* type_creator;  // in the Finder info after the change
    uint32_t resource_length;
  } cases[] = {
      {"unchanged", [](KnownRecords&) {}, "PICTMDRW", 4},
      {"Finder info rewritten in its attribute", new_finder_info, "TEXTttxt", 4},
      {"the same, within the clock tick of the last change", new_finder_info, "TEXTttxt", 4},
      {"resource fork rewritten in place, modification time put back", resource_in_place,
       "PICTMDRW", 4},
      {"replaced by another file",
       [](KnownRecords& t) {
         put_mac_file(t.root.path(), "CHART", "data", "LONGER", "APPL", "ABCD");
       },
       "APPLABCD", 6},
      {"\"._\" file removed",
       [](KnownRecords& t) { ASSERT_EQ(unlink((t.root / "._CHART").c_str()), 0); }, "PICTMDRW", 0},
      {"resource fork written through the server",
       [](KnownRecords& t) {
         uint32_t id = entry_id(*t.server, "SYS:CHART");
         ShellReply r = open_fork(*t.server, id, kForkResource, kAccessWrite);
         ASSERT_EQ(r.code, 0);
         uint16_t error = 0;
         auto fork = t.server->take_open_fork(r.bytes.data() + 8, 2, &error);
         ASSERT_NE(fork, nullptr);
         ASSERT_EQ(fork->seek(0, 2), 4);
         ASSERT_EQ(fork->write("MORE", 4), 4);
       },
       "PICTMDRW", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ShellReply first = info();
    ASSERT_EQ(first.code, 0);
    ASSERT_EQ(std::string(first.bytes.begin() + 32, first.bytes.begin() + 40), "PICTMDRW");
    ShellReply again = info();  // from what the server kept
    ASSERT_EQ(again.code, 0);
    EXPECT_EQ(again.bytes, first.bytes);
    c.change(*this);
    ASSERT_EQ(info("SYS:OTHER").code, 0);  // CHART put down
    ShellReply after = info();
    ASSERT_EQ(after.code, 0);
    EXPECT_EQ(std::string(after.bytes.begin() + 32, after.bytes.begin() + 40),
              std::string(c.type_creator, 8));
    EXPECT_EQ(be32_at(after.bytes, 14), c.resource_length);
  }
}

}  // namespace

namespace {

// A data fork opened for reading gives the length of the file opened, also
// when the file changed beside the server since the look the request took
// (a file in hand): its bytes are read whole.
TEST_F(KnownRecords, DataForkOpenedGivesTheLengthOfTheFileOpened) {
  start();
  ASSERT_EQ(info().code, 0);  // CHART in hand
  write_host_file(root / "CHART", "data grown beside the server");
  ShellReply r = open_fork(*server, entry_id(*server, "SYS:CHART"), kForkData, kAccessRead);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(be32_at(r.bytes, 4), 28u);
  ShellReply after = info();
  ASSERT_EQ(after.code, 0);
  EXPECT_EQ(be32_at(after.bytes, 10), 28u);
}

}  // namespace

namespace {

// The file in hand answers every request of its burst from one view, but a
// change the server makes to it shows in the very next request, with no
// other file looked at between.
TEST_F(KnownRecords, ChangeByTheServerShowsAtOnceInTheFileInHand) {
  start();
  ShellReply first = info();
  ASSERT_EQ(first.code, 0);
  ASSERT_EQ(info().bytes, first.bytes);  // the same burst, the same answer
  constexpr uint8_t kReadOnly = 0x01;
  constexpr uint32_t kUpdate = 0x1ECF528Fu;  // 15 June 1995, 10:20:30
  ASSERT_EQ(shell(*server, kFileService, set_info_request("SYS:CHART", kReadOnly, kUpdate), 0).code,
            0);
  ShellReply after = info();
  ASSERT_EQ(after.code, 0);
  EXPECT_EQ(be16_at(after.bytes, 8) & 0xFF, kReadOnly);
  EXPECT_EQ(be32_at(after.bytes, 22), kUpdate);
  EXPECT_EQ(std::string(after.bytes.begin() + 32, after.bytes.begin() + 40), "PICTMDRW");
}

}  // namespace
