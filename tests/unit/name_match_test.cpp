// The name pattern matcher: plain and dot-bound '*', '?' and '.'.
#include <gtest/gtest.h>

#include "restore/name_match.h"

namespace {

// \xAA, \xBF and \xAE are the dot-bound star, question mark and dot.
struct MatchCase {
  const char* pattern;
  const char* name;
  int expected;
};

// Some rows are easiest to read traced. "\xAA.DAT" fails on "A.B.DAT" because the dot-bound star
// gives up at the first dot, so it takes "A" and the pattern's 'D' then meets 'B'. "C" must not
// match "\xC3", nor "AB" match "AB\x80MORE": with the top bit dropped, C3h would be 'C' and 80h
// would be the ending zero.
const MatchCase kCases[] = {
    {"*", "ANYTHING.AT.ALL", 1},
    {"*", "", 1},
    {"*.DAT", "A.DAT", 1},
    {"*.DAT", "A.B.DAT", 1},
    {"*.DAT", "ADAT", 0},
    {"\xAA.DAT", "FOO.DAT", 1},
    {"\xAA.DAT", "A.B.DAT", 0},
    {"\xAA", "README", 1},
    {"\xAA", "READ.ME", 0},
    {"?", "", 1},
    {"?", ".", 0},
    {"\xBF", "", 1},
    {"ABC\xBF\xBF", "ABC", 1},
    {"ABC\xBF\xBF", "ABCD", 1},
    {"ABC\xBF\xBF", "ABCDE", 1},
    {"ABC\xBF\xBF", "ABCDEF", 0},
    {"NAME\xAE\xAA", "NAME", 1},
    {"NAME\xAE\xAA", "NAME.TXT", 1},
    {"NAME\xAE\xAA", "NAMES", 0},
    {"a", "A", 1},
    {"C", "\xC3", 0},
    {"AB", "AB\x80MORE", 0},
    {"A*B*C", "AXBYC", 1},
    {"A*B*C", "ABC", 1},
    {"A*B*C", "ACB", 0},
    {"\xAA\xAE\xAA", "FOO.BAR", 1},
    {"\xAA\xAE\xAA", "FOO", 1},
    {"\xAA\xAE\xAA", "A.B.C", 0},
    {"\xAA*", "A.B", 1},
    // A few more that exercise the star rule's candidates.
    {"**", "", 1},
    {"*?", "", 1},
    {"*?", "X", 1},
    {"*.*", "NODOT", 1},
    {"\xAA\xAE\xBF\xBF\xBF", "FILE.TX", 1},
    {"\xAA\xAE\xBF\xBF\xBF", "FILE.TEXT", 0},
    {"A?C", "A.C", 0},
    {"A\xBF"
     "C",
     "A.C", 0},
    {"PICTURE", "PICTURE", 1},
    {"PICTURE", "PICTUR", 0},
    {"PICTUR", "PICTURE", 0},
};

TEST(MatchName, PatternTable) {
  for (const MatchCase& c : kCases) {
    // The rows share one assertion, so the trace is what tells which pattern and name failed.
    // EXPECT lets the rows after a failing one still run.
    SCOPED_TRACE(testing::Message() << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"");
    EXPECT_EQ(match_name(c.pattern, c.name), c.expected);
  }
}

}  // namespace
