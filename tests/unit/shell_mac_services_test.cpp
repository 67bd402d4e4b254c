// Macintosh file services: request layouts, the file information record, the
// fork open with its handle conversion, and the preferred connection put back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "request_codes.h"
#include "shell/mac_services.h"

namespace {

using namespace request_code;

using Bytes = std::vector<uint8_t>;

// The ending zero is left out, as paths and names travel with a length byte instead.
Bytes text(const char* s) {
  return Bytes(s, s + std::strlen(s));
}

class MacServices : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    // A nonzero selection that the services' own connection arguments avoid, so one that is not
    // put back shows.
    fake().preferred_connection = 2;
  }
  const RecordedRequest& request(size_t i) {
    EXPECT_LT(i, fake().requests.size());
    // EXPECT_LT only records a failure and goes on, so at() is needed: it throws on a missing
    // request where [] would read past the end.
    return fake().requests.at(i);
  }
};

// Each service's request as sent, byte for byte, and the reply room it gives.
struct Layout {
  const char* name;
  // The call is stored as a function and run inside the test, because the parameter list is built
  // before the fake platform is installed.
  std::function<void()> call;
  Bytes request;
  uint16_t reply_length;
};

Bytes with_path(uint8_t handle, const char* path) {
  const Bytes p = text(path);
  // The length counts the function code, the handle, the path's length byte and the path:
  // "SYS:PUBLIC" has 10 characters, so 13.
  Bytes q = {0x00, static_cast<uint8_t>(3 + p.size()), kMacEntryId, handle,
             static_cast<uint8_t>(p.size())};
  q.insert(q.end(), p.begin(), p.end());
  return q;
}

Bytes create_request() {
  // 32h is 50: function code, volume, 4 bytes of directory id and one flag make 7, then 32 bytes
  // of Finder information and 11 for the counted name.
  Bytes q = {0x00, 0x32, kMacCreateFile, 0x05, 0x11, 0x22, 0x33, 0x44, 1};
  for (int i = 0; i < 32; ++i) q.push_back(static_cast<uint8_t>(0x80 + i));
  // The escape ends before 'L', which is no hex digit, so this is the length byte 10 followed by
  // ten characters.
  const Bytes name = text("\x0aLong name!");
  q.insert(q.end(), name.begin(), name.end());
  return q;
}

// Named in test listings by the case.
void PrintTo(const Layout& c, std::ostream* out) {
  *out << c.name;
}

// MacServices is already a Test, so the parameter comes from WithParamInterface. TestWithParam
// would bring in Test a second time.
class MacRequestLayout : public MacServices, public ::testing::WithParamInterface<Layout> {};

TEST_P(MacRequestLayout, AsSent) {
  // 118 zero bytes are as long as the full file information reply built below, so one canned reply
  // serves all the services.
  fake_function_reply(0, Bytes(118, 0));
  GetParam().call();
  ASSERT_EQ(fake().requests.size(), 1u);
  EXPECT_EQ(request(0).request, GetParam().request);
  EXPECT_EQ(request(0).reply_length, GetParam().reply_length);
}

INSTANTIATE_TEST_SUITE_P(
    Services, MacRequestLayout,
    ::testing::Values(
        Layout{"EntryIdOfTheVolumeRoot",
               [] {
                 EntryId entry{};
                 mac_get_entry_id(1, 0, "SYS:", &entry);
               },
               Bytes{0x00, 0x07, kMacEntryId, 0x00, 0x04, 'S', 'Y', 'S', ':'}, 4},
        // The path is sent without its server prefix, and only that is dropped.
        Layout{"EntryIdDropsTheServer", [] { mac_get_entry_id(1, 7, "FS1/SYS:PUBLIC", nullptr); },
               with_path(7, "SYS:PUBLIC"), 4},
        Layout{"EntryIdDropsTheServerAfterABackslash",
               [] { mac_get_entry_id(1, 7, "FS1\\SYS:PUBLIC", nullptr); },
               with_path(7, "SYS:PUBLIC"), 4},
        // Its ":" comes before any "/": no server part.
        Layout{"EntryIdOfAVolumePath", [] { mac_get_entry_id(1, 7, "SYS:PUBLIC/A", nullptr); },
               with_path(7, "SYS:PUBLIC/A"), 4},
        Layout{"EntryIdOfAPathWithoutAVolume", [] { mac_get_entry_id(1, 7, "PUBLIC/A", nullptr); },
               with_path(7, "PUBLIC/A"), 4},
        Layout{"CreateFileWithATenCharacterName",
               [] {
                 uint8_t finder[32];
                 // Bytes from 80h up, each different, show that the Finder information is copied
                 // in order and without change.
                 for (int i = 0; i < 32; ++i) finder[i] = static_cast<uint8_t>(0x80 + i);
                 const uint8_t name[] = {10, 'L', 'o', 'n', 'g', ' ', 'n', 'a', 'm', 'e', '!'};
                 EntryId directory{{0x11, 0x22, 0x33, 0x44}};
                 EntryId created{};
                 mac_create_file(3, 0x05, &directory, 1, finder, name, &created);
               },
               create_request(), 4},
        Layout{"FileInfo",
               [] {
                 EntryId entry{{1, 2, 3, 4}};
                 MacFileInfo record;
                 // FFFFh is sent as the two-byte mask, and the null path as a length byte of 0,
                 // which makes 9 bytes: 1 + 1 + 4 + 2 + 1.
                 mac_get_file_info(1, 0x03, &entry, 0xFFFF, nullptr, sizeof record, &record);
               },
               Bytes{0x00, 0x09, kMacFileInfo, 0x03, 1, 2, 3, 4, 0xFF, 0xFF, 0x00},
               kMacFileInfoReplyLength},
        Layout{"OpenFork",
               [] {
                 EntryId entry{{5, 6, 7, 8}};
                 const uint8_t name[] = {3, 'A', 'B', 'C'};
                 uint32_t value = 0;
                 // The length 0Ch is 12: function code, volume, 4 bytes of entry id, fork, access
                 // and the counted name of 4. The reply room of 14 is two 4-byte values and the
                 // 6-byte server handle.
                 mac_open_fork(4, 0x02, &entry, kForkResource, kAccessWrite, name, nullptr, &value,
                               nullptr, nullptr);
               },
               Bytes{0x00, 0x0C, kMacOpenFork, 0x02, 5, 6, 7, 8, kForkResource, kAccessWrite, 3,
                     'A', 'B', 'C'},
               14}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MacServices, EntryIdAndCreatedIdFromTheReply) {
  fake_function_reply(0, {0xDE, 0xAD, 0xBE, 0xEF});
  EntryId entry{};
  ASSERT_EQ(mac_get_entry_id(1, 0, "SYS:", &entry), 0);
  // An entry id stays in the order in which it came, as four bytes and not as a number, so it can
  // be sent back unchanged.
  EXPECT_EQ(Bytes(entry.bytes, entry.bytes + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  fake_function_reply(0, {0x00, 0x00, 0x00, 0x63});
  EntryId created{};
  // Finder information, name and created id may each be null; the first two are null here and the
  // reply's id is still stored.
  ASSERT_EQ(mac_create_file(3, 0x05, &entry, 1, nullptr, nullptr, &created), 0);
  EXPECT_EQ(Bytes(created.bytes, created.bytes + 4), (Bytes{0x00, 0x00, 0x00, 0x63}));
}

Bytes file_info_reply() {
  Bytes r(118, 0);
  for (int i = 0; i < 8; ++i) r[i] = static_cast<uint8_t>(0xA0 + i);
  r[8] = 0x01, r[9] = 0x02;
  // Numbers in the reply have the high byte first: 00 00 12 34 is 1234h, 4660, and 00 01 00 00
  // below is 10000h, 65536.
  r[10] = 0x00, r[11] = 0x00, r[12] = 0x12, r[13] = 0x34;  // data fork 4660
  r[14] = 0x00, r[15] = 0x01, r[16] = 0x00, r[17] = 0x00;  // resource fork 65536
  // Seven two-byte dates fill offsets 18 to 31. The value goes in the low byte, so date i reads as
  // i + 1; swapped bytes would give 256 times that.
  for (int i = 0; i < 7; ++i) r[18 + 2 * i + 1] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 32; ++i) r[32 + i] = static_cast<uint8_t>(i);
  std::memset(r.data() + 64, 'L', 32);  // a 32-character long name, no zero
  r[96] = 0x00, r[97] = 0x00, r[98] = 0x00, r[99] = 0x09;
  std::memcpy(r.data() + 100, "PICTURE.PCT", 11);
  r[112] = 0xAB, r[113] = 0xCD;
  return r;
}

TEST_F(MacServices, FileInfoRecord) {
  fake_function_reply(0, file_info_reply());
  EntryId entry{{1, 2, 3, 4}};
  MacFileInfo info;
  // The record starts as 5Ah throughout, so a field the service fails to fill cannot pass as a
  // zero or as a correct value.
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(mac_get_file_info(1, 0x03, &entry, 0xFFFF, nullptr, sizeof info, &info), 0);
  EXPECT_EQ(Bytes(info.entry_id, info.entry_id + 4), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(Bytes(info.parent_id, info.parent_id + 4), (Bytes{0xA4, 0xA5, 0xA6, 0xA7}));
  EXPECT_EQ(info.attributes, 0x0102);
  EXPECT_EQ(info.data_fork_length, 4660u);
  EXPECT_EQ(info.resource_fork_length, 65536u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(info.dates[i], i + 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(info.finder_info[i], i);
  // The reply's long name uses all 32 bytes and has no zero. The string ends after 32 characters
  // only if the record has room for one more and a zero was stored there.
  EXPECT_EQ(std::string(info.long_name), std::string(32, 'L'));
  EXPECT_EQ(info.owner_id, 9u);
  EXPECT_STREQ(info.short_name, "PICTURE.PCT");
  EXPECT_EQ(info.parent_rights, 0xABCD);
}

TEST_F(MacServices, FileInfoFillsNoMoreThanTheRoomGiven) {
  fake_function_reply(0, file_info_reply());
  EntryId entry{{1, 2, 3, 4}};
  MacFileInfo info;
  std::memset(&info, 0x5A, sizeof info);
  // A room of 4 bytes covers the entry id alone. The parent id follows it directly and must keep
  // its 5Ah, as must the short name further on.
  ASSERT_EQ(mac_get_file_info(1, 0, &entry, 0xFFFF, nullptr, 4, &info), 0);
  EXPECT_EQ(info.entry_id[0], 0xA0);
  EXPECT_EQ(info.parent_id[0], 0x5A);
  EXPECT_EQ(info.short_name[0], 0x5A);
}

Bytes open_reply() {
  // The layout is 4 bytes of id, the 32-bit value 00 00 01 00, which is 256, and the server's
  // 6-byte handle.
  return {0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x01, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66};
}

TEST_F(MacServices, OpenForkOutputsAndTheConversionBlock) {
  fake_function_reply(0, open_reply());
  fake().handle_from_server_handle = [](const uint8_t*, uint8_t* dos_handle) -> uint16_t {
    *dos_handle = 0xC8;
    return 0;
  };
  EntryId entry{{5, 6, 7, 8}};
  const uint8_t name[] = {3, 'A', 'B', 'C'};
  // One place for the two 4-byte outputs, as the walks pass it.
  uint32_t both = 0;
  ServerFileHandle server_handle{};
  uint16_t dos_handle = 0;
  // The first two outputs point at the same variable, so the order of storing matters: the id
  // bytes go in first and the number replaces them. The other way round, the caller would be left
  // with 0A 0B 0C 0D.
  ASSERT_EQ(mac_open_fork(4, 0x02, &entry, kForkResource, kAccessWrite, name,
                          reinterpret_cast<uint8_t*>(&both), &both, &server_handle, &dos_handle),
            0);
  EXPECT_EQ(both, 256u);  // the 32-bit value in host order is stored last
  EXPECT_EQ(Bytes(server_handle.bytes, server_handle.bytes + 6),
            (Bytes{0x61, 0x62, 0x63, 0x64, 0x65, 0x66}));
  EXPECT_EQ(dos_handle, 0xC8);
  // Request 0 is the fork open and request 1 the conversion. The conversion block holds the
  // connection, the access, the 6 handle bytes and the 256 from the reply, again with the high
  // byte first.
  const RecordedRequest& block = request(1);
  EXPECT_EQ(block.kind, RequestKind::kHandleConversion);
  EXPECT_EQ(block.request,
            (Bytes{4, kAccessWrite, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x00, 0x00, 0x01, 0x00}));
}

// The fork open's handle conversion: asked for or not, converted or failed.
struct ForkOpenCase {
  const char* name;
  bool handle_asked;
  uint16_t conversion_code;  // what the conversion answers
  uint16_t result;
  // The requests count below includes the conversion, so it is 2 when a handle is asked for and 1
  // otherwise.
  uint16_t dos_handle;  // 7777h: left as it was
  size_t requests;
};

// Named in test listings by the case.
void PrintTo(const ForkOpenCase& c, std::ostream* out) {
  *out << c.name;
}

class MacForkOpen : public MacServices, public ::testing::WithParamInterface<ForkOpenCase> {};

TEST_P(MacForkOpen, ConversionOnTheGivenConnection) {
  const ForkOpenCase& c = GetParam();
  fake_function_reply(0, open_reply());
  // Stays 0 when the conversion is not run, which is what the case without a handle expects.
  uint8_t during = 0;
  fake().handle_from_server_handle = [&](const uint8_t*, uint8_t* dos_handle) -> uint16_t {
    during = fake().preferred_connection;
    // A failing conversion writes nothing, so 7777h must survive in the caller's variable.
    if (c.conversion_code == 0) *dos_handle = 0xC8;
    return c.conversion_code;
  };
  EntryId entry{};
  uint32_t value = 0;
  ServerFileHandle handle;
  uint16_t dos_handle = 0x7777;
  EXPECT_EQ(
      mac_open_fork(4, 0, &entry, 0, 1, nullptr, nullptr, &value,
                    c.handle_asked ? &handle : nullptr, c.handle_asked ? &dos_handle : nullptr),
      c.result);
  // The value comes from the open's reply and is there even when the conversion fails afterwards
  // with code 4.
  EXPECT_EQ(value, 256u);
  EXPECT_EQ(dos_handle, c.dos_handle);
  EXPECT_EQ(fake().requests.size(), c.requests);
  // The conversion runs while the fork's connection is selected; the one
  // before is put back.
  EXPECT_EQ(during, c.handle_asked ? 4 : 0);
  EXPECT_EQ(fake().preferred_connection, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, MacForkOpen,
    ::testing::Values(ForkOpenCase{"Converted", true, 0, 0, 0xC8, 2},
                      ForkOpenCase{"ConversionFailsWithItsCode", true, 4, 4, 0x7777, 2},
                      ForkOpenCase{"NoHandleAskedNoConversion", false, 0, 0, 0x7777, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MacServices, HandleConversionBlock) {
  uint8_t seen[12] = {};
  fake().handle_from_server_handle = [&](const uint8_t* block, uint8_t* dos_handle) -> uint16_t {
    std::memcpy(seen, block, 12);
    *dos_handle = 0xFE;
    return 0;
  };
  ServerFileHandle handle{{1, 2, 3, 4, 5, 6}};
  uint16_t dos_handle = 0;
  // The connection 0107h is wider than its one-byte field, and its low byte 07h is what goes into
  // the block. The value 11223344h is written high byte first, whatever the host's own order.
  ASSERT_EQ(handle_from_server_handle(0x0107, kAccessRead, &handle, 0x11223344u, &dos_handle), 0);
  EXPECT_EQ(Bytes(seen, seen + 12), (Bytes{0x07, 1, 1, 2, 3, 4, 5, 6, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(dos_handle, 0xFE);
}

// Every Macintosh service puts the preferred connection back, failed or not.
struct MacCall {
  const char* name;
  std::function<uint16_t()> call;
};

class MacConnectionRestored : public MacServices, public ::testing::WithParamInterface<MacCall> {};

TEST_P(MacConnectionRestored, AfterSuccessAndFailure) {
  // The failing round matters most: a return taken straight after the refused request would leave
  // connection 6 selected.
  for (uint8_t code : {uint8_t{0}, uint8_t{0xFF}}) {
    fake().preferred_connection = 2;
    fake().preferred_selections.clear();
    fake_function_reply(code, Bytes(118, 0));
    fake().handle_from_server_handle = [](const uint8_t*, uint8_t* h) -> uint16_t {
      *h = 9;
      return 0;
    };
    // The result is ignored, because the other tests cover the codes and this one looks at the
    // selection alone.
    GetParam().call();
    EXPECT_EQ(fake().preferred_connection, 2) << "code " << int(code);
    // Exactly two selections are expected: 6 for the service, then 2 again. The fork open's
    // conversion must therefore run inside the same selection and not make one of its own.
    EXPECT_EQ(fake().preferred_selections, (Bytes{6, 2})) << "code " << int(code);
  }
}

// At namespace scope, so the lambdas below can use it without a capture and it still exists when
// the tests run them.
EntryId g_entry{};

INSTANTIATE_TEST_SUITE_P(
    Services, MacConnectionRestored,
    ::testing::Values(
        MacCall{"entry_id", [] { return mac_get_entry_id(6, 0, "SYS:", nullptr); }},
        MacCall{"create",
                [] { return mac_create_file(6, 0, &g_entry, 0, nullptr, nullptr, nullptr); }},
        MacCall{"file_info",
                [] {
                  MacFileInfo record;
                  return mac_get_file_info(6, 0, &g_entry, 0xFFFF, nullptr, sizeof record, &record);
                }},
        MacCall{"open_fork",
                [] {
                  uint32_t v;
                  ServerFileHandle h;
                  uint16_t d;
                  // Both handle outputs are given, so a successful open goes on to the conversion
                  // and its path is covered as well.
                  return mac_open_fork(6, 0, &g_entry, 1, 1, nullptr, nullptr, &v, &h, &d);
                }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MacServices, TooLongPathIsRefusedWithoutSelectingOrSending) {
  // The path length travels in a single byte, whose highest value is 255; 256 would be sent as 0.
  // The call must fail before a request goes out.
  std::string path(256, 'A');
  EXPECT_NE(mac_get_entry_id(1, 0, path.c_str(), nullptr), 0);
  EXPECT_TRUE(fake().requests.empty());
  EXPECT_EQ(fake().preferred_connection, 2);
}

}  // namespace
