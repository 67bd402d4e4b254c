// A text as a length byte and its bytes, as the restore walk sends names:
// what one byte cannot count is refused and nothing is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "restore/restore_walk.h"

namespace {

TEST(LengthPrefixed, RefusesWhatOneByteCannotCount) {
  struct Case {
    size_t length;
    int result;
  };
  const Case cases[] = {{0, 0}, {32, 0}, {253, 0}, {254, 1}, {300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'n');
    uint8_t out[400];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(make_length_prefixed(out, text.c_str()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(out[0], c.length);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), c.length), text);
      EXPECT_EQ(out[c.length + 1], 0xEE);  // no terminator
    } else {
      EXPECT_EQ(out[0], 0xEE);  // nothing written
    }
  }
}

}  // namespace
