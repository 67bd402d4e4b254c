// The archive walk's rules on their own: the room a file needs on a server
// volume and on a local drive, and which files a touched run takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>

#include "archive/archive_walk.h"
#include "archive/walk_shared.h"
#include "request_codes.h"
#include "shell/services.h"

namespace {

TEST(ArchiveRules, LocalSpace) {
  struct Case {
    uint32_t free_bytes;
    uint16_t log_bytes;
    uint32_t data, resource;
    SpaceVerdict verdict;
  };
  const Case cases[] = {
      {60000, 0, 58000, 1000, kSpaceSkip},  // 59000 + 0 + 1000 >= 60000
      {60000, 0, 57999, 1000, kSpaceTake},
      {60000, 128, 57999, 1000, kSpaceSkip},
      {1000, 0, 0, 0, kSpaceStop},  // 0 + 1000 >= 1000
      {1001, 0, 0, 0, kSpaceTake},
      {1128, 128, 0, 0, kSpaceStop},
      // Sums beyond 32 bits do not wrap round to a small need.
      {0x7FFF0000u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceSkip},
      // The saturated figure refuses no need.
      {kSaturatedFreeBytes, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceTake},
      {kSaturatedFreeBytes - 1, 0, 0x7FFFFFFFu, 0, kSpaceSkip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_bytes) + " " + std::to_string(c.data));
    EXPECT_EQ(local_space_verdict(c.free_bytes, c.log_bytes, c.data, c.resource), c.verdict);
  }
}

TEST(ArchiveRules, ServerSpace) {
  struct Case {
    uint16_t free_blocks;
    uint16_t log_bytes;
    uint32_t data, resource;
    SpaceVerdict verdict;
  };
  const Case cases[] = {
      {10, 0, 16383, 8191, kSpaceTake},  // 3 + 1 + 0 + 4 = 8
      {10, 0, 20480, 4096, kSpaceSkip},  // 5 + 1 + 4 = 10
      {9, 0, 16383, 8191, kSpaceTake},
      {8, 0, 16383, 8191, kSpaceSkip},
      {10, 0, 4095, 4095, kSpaceTake},      // each fork counts whole blocks only
      {10, 8192, 16383, 8191, kSpaceSkip},  // 3 + 1 + 2 + 4 = 10
      {4, 0, 0, 0, kSpaceStop},
      {5, 0, 0, 0, kSpaceTake},
      {6, 8192, 0, 0, kSpaceStop},  // 2 + 4 >= 6
      {0, 0, 0, 0, kSpaceStop},
      {0xFFFE, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceSkip},
      {kSaturatedFreeBlocks, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceTake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_blocks) + " " + std::to_string(c.data));
    EXPECT_EQ(server_space_verdict(c.free_blocks, c.log_bytes, c.data, c.resource), c.verdict);
  }
}

TEST(ArchiveRules, Touched) {
  const uint32_t noon = 0x16E36000;   // 3 July 1991, 12:00:00
  const uint32_t later = 0x16E36001;  // 3 July 1991, 12:00:02
  // Years from 2044 on set the top bit: the compare is signed, as the rule says.
  const uint32_t far = 0x82210000;  // 1 January 2045, 00:00:00
  struct Case {
    uint8_t attributes;
    uint32_t last_update, archived_at;
    bool taken;
  };
  const uint8_t kNeeded = kAttributeArchiveNeeded;
  const uint8_t kReadOnlyNeeded = file_attribute::kReadOnly | kAttributeArchiveNeeded;
  const Case cases[] = {
      {0, later, noon, true},  {0, noon, noon, true},  // equal counts as changed
      {0, noon, later, false}, {kNeeded, noon, later, true}, {kReadOnlyNeeded, 0, later, true},
      {0, far, noon, false},  // negative as a signed value
      {0, noon, far, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_touched(c.attributes, c.last_update, c.archived_at), c.taken)
        << std::hex << int{c.attributes} << " " << c.last_update << " " << c.archived_at;
  }
}

}  // namespace
