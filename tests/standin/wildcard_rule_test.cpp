// One wildcard rule on both sides: the server's scans (which select the
// files an archive takes) and the restore's matcher (which selects the files
// a restore makes) give the same answer for every pattern and name.
#include <gtest/gtest.h>

#include "platform/server/namespace/dos_names.h"
#include "restore/name_match.h"

namespace {

// \xAA, \xBF and \xAE are the dot-bound star, question mark and dot.
struct RuleCase {
  const char* pattern;
  const char* name;
  bool match;
};

const RuleCase kRule[] = {
    // Stars.
    {"*", "PICTURE", true},
    {"*", "A.TXT", true},
    {"*", "", true},
    {"*.*", "PICTURE", true},
    {"*.*", "A.TXT", true},
    {"*.TXT", "README.TXT", true},
    {"*.TXT", "README.DOC", false},
    {"*.DAT", "A.B.DAT", true},
    {"*.DAT", "ADAT", false},
    {"A*B*C", "AXBYC", true},
    {"A*B*C", "ACB", false},
    {"PIC*.*", "PICTURE", true},
    // A name without an extension also matches as if it ended in one '.'.
    {"*.", "PICTURE", true},
    {"*.", "ABC", true},
    {"*.", "ABC.TXT", false},
    {"NAME.*", "NAME", true},
    {"NAME.*", "NAME.TXT", true},
    {"NAME.*", "NAMES", false},
    {"*.?", "ABC", true},
    {"NAME..", "NAME", false},
    {"*..", "AB", false},
    // '?' never matches a '.'; at a '.' or the end it matches nothing.
    {"?EADME.TXT", "README.TXT", true},
    {"READ??", "READ", true},
    {"READ??", "READMEXX", false},
    {"A?C", "ABC", true},
    {"A?C", "AC", false},
    {"A?C", "A.C", false},
    {"?", "", true},
    {"?", ".", false},
    {"*?", "", true},
    // Letters ignore case; every other byte compares exactly, and only NUL
    // ends a name.
    {"PICTURE", "picture", true},
    {"r*", "README.TXT", true},
    {"readme.txt", "README.TXT", true},
    {"PICT", "PICTURE", false},
    {"C", "\xC3", false},
    {"\xC3", "\xC3", true},
    {"\xE3", "\xC3", false},
    {"AB", "AB\x80MORE", false},
    // The dot-bound forms.
    {"\xAA.DAT", "FOO.DAT", true},
    {"\xAA.DAT", "A.B.DAT", false},
    {"\xAA", "README", true},
    {"\xAA", "READ.ME", false},
    {"\xAA*", "A.B", true},
    {"\xBF", "", true},
    {"ABC\xBF\xBF", "ABC", true},
    {"ABC\xBF\xBF", "ABCDE", true},
    {"ABC\xBF\xBF", "ABCDEF", false},
    {"NAME\xAE\xAA", "NAME", true},
    {"NAME\xAE\xAA", "NAME.TXT", true},
    {"NAME\xAE\xAA", "NAMES", false},
    {"\xAA\xAE\xAA", "FOO.BAR", true},
    {"\xAA\xAE\xAA", "FOO", true},
    {"\xAA\xAE\xAA", "A.B.C", false},
};

TEST(WildcardRule, ServerScanAndRestoreAgree) {
  for (const RuleCase& c : kRule) {
    SCOPED_TRACE(testing::Message() << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"");
    EXPECT_EQ(kestrix::server::dos_pattern_match(c.pattern, c.name), c.match);
    EXPECT_EQ(match_name(c.pattern, c.name), c.match ? 1 : 0);
  }
}

}  // namespace
