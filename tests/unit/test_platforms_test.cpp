// The test platforms themselves: the recording wrapper forwards to its inner
// record, records requests and fails, shortens or answers the calls its
// faults take; the files in memory answer as DOS does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_dos_files.h"
#include "fake_platform.h"
#include "frontend/run_driver.h"
#include "frontend/run_state.h"
#include "platform/dos/dos.h"
#include "request_codes.h"
#include "shell/services.h"
#include "shell/transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace request_code;

// The recording wrapper: forwards to its inner record, records requests and
// fails or shortens the chosen call.
class RecordingWrapper : public ::testing::Test {
 protected:
  RunState run{};

  // A stop goes to this run, as to the driver's.
  void SetUp() override {
    // The order matters: the wrapper takes the platform current at that moment as its inner
    // record, so the fake must already be in place.
    install_fake_platform();
    install_recording_platform(platform);  // around the fake
    set_stoppable_run(&run);
  }
  void TearDown() override {
    // The run is a member of the fixture and goes away with it, so the pointer to it is cleared
    // first; then the plain fake replaces the wrapper.
    set_stoppable_run(nullptr);
    install_fake_platform();
  }
};

TEST_F(RecordingWrapper, FailsTheNthCallOfOneEntryOnly) {
  fake_shell_reply(0, {0x33});
  // Picks the second shell request from now and gives it status 0x89 without forwarding it; the
  // calls before and after reach the fake.
  recording().fail_call(PlatformEntry::kShellRequest, 2, 0x89);
  uint8_t rights = 0;
  EXPECT_EQ(get_effective_rights(0, "SYS:", &rights), 0);
  EXPECT_EQ(rights, 0x33);
  rights = 0;
  EXPECT_EQ(get_effective_rights(0, "SYS:", &rights), 0x89);
  EXPECT_EQ(rights, 0);
  EXPECT_EQ(get_effective_rights(0, "SYS:", &rights), 0);
  EXPECT_EQ(recording().count(PlatformEntry::kShellRequest), 3);
  EXPECT_EQ(recording().requests.size(), 3u);
  EXPECT_EQ(fake().requests.size(), 2u);  // the failed one never reached the fake
}

TEST_F(RecordingWrapper, ShortWriteReportsSuccessWithHalfTheBytes) {
  FakeDosFiles dos;
  dos.install();
  dos.open_as(5, "OUT", 1);
  // The status stays 0 and the count alone shows the loss: 6 bytes asked, 3 written. A caller has
  // to compare the count with what it asked for.
  recording().fail_call(PlatformEntry::kDosWrite, 1, 0, FaultKind::kShortWrite);
  uint16_t done = 0;
  EXPECT_EQ(platform->dos_write(5, "abcdef", 6, &done), 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(dos.files["OUT"], "abc");
  // One byte short when asked, and only the chosen call (counted from when the fault is added).
  recording().fail_call(PlatformEntry::kDosWrite, 1, 0, FaultKind::kShortWrite).short_by = 1;
  // 4 - 1 = 3, so ghi lands in the file and j is lost; the next write goes on from there and gives
  // abcghikl.
  EXPECT_EQ(platform->dos_write(5, "ghij", 4, &done), 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(platform->dos_write(5, "kl", 2, &done), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(dos.files["OUT"], "abcghikl");
}

TEST_F(RecordingWrapper, RecordsSelectionsAndForwards) {
  set_preferred_connection(4);
  EXPECT_EQ(recording().preferred_selections, Bytes{4});
  EXPECT_EQ(fake().preferred_connection, 4);
  recording().fail_call(PlatformEntry::kDosAllocate, 1);
  EXPECT_EQ(platform->dos_allocate(16), nullptr);
}

TEST_F(RecordingWrapper, FaultsNarrowedByRequestPathAndHandle) {
  fake_shell_reply(0, {0x33});
  // A count of 0 picks no single call, so the fault stays ready for whichever call matches.
  // fail_call returns the stored fault, and the fields set on it afterwards narrow the match.
  CallFault& rights = recording().fail_call(PlatformEntry::kShellRequest, 0, 0x98);
  rights.service = kDirectoryService;
  rights.subfunction = kEffectiveRights;
  uint8_t value = 0;
  EXPECT_EQ(get_effective_rights(0, "SYS:", &value), 0x98);
  EXPECT_EQ(get_volume_number("SYS", &value), 0);  // another subfunction goes through

  FakeDosFiles dos;
  dos.install();
  dos.files["A"] = "a";
  dos.files["B"] = "b";
  recording().fail_call(PlatformEntry::kDosOpen, 0, 2).path = "A";
  uint16_t a = 0, b = 0;
  EXPECT_EQ(platform->dos_open("A", 0, &a), 2);
  ASSERT_EQ(platform->dos_open("B", 0, &b), 0);
  recording().fail_call(PlatformEntry::kDosClose, 0, 6).dos_handle = b + 1;
  EXPECT_EQ(platform->dos_close(b), 0);
}

TEST_F(RecordingWrapper, FaultsActOnlyWhileArmed) {
  // Static because the lambda captures nothing and so cannot use an ordinary local variable. The
  // wrapper asks it at call time, so a fault added while it says false waits and takes a later
  // call.
  static bool armed = false;
  recording().armed = [] { return armed; };
  recording().fail_call(PlatformEntry::kDosAllocate, 0);
  void* block = platform->dos_allocate(16);
  EXPECT_NE(block, nullptr);
  platform->dos_release(block);
  armed = true;
  EXPECT_EQ(platform->dos_allocate(16), nullptr);
  armed = false;
}

TEST_F(RecordingWrapper, AnswersAndStops) {
  fake_shell_reply(0, Bytes(28, 0));
  // kAnswer still forwards the request and puts the given bytes over the reply at the given place,
  // so the zeros of the fake turn into 12 34 there.
  CallFault& info = recording().fail_call(PlatformEntry::kShellRequest, 0, 0, FaultKind::kAnswer);
  info.reply = {0x12, 0x34};
  info.reply_at = 6;  // the free blocks field
  uint16_t free_blocks = 0;
  ASSERT_EQ(get_volume_info(1, nullptr, nullptr, nullptr, &free_blocks, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(free_blocks, 0x1234);

  CallFault& space = recording().fail_call(PlatformEntry::kDosFreeSpace, 0, 0, FaultKind::kAnswer);
  const uint16_t figures[4] = {8, 100, 512, 1000};
  std::memcpy(space.free_space, figures, sizeof figures);
  uint16_t got[4] = {};
  platform->dos_free_space(3, &got[0], &got[1], &got[2], &got[3]);
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(got), reinterpret_cast<uint8_t*>(got + 4)),
            Bytes(reinterpret_cast<const uint8_t*>(figures),
                  reinterpret_cast<const uint8_t*>(figures + 4)));

  fake().server_file_copy = [](const uint8_t*, uint32_t* copied) -> uint8_t {
    *copied = 0;
    return 0;
  };
  // The second copy is forwarded like the first and returns 0; the stop shows in the abort flag of
  // the run given to set_stoppable_run in SetUp.
  recording().fail_call(PlatformEntry::kServerFileCopy, 2, 0, FaultKind::kStop);
  const uint8_t block[16] = {};
  uint32_t copied = 0;
  EXPECT_EQ(platform->server_file_copy(block, &copied), 0);
  EXPECT_EQ(run.abort_flag, 0);
  EXPECT_EQ(platform->server_file_copy(block, &copied), 0);  // goes through, with a stop
  EXPECT_EQ(run.abort_flag, 1);
  EXPECT_EQ(fake().requests.size(), 3u);  // the volume information and both copies
}

// Files in memory, on the fake alone.
class FakeDos : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_platform();
    dos.install();
  }
  FakeDosFiles dos;
};

TEST_F(FakeDos, CreateNeverTruncatesAndAccessIsKept) {
  dos.files["KEEP"] = "precious";
  uint16_t handle = 0;
  EXPECT_EQ(platform->dos_create("KEEP", 0, &handle), kestrix::dos_error::kFileExists);
  EXPECT_EQ(dos.files["KEEP"], "precious");
  ASSERT_EQ(platform->dos_open("KEEP", 0, &handle), 0);
  uint16_t done = 0;
  // The file was opened with access 0, read only, so the write is refused although the handle is
  // valid.
  EXPECT_EQ(platform->dos_write(handle, "x", 1, &done), kestrix::dos_error::kAccessDenied);
  EXPECT_EQ(platform->dos_close(handle), 0);
  EXPECT_EQ(platform->dos_close(handle), kestrix::dos_error::kInvalidHandle);
  EXPECT_EQ(platform->dos_open("NONE", 0, &handle), kestrix::dos_error::kFileNotFound);
  // Opens are logged whether they succeed or not, and dos_create is not among them: KEEP opened
  // and NONE refused make two.
  ASSERT_EQ(dos.opens.size(), 2u);
  EXPECT_EQ(dos.opens[1].path, "NONE");
}

TEST_F(FakeDos, SeekFromTheEndAndAWriteOfNothingCuts) {
  uint16_t handle = 0;
  ASSERT_EQ(platform->dos_create("LOG", 0, &handle), 0);
  uint16_t done = 0;
  ASSERT_EQ(platform->dos_write(handle, "0123456789", 10, &done), 0);
  uint32_t at = 0;
  // Origin 2 counts from the end, and -4 as an unsigned 32-bit value wraps to 0xFFFFFFFC; added to
  // the length 10 it gives 6.
  ASSERT_EQ(platform->dos_seek(handle, static_cast<uint32_t>(-4), 2, &at), 0);
  EXPECT_EQ(at, 6u);
  // As in DOS, a write of zero bytes sets the file's length to the current position, here 6.
  ASSERT_EQ(platform->dos_write(handle, "", 0, &done), 0);
  EXPECT_EQ(dos.files["LOG"], "012345");
  ASSERT_EQ(platform->dos_seek(handle, 2, 0, &at), 0);
  char buffer[8] = {};
  ASSERT_EQ(platform->dos_read(handle, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "2345");
  // With the flag off the same empty write, at position 1, leaves the file's six bytes in place.
  dos.zero_write_truncates = false;
  ASSERT_EQ(platform->dos_seek(handle, 1, 0, &at), 0);
  ASSERT_EQ(platform->dos_write(handle, "", 0, &done), 0);
  EXPECT_EQ(dos.files["LOG"], "012345");
}

}  // namespace
