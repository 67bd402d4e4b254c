// The data fork of a file made anew, open for writing: its file is looked at
// again from its first write on (a write through it or the server copy's
// bytes put straight into it), and not before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "platform/base/packed_time.h"
#include "platform/handles/host_file.h"
#include "platform/handles/write_notice.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;

// The data fork of a file, opened for writing through the server (null when
// the request failed, which the test is told of).
std::unique_ptr<kestrix::OpenFile> open_data_for_writing(kestrix::FileServer& server, uint32_t id) {
  ShellReply open = open_fork(server, id, kForkData, kAccessWrite);
  EXPECT_EQ(open.code, 0);
  if (open.code != 0) return nullptr;
  uint16_t error = 0;
  return server.take_open_fork(open.bytes.data() + 8, 2, &error);
}

TEST(StagedDataFork, NoticeRunsOnceAtTheFirstWriteAndTheFileIsAsWrapped) {
  struct Case {
    const char* name;
    std::function<void(kestrix::OpenFile&)> act;
    int notices;
    std::string bytes;  // the host file afterwards
  };
  const std::vector<Case> cases = {
      {"read, seek and size only",
       [](kestrix::OpenFile& f) {
         char c;
         EXPECT_EQ(f.read(&c, 1), 0);
         EXPECT_EQ(f.seek(0, 2), 0);
         EXPECT_EQ(f.size(), 0);
       },
       0, ""},
      {"writes",
       [](kestrix::OpenFile& f) {
         EXPECT_EQ(f.write("ab", 2), 2);
         EXPECT_EQ(f.write("cd", 2), 2);
       },
       1, "abcd"},
      {"bytes put straight into the host file",
       [](kestrix::OpenFile& f) {
         ASSERT_EQ(pwrite(f.host_fd(), "xyz", 3, 0), 3);
         EXPECT_EQ(f.note_written_to(3), 0);
         EXPECT_EQ(f.write("!", 1), 1);
       },
       1, "!yz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string path = root / "file";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto inner = kestrix::make_host_file(fd, true, true, 3);
    inner->before_commit = [] { return 0; };
    int notices = 0;
    auto file = kestrix::notice_first_write(std::move(inner), [&] { ++notices; });
    EXPECT_EQ(file->connection, 3);
    EXPECT_TRUE(file->before_commit);
    EXPECT_TRUE(file->readable() && file->writable() && file->ends_with_host_file());
    EXPECT_EQ(file->region_offset(), 0u);
    c.act(*file);
    EXPECT_EQ(notices, c.notices);
    file.reset();
    EXPECT_EQ(read_host_file(path), c.bytes);
  }
}

// Through the server: the data fork's length as the file information shows
// it follows every kind of write, and the file takes its name with those
// bytes.
TEST(StagedDataFork, TheLengthShownFollowsEachWrite) {
  struct Case {
    const char* name;
    std::function<void(kestrix::OpenFile&)> write;
    uint32_t length;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"not written", [](kestrix::OpenFile&) {}, 0, ""},
      {"written through the fork", [](kestrix::OpenFile& f) { ASSERT_EQ(f.write("hello", 5), 5); },
       5, "hello"},
      {"written by the server copy",
       [](kestrix::OpenFile& f) {
         ASSERT_EQ(pwrite(f.host_fd(), "0123456789", 10, 0), 10);
         ASSERT_EQ(f.note_written_to(10), 0);
       },
       10, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    kestrix::FileServer server(test_config(root.path()), test_identity());
    MadeAnew made = make_anew(server, "Report", 0x00);
    ASSERT_NE(made.fork, nullptr);  // the resource fork, open for writing
    std::unique_ptr<kestrix::OpenFile> data = open_data_for_writing(server, made.id);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(be32_at(mac_file_info(server, made.id).bytes, 10), 0u);
    c.write(*data);
    EXPECT_EQ(be32_at(mac_file_info(server, made.id).bytes, 10), c.length);
    data.reset();
    made.fork.reset();
    finish_created(server, "SYS:", made.id);
    EXPECT_EQ(read_host_file(root / "Report"), c.bytes);
  }
}

// The file made anew keeps the descriptor it was made with until its
// information is set, whether its data fork was closed before that or is
// still open: the information goes to the file put in place, a fork still
// open goes on writing to it, and no descriptor is left open in the end.
TEST(StagedDataFork, InformationGoesToTheFileMadeWhetherItsForkIsOpenOrClosed) {
  // 15 June 2020, 12:30:10.
  constexpr uint32_t kUpdate =
      ((((2020u - 1980) << 9) | (6 << 5) | 15) << 16) | (12 << 11) | (30 << 5) | 5;
  for (const bool closed_first : {true, false}) {
    SCOPED_TRACE(closed_first ? "fork closed first" : "fork open while it is set");
    TempDir root;
    kestrix::FileServer server(test_config(root.path()), test_identity());
    finish_created(server, "SYS:", make_anew(server, "Before", 0x00).id);
    const size_t before = open_descriptors();
    {
      MadeAnew made = make_anew(server, "Report", 0x00);
      made.fork.reset();
      std::unique_ptr<kestrix::OpenFile> data = open_data_for_writing(server, made.id);
      ASSERT_NE(data, nullptr);
      ASSERT_EQ(data->write("hello", 5), 5);
      if (closed_first) data.reset();
      ShellReply info = mac_file_info(server, made.id);
      const std::string path = "SYS:/" + text_at(info.bytes, 100, 12);
      ASSERT_EQ(shell(server, kFileService, set_info_request(path, 0x20, kUpdate), 0).code, 0);
      ASSERT_EQ(server.commit_created_files(), 0);
      if (!closed_first) {
        EXPECT_EQ(data->write("!", 1), 1);
        data.reset();
      }
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(read_host_file(root / "Report"), closed_first ? "hello" : "hello!");
    EXPECT_TRUE(e2e::read_attribute(root / "Report", "user.DOSATTRIB").has_value());
    EXPECT_TRUE(e2e::read_attribute(root / "Report", "user.org.kestrix.Server").has_value());
    struct stat st {};
    ASSERT_EQ(stat((root / "Report").c_str(), &st), 0);
    if (closed_first) {
      EXPECT_EQ(st.st_mtime, kestrix::server::time_from_packed(kUpdate));
    }
  }
}

}  // namespace
