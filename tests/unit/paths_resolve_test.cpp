// The attachment test and drive mapping against a scripted workstation: result
// codes, which handle is freed, and the preferred connection put back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "frontend/run_state.h"
#include "paths/resolve.h"
#include "request_codes.h"
#include "shell/transport.h"

namespace {

using namespace request_code;

using Bytes = std::vector<uint8_t>;

// What get_directory_info answers for one drive. The tests preset entries, and a handle allocation
// overwrites them.
struct Drive {
  uint8_t flags;
  uint8_t handle;
};

// A workstation with two servers: FS1 on connection 1, FS2 on connection 3
// (slot 2 unused but holding FS1's address, so it must be skipped).
class DriveMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    fake().preferred_connection = 1;
    // Slots count from 0 and connections from 1, so slot 0 is connection 1 and slot 2 is
    // connection 3.
    set_address(0, 0x11, true);
    set_address(1, 0x22, false);
    set_address(2, 0x22, true);
    fake().get_directory_info = [this](uint16_t drive, uint8_t* handle) -> uint8_t {
      *handle = drives[drive].handle;
      return drives[drive].flags;
    };
    fake().shell_request = [this](uint8_t, const uint8_t* request, uint8_t* reply) -> uint8_t {
      return answer(request, reply);
    };
  }

  void set_address(int slot, uint8_t fill, bool in_use) {
    // A connection entry takes 32 bytes: the in-use mark at offset 0 and a 10-byte address from
    // offset 2. One repeated fill byte is enough to tell the servers apart.
    uint8_t* entry = fake().connections + slot * 32;
    entry[0] = in_use ? 1 : 0;
    std::memset(entry + 2, fill, 10);
  }

  // The shell's side: property reads, handle allocation and release.
  uint8_t answer(const uint8_t* request, uint8_t* reply) {
    uint8_t subfunction = request[2];
    if (subfunction == kReadPropertyValue) {
      // The object name is counted, not zero-ended: its length is in byte 5 and its characters
      // start at byte 6. The reply repeats the fill byte used by set_address, so an address taken
      // from it equals the one in the connection table.
      std::string object(reinterpret_cast<const char*>(request + 6), request[5]);
      if (object == "FS1")
        std::memset(reply + 2, 0x11, 128);
      else if (object == "FS2")
        std::memset(reply + 2, 0x22, 128);
      else if (object == "GONE")
        std::memset(reply + 2, 0x99, 128);
      else
        return property_code;
      return 0;
    }
    if (subfunction == kAllocPermanentHandle || subfunction == kAllocTemporaryHandle) {
      // A refused allocation returns before anything is recorded or changed, so the list of
      // allocations stays empty and the drive keeps its old handle.
      if (alloc_code != 0) return alloc_code;
      allocations.push_back({subfunction, request[3], request[4],
                             std::string(reinterpret_cast<const char*>(request + 6), request[5]),
                             fake().preferred_connection});
      // The letter gives the index: 'G' is 6, and '[', which follows 'Z', is 26.
      int drive = request[4] - 'A';
      // The drive's old handle and connection are lost from here on. Code that frees the old
      // handle afterwards must have read both before it allocated.
      drives[drive] = {subfunction == kAllocPermanentHandle ? kDrivePermanent : kDriveTemporary,
                       next_handle};
      fake().drive_connections[drive] = fake().preferred_connection;
      reply[2] = next_handle++;
      return 0;
    }
    if (subfunction == kDeallocHandle) {
      // The connection selected at the moment of release is kept with the handle, since a handle
      // number means something only on the connection it came from.
      freed.push_back({request[3], fake().preferred_connection});
      return 0;
    }
    return 0xFF;
  }

  struct Allocation {
    uint8_t subfunction, base, letter;
    std::string path;
    uint8_t connection;
  };
  struct Freed {
    uint8_t handle, connection;
  };

  Drive drives[32] = {};
  uint8_t next_handle = 40;
  // The answer for an object name that is not one of the three known servers. A test sets it to
  // choose the failure code.
  uint8_t property_code = 0xFC;
  uint8_t alloc_code = 0;
  std::vector<Allocation> allocations;
  std::vector<Freed> freed;
};

// Code FEh comes through unchanged, while 96h is turned into FCh. F8h means the address was read
// but no connection in use has it.
TEST_F(DriveMapping, FindServerConnectionCodes) {
  struct Case {
    const char* server;
    uint8_t property_code;
    uint8_t result;
    ConnectionId connection;
  } cases[] = {
      {"FS1", 0, 0x00, 1},      {"FS2", 0, 0x00, 3},  // slot 2 holds the address but is not in use
      {"GONE", 0, 0xF8, 77},                          // read, but no connection has the address
      {"NONE", 0xFE, 0xFE, 77}, {"NONE", 0x96, 0xFC, 77},
  };
  for (const Case& c : cases) {
    property_code = c.property_code;
    // 77 is no real connection, so finding it afterwards proves that a failed search leaves the
    // output alone.
    ConnectionId connection = 77;
    EXPECT_EQ(find_server_connection(c.server, &connection), c.result) << c.server;
    EXPECT_EQ(connection, c.connection) << c.server;
  }
}

TEST_F(DriveMapping, DriveNumbersOutOfRange) {
  // The highest valid drive number is 31. The limit holds for the drive and for the base drive
  // alike, and both are refused before any handle is asked for.
  EXPECT_EQ(map_drive(32, kNoBaseDrive, "SYS:", false), 0xFB);
  EXPECT_EQ(map_drive(26, 32, "SYS:", false), 0xFB);
  EXPECT_EQ(map_drive(26, 0xFE, "SYS:", false), 0xFB);
  EXPECT_TRUE(allocations.empty());
}

TEST_F(DriveMapping, LocalCase) {
  drives[2] = {kDriveLocal, 0};  // C
  drives[3] = {kDriveLocal, 0};  // D
  std::vector<std::string> changes;
  uint16_t chdir_code = 0;
  fake().dos_chdir = [&](const char* path) -> uint16_t {
    changes.push_back(path);
    return chdir_code;
  };
  // The path is given to DOS with the drive's letter in front, "C:/TMP", so the change applies to
  // C whichever drive is current.
  EXPECT_EQ(map_drive(2, kNoBaseDrive, "/TMP", false), 0x00);
  EXPECT_EQ(map_drive(2, kNoBaseDrive, "C:/TMP", false), 0x00);  // base drive from the letter
  EXPECT_EQ(map_drive(2, 3, "/TMP", false), 0xF6);               // another local base drive
  EXPECT_EQ(map_drive(2, kNoBaseDrive, "D:/TMP", false), 0xF6);
  chdir_code = 3;
  // DOS answers 3, path not found, but the caller gets the general FFh.
  EXPECT_EQ(map_drive(2, kNoBaseDrive, "/NOSUCH", false), 0xFF);
  // Five calls leave three changes: the two with D as base drive are refused before DOS is asked.
  EXPECT_EQ(changes, (std::vector<std::string>{"C:/TMP", "C:/TMP", "C:/NOSUCH"}));
  EXPECT_TRUE(allocations.empty());
}

TEST_F(DriveMapping, ProbeFreesAPreviousTemporaryHandleEvenOnTheSameConnection) {
  ASSERT_EQ(map_drive(kProbeDrive, kNoBaseDrive, "SYS:PUBLIC", false), 0x00);
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].subfunction, kAllocTemporaryHandle);
  EXPECT_EQ(allocations[0].base, 0);
  EXPECT_EQ(allocations[0].letter, '[');
  EXPECT_EQ(allocations[0].path, "SYS:PUBLIC");
  EXPECT_TRUE(freed.empty());  // nothing was mapped before

  // The first mapping got handle 40 and this one gets 41. Freeing 40 means the old handle was
  // noted before the allocation replaced it.
  ASSERT_EQ(map_drive(kProbeDrive, kNoBaseDrive, "SYS:ARCHIVE", false), 0x00);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].handle, 40);
  EXPECT_EQ(freed[0].connection, 1);
  EXPECT_EQ(fake().preferred_connection, 1);
}

TEST_F(DriveMapping, PermanentHandleKeptOnTheSameConnectionFreedOnAnother) {
  drives[6] = {kDrivePermanent, 9};  // G, permanent on connection 1
  fake().drive_connections[6] = 1;
  // G already has a permanent handle on connection 1 and the new path stays on that connection, so
  // nothing is freed.
  ASSERT_EQ(map_drive(6, kNoBaseDrive, "SYS:A", true), 0x00);
  EXPECT_EQ(allocations.back().subfunction, kAllocPermanentHandle);
  EXPECT_TRUE(freed.empty());

  drives[7] = {kDrivePermanent, 12};  // H, permanent on connection 1, remapped to FS2
  fake().drive_connections[7] = 1;
  // The server prefix is dropped from the path sent, and it moves the allocation to connection 3.
  // Handle 12 lives on connection 1, so the selection has to go back there for the release; on
  // connection 3 the number 12 would name some other handle.
  ASSERT_EQ(map_drive(7, kNoBaseDrive, "FS2/VOL:B", true), 0x00);
  EXPECT_EQ(allocations.back().connection, 3);
  EXPECT_EQ(allocations.back().path, "VOL:B");
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].handle, 12);
  EXPECT_EQ(freed[0].connection, 1);  // freed on the connection it lived on
  EXPECT_EQ(fake().preferred_connection, 1);
}

TEST_F(DriveMapping, BaseDriveOnAnotherServerGivesBaseHandleZero) {
  drives[5] = {kDrivePermanent, 7};  // F on FS1
  fake().drive_connections[5] = 1;
  // "PUBLIC" has no volume, so it counts from F's handle 7 on F's connection. With FS2 named,
  // handle 7 would be meaningless there, and base 0 goes with the full VOL:X path.
  ASSERT_EQ(map_drive(kProbeDrive, 5, "PUBLIC", false), 0x00);
  EXPECT_EQ(allocations.back().base, 7);
  EXPECT_EQ(allocations.back().connection, 1);
  ASSERT_EQ(map_drive(kProbeDrive, 5, "FS2/VOL:X", false), 0x00);
  EXPECT_EQ(allocations.back().base, 0);
  EXPECT_EQ(allocations.back().connection, 3);
}

TEST_F(DriveMapping, FailuresReturnTheirCodesAndPutTheConnectionBack) {
  property_code = 0xFE;
  EXPECT_EQ(map_drive(kProbeDrive, kNoBaseDrive, "NONE/SYS:X", false), 0xFE);
  alloc_code = 0x9C;
  // The server is found, so connection 3 is already selected when the allocation fails; the next
  // check shows 1 put back.
  EXPECT_EQ(map_drive(kProbeDrive, kNoBaseDrive, "FS2/SYS:X", false), 0x9C);
  EXPECT_EQ(fake().preferred_connection, 1);
  EXPECT_TRUE(allocations.empty());
  EXPECT_TRUE(freed.empty());
  // The refusal's exact code is left open here: the test asks for no more than a nonzero result
  // for a 48-character server name.
  std::string long_server(48, 'S');
  EXPECT_NE(map_drive(kProbeDrive, kNoBaseDrive, (long_server + "/SYS:X").c_str(), false), 0);
}

}  // namespace

namespace {

// Resolution's refusals that the stand-in's workstation cannot show.
TEST(Resolution, VolumeWithoutAServerIsNotTakenForADrive) {
  install_fake_platform();
  fake().default_connection = 0;  // attached to no server: no server name
  // Drive S is local and every change of directory succeeds.
  fake().get_directory_info = [](uint16_t drive, uint8_t*) -> uint8_t {
    // Drive 18 is S, the first letter of "sys:". A resolver that took the volume name for a drive
    // letter would find a local drive here and succeed.
    return drive == 18 ? kDriveLocal : 0;
  };
  fake().dos_chdir = [](const char*) -> uint16_t { return 0; };
  fake().dos_getcwd = [](uint8_t, char* buffer) -> uint16_t {
    buffer[0] = '\0';
    return 0;
  };
  RunState run{};
  PathSpec spec;
  EXPECT_EQ(resolve_path_spec(run, "sys:x", 0, &spec), RunStep::kEndsRunTold);
  // rfind with position 0 can match at the start only, so this asks that the output begins with
  // the message, whatever follows it.
  EXPECT_EQ(fake().console_output.rfind("Path specification sys:x not found\n\a", 0), 0u);
}

}  // namespace
