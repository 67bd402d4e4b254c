// The file server's requests, sent as hand-written bytes in their layouts,
// with the replies checked byte by byte.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>

#include "server_test_helpers.h"
#include "shell/services.h"

namespace {

using namespace server_test;

// Each test gets its own directory tree and its own server over it. Members are destroyed in
// reverse order of declaration, so the server goes before the root it works on; keep root declared
// first.
class ServerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Packed dates are read and written in local time, so the zone is fixed before the server is
    // made. The date checks below use gmtime_r and rely on this.
    setenv("TZ", "UTC", 1);
    tzset();
    std::filesystem::create_directories(root / "PUBLIC/MAC/OLD");
    std::filesystem::create_directories(root / "MAC");
    // The arguments after the name are the data fork, the resource fork, the type and the creator.
    // PICTURE therefore has an empty data fork and 10 bytes of resource fork, which MacFileInfo
    // checks.
    put_mac_file(root / "PUBLIC/MAC", "PICTURE", "", "RSRC-BYTES", "PICT", "MDRW");
    put_mac_file(root / "PUBLIC/MAC", "R\xC3\xA9sum\xC3\xA9 1991", "data!", "rs", "TEXT", "ttxt");
    write_host_file(root / "PUBLIC/MAC/README.TXT", "plain");
    put_mac_file(root / "MAC", "FILE", "abc", "");
    server = std::make_unique<kestrix::FileServer>(test_config(root.path()), test_identity());
  }
  TempDir root;
  std::unique_ptr<kestrix::FileServer> server;
};

TEST_F(ServerRequests, EffectiveRightsForSysPublic) {
  Bytes request = Req().b({kEffectiveRights, 0x00}).name("SYS:PUBLIC").shell();
  // Two length bytes plus 13: the function, the zero byte, the name's length byte and the 10
  // characters of "SYS:PUBLIC". The length word does not count itself and has its low byte first,
  // hence 0Dh 00h.
  ASSERT_EQ(request.size(), 15u);
  EXPECT_EQ(request[0], 0x0D);
  EXPECT_EQ(request[1], 0x00);
  ShellReply r = shell(*server, kDirectoryService, request, 1);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.bytes[0], 0xDF);  // read, write, open, create, erase, search, modify

  // The three refusals differ: 9Ch for a directory that does not exist, 98h for an unknown volume
  // and 9Bh for a directory handle that was not given out.
  EXPECT_EQ(shell(*server, kDirectoryService,
                  Req().b({kEffectiveRights, 0x00}).name("SYS:NOWHERE").shell(), 1)
                .code,
            0x9C);
  EXPECT_EQ(shell(*server, kDirectoryService,
                  Req().b({kEffectiveRights, 0x00}).name("VOL2:PUBLIC").shell(), 1)
                .code,
            0x98);
  EXPECT_EQ(
      shell(*server, kDirectoryService, Req().b({kEffectiveRights, 0x07}).name("PUBLIC").shell(), 1)
          .code,
      0x9B);
}

// The rights follow the mode bits of the directory for this process, without
// root's override, so that the test means the same for every user.
TEST_F(ServerRequests, RightsFollowTheModeBits) {
  struct Case {
    mode_t mode;
    // In the order of the rights listed above, 45h is read, open and search, and 9Ah is write,
    // create, erase and modify; together they make DFh. Mode 0644 gives nothing although its read
    // and write bits are set, because a directory without the execute bit cannot be entered.
    uint8_t rights;
  } cases[] = {{0755, 0xDF}, {0555, 0x45}, {0333, 0x9A}, {0000, 0x00}, {0644, 0x00}};
  for (const Case& c : cases) {
    ASSERT_EQ(chmod((root / "PUBLIC").c_str(), c.mode), 0);
    ShellReply r = shell(*server, kDirectoryService,
                         Req().b({kEffectiveRights, 0x00}).name("SYS:PUBLIC").shell(), 1);
    ASSERT_EQ(r.code, 0) << std::oct << c.mode;
    EXPECT_EQ(r.bytes[0], c.rights) << std::oct << c.mode;
  }
  // The last case leaves the directory at 0644, where a process other than root cannot reach MAC
  // below it. With the mode put back, the tree can be walked and removed again.
  chmod((root / "PUBLIC").c_str(), 0755);
}

TEST_F(ServerRequests, VolumeNumber) {
  // The volume name comes without its colon here, and its letter case does not matter.
  ShellReply r = shell(*server, kDirectoryService, Req().b({kVolumeNumber}).name("sys").shell(), 1);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.bytes[0], 0);
  // MAC is a directory at the top of the volume, not a volume, so it gets the code for an unknown
  // volume.
  EXPECT_EQ(shell(*server, kDirectoryService, Req().b({kVolumeNumber}).name("MAC").shell(), 1).code,
            0x98);
}

TEST_F(ServerRequests, ScanDirectoryFindsSubdirectoriesOnly) {
  // NEW is made after OLD but is expected first, so the scan's order is not the order of creation.
  // The files of SetUp lie in the same directory and must not turn up between the two.
  std::filesystem::create_directories(root / "PUBLIC/MAC/NEW");
  // Sequence 0 from the caller: the request carries 00h 01h.
  ShellReply r =
      shell(*server, kDirectoryService,
            Req().b({kScanDirectory, 0x00, 0x00, 0x01}).name("SYS:PUBLIC/MAC/*").shell(), 28);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(text_at(r.bytes, 0, 16), "NEW");
  // The reply holds the name in its first 16 bytes and the sequence number of the match in its
  // last two, high byte first.
  uint16_t seq = be16_at(r.bytes, 26);
  EXPECT_GE(seq, 1);
  // To go on, the caller sends the number of the last match plus one: after a reply of 1 the
  // request carries 00h 02h. Sending the number itself would ask for the same place again.
  r = shell(*server, kDirectoryService,
            Req()
                .b({kScanDirectory, 0x00, (seq + 1) >> 8, (seq + 1) & 0xFF})
                .name("SYS:PUBLIC/MAC/*")
                .shell(),
            28);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(text_at(r.bytes, 0, 16), "OLD");
  uint16_t seq2 = be16_at(r.bytes, 26);
  // The number has to grow from match to match, or a caller that adds one each time could loop.
  EXPECT_GT(seq2, seq);
  r = shell(*server, kDirectoryService,
            Req()
                .b({kScanDirectory, 0x00, (seq2 + 1) >> 8, (seq2 + 1) & 0xFF})
                .name("SYS:PUBLIC/MAC/*")
                .shell(),
            28);
  // After the last subdirectory the scan must answer with an error, since that is how the caller
  // learns to stop.
  EXPECT_NE(r.code, 0);
  // A pattern that names one subdirectory.
  r = shell(*server, kDirectoryService,
            Req().b({kScanDirectory, 0x00, 0x00, 0x01}).name("SYS:PUBLIC/MAC/o*").shell(), 28);
  // The pattern is in lower case and the directory in upper case, so this also checks that
  // matching ignores case.
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(text_at(r.bytes, 0, 16), "OLD");
}

TEST_F(ServerRequests, DirectoryHandlesAndVolumeInfo) {
  // Drive letters "]" and "[" and any other byte are accepted.
  for (int drive : {0x5D, 0x5B, int{'F'}}) {
    // The reply is two bytes: the new handle and the effective rights in that directory, DFh as in
    // the rights test.
    ShellReply r =
        shell(*server, kDirectoryService,
              Req().b({kAllocTemporaryHandle, 0x00, drive}).name("SYS:PUBLIC/MAC").shell(), 2);
    ASSERT_EQ(r.code, 0);
    uint8_t handle = r.bytes[0];
    // Zero is not a valid handle: in requests a 0 in its place means that the path starts with a
    // volume name.
    EXPECT_GE(handle, 1);
    EXPECT_EQ(r.bytes[1], 0xDF);
    std::string volume, path;
    // Asks the server directly what the handle stands for. The volume name and the path are kept
    // apart, and the path has no leading slash.
    ASSERT_TRUE(server->handle_directory(handle, &volume, &path));
    EXPECT_EQ(volume, "SYS");
    EXPECT_EQ(path, "PUBLIC/MAC");

    ShellReply info = shell(*server, kDirectoryService, Req().b({kVolumeInfo, handle}).shell(), 28);
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(text_at(info.bytes, 10, 16), "SYS");
    EXPECT_EQ(info.bytes[26], 0);

    // A path relative to the handle.
    ShellReply sub = shell(*server, kDirectoryService,
                           Req().b({kAllocPermanentHandle, handle, 'G'}).name("OLD").shell(), 2);
    ASSERT_EQ(sub.code, 0);
    // The name "OLD" carries no volume, so it is joined to the directory of the handle:
    // "PUBLIC/MAC" and "OLD" give "PUBLIC/MAC/OLD".
    ASSERT_TRUE(server->handle_directory(sub.bytes[0], &volume, &path));
    EXPECT_EQ(path, "PUBLIC/MAC/OLD");

    // The handle made from this one is still allocated here, and that must not stop the release.
    EXPECT_EQ(shell(*server, kDirectoryService, Req().b({kDeallocHandle, handle}).shell(), 0).code,
              0);
    // A released handle is answered like one that was never given out, with 9Bh.
    EXPECT_EQ(shell(*server, kDirectoryService, Req().b({kVolumeInfo, handle}).shell(), 28).code,
              0x9B);
  }
  // A file or a missing directory gets no handle.
  EXPECT_NE(
      shell(*server, kDirectoryService,
            Req().b({kAllocTemporaryHandle, 0x00, 0x5D}).name("SYS:PUBLIC/MAC/PICTURE").shell(), 2)
          .code,
      0);
  EXPECT_NE(shell(*server, kDirectoryService,
                  Req().b({kAllocTemporaryHandle, 0x00, 0x5D}).name("SYS:PUBLIC/NONE").shell(), 2)
                .code,
            0);
}

TEST_F(ServerRequests, FreeBlocksAreCappedByTheLimit) {
  kestrix::ServerConfig config = test_config(root.path());
  // Ten blocks of 4096 bytes and 100 bytes more, 41060 in all. The odd 100 bytes show the
  // rounding: the volume info counts whole blocks and says 10, while free_bytes gives the limit to
  // the byte. The host's disk needs at least this much free space, or the limit would not be what
  // counts.
  config.free_limit["SYS"] = 10 * 4096 + 100;
  kestrix::FileServer limited(config, test_identity());
  ShellReply r = shell(limited, kDirectoryService,
                       Req().b({kAllocTemporaryHandle, 0x00, 0x5D}).name("SYS:").shell(), 2);
  ASSERT_EQ(r.code, 0);
  ShellReply info =
      shell(limited, kDirectoryService, Req().b({kVolumeInfo, r.bytes[0]}).shell(), 28);
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(be16_at(info.bytes, 4), 10);
  EXPECT_EQ(limited.free_bytes("SYS"), 10u * 4096 + 100);
}

TEST_F(ServerRequests, ScanFileInfoFirstAndNext) {
  // The sequence FFh FFh starts a new scan. The length is 6 fixed bytes (function, two of
  // sequence, two zeros, the name's length) plus the 16 characters of the pattern.
  Bytes request = Req().b({kScanFileInfo, 0xFF, 0xFF, 0x00, 0x00}).name("SYS:PUBLIC/MAC/*").shell();
  EXPECT_EQ(request[0], 6 + 16);
  ShellReply r = shell(*server, kFileService, request, 94);
  ASSERT_EQ(r.code, 0);
  std::vector<std::string> names{text_at(r.bytes, 2, 14)};
  for (;;) {
    // The two sequence bytes of the reply go back unchanged, unlike in the directory scan, where
    // the caller adds one.
    ShellReply next = scan_file(*server, "SYS:PUBLIC/MAC/*", r.bytes[0], r.bytes[1]);
    if (next.code != 0) {
      // The end of the scan has its own code, FFh; another error in the middle would also end the
      // loop, and this line tells them apart.
      EXPECT_EQ(next.code, 0xFF);
      break;
    }
    names.push_back(text_at(next.bytes, 2, 14));
    r = next;
  }
  ASSERT_EQ(names.size(), 3u);  // the subdirectory and the sidecars do not show
  EXPECT_EQ(names[0], "PICTURE");
  EXPECT_EQ(names[1], "README.TXT");
  EXPECT_EQ(names[2].size(), 8u);  // "Résumé 1991" gets a derived 8.3 name
  // The accented letters are left out of the derived name. Only the first four characters are
  // fixed here; later tests find the file with the pattern "RSUM*" instead of spelling out the
  // rest.
  EXPECT_EQ(names[2].substr(0, 4), "RSUM");

  // A name without wildcards finds that file only.
  ShellReply one = scan_file(*server, "SYS:PUBLIC/MAC/picture");
  // The name was asked for in lower case and comes back as it is stored.
  ASSERT_EQ(one.code, 0);
  EXPECT_EQ(text_at(one.bytes, 2, 14), "PICTURE");
  EXPECT_EQ(one.bytes[16], kAttributeArchiveNeeded);  // attributes never set
  EXPECT_EQ(be32_at(one.bytes, 30), 1u);              // owner: SUPERVISOR by default
  EXPECT_EQ(be32_at(one.bytes, 34), 0u);              // never archived
  EXPECT_NE(scan_file(*server, "SYS:PUBLIC/MAC/*.DAT").code, 0);
}

TEST_F(ServerRequests, SetFileInfoRoundTripsThroughTheScan) {
  // The high word is the date: 16E3h is year 11 from 1980, month 7, day 3. The low word is the
  // time: 70A4h is hour 14, minute 5 and 4 units of two seconds. Seconds must be even to survive
  // the round trip.
  const uint32_t update = 0x16E370A4;  // 3 July 1991, 14:05:08
  const uint32_t archived = 0x16E470A5;
  // The bytes 99h stand where the scan reports the file's length; the server must ignore them, and
  // the scan below still says 3. Of the last two bytes before the name, 06h is the search
  // attributes.
  Bytes request = Req()
                      .b({kSetFileInfo, 0x01, 0x07})
                      .b({0x99, 0x99, 0x99, 0x99})
                      .b({0x16, 0xE1})  // creation date 1 July 1991
                      .b({0x16, 0xE2})  // last access date 2 July 1991
                      .be32(update)
                      .be32(0x00010203)
                      .be32(archived)
                      .zeros(56)
                      .b({0x00, 0x06})
                      .name("SYS:MAC/FILE")
                      .shell();
  // The fixed part is 81 bytes: 1 function, 2 attributes, 4 length, 2 and 2 for dates, three
  // fields of 4, 56 zeros and 2 more. The name adds its length byte and 12 characters, which makes
  // 94.
  EXPECT_EQ(request[0], 94);
  EXPECT_EQ(request[1], 0);
  ShellReply set = shell(*server, kFileService, request, 0);
  ASSERT_EQ(set.code, 0);
  ShellReply r = scan_file(*server, "SYS:MAC/FILE");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.bytes[16], 0x01);  // attributes as set, archive bit clear
  EXPECT_EQ(r.bytes[17], 0x07);
  EXPECT_EQ(be32_at(r.bytes, 18), 3u);  // the data fork's length
  EXPECT_EQ(be16_at(r.bytes, 22), 0x16E1);
  EXPECT_EQ(be16_at(r.bytes, 24), 0x16E2);
  Bytes expected_update{0x16, 0xE3, 0x70, 0xA4};
  EXPECT_EQ(Bytes(r.bytes.begin() + 26, r.bytes.begin() + 30), expected_update);
  EXPECT_EQ(be32_at(r.bytes, 30), 0x00010203u);
  EXPECT_EQ(be32_at(r.bytes, 34), archived);
  // Last update is the host file's modification time.
  struct stat st {};
  // Reads the date from the host file itself, so that a server which merely remembered the value
  // and echoed it in the scan would not pass.
  ASSERT_EQ(stat((root / "MAC/FILE").c_str(), &st), 0);
  struct tm tm {};
  gmtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1991);
  EXPECT_EQ(tm.tm_hour, 14);
  EXPECT_EQ(tm.tm_sec, 8);

  // A missing file, and a hidden file with search attributes 00h.
  Bytes missing = set_info_request("SYS:MAC/NONE", 0x00);
  EXPECT_NE(shell(*server, kFileService, missing, 0).code, 0);
  // Attribute 02h hides the file. FILE is the only entry of this directory, so the scan with
  // search attributes 00h finds nothing at all, while 06h finds it again.
  Bytes hide = set_info_request("SYS:MAC/FILE", 0x02);
  ASSERT_EQ(shell(*server, kFileService, hide, 0).code, 0);
  EXPECT_NE(scan_file(*server, "SYS:MAC/*", 0xFF, 0xFF, 0x00).code, 0);
  EXPECT_EQ(scan_file(*server, "SYS:MAC/*", 0xFF, 0xFF, 0x06).code, 0);
}

TEST_F(ServerRequests, ConnectionInfo) {
  ShellReply r = shell(*server, kFileService, Req().b({kConnectionInfo, 5}).shell(), 62);
  ASSERT_EQ(r.code, 0);
  // The object's id comes first, then its type, then its name in a field of 48 bytes. Id 1 is also
  // the default owner that the file scan reports.
  EXPECT_EQ(be32_at(r.bytes, 0), 1u);
  EXPECT_EQ(be16_at(r.bytes, 4), 1);
  EXPECT_EQ(text_at(r.bytes, 6, 48), "SUPERVISOR");
  // "SUPERVISOR" has 10 letters, so the byte after it must be the zero that ends the name.
  EXPECT_EQ(r.bytes[6 + 10], 0);
  // Connection 6 is not in use on this server, so it must be refused and not be answered with an
  // empty record.
  EXPECT_NE(shell(*server, kFileService, Req().b({kConnectionInfo, 6}).shell(), 62).code, 0);
}

TEST_F(ServerRequests, ReadPropertyNetAddress) {
  Bytes request =
      Req().b({kReadPropertyValue, 0x00, 0x04}).name("FS1").b({0x01}).name("NET_ADDRESS").shell();
  // 20 is 1 function, 2 type, 4 for "FS1" with its length byte, 1 segment and 12 for "NET_ADDRESS"
  // with its length byte.
  ASSERT_EQ(request[0], 20);
  ASSERT_EQ(request[1], 0);
  ShellReply r = shell(*server, kFileService, request, 130);
  ASSERT_EQ(r.code, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.bytes[i], 0xA0 + i);
  // The codes tell which step of the lookup failed: FCh no object of that name and type, FBh the
  // object lacks the property, ECh the property has no such segment. FS1 exists as type 4, so
  // asking for it as type 1 gives FCh.
  struct Case {
    const char* object;
    int type;
    const char* property;
    int segment;
    uint8_t code;
  } cases[] = {
      {"FS2", 4, "NET_ADDRESS", 1, 0xFC},    {"FS1", 1, "NET_ADDRESS", 1, 0xFC},
      {"FS1", 4, "IDENTIFICATION", 1, 0xFB}, {"SUPERVISOR", 1, "NET_ADDRESS", 1, 0xFB},
      {"FS1", 4, "NET_ADDRESS", 2, 0xEC},
  };
  for (const Case& c : cases) {
    Bytes q = Req()
                  .b({kReadPropertyValue, c.type >> 8, c.type & 0xFF})
                  .name(c.object)
                  .b({c.segment})
                  .name(c.property)
                  .shell();
    EXPECT_EQ(shell(*server, kFileService, q, 130).code, c.code) << c.object << " " << c.property;
  }
}

TEST_F(ServerRequests, MacEntryIdForTheVolumeRoot) {
  Bytes request = Req().b({kMacEntryId, 0x00}).name("SYS:").mac();
  Bytes expected{0x00, 0x07, 0x0C, 0x00, 0x04, 'S', 'Y', 'S', ':'};
  // Here the length word has its high byte first, the opposite of the shell requests above. It
  // counts the 7 bytes that follow it.
  ASSERT_EQ(request, expected);
  ShellReply r = mac(*server, request, 4);
  ASSERT_EQ(r.code, 0);
  // Zero is kept out of the valid ids, so a caller can use it for "no entry".
  EXPECT_NE(be32_at(r.bytes, 0), 0u);
  // The same place gives the same id; a server prefix is accepted for this server.
  EXPECT_EQ(entry_id(*server, "SYS:PUBLIC/MAC/PICTURE"),
            entry_id(*server, "sys:public/mac/picture"));
  EXPECT_EQ(entry_id(*server, "FS1/SYS:PUBLIC"), entry_id(*server, "SYS:PUBLIC"));
  EXPECT_NE(mac(*server, Req().b({kMacEntryId, 0x00}).name("SYS:PUBLIC/NONE").mac(), 4).code, 0);
  EXPECT_NE(mac(*server, Req().b({kMacEntryId, 0x00}).name("NOVOL:").mac(), 4).code, 0);
}

TEST_F(ServerRequests, MacFileInfo) {
  uint32_t id = entry_id(*server, "SYS:PUBLIC/MAC/PICTURE");
  Bytes request = Req().b({kMacFileInfo, 0x00}).be32(id).b({0xFF, 0xFF, 0x00}).mac();
  ASSERT_EQ(request.size(), 11u);
  EXPECT_EQ(request[0], 0x00);
  EXPECT_EQ(request[1], 0x09);
  ShellReply r = mac(*server, request, 118);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(be32_at(r.bytes, 10), 0u);   // data fork
  EXPECT_EQ(be32_at(r.bytes, 14), 10u);  // resource fork
  EXPECT_EQ(std::string(r.bytes.begin() + 32, r.bytes.begin() + 40), "PICTMDRW");
  EXPECT_EQ(text_at(r.bytes, 64, 32), "PICTURE");
  EXPECT_EQ(text_at(r.bytes, 100, 12), "PICTURE");

  // The long name in Mac Roman, the DOS name derived.
  uint32_t resume = 0;
  {
    ShellReply s = scan_file(*server, "SYS:PUBLIC/MAC/RSUM*");
    ASSERT_EQ(s.code, 0);
    resume = entry_id(*server, "SYS:PUBLIC/MAC/" + text_at(s.bytes, 2, 14));
  }
  r = mac_file_info(*server, resume);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(text_at(r.bytes, 64, 32), "R\x8Esum\x8E 1991");
  EXPECT_EQ(be32_at(r.bytes, 10), 5u);
  EXPECT_EQ(be32_at(r.bytes, 14), 2u);

  // A plain file: no Finder info, no resource fork, its DOS name as long name.
  r = mac_file_info(*server, entry_id(*server, "SYS:PUBLIC/MAC/README.TXT"));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(text_at(r.bytes, 64, 32), "README.TXT");
  EXPECT_EQ(be32_at(r.bytes, 14), 0u);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(r.bytes[i], 0);

  // A long name shows whole while the field holds it (32 characters): a
  // longer host name is shown by its DOS name.
  for (size_t length : {31, 32, 33}) {
    const std::string host(length, static_cast<char>('J' + length - 31));
    write_host_file(root / ("PUBLIC/MAC/" + host), "x");
    ShellReply s = scan_file(*server, "SYS:PUBLIC/MAC/" + host.substr(0, 4) + "*");
    ASSERT_EQ(s.code, 0);
    const std::string dos_name = text_at(s.bytes, 2, 14);
    r = mac_file_info(*server, entry_id(*server, "SYS:PUBLIC/MAC/" + dos_name));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(text_at(r.bytes, 64, 32), length <= 32 ? host : dos_name) << length;
  }

  EXPECT_NE(mac_file_info(*server, 0x7777).code, 0);
}

TEST_F(ServerRequests, MacCreateFileAndReplace) {
  uint32_t dir = entry_id(*server, "SYS:PUBLIC/MAC");
  uint8_t fi[32];
  finder(fi, "APPL", "Abcd", 0x0100);
  const std::string name = "Long Name!";  // 10 characters
  Bytes request = Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x00}).raw(fi, 32).name(name).mac();
  ASSERT_EQ(request.size(), 52u);
  EXPECT_EQ(request[0], 0x00);
  EXPECT_EQ(request[1], 0x32);
  ShellReply r = mac(*server, request, 4);
  ASSERT_EQ(r.code, 0);
  uint32_t file = be32_at(r.bytes, 0);
  finish_created(*server, "SYS:PUBLIC/MAC", file);
  EXPECT_TRUE(host_exists(root / "PUBLIC/MAC/Long Name!"));
  // No resource fork yet: no "._" file, as Samba keeps it.
  EXPECT_FALSE(host_exists(root / "PUBLIC/MAC/._Long Name!"));

  ShellReply info = mac_file_info(*server, file);
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(0, std::memcmp(info.bytes.data() + 32, fi, 32));
  EXPECT_EQ(text_at(info.bytes, 64, 32), name);

  // Exists: FFh without the replace flag; the replace empties both forks.
  write_host_file(root / "PUBLIC/MAC/Long Name!", "old data");
  EXPECT_EQ(mac(*server, request, 4).code, 0xFF);
  EXPECT_EQ(read_host_file(root / "PUBLIC/MAC/Long Name!"), "old data");
  Bytes replace = Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x01}).raw(fi, 32).name(name).mac();
  r = mac(*server, replace, 4);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(be32_at(r.bytes, 0), file);
  // The old file stays whole until the new one is.
  EXPECT_EQ(read_host_file(root / "PUBLIC/MAC/Long Name!"), "old data");
  finish_created(*server, "SYS:PUBLIC/MAC", file);
  EXPECT_EQ(read_host_file(root / "PUBLIC/MAC/Long Name!"), "");

  // A replace gives the file the long name it is created with (another
  // letter case is another name), and keeps the host name of the same name
  // as the client made it (decomposed, private-use characters).
  const struct {
    const char* existing;   // host name
    const char* long_name;  // Mac Roman
    const char* host_after;
  } renames[] = {
      {"NAME.DAT", "name.dat", "name.dat"},
      {"Cafe\xCC\x81", "Caf\x8E", "Cafe\xCC\x81"},
      {"Q1\xEF\x80\xA2 Budget\xEF\x80\xA1", "Q1/ Budget*", "Q1\xEF\x80\xA2 Budget\xEF\x80\xA1"},
  };
  // Each old file made beside the server a while after its last change
  // there: the directory's time moves on past it (within the clock tick of
  // the server's own change the server may take the change for its own; the
  // host's answers then decide, see DirectoryCache's tests).
  const auto made_beside = [&](const std::string& host_name) {
    write_host_file(root / ("PUBLIC/MAC/" + host_name), "old");
    const std::string mac_dir = root / "PUBLIC/MAC";
    struct stat st {};
    ASSERT_EQ(stat(mac_dir.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, mac_dir.c_str(), times, 0), 0);
  };
  for (const auto& c : renames) {
    SCOPED_TRACE(c.long_name);
    made_beside(c.existing);
    Bytes onto =
        Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x01}).raw(fi, 32).name(c.long_name).mac();
    ShellReply made = mac(*server, onto, 4);
    ASSERT_EQ(made.code, 0);
    finish_created(*server, "SYS:PUBLIC/MAC", be32_at(made.bytes, 0));
    if (std::string(c.existing) != c.host_after) {
      EXPECT_FALSE(host_exists(root / ("PUBLIC/MAC/" + std::string(c.existing))));
    }
    EXPECT_EQ(read_host_file(root / ("PUBLIC/MAC/" + std::string(c.host_after))), "");
  }

  // A "/" in a long name is stored as ":" on the host.
  Bytes slash = Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x00}).raw(fi, 32).name("A/B").mac();
  ShellReply made = mac(*server, slash, 4);
  ASSERT_EQ(made.code, 0);
  finish_created(*server, "SYS:PUBLIC/MAC", be32_at(made.bytes, 0));
  EXPECT_TRUE(host_exists(root / "PUBLIC/MAC/A:B"));

  // Names that cannot be stored.
  for (const std::string& bad : {std::string(""), std::string("._X"), std::string(".."),
                                 std::string("a:b"), std::string("a\0b", 3)}) {
    Bytes q = Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x00}).raw(fi, 32).name(bad).mac();
    EXPECT_NE(mac(*server, q, 4).code, 0) << bad;
  }
  // A subdirectory of that name is no file to replace.
  Bytes onto_dir =
      Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x01}).raw(fi, 32).name("OLD").mac();
  EXPECT_NE(mac(*server, onto_dir, 4).code, 0);
}

TEST_F(ServerRequests, OpenForksReadAndWrite) {
  uint32_t dir = entry_id(*server, "SYS:PUBLIC/MAC");
  uint8_t fi[32];
  finder(fi, "TEXT", "ttxt");
  ShellReply created = mac(
      *server,
      Req().b({kMacCreateFile, 0x00}).be32(dir).b({0x00}).raw(fi, 32).name("New File").mac(), 4);
  ASSERT_EQ(created.code, 0);
  for (uint8_t fork : {0, 1}) {
    // Fork 0 is the data fork and 1 the resource fork; access 02h opens for writing. The file is
    // named by its directory's id and its long name.
    Bytes open = Req().b({kMacOpenFork, 0x00}).be32(dir).b({fork, 0x02}).name("New File").mac();
    ShellReply r = mac(*server, open, 14);
    ASSERT_EQ(r.code, 0);
    uint8_t handle[6];
    // The last 6 of the 14 reply bytes are the handle under which the opened fork waits to be
    // taken.
    std::memcpy(handle, r.bytes.data() + 8, 6);
    uint16_t error = 0;
    // Taken once, with the access it was opened with.
    EXPECT_EQ(server->take_open_fork(handle, 1, &error), nullptr);
    std::unique_ptr<kestrix::OpenFile> file = server->take_open_fork(handle, 2, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->connection, 1);
    EXPECT_EQ(server->take_open_fork(handle, 2, &error), nullptr);
    // The two texts differ in content and in length, 13 and 25 bytes, so swapped forks would be
    // noticed. The OpenFile is closed at the end of each round, before finish_created runs.
    std::string text = fork == 0 ? "the data fork" : "the resource fork, longer";
    ASSERT_EQ(file->write(text.data(), text.size()), static_cast<int64_t>(text.size()));
    EXPECT_EQ(file->size(), static_cast<int64_t>(text.size()));
  }
  finish_created(*server, "SYS:PUBLIC/MAC", be32_at(created.bytes, 0));
  EXPECT_EQ(read_host_file(root / "PUBLIC/MAC/New File"), "the data fork");

  uint32_t id = entry_id(
      *server, "SYS:PUBLIC/MAC/" + text_at(scan_file(*server, "SYS:PUBLIC/MAC/NEW*").bytes, 2, 14));
  for (uint8_t fork : {0, 1}) {
    // This time the id is the file's own, so the name is empty (length byte 00h). Access 01h opens
    // for reading only.
    ShellReply r =
        mac(*server, Req().b({kMacOpenFork, 0x00}).be32(id).b({fork, 0x01, 0x00}).mac(), 14);
    ASSERT_EQ(r.code, 0);
    std::string expected = fork == 0 ? "the data fork" : "the resource fork, longer";
    // The length of the opened fork stands at offset 4 of the reply, before the handle.
    EXPECT_EQ(be32_at(r.bytes, 4), expected.size());
    uint16_t error = 0;
    auto file = server->take_open_fork(r.bytes.data() + 8, 1, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->writable());
    // The buffer is larger than either fork, so the count returned by read shows where the fork
    // ends.
    std::string got(64, '\0');
    int64_t n = file->read(got.data(), got.size());
    ASSERT_GE(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(file->write("x", 1), -1);
  }
  // Bad fork selector or access mode.
  EXPECT_NE(mac(*server, Req().b({kMacOpenFork, 0x00}).be32(id).b({2, 0x01, 0x00}).mac(), 14).code,
            0);
  EXPECT_NE(mac(*server, Req().b({kMacOpenFork, 0x00}).be32(id).b({0, 0x03, 0x00}).mac(), 14).code,
            0);
}

TEST_F(ServerRequests, ServerWithoutMacServicesRefusesFunction23) {
  // The second argument of test_config turns the Mac services off; the directory tree is the same
  // as for the other server.
  kestrix::FileServer plain(test_config(root.path(), false), test_identity());
  EXPECT_NE(mac(plain, Req().b({kMacEntryId, 0x00}).name("SYS:").mac(), 4).code, 0);
  EXPECT_NE(mac_file_info(plain, 1).code, 0);
  EXPECT_NE(
      mac(plain, Req().b({kMacCreateFile, 0x00}).be32(1).b({0x00}).zeros(32).name("X").mac(), 4)
          .code,
      0);
  EXPECT_NE(mac(plain, Req().b({kMacOpenFork, 0x00}).be32(1).b({0, 1, 0}).mac(), 14).code, 0);
  // Its other services answer.
  EXPECT_EQ(shell(plain, kDirectoryService, Req().b({kVolumeNumber}).name("SYS").shell(), 1).code,
            0);
}

TEST_F(ServerRequests, MalformedRequestsAreRefused) {
  // A length word that claims more than the request holds, and names running past the end.
  Bytes short_mac{0x00, 0x20, 0x0C, 0x00, 0x04, 'S', 'Y', 'S', ':'};
  // The length word claims 20h, 32 bytes, but only 7 follow.
  EXPECT_NE(mac(*server, short_mac, 4).code, 0);
  // The length word is right this time, 4 bytes. The name's own length byte is the wrong one: it
  // claims 48 characters where one is left.
  Bytes long_name{0x00, 0x04, 0x0C, 0x00, 0x30, 'S'};
  EXPECT_NE(mac(*server, long_name, 4).code, 0);
  // The same fault in a shell request: the length 3, low byte first, is right, but the name claims
  // 32 characters and has none.
  Bytes e2{0x03, 0x00, 0x03, 0x00, 0x20};
  EXPECT_NE(shell(*server, kDirectoryService, e2, 1).code, 0);
  // A well-formed request with a function number the server does not know.
  EXPECT_NE(shell(*server, kDirectoryService, Req().b({0x77}).shell(), 1).code, 0);
}

TEST_F(ServerRequests, PathsNeverLeaveTheVolume) {
  // Each path is resolved step by step, and a step must be a directory before the next one counts.
  // "PICTURE/.." would name MAC if it were only shortened as text, but it fails because PICTURE is
  // a file. "\" separates names just as "/" does.
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"SYS:..", true},            // the root stays the root
      {"SYS:../../PUBLIC", true},  // and so does every ".." above it
      {"SYS:PUBLIC/./MAC", true},
      {"SYS:PUBLIC\\MAC", true},
      {"SYS:PUBLIC/MAC/._PICTURE", false},   // a sidecar is no entry
      {"SYS:PUBLIC/MAC/PICTURE/..", false},  // a file is no directory
  };
  for (const Case& c : cases) {
    ShellReply r = mac(*server, Req().b({kMacEntryId, 0x00}).name(c.path).mac(), 4);
    EXPECT_EQ(r.code == 0, c.found) << c.path;
  }
  // Being found is not enough: the same id shows that the climbing path ended at the root and not
  // at some place above it.
  EXPECT_EQ(entry_id(*server, "SYS:../.."), entry_id(*server, "SYS:"));
}

}  // namespace

namespace {

using namespace server_test;

// Packed dates are the host's local time: the same request sets another
// moment in another time zone, and the scan gives back what was set.
TEST(ServerDates, LocalTimeZoneOfTheHost) {
  struct Case {
    const char* tz;
    // In these zone strings the number is what is added to local time to get UTC: 14 in EST5 is 19
    // UTC, and 14 in JST-9 is 5 UTC.
    int utc_hour;
  } cases[] = {{"UTC0", 14}, {"EST5", 19}, {"JST-9", 5}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    TempDir root;
    put_mac_file(root.path(), "FILE", "abc", "");
    kestrix::FileServer server(test_config(root.path()), test_identity());
    Bytes request = Req()
                        .b({kSetFileInfo, 0x00, 0x00})
                        .zeros(4)
                        .b({0x16, 0xE1, 0x16, 0xE2})
                        .be32(0x16E370A4)  // 3 July 1991, 14:05:08
                        .zeros(4 + 4 + 56)
                        .b({0x00, 0x06})
                        .name("SYS:FILE")
                        .shell();
    ASSERT_EQ(shell(server, kFileService, request, 0).code, 0) << c.tz;
    struct stat st {};
    ASSERT_EQ(stat((root / "FILE").c_str(), &st), 0);
    struct tm tm {};
    gmtime_r(&st.st_mtime, &tm);
    // The host stores the moment in UTC, so the same packed 14:05:08 must give a different hour in
    // each zone.
    EXPECT_EQ(tm.tm_hour, c.utc_hour) << c.tz;
    ShellReply r = scan_file(server, "SYS:FILE");
    ASSERT_EQ(r.code, 0);
    // Going back through the same zone returns the packed value unchanged, whatever the zone.
    EXPECT_EQ(be32_at(r.bytes, 26), 0x16E370A4u) << c.tz;
    // One moment of the host, shown in each zone's local time.
    put_mac_file(root.path(), "FIXED", "abc", "");
    const struct timespec moment[2] = {{678549908, 0},
                                       {678549908, 0}};  // 3 July 1991, 14:05:08 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "FIXED").c_str(), moment, 0), 0);
    r = scan_file(server, "SYS:FIXED");
    ASSERT_EQ(r.code, 0);
    // The hour is bits 11 to 15 of the packed value. The zone lies utc_hour - 14 hours behind UTC,
    // so 14 UTC is local hour 28 - utc_hour: 14 for UTC, 9 for EST5 and 23 for JST-9.
    EXPECT_EQ((be32_at(r.bytes, 26) >> 11) & 0x1F, static_cast<uint32_t>(28 - c.utc_hour) % 24)
        << c.tz;
  }
  // The zone belongs to the whole process, so it is put back for the tests that run after this
  // one.
  setenv("TZ", "UTC", 1);
  tzset();
}

// Every server's bindery also holds the other servers made in this process,
// with their addresses, so that a second attached server can be named.
TEST(ServerBindery, KnowsTheOtherServersOfTheNetwork) {
  TempDir root;
  kestrix::FileServer fs1(test_config(root.path()), test_identity());
  kestrix::ServerConfig second = test_config(root.path());
  second.name = "FS2";
  kestrix::ServerIdentity second_id = test_identity();
  second_id.connection = 2;
  // These addresses start at 10h and those of the first server at A0h, so the replies show whose
  // address was found.
  for (int i = 0; i < 10; ++i) second_id.address[i] = static_cast<uint8_t>(0x10 + i);
  // The server is named FS2 and asked for as "fs2", so the lookup must ignore letter case.
  Bytes ask_fs2 =
      Req().b({kReadPropertyValue, 0x00, 0x04}).name("fs2").b({0x01}).name("NET_ADDRESS").shell();
  {
    // FS2 lives only inside this block. Its destruction at the closing brace is what the last
    // check depends on.
    auto fs2 = std::make_unique<kestrix::FileServer>(second, second_id);
    ShellReply r = shell(fs1, kFileService, ask_fs2, 130);
    ASSERT_EQ(r.code, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.bytes[i], 0x10 + i);
    // And the other way round.
    Bytes ask_fs1 =
        Req().b({kReadPropertyValue, 0x00, 0x04}).name("FS1").b({0x01}).name("NET_ADDRESS").shell();
    r = shell(*fs2, kFileService, ask_fs1, 130);
    ASSERT_EQ(r.code, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.bytes[i], 0xA0 + i);
  }
  // A server that is gone is no longer known.
  EXPECT_EQ(shell(fs1, kFileService, ask_fs2, 130).code, 0xFC);
}

}  // namespace

namespace {

using namespace server_test;

// A volume may be configured as a link to its directory; links inside the
// volume never show, since they could lead out of it.
TEST(ServerLinks, VolumeThroughALinkAndNoLinksInside) {
  TempDir root;
  std::filesystem::create_directories(root / "real/DIR");
  std::filesystem::create_directories(root / "outside");
  write_host_file(root / "outside/SECRET", "secret");
  std::filesystem::create_directory_symlink(root / "real", root / "volume");
  // DIR holds nothing but two links, one to a directory and one to a file, both leading outside
  // the volume. A scan of it must therefore find nothing.
  std::filesystem::create_directory_symlink(root / "outside", root / "real/DIR/OUT");
  std::filesystem::create_symlink(root / "outside/SECRET", root / "real/DIR/LINK");
  kestrix::FileServer server(test_config(root / "volume"), test_identity());
  uint32_t id = entry_id(server, "SYS:");
  ASSERT_NE(id, 0u);
  ShellReply info = mac_file_info(server, id);
  EXPECT_EQ(info.code, 0);
  EXPECT_NE(scan_file(server, "SYS:DIR/*").code, 0);
  EXPECT_NE(mac(server, Req().b({kMacEntryId, 0x00}).name("SYS:DIR/OUT/SECRET").mac(), 4).code, 0);
  std::unique_ptr<kestrix::OpenFile> file;
  // Opening by DOS path is a separate way in from the Mac requests, so the link is tried there
  // too.
  EXPECT_NE(server.dos_open("SYS", "DIR/LINK", 0, &file), 0);
  Bytes create = Req().b({kMacCreateFile, 0x00}).be32(id).b({0x00}).zeros(32).name("Made").mac();
  ShellReply made = mac(server, create, 4);
  EXPECT_EQ(made.code, 0);
  finish_created(server, "SYS:", be32_at(made.bytes, 0));
  // The file is looked for in the real directory, which shows that creating through the volume's
  // own link works and that the link was not replaced.
  EXPECT_TRUE(host_exists(root / "real/Made"));
}

}  // namespace
