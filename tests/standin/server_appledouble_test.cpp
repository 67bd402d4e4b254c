// AppleDouble sidecars: the round trip, the sidecars macOS writes, and
// sidecars that lie about themselves.
#include <cstring>

#include "platform/server/storage/appledouble.h"
#include "server_test_helpers.h"
#include "shell/services.h"

namespace {

using namespace server_test;
using kestrix::server::MacData;
using kestrix::server::read_sidecar;
using kestrix::server::SidecarState;

// Builds sidecars from helpers, from stored samples and by hand, then checks them two ways:
// through read_sidecar, and through a FileServer running on a temporary directory. The byte
// helpers work on raw file contents, so what the server wrote is judged by its bytes and not only
// by the server's own parser. In the tests that send requests, the sidecar is on disk before the
// server is made, and is read back from the host afterwards to see what moved and what stayed.
const std::string kFixtures = std::string(BRENLOW_SOURCE_DIR) + "/../shared/fixtures/appledouble";

// An absent sample is not handled here; the tests that call this first skip themselves when the
// directory is missing.
std::string fixture(const std::string& name) {
  std::string bytes = read_host_file(kFixtures + "/" + name);
  return bytes;
}

// Overwrites four bytes in place, highest first, so 0x00020000 becomes 00 02 00 00. The string
// must already reach at + 4; nothing is appended.
void put_be32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t matters where char is signed: a byte such as 0xF0 would otherwise extend
  // its sign over the higher bytes already gathered.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Finds an entry's offset and length in a sidecar's table.
bool entry_of(const std::string& s, uint32_t id, uint32_t* offset, uint32_t* length) {
  // The 16-bit count follows 24 bytes of magic, version and filler, so the 12-byte rows of id,
  // offset and length begin at 26. The table must be whole, since no bounds are checked here.
  uint32_t count = (static_cast<uint8_t>(s[24]) << 8) | static_cast<uint8_t>(s[25]);
  for (uint32_t i = 0; i < count; ++i) {
    if (be32(s, 26 + 12 * i) == id) {
      *offset = be32(s, 26 + 12 * i + 4);
      *length = be32(s, 26 + 12 * i + 8);
      return true;
    }
  }
  // On a miss the outputs keep their old values, which is why callers assert the result before
  // using them.
  return false;
}

TEST(AppleDouble, RoundTripOfFinderInfoAndResourceFork) {
  TempDir dir;
  // 70000 is more than 16 bits can count, so a length or offset cut to 65535 would show. Steps of
  // 7 run through all 256 byte values before repeating, so data shifted by a few bytes would not
  // match.
  std::string rsrc(70000, '\0');
  for (size_t i = 0; i < rsrc.size(); ++i) rsrc[i] = static_cast<char>(i * 7);
  put_mac_file(dir.path(), "Chart", "data bytes", rsrc, "PICT", "MDRW");
  EXPECT_EQ(read_host_file(dir / "Chart"), "data bytes");
  MacData d = read_sidecar(dir / "._Chart");
  ASSERT_EQ(d.state, SidecarState::kValid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.finder_info), 8), "PICTMDRW");
  EXPECT_EQ(d.resource_length, rsrc.size());
  // The resource fork is the last entry and ends the file, so it can grow in place.
  EXPECT_EQ(d.resource_index + 1, static_cast<int>(d.entries.size()));
  std::string sidecar = read_host_file(dir / "._Chart");
  // Taking the rest of the file, not just resource_length bytes, also proves that nothing follows
  // the fork.
  EXPECT_EQ(sidecar.substr(d.resource_offset), rsrc);
  EXPECT_EQ(be32(sidecar, 0), 0x00051607u);
  EXPECT_EQ(be32(sidecar, 4), 0x00020000u);
}

TEST(AppleDouble, SidecarsWrittenByMacOs) {
  if (!host_exists(kFixtures)) GTEST_SKIP() << "the shared fixtures are not at " << kFixtures;
  struct Case {
    const char* file;
    const char* type_creator;
    uint16_t flags;
  } cases[] = {
      {"macos-quarantine-only.sidecar", "\0\0\0\0\0\0\0\0", 0x0000},
      {"macos-dsstore.sidecar", "        ", 0x0010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::string original = fixture(c.file);
    ASSERT_EQ(original.size(), 4096u);
    write_host_file(dir / "doc.pdf", "%PDF");
    write_host_file(dir / "._doc.pdf", original);
    MacData d = read_sidecar(dir / "._doc.pdf");
    ASSERT_EQ(d.state, SidecarState::kValid);
    // A Finder info entry longer than 32 bytes: its first 32 bytes are the Finder info.
    EXPECT_EQ(0, std::memcmp(d.finder_info, c.type_creator, 8));
    // Finder flags are the big-endian 16 bits after type and creator: bytes 00 10 give 0x0010.
    EXPECT_EQ((d.finder_info[8] << 8) | d.finder_info[9], c.flags);
    // The placeholder resource fork reads as empty.
    EXPECT_TRUE(d.resource_placeholder);
    EXPECT_EQ(d.resource_length, 0u);

    // The server shows the file with an empty resource fork.
    kestrix::FileServer server(test_config(dir.path()), test_identity());
    uint32_t id = entry_id(server, "SYS:DOC.PDF");
    ShellReply info = mac_file_info(server, id);
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(be32_at(info.bytes, 14), 0u);
    // Four is the length of "%PDF": the data fork is counted apart from the sidecar.
    EXPECT_EQ(be32_at(info.bytes, 10), 4u);

    // Setting the attributes rewrites the sidecar: the ATTR block and its
    // attribute are kept, its offsets moved with the entry.
    Bytes set = set_info_request("SYS:DOC.PDF", 0x01);
    ASSERT_EQ(shell(server, kFileService, set, 0).code, 0);
    std::string rewritten = read_host_file(dir / "._doc.pdf");
    uint32_t old_at = 0, old_length = 0, new_at = 0, new_length = 0;
    ASSERT_TRUE(entry_of(original, 9, &old_at, &old_length));
    ASSERT_TRUE(entry_of(rewritten, 9, &new_at, &new_length));
    ASSERT_EQ(new_length, old_length);
    EXPECT_EQ(rewritten.substr(8, 16), original.substr(8, 16));  // the filler is kept
    std::string old_entry = original.substr(old_at, old_length);
    std::string new_entry = rewritten.substr(new_at, new_length);
    // These 42 bytes are the Finder info, two bytes of padding, and the first two 4-byte fields of
    // the ATTR block. The comparison stops there because total size and data start are file
    // offsets and may change.
    EXPECT_EQ(new_entry.substr(0, 32 + 2 + 8),
              old_entry.substr(0, 32 + 2 + 8));  // up to total size
    // Signed and 64 bits wide, as the entry may move towards the start of the file and give a
    // negative difference.
    const int64_t delta = static_cast<int64_t>(new_at) - old_at;
    EXPECT_EQ(be32(new_entry, 34 + 12), be32(old_entry, 34 + 12) + delta);  // data start
    uint16_t attrs =
        (static_cast<uint8_t>(old_entry[34 + 34]) << 8) | static_cast<uint8_t>(old_entry[34 + 35]);
    // Without attributes, data start is the last field that holds an offset, so all from byte 34 +
    // 16 = 50 must match. With one, its row starts at 34 + 36 = 70: offset at 70, length at 74,
    // and unmoving bytes from 78.
    if (attrs > 0) {
      // The one attribute: its offset moved, its name and value bytes unchanged.
      uint32_t old_value_at = be32(old_entry, 70);
      uint32_t new_value_at = be32(new_entry, 70);
      EXPECT_EQ(new_value_at, old_value_at + delta);
      uint32_t value_length = be32(old_entry, 74);
      // Attribute offsets count from the start of the file, not of the entry, so the values are
      // cut from the whole sidecars.
      EXPECT_EQ(rewritten.substr(new_value_at, value_length),
                original.substr(old_value_at, value_length));
      EXPECT_EQ(new_entry.substr(78), old_entry.substr(78));
    } else {
      EXPECT_EQ(new_entry.substr(34 + 16), old_entry.substr(34 + 16));
    }
    // The placeholder stays as it was, and still reads as empty.
    uint32_t rsrc_at = 0, rsrc_length = 0;
    ASSERT_TRUE(entry_of(rewritten, 2, &rsrc_at, &rsrc_length));
    EXPECT_EQ(rsrc_at + rsrc_length, rewritten.size());
    // In the samples the placeholder begins at 0xEE2 = 3810, and 3810 + 286 = 4096, the end of the
    // file.
    EXPECT_EQ(rewritten.substr(rsrc_at), original.substr(0xEE2, 286));
    MacData after = read_sidecar(dir / "._doc.pdf");
    ASSERT_EQ(after.state, SidecarState::kValid);
    EXPECT_TRUE(after.has_private);
    EXPECT_EQ(0, std::memcmp(after.finder_info, d.finder_info, 32));
    EXPECT_EQ(be32(new_entry, 34 + 8), rsrc_at);  // total size: where the resource fork begins
  }
}

TEST(AppleDouble, WritingTheResourceForkReplacesThePlaceholder) {
  if (!host_exists(kFixtures)) GTEST_SKIP() << "the shared fixtures are not at " << kFixtures;
  TempDir dir;
  write_host_file(dir / "NOTES", "n");
  write_host_file(dir / "._NOTES", fixture("macos-dsstore.sidecar"));
  kestrix::FileServer server(test_config(dir.path()), test_identity());
  uint32_t id = entry_id(server, "SYS:NOTES");
  ShellReply r = open_fork(server, id, kForkResource, kAccessWrite);
  ASSERT_EQ(r.code, 0);
  // The fork opens with length 0, although the placeholder takes up space in the sidecar.
  EXPECT_EQ(be32_at(r.bytes, 4), 0u);
  uint16_t error = 0;
  auto fork = server.take_open_fork(r.bytes.data() + 8, 2, &error);
  ASSERT_NE(fork, nullptr);
  ASSERT_EQ(fork->write("RES", 3), 3);
  // The fork is still open here, so the new length must reach the sidecar with the write itself
  // and not wait for the close.
  MacData d = read_sidecar(dir / "._NOTES");
  ASSERT_EQ(d.state, SidecarState::kValid);
  EXPECT_FALSE(d.resource_placeholder);
  EXPECT_EQ(d.resource_length, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.finder_info), 4), "    ");
}

// Sidecars that lie: each is read as a file without Macintosh data, every
// request that would write it fails, and its bytes stay as they were.
TEST(AppleDouble, MalformedSidecarsAreNeverMadeWorse) {
  // A sidecar made by the helper is the base for the damaged ones, so each patched case differs
  // from it in a single field.
  std::string good;
  {
    TempDir dir;
    put_mac_file(dir.path(), "F", "d", "resource", "TEXT", "ttxt");
    good = read_host_file(dir / "._F");
  }
  // Room for the header and three 12-byte rows, so the patches below stay inside the string.
  ASSERT_GT(good.size(), 26u + 36);
  uint32_t rsrc_at = 0, rsrc_length = 0;
  ASSERT_TRUE(entry_of(good, 2, &rsrc_at, &rsrc_length));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"cut in the header", good.substr(0, 20)});
  cases.push_back({"cut in the table", good.substr(0, 30)});
  // Header and table are intact, but the last entry now claims three bytes more than the file has.
  cases.push_back({"cut in the resource fork", good.substr(0, good.size() - 3)});
  std::string s = good;
  s[3] = 0x08;
  cases.push_back({"wrong magic", s});
  s = good;
  s[5] = 0x03;
  cases.push_back({"wrong version", s});
  s = good;
  // Only the high byte changes: a count of 3 becomes 0x7F03 = 32515 rows, whose table would need
  // 390180 bytes.
  s[24] = 0x7F;
  cases.push_back({"count too large", s});
  s = good;
  // Catches sums made in 32 bits: with a length of 32, 0xFFFFFFF0 + 32 wraps to 16, which looks
  // like an end inside the file.
  put_be32(&s, 26 + 4, 0xFFFFFFF0);
  cases.push_back({"offset past the end", s});
  s = good;
  // The same trap through the length: offset + 0xFFFFFFFF wraps to offset - 1.
  put_be32(&s, 26 + 8, 0xFFFFFFFF);
  cases.push_back({"length past the end", s});
  s = good;
  put_be32(&s, 26 + 4, 0);
  cases.push_back({"entry over the header", s});
  s = good;
  // The third row takes the first row's offset, so two entries claim the same bytes.
  put_be32(&s, 26 + 24 + 4, be32(good, 26 + 4));
  cases.push_back({"entries overlapping", s});
  s = good;
  put_be32(&s, 26 + 12, 9);
  cases.push_back({"an id twice", s});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_host_file(dir / "F", "d");
    write_host_file(dir / "._F", c.bytes);
    EXPECT_EQ(read_sidecar(dir / "._F").state, SidecarState::kInvalid);
    kestrix::FileServer server(test_config(dir.path()), test_identity());
    uint32_t id = entry_id(server, "SYS:F");
    ShellReply info = mac_file_info(server, id);
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(be32_at(info.bytes, 14), 0u);
    // Bytes 32 to 63 of the reply carry the Finder info; zeros show that neither TEXT nor ttxt
    // leaked out of a half-read sidecar.
    for (int i = 32; i < 64; ++i) EXPECT_EQ(info.bytes[i], 0);
    ShellReply scan = scan_file(server, "SYS:F");
    ASSERT_EQ(scan.code, 0);
    // With no usable record of attributes, the file counts as not yet archived.
    EXPECT_EQ(scan.bytes[16], kAttributeArchiveNeeded);
    Bytes set = set_info_request("SYS:F", 0x00);
    EXPECT_NE(shell(server, kFileService, set, 0).code, 0);
    EXPECT_NE(open_fork(server, id, kForkResource, kAccessWrite).code, 0);
    uint32_t dir_id = entry_id(server, "SYS:");
    // The create asks to replace the existing F. It must fail too, or the old sidecar would be
    // lost by way of the replacement.
    Bytes replace =
        Req().b({kMacCreateFile, 0x00}).be32(dir_id).b({0x01}).zeros(32).name("F").mac();
    EXPECT_NE(mac(server, replace, 4).code, 0);
    // Compared after all three refused requests, so a partial write by one of them would show
    // here.
    EXPECT_EQ(read_host_file(dir / "._F"), c.bytes);
    EXPECT_EQ(read_host_file(dir / "F"), "d");
  }
}

TEST(AppleDouble, UnknownEntriesSurviveARewrite) {
  TempDir dir;
  put_mac_file(dir.path(), "F", "d", "resource-fork", "TEXT", "ttxt");
  // Add an entry of another program's (id 4, a comment) before the resource fork.
  std::string s = read_host_file(dir / "._F");
  uint32_t rsrc_at = 0, rsrc_length = 0;
  ASSERT_TRUE(entry_of(s, 2, &rsrc_at, &rsrc_length));
  std::string comment = "a comment";
  std::string out = s.substr(0, 24);
  // The explicit length keeps the leading zero byte, at which a plain C string would end. The
  // count becomes four.
  out += std::string("\x00\x04", 2);
  const auto be = [](uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
    return b;
  };
  uint32_t count = 3;
  std::string table = s.substr(26, 12 * count);
  // One more row makes the table 12 bytes longer, pushing all the entries back by that much.
  uint32_t shift = 12;
  for (uint32_t i = 0; i < count; ++i)
    put_be32(&table, 12 * i + 4, be32(table, 12 * i + 4) + shift);
  std::string body = s.substr(26 + 12 * count, rsrc_at - (26 + 12 * count));
  uint32_t comment_at = rsrc_at + shift;
  // The fork also moves past the comment's 9 bytes: from R it goes to R + 12 + 9 = R + 21, while
  // the comment starts at R + 12.
  put_be32(&table, 12 * 2 + 4, comment_at + static_cast<uint32_t>(comment.size()));
  // The new row goes third, before the resource fork's, so that rows and data keep the same order
  // and the fork stays last.
  out += table.substr(0, 24) + be(4) + be(comment_at) + be(static_cast<uint32_t>(comment.size())) +
         table.substr(24, 12) + body + comment + s.substr(rsrc_at);
  write_host_file(dir / "._F", out);
  // Guards the hand-made bytes: were they invalid, the request below would fail for the wrong
  // reason.
  ASSERT_EQ(read_sidecar(dir / "._F").state, SidecarState::kValid);

  kestrix::FileServer server(test_config(dir.path()), test_identity());
  Bytes set = set_info_request("SYS:F", 0x01);
  ASSERT_EQ(shell(server, kFileService, set, 0).code, 0);
  std::string after = read_host_file(dir / "._F");
  uint32_t at = 0, length = 0;
  ASSERT_TRUE(entry_of(after, 4, &at, &length));
  EXPECT_EQ(after.substr(at, length), comment);
  ASSERT_TRUE(entry_of(after, 2, &at, &length));
  EXPECT_EQ(after.substr(at, length), "resource-fork");
  // The fork must still end the file after the rewrite, or it could not grow in place.
  EXPECT_EQ(at + length, after.size());
}

}  // namespace
