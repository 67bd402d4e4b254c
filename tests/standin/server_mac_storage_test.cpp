// Macintosh data on the host as the file server keeps it: Finder info in the
// metadata attribute, the resource fork in Samba's two-entry "._" file,
// DOSATTRIB and the server's own attribute; the sidecars macOS writes, read
// and converted; and blobs that lie about themselves, never made worse.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>

#include "e2e_harness.h"
#include "server_test_helpers.h"
#include "shell/services.h"

namespace {

using namespace server_test;

const std::string kFixtures = std::string(BRENLOW_SOURCE_DIR) + "/../shared/fixtures/appledouble";

std::string fixture(const std::string& name) {
  return read_host_file(kFixtures + "/" + name);
}

void put_be32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Finds an entry's offset and length in a container's table.
bool entry_of(const std::string& s, uint32_t id, uint32_t* offset, uint32_t* length) {
  if (s.size() < 26) return false;
  uint32_t count = (static_cast<uint8_t>(s[24]) << 8) | static_cast<uint8_t>(s[25]);
  for (uint32_t i = 0; i < count && 26 + 12 * (i + 1) <= s.size(); ++i) {
    if (be32(s, 26 + 12 * i) == id) {
      *offset = be32(s, 26 + 12 * i + 4);
      *length = be32(s, 26 + 12 * i + 8);
      return true;
    }
  }
  return false;
}

std::string attribute(const std::string& path, const char* name) {
  return e2e::read_attribute(path, name).value_or("");
}

bool has_attribute(const std::string& path, const char* name) {
  return e2e::read_attribute(path, name).has_value();
}

// Writes the resource fork through the server.
void write_resource(kestrix::FileServer& server, const std::string& path,
                    const std::string& bytes) {
  uint32_t id = entry_id(server, path);
  ShellReply r = open_fork(server, id, kForkResource, kAccessWrite);
  ASSERT_EQ(r.code, 0);
  uint16_t error = 0;
  auto fork = server.take_open_fork(r.bytes.data() + 8, kAccessWrite, &error);
  ASSERT_NE(fork, nullptr);
  ASSERT_EQ(fork->write(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
}

TEST(MacStorage, AsSambaKeepsIt) {
  TempDir dir;
  std::string rsrc(70000, '\0');
  for (size_t i = 0; i < rsrc.size(); ++i) rsrc[i] = static_cast<char>(i * 7);
  put_mac_file(dir.path(), "Chart", "data bytes", rsrc, "PICT", "MDRW");
  put_mac_file(dir.path(), "Notes", "text", "", "TEXT", "ttxt");
  EXPECT_EQ(read_host_file(dir / "Chart"), "data bytes");
  // The Finder info in Samba's 402-byte metadata attribute.
  std::string metadata = attribute(dir / "Chart", "user.org.netatalk.Metadata");
  ASSERT_EQ(metadata.size(), 402u);
  EXPECT_EQ(metadata.substr(122, 8), "PICTMDRW");
  // The resource fork in Samba's layout: two entries, the fork at 52h.
  std::string sidecar = read_host_file(dir / "._Chart");
  ASSERT_EQ(sidecar.size(), 0x52 + rsrc.size());
  EXPECT_EQ(sidecar.substr(8, 16), "Netatalk        ");
  EXPECT_EQ(sidecar[25], 2);
  EXPECT_EQ(sidecar.substr(0x52), rsrc);
  // No resource fork, no "._" file.
  EXPECT_FALSE(host_exists(dir / "._Notes"));
  EXPECT_EQ(attribute(dir / "Notes", "user.org.netatalk.Metadata").substr(122, 8), "TEXTttxt");
  // DOSATTRIB as Samba writes it for a new file: version 5, archive needed.
  std::string dosattrib = attribute(dir / "Notes", "user.DOSATTRIB");
  ASSERT_EQ(dosattrib.size(), 24u);
  EXPECT_EQ(dosattrib[2], 5);
  EXPECT_EQ(dosattrib[12], 0x20);

  kestrix::FileServer server(test_config(dir.path()), test_identity());
  ShellReply info = mac_file_info(server, entry_id(server, "SYS:CHART"));
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(text_at(info.bytes, 32, 8), "PICTMDRW");
  EXPECT_EQ(be32_at(info.bytes, 14), rsrc.size());
  EXPECT_EQ(text_at(info.bytes, 64, 32), "Chart");
}

TEST(MacStorage, MarkingWritesAttributesOnly) {
  TempDir dir;
  put_mac_file(dir.path(), "Chart", "data", "resource", "PICT", "MDRW");
  const std::string sidecar = read_host_file(dir / "._Chart");
  const std::string metadata = attribute(dir / "Chart", "user.org.netatalk.Metadata");
  kestrix::FileServer server(test_config(dir.path()), test_identity());
  ShellReply scan = scan_file(server, "SYS:CHART");
  ASSERT_EQ(scan.code, 0);
  EXPECT_EQ(scan.bytes[16], kAttributeArchiveNeeded);
  ASSERT_EQ(shell(server, kFileService, set_info_request("SYS:CHART", 0x01), 0).code, 0);
  // What Samba keeps is as it was; the attributes are Samba's to see.
  EXPECT_EQ(read_host_file(dir / "._Chart"), sidecar);
  EXPECT_EQ(attribute(dir / "Chart", "user.org.netatalk.Metadata"), metadata);
  std::string dosattrib = attribute(dir / "Chart", "user.DOSATTRIB");
  ASSERT_EQ(dosattrib.size(), 24u);
  EXPECT_EQ(dosattrib[12], 0x01);  // read-only, archive bit cleared
  EXPECT_TRUE(has_attribute(dir / "Chart", "user.org.kestrix.Server"));
  scan = scan_file(server, "SYS:CHART");
  ASSERT_EQ(scan.code, 0);
  EXPECT_EQ(scan.bytes[16], file_attribute::kReadOnly);
}

// Setting a file's information again leaves alone the attributes that
// already hold what it writes (a file archived again unchanged), and
// writes those that do not: changed beside the server since, or kept in an
// older form.
TEST(MacStorage, SettingTheSameInformationAgainWritesWhatDiffers) {
  const std::string v5_archive_needed =
      std::string("\0\0\5\0\5\0\0\0\1\0\0\0\x21\0\0\0\0\0\0\0\0\0\0\0", 24);
  struct Case {
    const char* name;
    std::string put_beside;  // DOSATTRIB written beside the server between the sets ("": none)
    bool file_unchanged;     // the file's change time stays as it was
  } cases[] = {
      {"nothing changed", "", true},
      {"Samba set the archive bit", v5_archive_needed, false},
      {"an older form of the same attributes", std::string("0x1\0", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    put_mac_file(dir.path(), "Chart", "data", "resource", "PICT", "MDRW");
    put_mac_file(dir.path(), "Other", "other", "", "TEXT", "ttxt");
    kestrix::FileServer server(test_config(dir.path()), test_identity());
    const Bytes set = set_info_request("SYS:CHART", 0x01, 0x12345678);
    ASSERT_EQ(shell(server, kFileService, set, 0).code, 0);
    const std::string first = attribute(dir / "Chart", "user.DOSATTRIB");
    const std::string fields = attribute(dir / "Chart", "user.org.kestrix.Server");
    ASSERT_EQ(first.size(), 24u);
    if (!c.put_beside.empty()) {
      ASSERT_EQ(lsetxattr((dir / "Chart").c_str(), "user.DOSATTRIB", c.put_beside.data(),
                          c.put_beside.size(), 0),
                0);
    }
    struct stat before {};
    ASSERT_EQ(lstat((dir / "Chart").c_str(), &before), 0);
    ASSERT_EQ(scan_file(server, "SYS:OTHER").code, 0);  // CHART put down
    ASSERT_EQ(scan_file(server, "SYS:CHART").code, 0);
    ASSERT_EQ(shell(server, kFileService, set, 0).code, 0);
    EXPECT_EQ(attribute(dir / "Chart", "user.DOSATTRIB"), first);
    EXPECT_EQ(attribute(dir / "Chart", "user.org.kestrix.Server"), fields);
    struct stat after {};
    ASSERT_EQ(lstat((dir / "Chart").c_str(), &after), 0);
    EXPECT_EQ(after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                  after.st_ctim.tv_nsec == before.st_ctim.tv_nsec,
              c.file_unchanged);
  }
}

// The blobs are found among many other attributes of the file (a longer
// list than the first look takes), and a file with none reads as such.
TEST(MacStorage, BlobsFoundAmongManyOtherAttributes) {
  TempDir dir;
  put_mac_file(dir.path(), "Busy", "data", "resource", "PICT", "MDRW");
  write_host_file(dir / "Bare", "bare");
  kestrix::FileServer server(test_config(dir.path()), test_identity());
  ASSERT_EQ(shell(server, kFileService, set_info_request("SYS:BUSY", 0x01), 0).code, 0);
  for (int i = 0; i < 30; ++i) {
    const std::string name = "user.other." + std::string(60, 'n') + std::to_string(i);
    ASSERT_EQ(setxattr((dir / "Busy").c_str(), name.c_str(), "v", 1, 0), 0) << name;
  }
  kestrix::FileServer again(test_config(dir.path()), test_identity());
  ShellReply info = mac_file_info(again, entry_id(again, "SYS:BUSY"));
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(text_at(info.bytes, 32, 8), "PICTMDRW");
  EXPECT_EQ(be32_at(info.bytes, 14), 8u);  // the resource fork's length
  ShellReply scan = scan_file(again, "SYS:BUSY");
  ASSERT_EQ(scan.code, 0);
  EXPECT_EQ(scan.bytes[16], file_attribute::kReadOnly) << "DOSATTRIB and the stamp read";
  scan = scan_file(again, "SYS:BARE");
  ASSERT_EQ(scan.code, 0);
  EXPECT_EQ(scan.bytes[16], kAttributeArchiveNeeded);
}

TEST(MacStorage, SidecarsWrittenByMacOs) {
  if (!host_exists(kFixtures)) GTEST_SKIP() << "the shared fixtures are not at " << kFixtures;
  struct Case {
    const char* file;
    const char* type_creator;
    uint16_t flags;
    const char* quarantine;  // the extended attribute of its ATTR block, if any
  } cases[] = {
      {"macos-quarantine-only.sidecar", "\0\0\0\0\0\0\0\0", 0x0000, "0002;597b01c4;Preview;"},
      {"macos-dsstore.sidecar", "        ", 0x0010, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::string original = fixture(c.file);
    ASSERT_EQ(original.size(), 4096u);
    write_host_file(dir / "doc.pdf", "%PDF");
    write_host_file(dir / "._doc.pdf", original);

    // Read as it is: the first 32 bytes of its long Finder info entry, and the
    // placeholder resource fork as an empty one.
    kestrix::FileServer server(test_config(dir.path()), test_identity());
    ShellReply info = mac_file_info(server, entry_id(server, "SYS:DOC.PDF"));
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(be32_at(info.bytes, 14), 0u);
    EXPECT_EQ(be32_at(info.bytes, 10), 4u);
    EXPECT_EQ(0, std::memcmp(&info.bytes[32], c.type_creator, 8));
    EXPECT_EQ(be16_at(info.bytes, 40), c.flags);

    // Marking it leaves what macOS wrote as it was.
    ASSERT_EQ(shell(server, kFileService, set_info_request("SYS:DOC.PDF", 0x01), 0).code, 0);
    EXPECT_EQ(read_host_file(dir / "._doc.pdf"), original);

    // Writing a resource fork converts it as Samba does: Samba's two-entry
    // layout, the Finder info in the metadata attribute, the extended
    // attribute of its ATTR block a stream attribute (value and a NUL).
    write_resource(server, "SYS:DOC.PDF", "RES");
    std::string converted = read_host_file(dir / "._doc.pdf");
    ASSERT_EQ(converted.size(), 0x52u + 3);
    EXPECT_EQ(converted.substr(8, 16), "Netatalk        ");
    EXPECT_EQ(converted.substr(0x52), "RES");
    // (Finder info of zeros has no metadata attribute, as with Samba.)
    std::string metadata = attribute(dir / "doc.pdf", "user.org.netatalk.Metadata");
    const bool zero = std::string(c.type_creator, 8) == std::string(8, '\0');
    ASSERT_EQ(metadata.size(), zero ? 0u : 402u);
    if (!zero) {
      EXPECT_EQ(0, std::memcmp(&metadata[122], c.type_creator, 8));
    }
    if (c.quarantine != nullptr) {
      EXPECT_EQ(attribute(dir / "doc.pdf", "user.DosStream.com.apple.quarantine:$DATA"),
                std::string(c.quarantine) + std::string(1, '\0'));
    }
    info = mac_file_info(server, entry_id(server, "SYS:DOC.PDF"));
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(be32_at(info.bytes, 14), 3u);
    EXPECT_EQ(0, std::memcmp(&info.bytes[32], c.type_creator, 8));
  }
}

// Where a volume has no user extended attributes, every blob is an entry of
// the "._" file, and a rewrite keeps the entries it does not know.
TEST(MacStorage, SidecarOnlyVolumes) {
  TempDir dir;
  std::string error;
  uint8_t fi[32];
  finder(fi, "PICT", "MDRW");
  ASSERT_TRUE(
      kestrix::write_mac_file(dir.path(), "Chart", "data", "resource-fork", fi, true, &error))
      << error;
  EXPECT_FALSE(has_attribute(dir / "Chart", "user.org.netatalk.Metadata"));
  std::string s = read_host_file(dir / "._Chart");
  uint32_t at = 0, length = 0;
  ASSERT_TRUE(entry_of(s, 9, &at, &length));
  EXPECT_EQ(s.substr(at, 8), "PICTMDRW");

  // An entry of another program's (id 4, a comment) before the others.
  ASSERT_TRUE(entry_of(s, 2, &at, &length));
  const uint32_t count = (static_cast<uint8_t>(s[24]) << 8) | static_cast<uint8_t>(s[25]);
  std::string table = s.substr(26, 12 * count);
  for (uint32_t i = 0; i < count; ++i)
    put_be32(&table, 12 * i + 4, be32(table, 12 * i + 4) + 12 + 9);
  std::string comment_entry(12, '\0');
  put_be32(&comment_entry, 0, 4);
  put_be32(&comment_entry, 4, 26 + 12 * (count + 1));
  put_be32(&comment_entry, 8, 9);
  std::string out = s.substr(0, 24);
  out.push_back(0);
  out.push_back(static_cast<char>(count + 1));
  out += comment_entry + table + "a comment" + s.substr(26 + 12 * count);
  write_host_file(dir / "._Chart", out);

  kestrix::ServerConfig config = test_config(dir.path());
  config.sidecar_only = {"SYS"};
  kestrix::FileServer server(config, test_identity());
  ShellReply info = mac_file_info(server, entry_id(server, "SYS:CHART"));
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(text_at(info.bytes, 32, 8), "PICTMDRW");
  ASSERT_EQ(shell(server, kFileService, set_info_request("SYS:CHART", 0x01), 0).code, 0);
  std::string after = read_host_file(dir / "._Chart");
  ASSERT_TRUE(entry_of(after, 4, &at, &length));
  EXPECT_EQ(after.substr(at, length), "a comment");
  ASSERT_TRUE(entry_of(after, 2, &at, &length));
  EXPECT_EQ(after.substr(at, length), "resource-fork");
  EXPECT_EQ(at + length, after.size());
  ShellReply scan = scan_file(server, "SYS:CHART");
  ASSERT_EQ(scan.code, 0);
  EXPECT_EQ(scan.bytes[16], file_attribute::kReadOnly);
  EXPECT_FALSE(has_attribute(dir / "Chart", "user.DOSATTRIB"));
}

// "._" files that lie: each is read as a file without a resource fork, every
// request that would write it fails, and its bytes stay as they were.
TEST(MacStorage, MalformedSidecarsAreNeverMadeWorse) {
  std::string good;
  {
    TempDir dir;
    put_mac_file(dir.path(), "F", "d", "resource", "TEXT", "ttxt");
    good = read_host_file(dir / "._F");
  }
  ASSERT_EQ(good.size(), 0x52u + 8);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"cut in the header", good.substr(0, 20)});
  cases.push_back({"cut in the table", good.substr(0, 30)});
  cases.push_back({"cut in the resource fork", good.substr(0, good.size() - 3)});
  std::string s = good;
  s[3] = 0x08;
  cases.push_back({"wrong magic", s});
  s = good;
  s[5] = 0x03;
  cases.push_back({"wrong version", s});
  s = good;
  s[24] = 0x7F;
  cases.push_back({"count too large", s});
  s = good;
  put_be32(&s, 26 + 4, 0xFFFFFFF0);
  cases.push_back({"offset past the end", s});
  s = good;
  put_be32(&s, 26 + 8, 0xFFFFFFFF);
  cases.push_back({"length past the end", s});
  s = good;
  put_be32(&s, 26 + 4, 0);
  cases.push_back({"entry over the header", s});
  s = good;
  put_be32(&s, 26 + 12 + 4, 0x52);  // the Finder info inside the resource fork
  cases.push_back({"entries overlapping", s});
  s = good;
  put_be32(&s, 26 + 12, 2);
  cases.push_back({"an id twice", s});

  for (bool sidecar_only : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (sidecar_only ? ", no extended attributes" : ""));
      TempDir dir;
      write_host_file(dir / "F", "d");
      write_host_file(dir / "._F", c.bytes);
      kestrix::ServerConfig config = test_config(dir.path());
      if (sidecar_only) config.sidecar_only = {"SYS"};
      kestrix::FileServer server(config, test_identity());
      uint32_t id = entry_id(server, "SYS:F");
      ShellReply info = mac_file_info(server, id);
      ASSERT_EQ(info.code, 0);
      EXPECT_EQ(be32_at(info.bytes, 14), 0u);
      for (int i = 32; i < 64; ++i) EXPECT_EQ(info.bytes[i], 0);
      ShellReply scan = scan_file(server, "SYS:F");
      ASSERT_EQ(scan.code, 0);
      EXPECT_EQ(scan.bytes[16], kAttributeArchiveNeeded);
      // The attributes live elsewhere unless the "._" file is the only place.
      Bytes set = set_info_request("SYS:F", 0x00);
      EXPECT_EQ(shell(server, kFileService, set, 0).code == 0, !sidecar_only);
      EXPECT_NE(open_fork(server, id, kForkResource, kAccessWrite).code, 0);
      uint32_t dir_id = entry_id(server, "SYS:");
      Bytes replace =
          Req().b({kMacCreateFile, 0x00}).be32(dir_id).b({0x01}).zeros(32).name("F").mac();
      EXPECT_NE(mac(server, replace, 4).code, 0);
      EXPECT_EQ(read_host_file(dir / "._F"), c.bytes);
      EXPECT_EQ(read_host_file(dir / "F"), "d");
    }
  }
}

// Metadata attributes that are no valid container: read as no Finder info,
// never written over.
TEST(MacStorage, MalformedMetadataIsNeverWrittenOver) {
  TempDir dir;
  write_host_file(dir / "F", "d");
  const std::string junk = "not an AppleDouble container";
  ASSERT_TRUE(e2e::write_attribute(dir / "F", "user.org.netatalk.Metadata", junk));
  kestrix::FileServer server(test_config(dir.path()), test_identity());
  ShellReply info = mac_file_info(server, entry_id(server, "SYS:F"));
  ASSERT_EQ(info.code, 0);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(info.bytes[i], 0);
  uint32_t dir_id = entry_id(server, "SYS:");
  Bytes replace = Req().b({kMacCreateFile, 0x00}).be32(dir_id).b({0x01}).zeros(32).name("F").mac();
  EXPECT_NE(mac(server, replace, 4).code, 0);
  EXPECT_EQ(attribute(dir / "F", "user.org.netatalk.Metadata"), junk);
  EXPECT_EQ(read_host_file(dir / "F"), "d");
}

}  // namespace
