// Server system files and the look at a file for Macintosh data, over faked server replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/mac_file_look.h"
#include "fake_platform.h"
#include "request_codes.h"

namespace {

using namespace request_code;

TEST(ServerSystemFile, NamesIgnoringCase) {
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"NET$BIND.SYS", true}, {"Net$Msg.Sys", true},    {"DIRSTAMP.SYS", true},
      {"net$spl.que", true},  {"NET$BVAL.QUE", true},   {"net$bind.bak", false},
      {"NET$BIND.SY", false}, {"NET$BIND.SYSX", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_server_system_file(c.name), c.expected) << c.name;
  }
}

struct MacInfo {
  uint32_t resource_fork_length;
  const char* long_name;
  const char* dos_name;
  const char* type;
  const char* creator;
};

constexpr uint8_t kConnection = 3;
constexpr uint8_t kHandle = 9;

class MacFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    volume_info_code = 0;
    file_info_code = 0;
    volume_name.clear();
    fake().preferred_connection = 1;
    fake().shell_request = [this](uint8_t service, const uint8_t* request,
                                  uint8_t* reply) -> uint8_t {
      EXPECT_EQ(fake().preferred_connection, kConnection);
      if (service != kDirectoryService) return 0xFF;
      if (request[2] == kVolumeInfo) {
        if (volume_info_code != 0) return volume_info_code;
        std::memset(reply + 2, 0, 28);
        std::memcpy(reply + 12, "SYS", 3);
        return 0;
      }
      if (request[2] == kVolumeNumber) {
        volume_name.assign(reinterpret_cast<const char*>(request + 4), request[3]);
        reply[2] = 2;
        return 0;
      }
      return 0xFF;
    };
    fake().server_function = [this](uint8_t function, const uint8_t* request, uint16_t,
                                    uint8_t* reply, uint16_t reply_length) -> uint8_t {
      EXPECT_EQ(function, kMacFunction);
      if (request[2] == kMacEntryId) {
        std::memcpy(reply, "\x01\x02\x03\x04", 4);
        return 0;
      }
      if (request[2] == kMacFileInfo) {
        if (file_info_code != 0) return file_info_code;
        EXPECT_EQ(reply_length, 118);
        std::memset(reply, 0, reply_length);
        const uint32_t r = info.resource_fork_length;
        reply[14] = static_cast<uint8_t>(r >> 24);
        reply[15] = static_cast<uint8_t>(r >> 16);
        reply[16] = static_cast<uint8_t>(r >> 8);
        reply[17] = static_cast<uint8_t>(r);
        std::memcpy(reply + 32, info.type, std::strlen(info.type));
        std::memcpy(reply + 36, info.creator, std::strlen(info.creator));
        std::memcpy(reply + 64, info.long_name, std::strlen(info.long_name));
        std::memcpy(reply + 100, info.dos_name, std::strlen(info.dos_name));
        return 0;
      }
      return 0xFF;
    };
  }

  MacInfo info = {0, "README", "README", "", ""};
  uint8_t volume_info_code = 0;
  uint8_t file_info_code = 0;
  std::string volume_name;
};

TEST_F(MacFileTest, DecisionTable) {
  const struct {
    MacInfo info;
    uint16_t expected;
  } cases[] = {
      {{0, "README", "README", "TEXT", "mdos"}, 0}, {{0, "README", "README", "TEXT", "MDOS"}, 0},
      {{0, "README", "README", "TEXT", "ttxt"}, 1}, {{0, "Readme", "README", "", ""}, 1},
      {{0, "README", "README", "", ""}, 0},         {{1, "README", "README", "TEXT", "mdos"}, 1},
      {{1, "README", "README", "", ""}, 1},         {{0, "README", "README", "", "x"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.info.long_name << " " << c.info.creator << " "
                                    << c.info.resource_fork_length);
    SetUp();
    info = c.info;
    EXPECT_EQ(is_macintosh_file(kConnection, kHandle, "README"), c.expected);
    EXPECT_EQ(volume_name, "SYS");
    EXPECT_EQ(fake().preferred_connection, 1);
  }
}

TEST_F(MacFileTest, FailedRequestGivesItsCodeAndRestoresTheConnection) {
  volume_info_code = 0x98;
  EXPECT_EQ(is_macintosh_file(kConnection, kHandle, "README"), 0x98);
  EXPECT_EQ(fake().preferred_connection, 1);

  SetUp();
  file_info_code = 0x9C;
  EXPECT_EQ(is_macintosh_file(kConnection, kHandle, "README"), 0x9C);
  EXPECT_EQ(fake().preferred_connection, 1);
}

}  // namespace

namespace {

TEST_F(MacFileTest, APathOnALocalDriveIsNoMacintoshFile) {
  fake().get_directory_info = [](uint16_t drive, uint8_t*) -> uint8_t {
    return drive == 2 ? 0x80 : 0x00;
  };
  fake().dos_getcwd = [](uint8_t, char* buffer) -> uint16_t {
    buffer[0] = '\0';
    return 0;
  };
  EXPECT_EQ(is_macintosh_file(kConnection, 0, "C:/DATA/README"), 0);
  EXPECT_EQ(fake().preferred_connection, 1);
  for (const RecordedRequest& r : fake().requests) {
    EXPECT_NE(r.kind, RequestKind::kServerFunction);
  }
}

TEST_F(MacFileTest, AServerPathIsSplitForItsVolume) {
  fake().shell_request = [this](uint8_t, const uint8_t* request, uint8_t* reply) -> uint8_t {
    if (request[2] == kVolumeNumber) {
      volume_name.assign(reinterpret_cast<const char*>(request + 4), request[3]);
      reply[2] = 2;
      return 0;
    }
    return 0xFF;
  };
  std::memcpy(fake().server_names, "FS1", 3);  // the default connection's server
  info = {0, "Picture", "PICTURE", "", ""};
  EXPECT_EQ(is_macintosh_file(kConnection, 0, "VOL2:PUBLIC/PICTURE"), 1);
  EXPECT_EQ(volume_name, "VOL2");
  EXPECT_EQ(fake().preferred_connection, 1);
}

}  // namespace
