// Texts joined into a bounded text: whole when they fit with their NUL,
// else cut at the room with a NUL and false.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/text.h"

namespace {

TEST(JoinTexts, WholeWhenTheyFitElseCutAtTheRoom) {
  struct Case {
    size_t room;
    std::vector<const char*> texts;
    const char* out;
    bool whole;
  } cases[] = {
      {8, {"SYS", ":", "A"}, "SYS:A", true},
      {7, {"SYS", ":", "AB"}, "SYS:AB", true},  // just room for the NUL
      {6, {"SYS", ":", "AB"}, "SYS:A", false},  // one byte short
      {4, {"SYS", ":", "AB"}, "SYS", false},    // cut where a text ends
      {4, {"", "", "ABC"}, "ABC", true},
      {1, {"A"}, "", false},
      {1, {}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out(c.room + 4, '#');
    const bool whole = c.texts.empty() ? join_texts(out.data(), c.room, {})
                       : c.texts.size() == 1
                           ? join_texts(out.data(), c.room, {c.texts[0]})
                           : join_texts(out.data(), c.room, {c.texts[0], c.texts[1], c.texts[2]});
    EXPECT_EQ(whole, c.whole);
    EXPECT_STREQ(out.c_str(), c.out);
    EXPECT_EQ(out.substr(c.room), std::string(4, '#'));  // nothing past the room
  }
}

}  // namespace
