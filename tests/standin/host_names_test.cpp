// Host names and the Macintosh long names they stand for.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/mac_roman.h"

namespace {

using kestrix::server::host_to_long_name;
using kestrix::server::long_name_to_host;

TEST(HostNames, EitherNormalFormAndThePrivateUseCharactersReadAsTheirLongName) {
  const struct {
    const char* host;
    const char* long_name;  // Mac Roman
  } cases[] = {
      {"Caf\xC3\xA9", "Caf\x8E"},   // composed
      {"Cafe\xCC\x81", "Caf\x8E"},  // decomposed, as macOS writes it
      {"Ne\xCC\x81"
       "e\xCC\x80",
       "N\x8E\x8F"},  // two in a row
      {"A\xCC\x8A"
       "ngstr\xC3\xB6m",
       "\x81ngstr\x9Am"},
      {"Icon\r", "Icon\r"},          // the Finder's custom icon file
      {"Budget 1:2", "Budget 1/2"},  // "/" is kept as ":"
      {"a\xEF\x80\xA2"
       "b",
       "a/b"},                         // U+F022, as Samba's private mapping stores it
      {"What\xEF\x80\xA5", "What?"},   // U+F025
      {"x\xEF\x80\x8D", "x\r"},        // U+F00D: a control character
      {"e\xCC\x81\xCC\x81", nullptr},  // a second mark has no Mac Roman form
      {"\xE2\x82\xAC", "\xDB"},        // the euro sign
      {"\xF0\x9F\x98\x80", nullptr},   // no Mac Roman form
      {"bad\xC3", nullptr},            // not UTF-8
  };
  for (const auto& c : cases) {
    std::string got;
    const bool ok = host_to_long_name(c.host, &got);
    if (c.long_name == nullptr) {
      EXPECT_FALSE(ok) << c.host;
    } else {
      EXPECT_TRUE(ok) << c.host;
      EXPECT_EQ(got, c.long_name) << c.host;
    }
  }
}

TEST(HostNames, LongNamesAreWrittenComposed) {
  EXPECT_EQ(long_name_to_host("Caf\x8E"), "Caf\xC3\xA9");
  EXPECT_EQ(long_name_to_host("Budget 1/2"), "Budget 1:2");
  EXPECT_EQ(long_name_to_host("Icon\r"), "Icon\r");
}

}  // namespace
