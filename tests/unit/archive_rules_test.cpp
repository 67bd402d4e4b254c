// The archive walk's rules on their own: the room a file needs on a server
// volume and on a local drive, and which files a touched run takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/archive_walk.h"
#include "archive/walk_shared.h"
#include "request_codes.h"
#include "shell/services.h"

namespace {

TEST(ArchiveRules, LocalSpace) {
  struct Case {
    const char* name;
    uint32_t free_bytes;
    uint16_t log_bytes;
    uint32_t data, resource;
    SpaceVerdict verdict;
  };
  // The saturated DOS figure: 65535 clusters of 32768 bytes.
  const uint32_t saturated = 0x7FFF8000u;
  const Case cases[] = {
      {"need equal to the free bytes skipped", 60000, 0, 58000, 1000, kSpaceSkip},  // 59000 + 1000
      {"need a byte short taken", 60000, 0, 57999, 1000, kSpaceTake},
      {"the log's record counted", 60000, 128, 57999, 1000, kSpaceSkip},
      {"room for the log only stops", 1000, 0, 0, 0, kSpaceStop},  // 0 + 1000 >= 1000
      {"a byte past the log's room taken", 1001, 0, 0, 0, kSpaceTake},
      {"the log's bytes in the stop rule", 1128, 128, 0, 0, kSpaceStop},
      // Sums beyond 32 bits do not wrap round to a small need.
      {"forks beyond 32 bits do not wrap", 0x7FFF0000u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceSkip},
      // The saturated figure refuses no need; one byte less is a figure like any other.
      {"saturated figure refuses nothing", saturated, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceTake},
      {"a byte below saturated counts", saturated - 1, 0, 0x7FFFFFFFu, 0, kSpaceSkip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_space_verdict(c.free_bytes, c.log_bytes, c.data, c.resource), c.verdict);
  }
}

TEST(ArchiveRules, ServerSpace) {
  struct Case {
    const char* name;
    uint16_t free_blocks;
    uint16_t log_bytes;
    uint32_t data, resource;
    SpaceVerdict verdict;
  };
  // Blocks of 4096 bytes; the log's room is 4 blocks.
  const Case cases[] = {
      {"need of 8 in 10 taken", 10, 0, 16383, 8191, kSpaceTake},     // 3 + 1 + 0 + 4 = 8
      {"need of 10 in 10 skipped", 10, 0, 20480, 4096, kSpaceSkip},  // 5 + 1 + 4 = 10
      {"need of 8 in 9 taken", 9, 0, 16383, 8191, kSpaceTake},
      {"need of 8 in 8 skipped", 8, 0, 16383, 8191, kSpaceSkip},
      {"each fork in whole blocks", 10, 0, 4095, 4095, kSpaceTake},      // 0 + 0 + 4
      {"the log's bytes in blocks", 10, 8192, 16383, 8191, kSpaceSkip},  // 3 + 1 + 2 + 4 = 10
      {"room for the log only stops", 4, 0, 0, 0, kSpaceStop},
      {"a block past the log's room taken", 5, 0, 0, 0, kSpaceTake},
      {"the log's bytes in the stop rule", 6, 8192, 0, 0, kSpaceStop},  // 2 + 4 >= 6
      {"no blocks stop", 0, 0, 0, 0, kSpaceStop},
      {"a block below saturated counts", 0xFFFE, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceSkip},
      {"saturated figure refuses nothing", 0xFFFF, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, kSpaceTake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server_space_verdict(c.free_blocks, c.log_bytes, c.data, c.resource), c.verdict);
  }
}

TEST(ArchiveRules, Touched) {
  const uint32_t noon = 0x16E36000;   // 3 July 1991, 12:00:00
  const uint32_t later = 0x16E36001;  // 3 July 1991, 12:00:02
  // Years from 2044 on set the top bit: the compare is signed, as the rule says.
  const uint32_t far = 0x82210000;  // 1 January 2045, 00:00:00
  struct Case {
    const char* name;
    uint8_t attributes;
    uint32_t last_update, archived_at;
    bool taken;
  };
  const uint8_t kNeeded = kAttributeArchiveNeeded;
  const uint8_t kReadOnlyNeeded = file_attribute::kReadOnly | kAttributeArchiveNeeded;
  const Case cases[] = {
      {"updated after the archive", 0, later, noon, true},
      {"updated at the archive time counts as changed", 0, noon, noon, true},
      {"updated before the archive", 0, noon, later, false},
      {"archive needed", kNeeded, noon, later, true},
      {"archive needed beside read-only", kReadOnlyNeeded, 0, later, true},
      {"update from 2044 on is negative", 0, far, noon, false},
      {"archive from 2044 on is negative", 0, noon, far, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_touched(c.attributes, c.last_update, c.archived_at), c.taken) << c.name;
  }
}

}  // namespace
