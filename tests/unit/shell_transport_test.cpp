// Request framing, byte order, the drive information call, server names and
// the rule that a failed request writes no output.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "request_codes.h"
#include "shell/mac_services.h"
#include "shell/services.h"
#include "shell/transport.h"

namespace {

using namespace request_code;

using Bytes = std::vector<uint8_t>;

// The tests count recorded requests from zero, so the fake goes in anew before each test body.
class ShellTransport : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_platform(); }
};

TEST_F(ShellTransport, SwapsTurnByteOrderAround) {
  EXPECT_EQ(swap16(0x0102), 0x0201);
  // The top bit is set here, so a shift that carried the sign along would show up as FFFFh instead
  // of 00FFh.
  EXPECT_EQ(swap16(0xFF00), 0x00FF);
  // Bytes 00h 01h 02h 03h, least significant first, become 03h 02h 01h 00h.
  EXPECT_EQ(swap32(0x03020100u), 0x00010203u);
  EXPECT_EQ(swap32(swap32(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST_F(ShellTransport, ShellRequestLengthWordIsLittleEndianCountAfterIt) {
  // scan_file_info with a 15-character path has 20 bytes after its subfunction.
  fake_shell_reply(0xFF);
  // The outputs can all be null because the reply code FFh fails the call. The request is recorded
  // even so, and it is the only thing looked at.
  scan_file_info(0, "SYS:PUBLIC/A.BC", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(fake().requests.size(), 1u);
  const RecordedRequest& r = fake().requests[0];
  EXPECT_EQ(r.kind, RequestKind::kShell);
  EXPECT_EQ(r.code, kFileService);
  // The length word does not count itself: 2 bytes for the word, 1 for the subfunction and 20
  // after it make 23. The word therefore holds 21, or 15h, with the low byte first.
  ASSERT_EQ(r.request.size(), 23u);
  EXPECT_EQ(r.request[0], 0x15);
  EXPECT_EQ(r.request[1], 0x00);
  EXPECT_EQ(r.request[2], kScanFileInfo);
}

TEST_F(ShellTransport, FunctionRequestLengthWordIsBigEndianAndWholeLengthPassed) {
  fake_function_reply(0, {1, 2, 3, 4});
  EntryId entry;
  ASSERT_EQ(mac_get_entry_id(1, 0, "SYS:", &entry), 0);
  ASSERT_EQ(fake().requests.size(), 1u);
  const RecordedRequest& r = fake().requests[0];
  EXPECT_EQ(r.kind, RequestKind::kServerFunction);
  EXPECT_EQ(r.code, kMacFunction);
  // Here 9 bytes go out and the length word inside them says 7, again leaving out its own 2 bytes.
  // The high byte comes first, the reverse of the shell request order, so mixing up the two
  // framings would send 0700h.
  ASSERT_EQ(r.request.size(), 9u);  // the whole length handed to the call
  EXPECT_EQ(r.request[0], 0x00);
  EXPECT_EQ(r.request[1], 0x07);
  // The reply room asked for matches the four bytes the fake answers with.
  EXPECT_EQ(r.reply_length, 4);
}

TEST_F(ShellTransport, ShellRequestPassesItsCodeThrough) {
  // Framed by hand, since shell_request is called directly: a length word of 1, low byte first,
  // then the subfunction as the one byte it counts.
  uint8_t request[3] = {1, 0, kDeallocHandle};
  uint8_t reply[2] = {0, 0};
  fake_shell_reply(0x9C);
  // The completion code comes back untranslated, so callers compare it with the completion_code
  // constants directly.
  EXPECT_EQ(shell_request(kDirectoryService, request, reply), completion_code::kInvalidPath);
  fake_shell_reply(0);
  EXPECT_EQ(shell_request(kDirectoryService, request, reply), 0);
}

TEST_F(ShellTransport, ConnectionCallsReachTheShell) {
  // Default 3, own number 17 and preferred 2 all differ, so a getter that read the wrong value
  // could not pass.
  fake().default_connection = 3;
  fake().connection_number = 17;
  set_preferred_connection(2);
  EXPECT_EQ(get_preferred_connection(), 2);
  EXPECT_EQ(get_default_connection(), 3);
  EXPECT_EQ(get_connection_number(), 17);
  // A single entry shows that the three getters made no selection of their own.
  EXPECT_EQ(fake().preferred_selections, Bytes{2});
}

// Says which of the two output places a case passes; the other one is passed as null.
struct DriveInfoCase {
  const char* name;
  bool want_connection;
  bool want_handle;
};

class GetDriveInfo : public ShellTransport, public ::testing::WithParamInterface<DriveInfoCase> {};

TEST_P(GetDriveInfo, ReadsTheTableOnlyWhenAConnectionPlaceIsGiven) {
  const DriveInfoCase& c = GetParam();
  int table_reads = 0;
  int info_calls = 0;
  fake().drive_connections[5] = 2;
  // The hooks hold references to the counters on this test's stack, so they must not be called
  // once the test body has returned.
  fake().drive_connection_table = [&]() -> const uint8_t* {
    ++table_reads;
    return fake().drive_connections;
  };
  // The hook writes through handle without a check. get_drive_info must therefore hand over a real
  // place even when its own caller passed null for the handle.
  fake().get_directory_info = [&](uint16_t drive, uint8_t* handle) -> uint8_t {
    ++info_calls;
    // EXPECT rather than ASSERT, because ASSERT returns with no value and would not compile in a
    // lambda that returns uint8_t.
    EXPECT_EQ(drive, 5);
    *handle = 0x41;
    return kDrivePermanent;
  };
  // 99 is neither the table's 2 nor the hook's 41h, so an untouched place can be told from a
  // written one.
  ConnectionId connection = 99;
  DirHandle handle = 99;
  uint16_t flags = get_drive_info(5, c.want_connection ? &connection : nullptr,
                                  c.want_handle ? &handle : nullptr);
  EXPECT_EQ(flags, kDrivePermanent);
  EXPECT_EQ(info_calls, 1);  // always asked
  EXPECT_EQ(table_reads, c.want_connection ? 1 : 0);
  EXPECT_EQ(connection, c.want_connection ? 2 : 99);
  EXPECT_EQ(handle, c.want_handle ? 0x41 : 99);
}

INSTANTIATE_TEST_SUITE_P(OutPlaces, GetDriveInfo,
                         ::testing::Values(DriveInfoCase{"both", true, true},
                                           DriveInfoCase{"handle_only", false, true},
                                           DriveInfoCase{"connection_only", true, false},
                                           DriveInfoCase{"neither", false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Zero flags leave both places with their old contents, so a caller must look at the flags before
// using either value.
TEST_F(ShellTransport, DriveBeyondTheTablesReadsAsNotInUse) {
  ConnectionId connection = 7;
  DirHandle handle = 7;
  EXPECT_EQ(get_drive_info(32, &connection, &handle), 0);
  EXPECT_EQ(connection, 7);
  EXPECT_EQ(handle, 7);
}

TEST_F(ShellTransport, ServerNameOfConnectionOneAndOfTheDefault) {
  std::strcpy(reinterpret_cast<char*>(fake().server_names), "FS1");
  // Names lie in entries of 48 bytes and connections count from 1, so connection n starts at (n -
  // 1) * 48. Connection 2 is at byte 48.
  std::strcpy(reinterpret_cast<char*>(fake().server_names + 48), "FS2");
  char name[48] = "x";
  get_server_name(1, name);
  EXPECT_STREQ(name, "FS1");
  fake().default_connection = 2;
  // Connection 0 stands for the default one, here 2, so the second entry is read.
  get_server_name(0, name);
  EXPECT_STREQ(name, "FS2");
}

TEST_F(ShellTransport, ServerNameIsCutToItsRoomAndEmptyForNoConnection) {
  std::memset(fake().server_names, 'A', 48);  // no NUL in the entry
  // Left without a value on purpose: the ending NUL must come from get_server_name. The 48 bytes
  // of the entry become 47 characters and that NUL.
  char name[48];
  get_server_name(1, name);
  EXPECT_EQ(std::strlen(name), 47u);
  fake().default_connection = 0;  // the shell reports no default connection
  // The buffer still holds 47 letters from the call above, so the empty string proves that
  // something was written.
  get_server_name(0, name);
  EXPECT_STREQ(name, "");
}

TEST_F(ShellTransport, LengthPrefixedTextAndItsLimit) {
  uint8_t out[300];
  // The result is the number of bytes written, the count byte included: 1 + 3 for "SYS", and 1 for
  // empty text.
  EXPECT_EQ(put_length_prefixed(out, "SYS"), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{3, 'S', 'Y', 'S'}));
  EXPECT_EQ(put_length_prefixed(out, ""), 1);
  EXPECT_EQ(out[0], 0);
  std::string longest(255, 'a');
  EXPECT_EQ(put_length_prefixed(out, longest.c_str()), 256);
  EXPECT_EQ(out[0], 255);
  // A marker for the refused case. A length of 256 does not fit the count byte and would wrap to
  // 0, so the text must be turned down before the first byte is stored.
  out[0] = 0x77;
  std::string too_long(256, 'a');
  EXPECT_EQ(put_length_prefixed(out, too_long.c_str()), -1);
  EXPECT_EQ(out[0], 0x77);
}

// A failed request returns its code and leaves every output as it was.
struct FailingCall {
  const char* name;
  // The wide return type lets one comparison serve services whatever the width of the code they
  // return.
  std::function<uint16_t()> call;
};

class FailedRequest : public ShellTransport, public ::testing::WithParamInterface<FailingCall> {};

// These places sit at namespace scope so that the lambdas below can reach them without a capture.
// Only g_block and g_info are refilled before a case; the others keep their value, so a write by
// one case would also fail later cases in the same run.
uint8_t g_byte = 0xA5;
uint16_t g_word = 0xA5A5;
uint32_t g_long = 0xA5A5A5A5u;
char g_text[64] = "unchanged";
uint8_t g_sequence[2] = {0x12, 0x34};
uint8_t g_block[128];
MacFileInfo g_info;
EntryId g_entry = {{9, 9, 9, 9}};

TEST_P(FailedRequest, ReturnsTheCodeAndWritesNothing) {
  // Both kinds of reply are set to fail, so a case need not say whether its service uses a shell
  // request or a server function.
  fake_shell_reply(0xFE);
  fake_function_reply(0xFE);
  std::memset(g_block, 0x5A, sizeof g_block);
  std::memset(&g_info, 0x5A, sizeof g_info);
  EXPECT_EQ(GetParam().call(), 0xFE);
  EXPECT_EQ(g_byte, 0xA5);
  EXPECT_EQ(g_word, 0xA5A5);
  EXPECT_EQ(g_long, 0xA5A5A5A5u);
  EXPECT_STREQ(g_text, "unchanged");
  EXPECT_EQ(g_sequence[0], 0x12);
  EXPECT_EQ(g_sequence[1], 0x34);
  // ASSERT stops at the first changed byte instead of reporting each one.
  for (uint8_t b : g_block) ASSERT_EQ(b, 0x5A);
  // Compared byte by byte, which also catches a write to a field that this test does not know by
  // name.
  const uint8_t* info = reinterpret_cast<const uint8_t*>(&g_info);
  for (size_t i = 0; i < sizeof g_info; ++i) ASSERT_EQ(info[i], 0x5A);
  EXPECT_EQ(g_entry.bytes[0], 9);
}

// A service added here should write only to the places checked above, or check its own outputs
// inside the lambda. One variable may stand for several outputs, since a write through any of them
// shows.
INSTANTIATE_TEST_SUITE_P(
    Services, FailedRequest,
    ::testing::Values(
        FailingCall{"rights", [] { return get_effective_rights(0, "SYS:PUBLIC", &g_byte); }},
        FailingCall{"volume_number", [] { return get_volume_number("SYS", &g_byte); }},
        FailingCall{
            "scan_directory",
            [] { return scan_directory(0, "SYS:*", &g_word, g_text, &g_long, &g_long, &g_byte); }},
        FailingCall{"alloc_temp",
                    [] { return alloc_temp_dir_handle(0, "SYS:", '[', &g_byte, &g_byte); }},
        FailingCall{"volume_info",
                    [] {
                      return get_volume_info(1, g_text, &g_word, &g_word, &g_word, &g_word, &g_word,
                                             &g_word);
                    }},
        FailingCall{"scan_file_info",
                    [] {
                      return scan_file_info(0, "SYS:*", 0, g_sequence, g_text, &g_byte, &g_byte,
                                            &g_long, &g_word, &g_word, &g_long, &g_long, &g_long);
                    }},
        FailingCall{"connection_info",
                    [] { return get_connection_info(1, g_text, &g_word, &g_long, g_block); }},
        FailingCall{"property",
                    [] {
                      return read_property_value("FS1", 4, "NET_ADDRESS", 1, g_block, &g_byte,
                                                 &g_byte);
                    }},
        FailingCall{"mac_entry_id", [] { return mac_get_entry_id(1, 0, "SYS:", &g_entry); }},
        FailingCall{"mac_create",
                    [] {
                      // The name is length-prefixed: a count of 1, then its one character. g_entry
                      // is both input and output of this call, so its old value has to survive the
                      // failure.
                      const uint8_t name[] = {1, 'A'};
                      return mac_create_file(1, 0, &g_entry, 0, g_block, name, &g_entry);
                    }},
        FailingCall{"mac_file_info",
                    [] {
                      return mac_get_file_info(1, 0, &g_entry, 0xFFFF, nullptr, sizeof g_info,
                                               &g_info);
                    }},
        FailingCall{"mac_open_fork",
                    [] {
                      // The handle is local to this lambda and out of reach of the shared test
                      // body, so it is filled and checked here before the code is passed on.
                      ServerFileHandle handle;
                      std::memset(&handle, 0x5A, sizeof handle);
                      uint16_t code = mac_open_fork(1, 0, &g_entry, 1, 1, nullptr, g_block, &g_long,
                                                    &handle, &g_word);
                      EXPECT_EQ(handle.bytes[0], 0x5A);
                      return code;
                    }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
