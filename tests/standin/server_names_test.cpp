// Names on the file server: Mac Roman and UTF-8, "/" and ":", DOS 8.3 names
// (their own, derived, never two alike); their wildcard patterns are in
// wildcard_rule_test.cpp.
#include <cctype>
#include <deque>
#include <set>

#include "platform/base/mac_roman.h"
#include "platform/server/namespace/directory_cache.h"
#include "platform/server/namespace/dos_names.h"
#include "server_test_helpers.h"

namespace {

using namespace kestrix::server;

TEST(MacRoman, EveryByteRoundTripsThroughUtf8) {
  for (int c = 1; c < 256; ++c) {
    std::string mac(1, static_cast<char>(c));
    std::string utf8 = mac_roman_to_utf8(mac);
    std::string back;
    ASSERT_TRUE(utf8_to_mac_roman(utf8, &back)) << c;
    EXPECT_EQ(back, mac) << c;
  }
}

TEST(MacRoman, KnownCharacters) {
  struct Case {
    std::string mac;
    std::string utf8;
  } cases[] = {
      {"R\x8Esum\x8E 1991", "R\xC3\xA9sum\xC3\xA9 1991"},  // é
      {"\x80\x9F", "\xC3\x84\xC3\xBC"},                    // Ä ü
      {"\xA5", "\xE2\x80\xA2"},                            // •
      {"\xDB", "\xE2\x82\xAC"},                            // €
      {"\xF0", "\xEF\xA3\xBF"},                            // the Apple logo
      {"\xCA", "\xC2\xA0"},                                // no-break space
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mac_roman_to_utf8(c.mac), c.utf8);
    std::string back;
    ASSERT_TRUE(utf8_to_mac_roman(c.utf8, &back));
    EXPECT_EQ(back, c.mac);
  }
}

TEST(MacRoman, RefusesWhatItCannotHold) {
  const std::string bad[] = {
      "\xE6\x97\xA5",  // a character Mac Roman lacks
      "\xC3",          // cut short
      "\xC0\xAF",      // overlong "/"
      "\xED\xA0\x80",  // a surrogate
      "\xFF",          // no UTF-8 at all
      "abc\xE2\x82",   // cut short at the end
  };
  for (const std::string& b : bad) {
    std::string out = "unchanged";
    EXPECT_FALSE(utf8_to_mac_roman(b, &out));
    EXPECT_EQ(out, "unchanged");
  }
}

TEST(MacRoman, SlashInLongNamesIsColonOnTheHost) {
  EXPECT_EQ(long_name_to_host("1/2 Budget"), "1:2 Budget");
  std::string back;
  ASSERT_TRUE(host_to_long_name("1:2 Budget", &back));
  EXPECT_EQ(back, "1/2 Budget");
  EXPECT_FALSE(host_to_long_name("\xFF", &back));
}

TEST(Cp437, HighBytesToUtf8) {
  EXPECT_EQ(cp437_to_utf8("\x82\xE1"), "\xC3\xA9\xC3\x9F");  // é ß
  EXPECT_EQ(cp437_to_utf8("ABC.TXT"), "ABC.TXT");
}

TEST(DosNames, WhatIsAnEightThreeName) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"PICTURE", true},       {"readme.txt", true},   {"A", true},
      {"ABCDEFGH.IJK", true},  {"ABCDEFGHI", false},   {"A.ABCD", false},
      {"A.", false},           {".A", false},          {"A B", false},
      {"A.B.C", false},        {"NET$BIND.SYS", true}, {"", false},
      {"R\xC3\xA9sum", false}, {"a+b", false},         {"~1(!)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_dos_name(c.name), c.valid) << c.name;
}

TEST(DosNames, DerivedNamesAreStableEightThreeNames) {
  const std::string names[] = {
      "R\x8Esum\x8E 1991", "A very long name.document", "...", "1/2", "\x80\x81\x82", "x.tar.gz"};
  for (const std::string& n : names) {
    std::string d = derived_dos_name(n, 0);
    EXPECT_TRUE(is_dos_name(d)) << n << " -> " << d;
    EXPECT_EQ(d, derived_dos_name(n, 0));
    EXPECT_NE(d, derived_dos_name(n, 1));
  }
  EXPECT_EQ(derived_dos_name("R\x8Esum\x8E 1991", 0).substr(0, 4), "RSUM");
  EXPECT_EQ(derived_dos_name("A very long name.document", 0).substr(8), ".DOC");
}

TEST(DosNames, NoTwoEntriesShareOne) {
  Listing listing;
  std::deque<ListedEntry>& entries = listing.entries;
  const auto add = [&](const std::string& n) {
    entries.push_back(ListedEntry{n, "", false, false});
  };
  add("readme.txt");
  add("README.TXT");  // the same DOS name once upper-cased
  add("Readme.Txt");
  // More names with one beginning than four hex digits can tell apart.
  for (int i = 0; i < 70000; ++i) add("Report number " + std::to_string(i));
  assign_dos_names(&listing);
  std::set<std::string> seen;
  for (const ListedEntry& e : entries) {
    EXPECT_TRUE(is_dos_name(e.dos_name())) << e.host_name << " " << e.dos_name();
    EXPECT_TRUE(seen.insert(e.dos_name()).second) << e.dos_name();
    // Each found by its DOS name, in any letter case.
    const ListedEntry* found = listing.find_dos(e.dos_name());
    ASSERT_NE(found, nullptr) << e.dos_name();
    EXPECT_EQ(found->host_name, e.host_name);
    std::string lower = e.dos_name();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(listing.find_dos(lower), found);
  }
  // The first in sorted order keeps the name it has by itself; the others get derived ones.
  const ListedEntry* readme = listing.find_dos("README.TXT");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->host_name, "README.TXT");
  EXPECT_TRUE(readme->natural);
  // A host name that is some other entry's DOS name is not found by it.
  EXPECT_EQ(listing.find_dos("readme.txt")->host_name, "README.TXT");
  EXPECT_EQ(listing.derived, entries.size() - 1);

  // The same host names give the same DOS names, whatever order they were listed in.
  Listing again;
  again.entries.assign(entries.rbegin(), entries.rend());
  assign_dos_names(&again);
  ASSERT_EQ(again.entries.size(), entries.size());
  for (const ListedEntry& e : again.entries) {
    const ListedEntry* first = listing.find_dos(e.dos_name());
    ASSERT_NE(first, nullptr) << e.dos_name();
    EXPECT_EQ(first->host_name, e.host_name);
  }
}

// Host names that are no valid UTF-8, or hold characters Mac Roman lacks,
// still get a DOS name, and that DOS name is their long name.
TEST(DosNames, HostNamesWithoutALongName) {
  using namespace server_test;
  TempDir root;
  const std::string names[] = {"caf\xFF\xFE", "\xE6\x97\xA5\xE6\x9C\xAC.txt", std::string(40, 'x')};
  for (const std::string& n : names) write_host_file(root / n, "d");
  kestrix::FileServer server(test_config(root.path()), test_identity());
  std::set<std::string> dos_names;
  ShellReply r = scan_file(server, "SYS:*");
  while (r.code == 0) {
    std::string dos = text_at(r.bytes, 2, 14);
    EXPECT_TRUE(is_dos_name(dos)) << dos;
    dos_names.insert(dos);
    ShellReply info = mac_file_info(server, entry_id(server, "SYS:" + dos));
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(text_at(info.bytes, 64, 32), dos);
    r = scan_file(server, "SYS:*", r.bytes[0], r.bytes[1]);
  }
  EXPECT_EQ(dos_names.size(), 3u);
}

}  // namespace
