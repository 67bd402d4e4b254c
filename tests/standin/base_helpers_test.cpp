// The helpers every room of the stand-in shares: ASCII letter case, numbers
// laid out in bytes, and AppleDouble seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/base/ascii.h"
#include "platform/base/byte_order.h"
#include "platform/base/host_time.h"

namespace {

// Only a to z change: code page 437, Mac Roman and UTF-8 bytes of a name
// stay as they are, whatever the locale.
TEST(Ascii, OnlyTheLettersAToZChange) {
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const char expected = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : byte;
    EXPECT_EQ(kestrix::ascii::upper(byte), expected) << c;
  }
  EXPECT_EQ(kestrix::ascii::upper("r\xC3\xA9sum\x82.txt"), "R\xC3\xA9SUM\x82.TXT");
}

TEST(Ascii, EqualIgnoringCase) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Sys", "SYS", true},   {"net_address", "NET_ADDRESS", true}, {"FS1", "FS2", false},
      {"SYS", "SYS1", false}, {"\xE9t\xE9", "\xC9T\xC9", false},  // only ASCII letters fold
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kestrix::ascii::equal_ignoring_case(c.a, c.b), c.equal) << c.a << " " << c.b;
  }
}

TEST(ByteOrder, BothOrders) {
  const uint8_t bytes[4] = {0x12, 0x34, 0xAB, 0xCD};
  EXPECT_EQ(kestrix::load_be16(bytes), 0x1234);
  EXPECT_EQ(kestrix::load_be32(bytes), 0x1234ABCDu);
  EXPECT_EQ(kestrix::load_le16(bytes), 0x3412);
  EXPECT_EQ(kestrix::load_le32(bytes), 0xCDAB3412u);
  uint8_t out[4] = {};
  kestrix::store_be32(out, 0xFEDCBA98u);
  EXPECT_EQ(kestrix::load_be32(out), 0xFEDCBA98u);
  kestrix::store_be16(out + 2, 0x0102);
  EXPECT_EQ(out[2], 0x01);
  EXPECT_EQ(out[3], 0x02);
}

TEST(AppleSeconds, CountFromTheYear2000) {
  EXPECT_EQ(kestrix::apple_seconds(946684800), 0);               // 2000-01-01 00:00:00 UTC
  EXPECT_EQ(kestrix::apple_seconds(946684799), -1);              // a second before
  EXPECT_EQ(kestrix::apple_seconds(0), -946684800);              // 1970-01-01
  EXPECT_EQ(kestrix::apple_seconds(-1), kestrix::kNoAppleDate);  // no valid date
}

}  // namespace
