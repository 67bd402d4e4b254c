// The parser's guards and connection handling against a scripted workstation,
// and the two small helpers. The full table runs against the stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "paths/path_parse.h"
#include "request_codes.h"
#include "shell/transport.h"

namespace {

// Drive F (5) a server drive on connection 2 (FS2), handle 7 on volume SYS,
// current directory taken from cwd_f; drive C (2) local and current.
class Parser : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    fake().preferred_connection = 0;
    fake().default_connection = 1;
    std::strcpy(reinterpret_cast<char*>(fake().server_names), "FS1");
    // Names lie 48 bytes apart with connection 1 first, so connection n is at (n - 1) * 48 and FS2
    // at offset 48 belongs to connection 2.
    std::strcpy(reinterpret_cast<char*>(fake().server_names + 48), "FS2");
    fake().drive_connections[5] = 2;
    fake().current_drive = 2;
    // A preferred connection wins over the default one. That is how "f:x" yields FS2: while
    // connection 2 is selected this returns 2, and once the selection is back at 0 it returns 1,
    // FS1.
    fake().get_default_connection = [] {
      return fake().preferred_connection != 0 ? fake().preferred_connection : uint8_t{1};
    };
    fake().get_directory_info = [](uint16_t drive, uint8_t* handle) -> uint8_t {
      if (drive == 5) {
        *handle = 7;
        return kDrivePermanent;
      }
      return drive == 2 ? kDriveLocal : 0;
    };
    fake().shell_request = [this](uint8_t, const uint8_t* request, uint8_t* reply) -> uint8_t {
      // Byte 2 of a request is its function code. Anything but the volume information request is
      // refused, so an unexpected request shows up as a failure.
      if (request[2] != request_code::kVolumeInfo) return 0xFF;
      // The zeros end the name, which starts at reply offset 12. A 16-character name fills offsets
      // 12 to 27 and still has zeros at 28 and 29.
      std::memset(reply + 2, 0, 28);
      std::memcpy(reply + 12, volume_name.data(), volume_name.size());
      return volume_code;
    };
    // Drives count from 1 here, as DOS does for this call, but from 0 in get_directory_info. F is
    // therefore 6 here and 5 there, and C is 3 here and 2 there. Code 15 is the DOS error for an
    // invalid drive.
    fake().dos_getcwd = [this](uint8_t drive, char* buffer) -> uint16_t {
      if (drive == 6) {
        std::strcpy(buffer, cwd_f.c_str());
        return 0;
      }
      if (drive == 3) {
        buffer[0] = '\0';
        return 0;
      }
      return 15;
    };
  }

  uint16_t parse(const std::string& text) {
    // The outputs are members and outlive a call, so they are preset to "?"; otherwise a text left
    // by an earlier parse could pass for this one's result.
    std::strcpy(server, "?");
    std::strcpy(volume, "?");
    std::strcpy(path, "?");
    return parse_path_spec(text.c_str(), server, volume, path);
  }

  std::string volume_name = "SYS";
  uint8_t volume_code = 0;
  std::string cwd_f = "PUBLIC\\MAC";
  char server[kServerNameSize];
  char volume[kVolumeNameSize];
  char path[kPathSize];
};

TEST_F(Parser, DriveOfAServerSelectsItsConnectionAndSetsTheOldOneBack) {
  // F's current directory PUBLIC\MAC is put before the relative "x", backslashes become slashes
  // and letters go to upper case, giving PUBLIC/MAC/X.
  ASSERT_EQ(parse("f:x"), 0);
  EXPECT_STREQ(server, "FS2");  // the default connection while F's is preferred
  EXPECT_STREQ(volume, "SYS");
  EXPECT_STREQ(path, "PUBLIC/MAC/X");
  // Connection 2 is selected for the drive's requests, then the earlier value 0 is put back,
  // meaning no preference.
  EXPECT_EQ(fake().preferred_selections, (std::vector<uint8_t>{2, 0}));

  fake().preferred_selections.clear();
  ASSERT_EQ(parse("sys:x"), 0);  // no drive: no selection
  EXPECT_STREQ(server, "FS1");
  EXPECT_TRUE(fake().preferred_selections.empty());
}

TEST_F(Parser, FailuresGiveTheirCodesAndSetTheConnectionBack) {
  // The volume request fails after F's connection has been selected, so this covers the way out on
  // which the selection must still be undone.
  volume_code = 0x98;
  EXPECT_EQ(parse("f:x"), 0x98);  // the volume information request's code
  EXPECT_EQ(fake().preferred_connection, 0);
  volume_code = 0;
  EXPECT_EQ(parse("q:x"), 15);  // Q has no current directory: the DOS error code
  EXPECT_EQ(fake().preferred_connection, 0);
}

TEST_F(Parser, RefusedInput) {
  const std::string too_long_cwd(63, 'D');
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"sys:" + std::string(124, 'a'), "128 characters"},
      {std::string(48, 's') + "/sys:x", "server of 48 characters"},
      {"abcdefghijklmnop:x", "volume of 16 characters"},
      {"a/b/c:x", "volume holding a separator"},
      {"[:x", "drive letter after Z"},
      {"1:x", "drive letter not a letter"},
      {"f:..abc", "dots followed by a name"},
      {"f:x/...y", "dots followed by a name, further on"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text), kPathSpecRefused) << c.why;
    EXPECT_EQ(fake().preferred_connection, 0) << c.why;
  }
  // Exactly at the limits: accepted.
  EXPECT_EQ(parse("sys:" + std::string(123, 'a')), 0);
  EXPECT_EQ(std::strlen(path), 123u);
  // One character less than the refused cases in both parts: 47 for the server and 15 for the
  // volume, which leaves room for the ending zero.
  EXPECT_EQ(parse(std::string(47, 's') + "/abcdefghijklmno:x"), 0);
  EXPECT_EQ(std::strlen(server), 47u);
  EXPECT_STREQ(volume, "ABCDEFGHIJKLMNO");
}

TEST_F(Parser, PathBeyondItsRoomIsRefusedNotCut) {
  cwd_f = std::string(63, 'D');
  // The limit holds for the joined path and not just for the typed text: "f:" and 64 letters is a
  // short input, yet with the 63-character directory and the slash it comes to 128.
  EXPECT_EQ(parse("f:" + std::string(63, 'x')), 0);  // 63 + "/" + 63 = 127
  EXPECT_EQ(std::strlen(path), 127u);
  EXPECT_EQ(parse("f:" + std::string(64, 'x')), kPathSpecRefused);
}

TEST_F(Parser, SixteenCharacterVolumeOfADriveIsRefused) {
  // Here the volume name comes from the server's reply instead of the typed text, and the
  // 15-character limit must hold for it too.
  volume_name = "ABCDEFGHIJKLMNOP";
  EXPECT_EQ(parse("f:x"), kPathSpecRefused);
  volume_name = "ABCDEFGHIJKLMNO";
  EXPECT_EQ(parse("f:x"), 0);
  EXPECT_STREQ(volume, "ABCDEFGHIJKLMNO");
}

TEST(SplitServerPrefix, Cases) {
  struct Case {
    const char* text;
    const char* server;
    const char* rest;
  } cases[] = {
      {"FS1/SYS:PUBLIC", "FS1", "SYS:PUBLIC"},
      {"FS1\\SYS:PUBLIC", "FS1", "SYS:PUBLIC"},
      {"SYS:PUBLIC/A", "", "SYS:PUBLIC/A"},
      {"PUBLIC/A", "", "PUBLIC/A"},  // no ":": never a server
      {"/SYS:X", "", "SYS:X"},       // an empty server name
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char server[kServerNameSize] = "?";
    const char* rest = split_server_prefix(c.text, server);
    EXPECT_STREQ(server, c.server) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
    // On const char pointers EXPECT_EQ compares addresses, so passing null for the server must
    // give the very same position in the text, with the name simply not stored.
    EXPECT_EQ(split_server_prefix(c.text, nullptr), rest) << c.text;
  }
  std::string long_name = std::string(60, 'S') + "/SYS:X";
  char server[kServerNameSize];
  // The server name is cut to its room, but the rest is still found behind the separator, after
  // all 60 characters.
  EXPECT_STREQ(split_server_prefix(long_name.c_str(), server), "SYS:X");
  EXPECT_EQ(std::strlen(server), kServerNameSize - 1);  // never past its room
}

TEST(UpcaseText, OnlyAToZ) {
  // '`' and '{' are the ASCII neighbours of 'a' and 'z', and the bytes from 80h up are negative
  // where char is signed; none of them may change.
  char text[] = "abz AZ 09 {`} \x80\xe9\xff";
  EXPECT_EQ(upcase_text(text), 17u);
  EXPECT_STREQ(text, "ABZ AZ 09 {`} \x80\xe9\xff");
  char empty[] = "";
  EXPECT_EQ(upcase_text(empty), 0u);
}

}  // namespace
