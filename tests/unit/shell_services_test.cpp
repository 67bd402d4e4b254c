// Directory, file and bindery services: request bytes and reply fields as
// laid out, big-endian numbers, names cut to their fields, optional outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "request_codes.h"
#include "shell/services.h"

namespace {

using namespace request_code;

using Bytes = std::vector<uint8_t>;

// The bytes stop before the terminating NUL, because a request gives a text's length in a byte
// before it and sends no terminator.
Bytes text(const char* s) {
  return Bytes(s, s + std::strlen(s));
}

// Joins the parts in order. A braced list of numbers becomes one part holding those bytes, so
// fixed fields and text() mix in one expected request; {8} is a single byte 8, not eight bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class ShellServices : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_platform(); }
  // Checks that one request was sent and returns it. The check is EXPECT_EQ because gtest's ASSERT
  // macros return without a value and so need a void function.
  const RecordedRequest& only_request() {
    EXPECT_EQ(fake().requests.size(), 1u);
    return fake().requests.back();
  }
};

TEST_F(ShellServices, EffectiveRightsRequestAndReply) {
  fake_shell_reply(0, {0xCF});
  uint8_t rights = 0;
  ASSERT_EQ(get_effective_rights(0, "SYS:PUBLIC", &rights), 0);
  const RecordedRequest& r = only_request();
  EXPECT_EQ(r.code, kDirectoryService);
  // The first two bytes are a length word, low byte first, that does not count itself:
  // subfunction, handle and path length make 3, plus 10 characters gives 13, or 0x0D.
  EXPECT_EQ(r.request, cat({{0x0D, 0x00, kEffectiveRights, 0x00, 0x0A}, text("SYS:PUBLIC")}));
  EXPECT_EQ(r.reply_length, 1);
  EXPECT_EQ(rights, 0xCF);
}

TEST_F(ShellServices, VolumeNumber) {
  fake_shell_reply(0, {0x02});
  uint8_t number = 0;
  ASSERT_EQ(get_volume_number("MAC", &number), 0);
  EXPECT_EQ(only_request().request, cat({{0x05, 0x00, kVolumeNumber, 0x03}, text("MAC")}));
  EXPECT_EQ(only_request().reply_length, 1);
  EXPECT_EQ(number, 2);
}

TEST_F(ShellServices, ScanDirectoryCarriesTheSequencePlusOne) {
  // The reply is 28 bytes: a 16-byte name, then fields at fixed offsets. The numbers in it are
  // high byte first, unlike the length word of the request, so 00 00 01 02 reads as 258.
  Bytes reply(28, 0);
  std::memcpy(reply.data(), "PICTURES", 8);
  reply[16] = 0x00, reply[17] = 0x00, reply[18] = 0x01, reply[19] = 0x02;  // value A 258
  reply[24] = 0x7E;                                                        // byte C
  reply[26] = 0x00, reply[27] = 0x07;                                      // sequence 7
  fake_shell_reply(0, reply);
  // In and out: the call sends this value plus one and stores the sequence from the reply, so
  // passing the same variable again continues the scan.
  uint16_t sequence = 0;
  char name[17] = "";
  uint32_t dir_last_update = 0;
  uint8_t dir_rights = 0;
  ASSERT_EQ(
      scan_directory(0, "SYS:PUBLIC/*", &sequence, name, &dir_last_update, nullptr, &dir_rights),
      0);
  const RecordedRequest& first = fake().requests[0];
  EXPECT_EQ(first.request,
            cat({{17, 0x00, kScanDirectory, 0x00, 0x00, 0x01, 12}, text("SYS:PUBLIC/*")}));
  EXPECT_EQ(first.reply_length, 28);
  EXPECT_STREQ(name, "PICTURES");
  EXPECT_EQ(dir_last_update, 258u);
  EXPECT_EQ(dir_rights, 0x7E);
  EXPECT_EQ(sequence, 7);

  scan_directory(0, "SYS:PUBLIC/*", &sequence, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(fake().requests[1].request[4], 0x00);
  EXPECT_EQ(fake().requests[1].request[5], 0x08);

  scan_directory(0, "SYS:*", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(fake().requests[2].request[4], 0x00);
  EXPECT_EQ(fake().requests[2].request[5], 0x01);
}

TEST_F(ShellServices, DirectoryHandleAllocationTemporaryAndPermanent) {
  // New handle first, then the rights. This one reply answers both allocations below.
  fake_shell_reply(0, {0x07, 0xFF});
  DirHandle handle = 0;
  uint8_t rights = 0;
  ASSERT_EQ(alloc_temp_dir_handle(0, "SYS:ARCHIVE", ']', &handle, &rights), 0);
  // The character argument is sent unchanged between the handle and the path length, so the fixed
  // part is 4 bytes: 4 + 11 = 15, or 0x0F.
  EXPECT_EQ(fake().requests[0].request,
            cat({{0x0F, 0x00, kAllocTemporaryHandle, 0x00, ']', 11}, text("SYS:ARCHIVE")}));
  EXPECT_EQ(fake().requests[0].reply_length, 2);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(rights, 0xFF);
  ASSERT_EQ(alloc_perm_dir_handle(3, "MAC", '[', nullptr, nullptr), 0);
  EXPECT_EQ(fake().requests[1].request,
            cat({{0x07, 0x00, kAllocPermanentHandle, 0x03, '[', 3}, text("MAC")}));
}

TEST_F(ShellServices, DeallocateHandle) {
  fake_shell_reply(0);
  EXPECT_EQ(dealloc_dir_handle(9), 0);
  EXPECT_EQ(only_request().request, (Bytes{0x02, 0x00, kDeallocHandle, 0x09}));
  EXPECT_EQ(only_request().reply_length, 0);
}

TEST_F(ShellServices, CreateDirectoryPathThenHostName) {
  Bytes reply(16, 0);
  std::memcpy(reply.data(), "NEWD1A2B", 8);
  fake_shell_reply(0, reply);
  char dos_name[17] = "untouched";
  ASSERT_EQ(create_directory(3, "PARENT/NEWD1A2B", "New d\xC3\xA9r", dos_name), 0);
  const RecordedRequest& r = only_request();
  EXPECT_EQ(r.code, kDirectoryService);
  // Two counted texts follow the handle, path before host name, so the fixed part is 4 bytes:
  // subfunction, handle and two length bytes. The host name counts 8 because \xC3\xA9 is two bytes
  // for one character; lengths are in bytes, not characters.
  EXPECT_EQ(r.request, cat({{4 + 15 + 8, 0x00, kCreateDirectory, 0x03, 15},
                            text("PARENT/NEWD1A2B"),
                            {8},
                            text("New d\xC3\xA9r")}));
  EXPECT_EQ(r.reply_length, 16);
  EXPECT_STREQ(dos_name, "NEWD1A2B");
}

TEST_F(ShellServices, CreateDirectoryWithoutHostNameAndItsFailures) {
  // No host name (nullptr or ""): a zero length byte; a failure writes nothing.
  for (const char* host : {static_cast<const char*>(nullptr), ""}) {
    // The loop runs twice in one test, and only_request() needs a record with one entry each time.
    fake().requests.clear();
    fake_shell_reply(kNoMoreEntries);
    char dos_name[17] = "untouched";
    EXPECT_EQ(create_directory(0, "SYS:DATA", host, dos_name), kNoMoreEntries);
    // The second length byte is still sent when there is no host name, so the request ends in 0
    // and its length is 4 + 8 = 12.
    EXPECT_EQ(only_request().request,
              cat({{4 + 8 + 0, 0x00, kCreateDirectory, 0x00, 8}, text("SYS:DATA"), {0}}));
    EXPECT_STREQ(dos_name, "untouched");
  }
  // A name that fills its field; no output asked for.
  fake_shell_reply(0, Bytes(16, 'N'));
  char full[17];
  ASSERT_EQ(create_directory(0, "SYS:DATA", nullptr, full), 0);
  EXPECT_EQ(std::string(full), std::string(16, 'N'));
  fake_shell_reply(0, Bytes(16, 'N'));
  EXPECT_EQ(create_directory(0, "SYS:DATA", nullptr, nullptr), 0);
}

TEST_F(ShellServices, CreateDirectoryTextsOf255AndNoMore) {
  // 255 is the largest value a length byte holds; 256 would wrap to 0.
  const std::string longest(255, 'A'), too_long(256, 'A');
  // Path and host name are checked one by one, and a refusal comes before anything is sent, as the
  // empty record shows.
  EXPECT_EQ(create_directory(0, too_long.c_str(), nullptr, nullptr), kRequestRefused);
  EXPECT_EQ(create_directory(0, "SYS:A", too_long.c_str(), nullptr), kRequestRefused);
  EXPECT_TRUE(fake().requests.empty());
  fake_shell_reply(0, Bytes(16, 0));
  ASSERT_EQ(create_directory(0, longest.c_str(), longest.c_str(), nullptr), 0);
  const Bytes& q = fake().requests.back().request;
  // 6 is the length word, subfunction, handle and two length bytes. The word itself holds 4 + 255
  // + 255 = 514, or 0x0202, so both of its bytes are in use.
  ASSERT_EQ(q.size(), 6u + 255u + 255u);
  EXPECT_EQ(q[0] | (q[1] << 8), 4 + 255 + 255);
  EXPECT_EQ(q[4], 255);
  EXPECT_EQ(q[5 + 255], 255);
  EXPECT_EQ(q.back(), 'A');
}

TEST_F(ShellServices, VolumeInfoCountsAndFullWidthName) {
  Bytes reply(28, 0);
  reply[0] = 0x00, reply[1] = 0x01;                        // count 1
  reply[4] = 0x12, reply[5] = 0x34;                        // free blocks
  std::memcpy(reply.data() + 10, "ABCDEFGHIJKLMNOP", 16);  // all 16 bytes, no zero
  // This count begins right after the name field, which covers bytes 10 to 25, so a name copied
  // too far would pick up 0xBE.
  reply[26] = 0xBE, reply[27] = 0xEF;                      // count 7
  fake_shell_reply(0, reply);
  char name[17];
  uint16_t sectors_per_block = 0, free_blocks = 0, removable = 0;
  ASSERT_EQ(get_volume_info(4, name, &sectors_per_block, nullptr, &free_blocks, nullptr, nullptr,
                            &removable),
            0);
  EXPECT_EQ(only_request().request, (Bytes{0x02, 0x00, kVolumeInfo, 0x04}));
  EXPECT_EQ(only_request().reply_length, 28);
  EXPECT_STREQ(name, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(sectors_per_block, 1);
  EXPECT_EQ(free_blocks, 0x1234);
  EXPECT_EQ(removable, 0xBEEF);
}

TEST_F(ShellServices, CallWithoutOutputsStillSends) {
  fake_shell_reply(0, Bytes(28, 0xEE));
  EXPECT_EQ(get_volume_info(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fake().requests.size(), 1u);
}

// A last_update of 3 July 1991, 14:05:08 in the packed layout.
constexpr uint32_t kJuly1991 = 0x16E370A4u;

TEST_F(ShellServices, ScanFileInfoFieldsAndAStoredSequence) {
  Bytes reply(94, 0);
  reply[0] = 0x12, reply[1] = 0x34;                                        // sequence as stored
  std::memcpy(reply.data() + 2, "PICTURE", 7);                             // name
  reply[16] = kAttributeArchiveNeeded;                                     // attributes
  reply[17] = 0x80;                                                        // extended attributes
  reply[18] = 0x01, reply[21] = 0x02;                                      // value D
  reply[22] = 0x16, reply[23] = 0xE3;                                      // creation date
  reply[24] = 0x16, reply[25] = 0xE4;                                      // last access date
  // 0x16E3 is year 11 from 1980, month 7, day 3; 0x70A4 is hour 14, minute 5 and 4 two-second
  // steps, so 8 seconds.
  reply[26] = 0x16, reply[27] = 0xE3, reply[28] = 0x70, reply[29] = 0xA4;  // last update
  reply[33] = 0x01;                                                        // owner id 1
  reply[34] = 0x16, reply[35] = 0xE2;                                      // archived at, date half
  fake_shell_reply(0, reply);

  // FF FF starts a scan. The two bytes are an opaque mark, sent and stored in the same order with
  // no addition, unlike the sequence of scan_directory.
  uint8_t sequence[2] = {0xFF, 0xFF};
  char name[15];
  uint8_t attributes = 0, extended = 0;
  uint32_t data_length = 0, last_update = 0, archived_at = 0, owner = 0;
  uint16_t created = 0, accessed = 0;
  ASSERT_EQ(scan_file_info(0, "SYS:PUBLIC/MAC/*", 0, sequence, name, &attributes, &extended,
                           &data_length, &created, &accessed, &last_update, &archived_at, &owner),
            0);
  const RecordedRequest& first = fake().requests[0];
  EXPECT_EQ(first.request,
            cat({{22, 0x00, kScanFileInfo, 0xFF, 0xFF, 0x00, 0x00, 16}, text("SYS:PUBLIC/MAC/*")}));
  EXPECT_EQ(first.reply_length, 94);
  EXPECT_EQ(sequence[0], 0x12);
  EXPECT_EQ(sequence[1], 0x34);
  EXPECT_STREQ(name, "PICTURE");
  EXPECT_EQ(attributes, kAttributeArchiveNeeded);
  EXPECT_EQ(extended, 0x80);
  EXPECT_EQ(data_length, 0x01000002u);
  EXPECT_EQ(created, 0x16E3);
  EXPECT_EQ(accessed, 0x16E4);
  EXPECT_EQ(last_update, kJuly1991);
  EXPECT_EQ(owner, 1u);
  EXPECT_EQ(archived_at, 0x16E20000u);

  scan_file_info(0, "SYS:PUBLIC/MAC/*", 6, sequence, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(fake().requests[1].request[3], 0x12);
  EXPECT_EQ(fake().requests[1].request[4], 0x34);
  EXPECT_EQ(fake().requests[1].request[6], 0x06);

  scan_file_info(0, "SYS:*", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr);
  EXPECT_EQ(fake().requests[2].request[3], 0xFF);
  EXPECT_EQ(fake().requests[2].request[4], 0xFF);
}

TEST_F(ShellServices, ScanFileInfoNameIsCutAtFourteen) {
  Bytes reply(94, 0);
  // The name field covers bytes 2 to 15 with no zero in it, so the text must end by the cut; one
  // byte more would append 0x33.
  std::memset(reply.data() + 2, 'N', 14);
  reply[16] = 0x33;  // the attributes byte right after the name field
  fake_shell_reply(0, reply);
  char name[15];
  ASSERT_EQ(scan_file_info(0, "SYS:*", 0, nullptr, name, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(std::string(name), std::string(14, 'N'));
}

TEST_F(ShellServices, SetFileInfoLayoutWithZeroGaps) {
  fake_shell_reply(0);
  // The arguments after the path are search attributes, attributes, extended attributes, creation,
  // access, last update, archived at and owner. On the wire the owner comes before the archived
  // time, and the handle, search attributes and path come last.
  ASSERT_EQ(set_file_info(0, "SYS:A/B/C.DAT", 0x06, 0x01, 0x80, 0x16E3, 0x16E4, kJuly1991,
                          0x16E50102u, 0x01020304u),
            0);
  ASSERT_EQ(fake().requests.size(), 1u);
  const Bytes& q = fake().requests[0].request;
  // 84 fixed bytes, counting the length word and the path's length byte, plus 13 characters. The
  // length word leaves out its own two bytes, hence 82 + 13 = 95 below.
  ASSERT_EQ(q.size(), 84u + 13u);
  EXPECT_EQ(q[0], 82 + 13);
  EXPECT_EQ(q[1], 0x00);
  EXPECT_EQ(q[2], kSetFileInfo);
  EXPECT_EQ(q[3], 0x01);
  EXPECT_EQ(q[4], 0x80);
  // The block from byte 3 has the layout of the scan reply from byte 16, so these four zeros stand
  // where the reply has the data length, for which this call has no argument.
  for (int i = 5; i <= 8; ++i) EXPECT_EQ(q[i], 0) << i;
  EXPECT_EQ(Bytes(q.begin() + 9, q.begin() + 13), (Bytes{0x16, 0xE3, 0x16, 0xE4}));
  EXPECT_EQ(Bytes(q.begin() + 13, q.begin() + 17), (Bytes{0x16, 0xE3, 0x70, 0xA4}));
  EXPECT_EQ(Bytes(q.begin() + 17, q.begin() + 21), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(Bytes(q.begin() + 21, q.begin() + 25), (Bytes{0x16, 0xE5, 0x01, 0x02}));
  // The rest of the block, 56 bytes, has no argument behind it and must go out as zeros.
  for (int i = 25; i <= 80; ++i) EXPECT_EQ(q[i], 0) << i;
  EXPECT_EQ(q[81], 0x00);  // handle
  EXPECT_EQ(q[82], 0x06);  // search attributes
  EXPECT_EQ(q[83], 13);
  EXPECT_EQ(Bytes(q.begin() + 84, q.end()), text("SYS:A/B/C.DAT"));
  EXPECT_EQ(fake().requests[0].reply_length, 0);
}

TEST_F(ShellServices, SetFileInfoLengthWordForTwelveCharacters) {
  fake_shell_reply(0);
  set_file_info(0, "SYS:ABCD.EFG", 6, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(fake().requests[0].request[0], 0x5E);
  EXPECT_EQ(fake().requests[0].request[1], 0x00);
}

TEST_F(ShellServices, ConnectionInfo) {
  Bytes reply(62, 0);
  reply[0] = 0x00, reply[1] = 0x00, reply[2] = 0x00, reply[3] = 0x2A;  // object id 42
  reply[4] = 0x00, reply[5] = 0x01;                                    // type 1
  // The name field runs from byte 6 to 53, 48 bytes, which is why the buffer below has 49.
  std::memcpy(reply.data() + 6, "SUPERVISOR", 10);
  for (int i = 0; i < 7; ++i) reply[54 + i] = static_cast<uint8_t>(0x60 + i);
  fake_shell_reply(0, reply);
  char name[49];
  uint16_t type = 0;
  uint32_t id = 0;
  uint8_t login_time[7] = {};
  ASSERT_EQ(get_connection_info(5, name, &type, &id, login_time), 0);
  EXPECT_EQ(only_request().request, (Bytes{0x02, 0x00, kConnectionInfo, 0x05}));
  EXPECT_EQ(only_request().reply_length, 62);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(type, 1);
  EXPECT_STREQ(name, "SUPERVISOR");
  EXPECT_EQ(Bytes(login_time, login_time + 7), (Bytes{0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66}));
}

TEST_F(ShellServices, ReadPropertyValueRequestAndReply) {
  Bytes reply(130, 0);
  // Each value byte equals its index, so checking the first and the last catches a shifted copy;
  // the two flag bytes follow at 128 and 129.
  for (int i = 0; i < 128; ++i) reply[i] = static_cast<uint8_t>(i);
  reply[128] = 0xEE;
  reply[129] = 0xFF;
  fake_shell_reply(0, reply);
  uint8_t value[128] = {};
  uint8_t more_segments = 0, property_flags = 0;
  ASSERT_EQ(read_property_value("FS1", 4, "NET_ADDRESS", 1, value, &more_segments, &property_flags),
            0);
  const RecordedRequest& r = only_request();
  EXPECT_EQ(r.code, kFileService);
  // The object type 4 goes out high byte first as 00 04, between the subfunction and the counted
  // object name; segment 1 stands before the counted property name. 1 + 2 + 1 + 3 + 1 + 1 + 11 =
  // 20, or 0x14.
  EXPECT_EQ(r.request, cat({{0x14, 0x00, kReadPropertyValue, 0x00, 0x04, 0x03},
                            text("FS1"),
                            {0x01, 0x0B},
                            text("NET_ADDRESS")}));
  EXPECT_EQ(r.reply_length, 130);
  EXPECT_EQ(value[0], 0);
  EXPECT_EQ(value[127], 127);
  EXPECT_EQ(more_segments, 0xEE);
  EXPECT_EQ(property_flags, 0xFF);
}

TEST_F(ShellServices, TextTooLongForItsLengthByteIsNotSent) {
  std::string long_path(256, 'A');
  uint8_t rights = 0x11;
  EXPECT_NE(get_effective_rights(0, long_path.c_str(), &rights), 0);
  EXPECT_NE(set_file_info(0, long_path.c_str(), 6, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_NE(read_property_value("FS1", 4, long_path.c_str(), 1, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(fake().requests.empty());
  EXPECT_EQ(rights, 0x11);
  // 255 characters still fit.
  fake_shell_reply(0, {0x01});
  std::string longest(255, 'A');
  EXPECT_EQ(get_effective_rights(0, longest.c_str(), &rights), 0);
  EXPECT_EQ(fake().requests.back().request.size(), 5u + 255u);
}

}  // namespace

namespace {

// A reply name that fills its field without a zero byte comes back as a text
// of the field's width, and nothing of the field after it.
TEST_F(ShellServices, FullNameFieldsAreCutAtTheirWidth) {
  // Longer than the longest of the three replies, 94 bytes, and N throughout, so a copy past a
  // field would make the text longer rather than end at a zero.
  Bytes reply(130, 'N');
  fake_shell_reply(0, reply);
  char subdirectory[17], file[15], object[49];
  ASSERT_EQ(scan_directory(0, "SYS:*", nullptr, subdirectory, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(scan_file_info(0, "SYS:*", 0, nullptr, file, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(get_connection_info(1, object, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(subdirectory), std::string(16, 'N'));
  EXPECT_EQ(std::string(file), std::string(14, 'N'));
  EXPECT_EQ(std::string(object), std::string(48, 'N'));
}

}  // namespace
