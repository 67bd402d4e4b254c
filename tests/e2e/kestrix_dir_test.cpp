// kestrix dir: the Macintosh view of a server directory, as the helper prints it.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_harness.h"

namespace {

// The line of the output that begins with a DOS name (after blanks).
std::string line_of(const std::string& out, const std::string& dos_name) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(' ');
    // The name must be followed by a blank or the end of the line, so PLAIN would not match
    // PLAIN.TXT. A line of nothing but blanks gives npos and is skipped.
    if (start != std::string::npos && line.compare(start, dos_name.size(), dos_name) == 0 &&
        (line.size() == start + dos_name.size() || line[start + dos_name.size()] == ' '))
      return line;
  }
  // Searching this empty result for non-empty text gives npos, so a missing entry fails the
  // callers' checks.
  return "";
}

TEST(KestrixDirTest, MacintoshFilePlainFileAndSubdirectory) {
  e2e::TempWorkstation ws;
  std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  ws.dir("FS1", "SYS", "PUBLIC/MAC/SUB");
  ASSERT_TRUE(
      ws.put(mac, "PICTURE",
             {std::string(1234, 'd'), std::string(567, 'r'), e2e::finder_info("PICT", "ttxt")}));
  ASSERT_TRUE(ws.put(mac, "PLAIN.TXT", {"plain", "", {}, false}));
  ASSERT_TRUE(
      ws.put(mac, "R\xc3\xa9sum\xc3\xa9 1991", {"x", "", e2e::finder_info("TEXT", "MSWD")}));

  e2e::RunResult r = ws.kestrix({"dir", "sys:public/mac"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("._"), std::string::npos) << "sidecars never show\n" << r.out;

  std::string picture = line_of(r.out, "PICTURE");
  EXPECT_NE(picture.find("PICT"), std::string::npos) << r.out;
  EXPECT_NE(picture.find("ttxt"), std::string::npos) << r.out;
  EXPECT_NE(picture.find("1234"), std::string::npos) << r.out;
  EXPECT_NE(picture.find("567"), std::string::npos) << r.out;

  std::string plain = line_of(r.out, "PLAIN.TXT");
  EXPECT_NE(plain, "") << r.out;
  // The blanks keep the five bytes of "plain" from being found inside a longer number such as 15.
  EXPECT_NE(plain.find(" 5 "), std::string::npos) << r.out;

  std::string sub = line_of(r.out, "SUB");
  EXPECT_NE(sub.find("<DIR>"), std::string::npos) << r.out;
  // A backward search from position 0 can match only at the very start, so this is a prefix test.
  // The lower-case argument comes back in upper case, with its server.
  EXPECT_EQ(r.out.rfind("Directory of FS1/SYS:PUBLIC/MAC\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n3 files, 1 directory\n"), std::string::npos) << r.out;
  // Never archived: the archive-needed flag shows.
  EXPECT_NE(picture.find("A"), std::string::npos) << r.out;
  EXPECT_NE(picture.find("never"), std::string::npos) << r.out;

  // The long name shows in UTF-8 on the line of its derived DOS name.
  auto entries = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", nullptr);
  // The listing holds Mac Roman, where é is the single byte 8E; the name given to put and the
  // printed output hold it in UTF-8 as C3 A9.
  std::string resume_dos;
  for (const auto& e : entries)
    if (e.long_name == "R\x8Esum\x8E 1991") resume_dos = e.dos_name;
  ASSERT_NE(resume_dos, "");
  EXPECT_NE(line_of(r.out, resume_dos).find("R\xc3\xa9sum\xc3\xa9 1991"), std::string::npos)
      << r.out;
}

// The refusal goes to the error stream alone: no heading or partial listing may reach standard
// output. The wording and the exact status are left open.
TEST(KestrixDirTest, MissingDirectoryIsRefused) {
  e2e::TempWorkstation ws;
  e2e::RunResult r = ws.kestrix({"dir", "sys:nosuch"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.out, "");
}

}  // namespace
