// The file server on each share form a volume can be given: the resource
// fork in Samba's stream attribute or in the "._" file (and read from
// either, whatever the volume is set for), new files' names in the native
// or Samba's private-use form, a replaced file's name kept as it was made.
#include <errno.h>

#include <cstring>

#include "e2e_harness.h"
#include "server_test_helpers.h"
#include "shell/services.h"

namespace {

using namespace server_test;

constexpr char kStream[] = "user.DosStream.AFP_Resource:$DATA";

kestrix::ServerConfig form_config(const std::string& root, bool resource_stream,
                                  bool private_names) {
  kestrix::ServerConfig c = test_config(root);
  if (resource_stream) c.resource_stream.insert("SYS");
  if (private_names) c.private_names.insert("SYS");
  return c;
}

// The resource fork the server shows and reads of a file.
std::string resource_of(kestrix::FileServer& server, const std::string& path, uint32_t* length) {
  const uint32_t id = entry_id(server, path);
  ShellReply info = mac_file_info(server, id);
  EXPECT_EQ(info.code, 0);
  *length = be32_at(info.bytes, 14);
  ShellReply r = open_fork(server, id, kForkResource, kAccessRead);
  EXPECT_EQ(r.code, 0);
  uint16_t error = 0;
  auto fork = server.take_open_fork(r.bytes.data() + 8, kAccessRead, &error);
  if (fork == nullptr) return "<not open>";
  std::string bytes(*length + 10, '\0');
  const int64_t n = fork->read(bytes.data(), bytes.size());
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// Where a file keeps its resource fork, against what the volume is set for.
struct ForkCase {
  const char* what;
  bool stream_volume;
  const char* in_stream;   // nullptr: no stream attribute
  const char* in_sidecar;  // nullptr: no "._" file
  const char* shown;       // the fork the server gives
};

const ForkCase kForkCases[] = {
    {"stream on a stream volume", true, "stream fork", nullptr, "stream fork"},
    {"stream on a file volume", false, "stream fork", nullptr, "stream fork"},
    {"sidecar on a stream volume", true, nullptr, "sidecar fork", "sidecar fork"},
    {"sidecar on a file volume", false, nullptr, "sidecar fork", "sidecar fork"},
    {"both on a stream volume", true, "stream fork", "sidecar fork", "stream fork"},
    {"both on a file volume", false, "stream fork", "sidecar fork", "sidecar fork"},
    {"empty stream beside a sidecar", true, "", "sidecar fork", "sidecar fork"},
    {"empty stream alone", true, "", nullptr, ""},
};

TEST(ShareForms, ResourceForkReadFromEitherForm) {
  for (const ForkCase& c : kForkCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    put_mac_file(dir.path(), "File", "data", c.in_sidecar != nullptr ? c.in_sidecar : "");
    if (c.in_stream != nullptr) {
      ASSERT_TRUE(e2e::write_attribute(dir / "File", kStream, std::string(c.in_stream) + '\0'));
    }
    kestrix::FileServer server(form_config(dir.path(), c.stream_volume, false), test_identity());
    uint32_t length = 0;
    EXPECT_EQ(resource_of(server, "SYS:FILE", &length), c.shown);
    EXPECT_EQ(length, std::strlen(c.shown));
  }
}

// A restore on a stream volume: the fork goes into the stream attribute
// (its bytes and a NUL, as Samba keeps it), no "._" file is made (the one
// of the file it replaces goes with that file), and the file reads back as
// written, unchanged since its attributes were set.
TEST(ShareForms, StreamVolumeWritesTheStream) {
  TempDir dir;
  put_mac_file(dir.path(), "Made", "old data", "old fork in a sidecar");
  ASSERT_TRUE(host_exists(dir / "._Made"));
  kestrix::FileServer server(form_config(dir.path(), true, false), test_identity());
  const std::string fork(3000, 'r');
  MadeAnew made = make_anew(server, "Made");
  ASSERT_NE(made.fork, nullptr);
  ASSERT_EQ(made.fork->write(fork.data(), 1000), 1000);
  ASSERT_EQ(made.fork->write(fork.data() + 1000, 2000), 2000);
  made.fork.reset();
  finish_created(server, "SYS:", made.id);

  EXPECT_EQ(e2e::read_attribute(dir / "Made", kStream).value_or("<none>"), fork + '\0');
  EXPECT_FALSE(host_exists(dir / "._Made"));
  uint32_t length = 0;
  EXPECT_EQ(resource_of(server, "SYS:MADE", &length), fork);
  EXPECT_EQ(length, fork.size());
  kestrix::FileServer again(form_config(dir.path(), true, false), test_identity());
  ShellReply scan = scan_file(again, "SYS:MADE");
  ASSERT_EQ(scan.code, 0);
  EXPECT_EQ(scan.bytes[16] & kAttributeArchiveNeeded, 0) << "as its attributes were set";
}

// A resource fork still open on a stream volume when its file, made anew,
// is put in place: what is written after goes into that file's stream.
TEST(ShareForms, StreamForkOpenAcrossThePlacementWritesOnIntoTheFile) {
  TempDir dir;
  kestrix::FileServer server(form_config(dir.path(), true, false), test_identity());
  MadeAnew made = make_anew(server, "Late", 0x00);
  ASSERT_NE(made.fork, nullptr);
  ASSERT_EQ(made.fork->write("head,", 5), 5);
  finish_created(server, "SYS:", made.id);
  EXPECT_EQ(e2e::read_attribute(dir / "Late", kStream).value_or("<none>"),
            std::string("head,\0", 6));
  EXPECT_EQ(made.fork->write("tail", 4), 4);
  made.fork.reset();
  EXPECT_EQ(e2e::read_attribute(dir / "Late", kStream).value_or("<none>"),
            std::string("head,tail\0", 10));
}

// A fork longer than an extended attribute can be is refused at the write
// that makes it so, nothing of it kept; a replace then leaves the old file.
TEST(ShareForms, ForkTooLongForTheStreamIsRefused) {
  TempDir dir;
  put_mac_file(dir.path(), "Old", "old data", "");
  const std::string old_attributes = e2e::read_attribute(dir / "Old", "user.DOSATTRIB").value();
  kestrix::FileServer server(form_config(dir.path(), true, false), test_identity());
  MadeAnew made = make_anew(server, "Old");
  ASSERT_NE(made.fork, nullptr);
  // A start that fits any file system's attributes, then past the most.
  const std::string fork(70000, 'x');
  ASSERT_EQ(made.fork->write(fork.data(), 1000), 1000);
  errno = 0;
  EXPECT_EQ(made.fork->write(fork.data() + 1000, 69000), -1);
  EXPECT_EQ(errno, E2BIG);
  made.fork.reset();
  // Given up when the next file is made (as a restore goes on).
  make_anew(server, "Next");
  EXPECT_EQ(server.commit_created_files(), 0);
  EXPECT_EQ(read_host_file(dir / "Old"), "old data");
  EXPECT_FALSE(e2e::read_attribute(dir / "Old", kStream).has_value());
  EXPECT_EQ(e2e::read_attribute(dir / "Old", "user.DOSATTRIB").value_or(""), old_attributes);
}

// New files' host names in the volume's form; a replace keeps the host name
// of a file of that long name as it was made.
TEST(ShareForms, NamesInTheVolumesForm) {
  const struct {
    const char* what;
    bool private_names;
    const char* existing;   // host name there before, or nullptr
    const char* long_name;  // Mac Roman
    const char* host_after;
  } cases[] = {
      {"new, native", false, nullptr, "Q1/ Budget*?", "Q1: Budget*?"},
      {"new, private", true, nullptr, "Q1/ Budget*?",
       "Q1\xEF\x80\xA2 Budget\xEF\x80\xA1\xEF\x80\xA5"},
      {"new with a control character, private", true, nullptr, "Icon\r", "Icon\xEF\x80\x8D"},
      {"new, composed", true, nullptr, "Caf\x8E", "Caf\xC3\xA9"},
      {"native kept on a private volume", true, "Q1: Budget*", "Q1/ Budget*", "Q1: Budget*"},
      {"private kept on a native volume", false, "Q1\xEF\x80\xA2 Budget\xEF\x80\xA1", "Q1/ Budget*",
       "Q1\xEF\x80\xA2 Budget\xEF\x80\xA1"},
      {"decomposed kept", false, "Cafe\xCC\x81", "Caf\x8E", "Cafe\xCC\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.existing != nullptr) {
      ASSERT_TRUE(write_host_file(dir / c.existing, "old"));
    }
    kestrix::FileServer server(form_config(dir.path(), false, c.private_names), test_identity());
    MadeAnew made = make_anew(server, c.long_name);
    ASSERT_NE(made.fork, nullptr);
    made.fork.reset();
    finish_created(server, "SYS:", made.id);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : e2e::snapshot_tree(dir.path())) {
      if (name.rfind("._", 0) != 0) names.push_back(name);
    }
    EXPECT_EQ(names, std::vector<std::string>{c.host_after});
  }
}

}  // namespace
