// The workstation shell over real file servers: its tables, connection
// selection, the drive mappings it learns from handle requests, server names
// in DOS calls, the fork handle conversion and the server file copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/server/mac_file_maker.h"
#include "platform/shell/shell_state.h"
#include "request_codes.h"
#include "standin_fixture.h"

namespace {

using namespace request_code;
using standin_test::TempWorkstation;

// Drive numbers count from 0 at 'A', as the drive tables and dos_set_drive take them. The tables
// have 32 entries, so numbers past 'Z' are drives too: '[' - 'A' is 26 and ']' - 'A' is 28, which
// are the letters the allocation test binds. Calls that take 0 for the current drive need these
// numbers plus one.
constexpr int kDriveC = 2, kDriveF = 5, kDriveG = 6, kProbe = 26, kArchiveDrive = 28;

// Starts a workstation with two servers and one local drive, then drives the shell only through
// the Platform function record in p_. The helpers build the raw request bytes, so a test states
// names, handles and offsets while the layouts stay in one place. Most helpers send no server
// name: the preferred connection, or failing that the current drive, decides which server answers.
class ShellTest : public ::testing::Test {
 protected:
  // The order matters: FS1 is added first and so becomes slot 0, connection 1, and FS2 becomes
  // connection 2, numbers the tests rely on. Servers, directories and drives are all set up before
  // start(), and p_ is taken only after it has succeeded.
  void SetUp() override {
    auto& fs1 = ws_.add_server("FS1", {"SYS", "VOL2"});
    fs1.free_limit["VOL2"] = 60000;
    ws_.add_server("FS2", {"SYS"}).mac = false;
    ws_.make_dir("FS1/SYS/ARCHIVE");
    ws_.make_dir("FS2/SYS/OTHER");
    ws_.map_server_drive('F', "FS1", "SYS", "PUBLIC");
    ws_.map_server_drive('G', "FS2", "SYS");
    ws_.map_server_drive('V', "FS1", "VOL2");
    ws_.map_local_drive('C', "c");
    ws_.config.current_drive = 'F';
    std::string error;
    ASSERT_TRUE(ws_.start(&error)) << error;
    p_ = ws_.record();
  }

  // E2h 12h/13h: a directory handle for a path, bound to a drive letter.
  uint8_t allocate(uint8_t subfunction, uint8_t letter, const std::string& path, uint8_t* handle) {
    // The first two bytes are the length of what follows them, low byte first: subfunction, a
    // zero, the letter, the path length and the path. "SYS:ARCHIVE" has 11 characters, so the
    // length is 4 + 11 = 15. Only the low byte is filled, which limits the path to 251 characters.
    std::vector<uint8_t> request = {
        static_cast<uint8_t>(4 + path.size()), 0, subfunction, 0, letter,
        static_cast<uint8_t>(path.size())};
    request.insert(request.end(), path.begin(), path.end());
    // The reply buffer begins with its own length word, here 2, so the answer's first byte, the
    // new handle, lands at index 2.
    uint8_t reply[4] = {2, 0, 0, 0};
    uint8_t code = p_->shell_request(kDirectoryService, request.data(), reply);
    // The caller's handle is written only on success; after a failure it keeps its earlier value.
    if (code == 0 && handle != nullptr) *handle = reply[2];
    return code;
  }
  // The request carries just the handle number, so it goes to whichever server is selected at the
  // time. A test that changed the preferred connection must select the handle's own server again
  // first.
  uint8_t deallocate(uint8_t handle) {
    uint8_t request[4] = {2, 0, kDeallocHandle, handle};
    uint8_t reply[2] = {0, 0};
    return p_->shell_request(kDirectoryService, request, reply);
  }
  // Returns the drive's flag byte: 0x01 permanent, 0x02 temporary, 0x80 local, 0x00 not in use.
  // The handle goes to a throwaway byte when the caller does not want it.
  uint8_t flags(int drive, uint8_t* handle = nullptr) {
    uint8_t ignored = 0;
    return p_->get_directory_info(static_cast<uint16_t>(drive), handle ? handle : &ignored);
  }
  // Takes 0 for the current drive and 1 for A. The buffer starts as "x", so an empty result proves
  // that the call wrote the root's empty text and did not leave the buffer alone.
  std::string cwd(uint8_t drive_with_default) {
    char buffer[64] = "x";
    EXPECT_EQ(p_->dos_getcwd(drive_with_default, buffer), 0);
    return buffer;
  }
  // Small pieces, so that reads cross their ends.
  std::string read_all(uint16_t handle) { return standin_test::read_all(p_, handle, 5); }
  // Writes both forks straight into the server's host directory, without going through the shell,
  // so a test can begin with a file that already has its "._" companion.
  void make_mac_file(const std::string& dir, const std::string& name, const std::string& data,
                     const std::string& resource) {
    uint8_t finder[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't'};
    std::string error;
    ASSERT_TRUE(
        kestrix::write_mac_file(ws_.make_dir(dir), name, data, resource, finder, false, &error))
        << error;
  }
  // get_volume_number, mac_get_entry_id and mac_open_fork, then B400h: a DOS
  // handle on one fork of a file, on the preferred connection.
  uint16_t open_fork(const std::string& volume, const std::string& path, uint8_t fork,
                     uint8_t access, uint8_t* dos_handle) {
    // The length word, low byte first, covers the subfunction, the name length and the name: for
    // "SYS" it is 2 + 3 = 5. The volume number comes back at index 2, behind the reply's own
    // length word.
    std::vector<uint8_t> volume_request = {static_cast<uint8_t>(2 + volume.size()), 0,
                                           kVolumeNumber, static_cast<uint8_t>(volume.size())};
    volume_request.insert(volume_request.end(), volume.begin(), volume.end());
    uint8_t volume_reply[3] = {1, 0, 0};
    if (uint8_t code = p_->shell_request(kDirectoryService, volume_request.data(), volume_reply))
      return code;
    std::string full = volume + ":" + path;
    // Requests sent through server_function have their length high byte first, the reverse of the
    // shell_request layout above. It counts the subfunction, a zero, the name length and the name,
    // so "SYS:PUBLIC/PICT" gives 3 + 15 = 18. The entry is found by its full path, volume name
    // included.
    std::vector<uint8_t> id_request = {0, static_cast<uint8_t>(3 + full.size()), kMacEntryId, 0,
                                       static_cast<uint8_t>(full.size())};
    id_request.insert(id_request.end(), full.begin(), full.end());
    uint8_t entry[4] = {};
    if (uint8_t code = p_->server_function(kMacFunction, id_request.data(),
                                           static_cast<uint16_t>(id_request.size()), entry, 4))
      return code;
    // Eleven bytes in all, of which the length counts the nine behind it. The four entry bytes are
    // passed on in the order they arrived. Callers use fork 1 for the resource fork, with access 1
    // to read it and 2 to write it.
    uint8_t open_request[11] = {
        0,        9,        kMacOpenFork, volume_reply[2], entry[0], entry[1],
        entry[2], entry[3], fork,         access,          0};
    uint8_t open_reply[14] = {};
    if (uint8_t code = p_->server_function(kMacFunction, open_request, 11, open_reply, 14))
      return code;
    // The conversion block holds the connection, the access byte, the six-byte server handle from
    // reply offset 8 and the four bytes from reply offset 4. A server handle means something only
    // on the server that gave it, so the connection must be the one that the requests above went
    // to.
    uint8_t block[12] = {p_->get_default_connection(), access};
    std::memcpy(block + 2, open_reply + 8, 6);
    std::memcpy(block + 8, open_reply + 4, 4);
    return p_->handle_from_server_handle(block, dos_handle);
  }
  // Packs the 16-byte copy block: source handle at 0, destination handle at 2, source offset at 4,
  // destination offset at 8 and count at 12. Both offsets are explicit, so earlier reads through a
  // handle do not matter to the copy.
  uint8_t copy(uint16_t from, uint16_t to, uint32_t from_offset, uint32_t to_offset, uint32_t count,
               uint32_t* copied) {
    uint8_t block[16];
    block[0] = static_cast<uint8_t>(from);
    block[1] = static_cast<uint8_t>(from >> 8);
    block[2] = static_cast<uint8_t>(to);
    block[3] = static_cast<uint8_t>(to >> 8);
    // Stores each 32-bit value low byte first whatever the host's byte order: a count of 1000
    // (0x3E8) becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) {
      block[4 + i] = static_cast<uint8_t>(from_offset >> (8 * i));
      block[8 + i] = static_cast<uint8_t>(to_offset >> (8 * i));
      block[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    return p_->server_file_copy(block, copied);
  }

  TempWorkstation ws_;
  const Platform* p_ = nullptr;
};

// Both tables have eight slots, 32 bytes each for connections and 48 for names. Slots count from 0
// while connection numbers count from 1, so slot 0 is connection 1. Unused slots must be zero
// throughout, not merely marked free in their first byte.
TEST_F(ShellTest, ConnectionAndServerNameTables) {
  const uint8_t* connections = p_->connection_table();
  const uint8_t* names = p_->server_name_table();
  for (int slot = 0; slot < 8; ++slot) {
    const uint8_t* entry = connections + slot * 32;
    if (slot < 2) {
      EXPECT_NE(entry[0], 0) << slot;
      // The ten address bytes start at offset 2 of an entry and follow from the slot and the
      // server name, so the test can compute them for itself.
      uint8_t expected[10];
      kestrix::server_address(slot, slot == 0 ? "FS1" : "FS2", expected);
      EXPECT_EQ(std::memcmp(entry + 2, expected, 10), 0) << slot;
    } else {
      for (int i = 0; i < 32; ++i) EXPECT_EQ(entry[i], 0) << slot << " byte " << i;
    }
  }
  EXPECT_NE(std::memcmp(connections + 2, connections + 32 + 2, 10), 0) << "addresses are unique";
  EXPECT_STREQ(reinterpret_cast<const char*>(names), "FS1");
  EXPECT_STREQ(reinterpret_cast<const char*>(names + 48), "FS2");
  for (int i = 96; i < 8 * 48; ++i) EXPECT_EQ(names[i], 0) << i;
}

TEST_F(ShellTest, DriveTablesAndDriveInformation) {
  const uint8_t* drives = p_->drive_connection_table();
  // Goes through all 32 entries, so the six beyond 'Z' are also shown to start out unused.
  for (int drive = 0; drive < 32; ++drive) {
    uint8_t handle = 0xEE;
    uint8_t drive_flags = p_->get_directory_info(static_cast<uint16_t>(drive), &handle);
    switch (drive) {
      case kDriveF:
      case kDriveG:
      case 'V' - 'A':
        EXPECT_EQ(drive_flags, 0x01) << drive;
        EXPECT_NE(handle, 0) << drive;
        // The table holds connection numbers, not slots: 1 for F and V on FS1, 2 for G on FS2, and
        // 0 for a drive that is not on a server.
        EXPECT_EQ(drives[drive], drive == kDriveG ? 2 : 1) << drive;
        break;
      case kDriveC:
        EXPECT_EQ(drive_flags, 0x80);
        EXPECT_EQ(drives[drive], 0);
        break;
      default:
        EXPECT_EQ(drive_flags, 0x00) << drive;
        EXPECT_EQ(drives[drive], 0) << drive;
    }
  }
  EXPECT_EQ(flags(40), 0x00) << "beyond the tables: not in use";
}

// The default connection is settled in this order: the preferred connection if one is set, then
// the server of the current drive, then the first connection. Each step below changes one input
// and leaves the others alone.
TEST_F(ShellTest, DefaultAndPreferredConnection) {
  EXPECT_EQ(p_->get_preferred_connection(), 0);
  EXPECT_EQ(p_->get_default_connection(), 1) << "the current drive F is on FS1";
  EXPECT_EQ(p_->get_connection_number(), 1);
  p_->dos_set_drive(kDriveG);
  EXPECT_EQ(p_->get_default_connection(), 2) << "the current drive G is on FS2";
  EXPECT_EQ(p_->get_connection_number(), 2);
  p_->dos_set_drive(kDriveC);
  EXPECT_EQ(p_->get_default_connection(), 1) << "a local current drive: the first connection";
  p_->set_preferred_connection(2);
  EXPECT_EQ(p_->get_preferred_connection(), 2);
  EXPECT_EQ(p_->get_default_connection(), 2);
  p_->dos_set_drive(kDriveF);
  EXPECT_EQ(p_->get_default_connection(), 2) << "the preferred connection wins while set";
  // Zero clears the preference, and the current drive F decides again.
  p_->set_preferred_connection(0);
  EXPECT_EQ(p_->get_default_connection(), 1);
}

TEST_F(ShellTest, HandleAllocationMapsTheDriveLetter) {
  uint8_t probe = 0;
  // No connection is preferred here, so the request goes to FS1 through the current drive F, and
  // the shell records connection 1 for the new letter.
  ASSERT_EQ(allocate(kAllocTemporaryHandle, '[', "SYS:ARCHIVE", &probe), 0);
  uint8_t handle = 0;
  EXPECT_EQ(flags(kProbe, &handle), 0x02) << "temporary";
  EXPECT_EQ(handle, probe);
  EXPECT_EQ(p_->drive_connection_table()[kProbe], 1);

  // The same kind of request now reaches FS2, and the drive table must record the server that
  // answered, not the current drive's.
  p_->set_preferred_connection(2);
  uint8_t other = 0;
  ASSERT_EQ(allocate(kAllocPermanentHandle, ']', "SYS:OTHER", &other), 0);
  EXPECT_EQ(flags(kArchiveDrive, &handle), 0x01) << "permanent";
  EXPECT_EQ(handle, other);
  EXPECT_EQ(p_->drive_connection_table()[kArchiveDrive], 2);
  EXPECT_EQ(cwd(kArchiveDrive + 1), "OTHER");

  // Mapping the letter again does not free the previous handle: the system does.
  p_->set_preferred_connection(1);
  // While this second handle is taken the first is still allocated, so the two numbers must
  // differ.
  uint8_t again = 0;
  ASSERT_EQ(allocate(kAllocTemporaryHandle, '[', "SYS:", &again), 0);
  EXPECT_NE(again, probe);
  EXPECT_EQ(flags(kProbe, &handle), 0x02);
  EXPECT_EQ(handle, again);
  // The letter is released only when the handle it now holds is freed. Clearing it on any handle
  // once bound to it would lose the mapping just made.
  EXPECT_EQ(deallocate(probe), 0);
  EXPECT_EQ(flags(kProbe), 0x02) << "freeing the old handle leaves the new mapping";
  EXPECT_EQ(deallocate(again), 0);
  EXPECT_EQ(flags(kProbe), 0x00);
  EXPECT_EQ(p_->drive_connection_table()[kProbe], 0);

  // A failed allocation changes nothing.
  EXPECT_NE(allocate(kAllocTemporaryHandle, '[', "SYS:NOSUCH", &handle), 0);
  EXPECT_EQ(flags(kProbe), 0x00);
}

// A server mapping hides a local drive without forgetting it: the flags go from 0x80 to 0x02, then
// back to 0x80 and not to 0x00.
TEST_F(ShellTest, LocalLetterMappedToServerAndBack) {
  uint8_t handle = 0;
  ASSERT_EQ(allocate(kAllocTemporaryHandle, 'C', "SYS:ARCHIVE", &handle), 0);
  EXPECT_EQ(flags(kDriveC), 0x02);
  ASSERT_EQ(deallocate(handle), 0);
  EXPECT_EQ(flags(kDriveC), 0x80) << "freed: the local drive is back";
}

TEST_F(ShellTest, ShellVersionAndUnknownFunctions) {
  uint8_t reply[40];
  uint8_t major = 0, minor = 0;
  p_->get_shell_version(reply, &major, &minor);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 0);
  // A well-formed request with a length of 2, high byte first, sent under function 0x17. It must
  // come back as an error.
  uint8_t request[4] = {0, 2, kMacEntryId, 0};
  uint8_t out[4];
  EXPECT_NE(p_->server_function(0x17, request, 4, out, 4), 0);
  uint8_t e1[4] = {1, 0, 0x00, 0};
  EXPECT_NE(p_->shell_request(0xE1, e1, out), 0);
}

// With has_shell off the version call must leave its outputs untouched, so a caller that presets
// them to 0 can tell that there is no shell.
TEST(ShellWithoutShell, VersionOutputsStayAsPreset) {
  TempWorkstation ws;
  ws.map_local_drive('C', "c");
  ws.config.has_shell = false;
  ASSERT_TRUE(ws.start());
  uint8_t reply[40];
  uint8_t major = 0, minor = 0;
  ws.record()->get_shell_version(reply, &major, &minor);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(ws.record()->get_default_connection(), 0) << "no server attached";
}

TEST_F(ShellTest, MacintoshRequestsGoToTheSelectedServer) {
  // The length 7 counts the subfunction, a zero, the name length and the four characters of
  // "SYS:". The same bytes are sent twice, so only the selected connection can explain the
  // different answers.
  uint8_t request[9] = {0, 7, kMacEntryId, 0, 4, 'S', 'Y', 'S', ':'};
  uint8_t entry[4];
  EXPECT_EQ(p_->server_function(kMacFunction, request, 9, entry, 4), 0)
      << "FS1 has Macintosh services";
  p_->set_preferred_connection(2);
  EXPECT_NE(p_->server_function(kMacFunction, request, 9, entry, 4), 0) << "FS2 answers none";
}

TEST_F(ShellTest, ServerNamesInDosCalls) {
  // Both servers hold the same path with different text, so the content read shows which server a
  // name was resolved on.
  ws_.write_file("FS1/SYS/PUBLIC/README", "fs1 readme");
  ws_.write_file("FS2/SYS/PUBLIC/README", "fs2 readme");
  struct Case {
    uint8_t preferred;
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {0, "SYS:PUBLIC/README", "fs1 readme"},  // the default connection: current drive F
      {2, "sys:public\\readme", "fs2 readme"},
      {2, "FS1/SYS:PUBLIC/README", "fs1 readme"},
      {0, "F:README", "fs1 readme"},  // below the drive's directory
      {0, "README", "fs1 readme"},    // the current drive
      {0, "F:\\PUBLIC\\README", "fs1 readme"},
      {0, "F:..\\..\\..\\PUBLIC\\README", "fs1 readme"},  // never above the volume
      {0, "G:/PUBLIC/README", "fs2 readme"},
  };
  // The preferred connection is set afresh for each case, so no row depends on the one before it.
  for (const Case& c : cases) {
    p_->set_preferred_connection(c.preferred);
    uint16_t handle = 0;
    ASSERT_EQ(p_->dos_open(c.name, 0, &handle), 0) << c.name;
    EXPECT_EQ(read_all(handle), c.content) << c.name;
    p_->dos_close(handle);
  }
  p_->set_preferred_connection(0);
  uint16_t handle = 0;
  // The name is given in lower case and must reach the host as NEW.DAT. Creating it a second time
  // is refused with kFileExists, so the existing file is not replaced.
  ASSERT_EQ(p_->dos_create("SYS:ARCHIVE/new.dat", 0, &handle), 0);
  p_->dos_close(handle);
  EXPECT_TRUE(ws_.exists("FS1/SYS/ARCHIVE/NEW.DAT"));
  EXPECT_EQ(p_->dos_create("SYS:ARCHIVE/NEW.DAT", 0, &handle), kestrix::dos_error::kFileExists);
  EXPECT_EQ(p_->dos_delete("SYS:ARCHIVE/NEW.DAT"), 0);
  EXPECT_FALSE(ws_.exists("FS1/SYS/ARCHIVE/NEW.DAT"));
  EXPECT_NE(p_->dos_open("NOVOL:README", 0, &handle), 0);
  EXPECT_NE(p_->dos_open("FS9/SYS:PUBLIC/README", 0, &handle), 0);
}

TEST_F(ShellTest, SidecarsAreNeverFiles) {
  make_mac_file("FS1/SYS/PUBLIC", "PICT", "data", "resource");
  // Confirms that the "._" file is really there. Otherwise the open and delete below could fail
  // simply because nothing was found.
  ASSERT_TRUE(ws_.exists("FS1/SYS/PUBLIC/._PICT"));
  uint16_t handle = 0;
  EXPECT_NE(p_->dos_open("SYS:PUBLIC/._PICT", 0, &handle), 0);
  EXPECT_NE(p_->dos_delete("F:._PICT"), 0);
  EXPECT_NE(p_->dos_create("SYS:PUBLIC/._NEW", 0, &handle), 0);
  EXPECT_TRUE(ws_.exists("FS1/SYS/PUBLIC/._PICT"));
  EXPECT_FALSE(ws_.exists("FS1/SYS/PUBLIC/._NEW"));
}

TEST_F(ShellTest, ServerDriveCurrentDirectory) {
  EXPECT_EQ(cwd(kDriveF + 1), "PUBLIC");
  EXPECT_EQ(cwd(0), "PUBLIC");
  EXPECT_EQ(cwd(kDriveG + 1), "") << "the volume root is the empty text";
  ws_.make_dir("FS1/SYS/PUBLIC/MAC/DEEP");
  ASSERT_EQ(p_->dos_chdir("F:MAC\\DEEP"), 0);
  EXPECT_EQ(cwd(kDriveF + 1), "PUBLIC\\MAC\\DEEP");
  uint8_t handle = 0;
  uint8_t before = 0;
  EXPECT_EQ(flags(kDriveF, &handle), 0x01);
  // The directory changes but the handle number must not, since a program may have kept the number
  // it read earlier.
  ASSERT_EQ(p_->dos_chdir("F:\\ARCHIVE"), 0);
  EXPECT_EQ(flags(kDriveF, &before), 0x01);
  EXPECT_EQ(before, handle) << "the drive's own handle is pointed elsewhere";
  EXPECT_EQ(cwd(kDriveF + 1), "ARCHIVE");
  EXPECT_EQ(p_->dos_chdir("F:\\NOSUCH"), kestrix::dos_error::kPathNotFound);
  EXPECT_EQ(cwd(kDriveF + 1), "ARCHIVE");
  // From ARCHIVE the first ".." reaches the volume root and the second stays there without an
  // error.
  ASSERT_EQ(p_->dos_chdir("F:..\\.."), 0);
  EXPECT_EQ(cwd(kDriveF + 1), "");
  // A volume name changes the current drive's directory when that drive is on the server.
  ASSERT_EQ(p_->dos_chdir("SYS:PUBLIC/MAC"), 0);
  EXPECT_EQ(cwd(0), "PUBLIC\\MAC");
  // With local drive C current there is no server drive for a volume name to act on, so the call
  // fails and F keeps its directory.
  p_->dos_set_drive(kDriveC);
  EXPECT_EQ(p_->dos_chdir("SYS:PUBLIC"), kestrix::dos_error::kPathNotFound);
  EXPECT_EQ(cwd(kDriveF + 1), "PUBLIC\\MAC");
}

// Clusters are one byte here, so the free count is exact, and the limit of 60000 still fits the
// 16-bit result.
TEST_F(ShellTest, ServerDriveFreeSpace) {
  uint16_t spc = 0, avail = 0, bps = 0, total = 0;
  p_->dos_free_space('V' - 'A' + 1, &spc, &avail, &bps, &total);
  EXPECT_EQ(static_cast<uint32_t>(spc) * bps, 1u);
  EXPECT_EQ(avail, 60000) << "capped by the volume's free_limit, exact";
  EXPECT_GE(total, avail);
}

// Follows an archive and restore round trip: both forks go into one file, then the resource part
// goes back into another file's empty fork.
TEST_F(ShellTest, ForkHandlesAndServerCopyBothWays) {
  const std::string resource = "RESOURCE-FORK-BYTES";
  make_mac_file("FS1/SYS/PUBLIC", "PICT", "DATA", resource);
  make_mac_file("FS1/SYS/PUBLIC", "BACK", "", "");

  uint8_t resource_handle = 0;
  ASSERT_EQ(open_fork("SYS", "PUBLIC/PICT", 1, 1, &resource_handle), 0);
  // This read leaves the handle at the end of the fork. The copy below still gets every byte,
  // because it starts from the offset in its block.
  EXPECT_EQ(read_all(resource_handle), resource) << "a converted fork reads through DOS";
  uint16_t data_handle = 0, archive = 0;
  ASSERT_EQ(p_->dos_open("SYS:PUBLIC/PICT", 0, &data_handle), 0);
  ASSERT_EQ(p_->dos_create("SYS:ARCHIVE/PICT", 0, &archive), 0);

  // Archive: data fork then resource fork into one file, inside the server.
  uint32_t copied = 0;
  ASSERT_EQ(copy(data_handle, archive, 0, 0, 4, &copied), 0);
  EXPECT_EQ(copied, 4u);
  // Asks for 1000 bytes where the fork has 19. They land at offset 4, right behind "DATA", and
  // make an archive of 23 bytes.
  ASSERT_EQ(copy(resource_handle, archive, 0, 4, 1000, &copied), 0);
  EXPECT_EQ(copied, resource.size()) << "the copy stops at the source's end";
  EXPECT_EQ(ws_.read_file("FS1/SYS/ARCHIVE/PICT"), "DATA" + resource);

  // Restore: from the archive file into an empty resource fork.
  uint8_t back = 0;
  ASSERT_EQ(open_fork("SYS", "PUBLIC/BACK", 1, 2, &back), 0);
  ASSERT_EQ(copy(archive, back, 4, 0, static_cast<uint32_t>(resource.size()), &copied), 0);
  EXPECT_EQ(copied, resource.size());
  for (uint16_t h :
       {static_cast<uint16_t>(resource_handle), data_handle, archive, static_cast<uint16_t>(back)})
    EXPECT_EQ(p_->dos_close(h), 0);
  // The fork is opened anew after every handle is closed, so the length it reports comes from the
  // file and not from the handle that did the writing.
  uint8_t reread = 0;
  ASSERT_EQ(open_fork("SYS", "PUBLIC/BACK", 1, 1, &reread), 0);
  EXPECT_EQ(read_all(reread), resource) << "the fork's recorded length grew with the copy";
  p_->dos_close(reread);
}

// A server copy into and out of the resource fork of a file made anew (in
// memory until the file is in place): the bytes arrive, and each handle's
// own position stays where it was.
TEST_F(ShellTest, ServerCopyIntoAndOutOfAForkNotOnTheDiskYet) {
  ws_.make_dir("FS1/SYS/PUBLIC");
  uint16_t source = 0, out = 0, done = 0;
  ASSERT_EQ(p_->dos_create("SYS:ARCHIVE/SRC", 0, &source), 0);
  ASSERT_EQ(p_->dos_write(source, "0123456789", 10, &done), 0);
  ASSERT_EQ(p_->dos_create("SYS:ARCHIVE/OUT", 0, &out), 0);

  const std::string dir = "SYS:PUBLIC";
  std::vector<uint8_t> id_request = {0, static_cast<uint8_t>(3 + dir.size()), kMacEntryId, 0,
                                     static_cast<uint8_t>(dir.size())};
  id_request.insert(id_request.end(), dir.begin(), dir.end());
  uint8_t dir_id[4] = {};
  ASSERT_EQ(p_->server_function(kMacFunction, id_request.data(),
                                static_cast<uint16_t>(id_request.size()), dir_id, 4),
            0);
  // Both length bytes start as zero and the low one is filled in once the request is complete.
  // Behind the directory's entry come a zero, 32 zero bytes, the name length 3 and "New".
  std::vector<uint8_t> create = {0,         0,         kMacCreateFile, 0,   dir_id[0],
                                 dir_id[1], dir_id[2], dir_id[3],      0x00};
  create.insert(create.end(), 32, 0);
  create.push_back(3);
  create.insert(create.end(), {'N', 'e', 'w'});
  // The length leaves out its own two bytes: 9 + 32 + 1 + 3 = 45 bytes in all, so 43.
  create[1] = static_cast<uint8_t>(create.size() - 2);
  uint8_t created[4] = {};
  ASSERT_EQ(p_->server_function(kMacFunction, create.data(), static_cast<uint16_t>(create.size()),
                                created, 4),
            0);
  uint8_t fork = 0;
  ASSERT_EQ(open_fork("SYS", "PUBLIC/New", 1, 2, &fork), 0);

  uint32_t copied = 0;
  // Takes "23456" from offset 2 of the source. The next copy takes three bytes from offset 1 of
  // the fork, so OUT receives "345".
  ASSERT_EQ(copy(source, fork, 2, 0, 5, &copied), 0);
  EXPECT_EQ(copied, 5u);
  ASSERT_EQ(copy(fork, out, 1, 0, 3, &copied), 0);
  EXPECT_EQ(copied, 3u);
  ASSERT_EQ(p_->dos_write(fork, "AB", 2, &done), 0);  // at the fork's own position, 0
  for (uint16_t h : {source, out, static_cast<uint16_t>(fork)}) EXPECT_EQ(p_->dos_close(h), 0);
  EXPECT_EQ(ws_.read_file("FS1/SYS/ARCHIVE/OUT"), "345");
  uint8_t reread = 0;
  ASSERT_EQ(open_fork("SYS", "PUBLIC/New", 1, 1, &reread), 0);
  // "AB" replaced the "23" at the front. Had the copy moved the handle's position to 5, the fork
  // would read "23456AB".
  EXPECT_EQ(read_all(reread), "AB456");
  p_->dos_close(reread);
}

TEST_F(ShellTest, ServerCopyOnlyWithinOneServer) {
  ws_.write_file("FS1/SYS/PUBLIC/A", "aaaa");
  ws_.write_file("FS2/SYS/B", "bbbb");
  ws_.write_file("c/LOCAL", "cccc");
  uint16_t on_fs1 = 0, on_fs2 = 0, local = 0, target = 0;
  ASSERT_EQ(p_->dos_open("F:A", 0, &on_fs1), 0);
  ASSERT_EQ(p_->dos_open("G:\\B", 0, &on_fs2), 0);
  ASSERT_EQ(p_->dos_open("C:\\LOCAL", 0, &local), 0);
  ASSERT_EQ(p_->dos_create("SYS:ARCHIVE/T", 0, &target), 0);
  // An unlikely starting value, so that any write to the count by a refused copy shows up.
  uint32_t copied = 12345;
  EXPECT_NE(copy(on_fs2, target, 0, 0, 4, &copied), 0) << "another server";
  EXPECT_NE(copy(local, target, 0, 0, 4, &copied), 0) << "a local file";
  EXPECT_NE(copy(on_fs1, 200, 0, 0, 4, &copied), 0) << "a handle that is not open";
  EXPECT_NE(copy(target, on_fs1, 0, 0, 4, &copied), 0) << "a destination open for reading";
  EXPECT_EQ(copied, 12345u) << "no count on failure";
  // Offset 2 of a four-byte file leaves two bytes, so a request for four succeeds with a count of
  // 2. Running short is not an error, and neither is starting past the end.
  ASSERT_EQ(copy(on_fs1, target, 2, 0, 4, &copied), 0);
  EXPECT_EQ(copied, 2u);
  ASSERT_EQ(copy(on_fs1, target, 9, 0, 4, &copied), 0);
  EXPECT_EQ(copied, 0u) << "an offset past the end copies nothing";
  for (uint16_t h : {on_fs1, on_fs2, local, target}) p_->dos_close(h);
  EXPECT_EQ(ws_.read_file("FS1/SYS/ARCHIVE/T"), "aa");
}

TEST(ShellStart, ServerDriveToMissingDirectoryIsRefused) {
  TempWorkstation ws;
  ws.add_server("FS1", {"SYS"});
  ws.map_server_drive('F', "FS1", "SYS");
  // Replaces the drive's path in the configuration after the mapping is made. Starting must then
  // fail, with a message that names the directory.
  ws.config.drives['F'].path = "NOSUCH";
  ws.config.current_drive = 'F';
  std::string error;
  EXPECT_FALSE(ws.start(&error));
  EXPECT_NE(error.find("NOSUCH"), std::string::npos) << error;
}

// Starts two workstations in one process. The preferred connection, the drive mapping and the
// connection entry of the first must all be gone in the second.
TEST(ShellStart, RestartsWithAFreshWorkstation) {
  TempWorkstation first;
  first.add_server("FS1", {"SYS"});
  first.map_server_drive('F', "FS1", "SYS");
  first.config.current_drive = 'F';
  ASSERT_TRUE(first.start());
  first.record()->set_preferred_connection(1);
  first.stop();
  TempWorkstation second;
  second.map_local_drive('C', "c");
  ASSERT_TRUE(second.start());
  EXPECT_EQ(second.record()->get_preferred_connection(), 0);
  // Passes no handle pointer, which the call has to accept for a drive that is not in use.
  EXPECT_EQ(second.record()->get_directory_info(kDriveF, nullptr), 0x00);
  EXPECT_EQ(second.record()->connection_table()[0], 0);
}

}  // namespace

namespace {

// The host copy under the server file copy, through the kernel and through
// the read/write loop it falls back to.
class HostCopyTest : public ::testing::TestWithParam<bool> {};

// Copies from offset 5 of the source to offset 4 of the destination, so swapped or ignored offsets
// would change the result. The parameter chooses the kernel copy or the read/write loop, and both
// must give the same file.
TEST_P(HostCopyTest, OffsetsAndTheSourceEnd) {
  TempWorkstation ws;
  std::string bytes;
  // Larger than one piece of the read/write loop, and not a multiple of it.
  while (bytes.size() < 3u * 1024 * 1024) bytes += "abcdefghijklmnopqrstuvwxyz0123456789";
  ws.write_file("src", bytes);
  ws.write_file("dst", "0123456789");
  int in = open(ws.path("src").c_str(), O_RDONLY);
  // Opened without truncation, so the first four bytes of the old content are still there for the
  // final comparison.
  int out = open(ws.path("dst").c_str(), O_RDWR);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  bool failed = false;
  // The count is the whole source size although reading starts at 5, so the request runs five
  // bytes past the end. The pattern is 36 bytes long, which makes the source 3145752 bytes and the
  // expected count 3145747.
  uint64_t copied = kestrix::copy_host_bytes(in, 5, out, 4, bytes.size(), &failed, GetParam());
  EXPECT_FALSE(failed);
  EXPECT_EQ(copied, bytes.size() - 5) << "stops at the source's end";
  close(in);
  close(out);
  EXPECT_EQ(ws.read_file("dst"), "0123" + bytes.substr(5));
}

// Runs the test once for each path, under a readable name in place of a bare index, so that a
// failure shows which way of copying broke.
INSTANTIATE_TEST_SUITE_P(Paths, HostCopyTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Kernel" : "ReadWriteLoop");
                         });

}  // namespace
